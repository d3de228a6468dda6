#pragma once
// IWebReply: the poster of one forum engine, and the steps every poster shares.
//
// A poster fills in the engine's reply form the way a browser would and sends it with the user's
// login cookies from the shared cookie jar. It runs on the reply thread only. It takes the site's
// shared client from the request but never closes it and never touches its argument or cookie
// lists: the form fields travel with the request itself, so the site's reader thread can go on
// reading through the same client whatever a post does.
//
// Texts are UTF-8; a form goes out in the site's charset (GBK unless the engine says otherwise),
// every value percent-encoded in full.

#include "ReplyRequest.h"
#include "W3Client.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace palaver {

// The fields of one form, in the order they go on the wire; names and values as sent.
using FormFields = std::vector<HttpArgument>;

inline constexpr size_t kMaxReplyCharacters = 12800;
inline constexpr const char* kReplyUserAgent = "Mozilla/4.0 (compatible; )";

class IWebReply
{
public:
    virtual ~IWebReply() = default;

    // The address or query the engine's form goes to; the base has none.
    virtual std::string GetPostTarget(const std::string& strTopicAddress);
    // Replaces fields by every field of the engine's form, in wire order.
    virtual void FillPostForm(FormFields& fields) = 0;
    // Posts the request's reply; returns the outcome text. pContext keeps the answer page (may be
    // null: no answer page is kept).
    virtual std::string PostReply(IAnswerPageWriter* pContext, ReplyRequest* pRequest) = 0;

    // The offline answer page of this post when it succeeded and one was written; "" otherwise.
    // Cleared at the start of every post.
    std::string strMessage;

protected:
    IWebReply() = default;
};

// The client a poster sends through for one post: the request's shared client, or, when the
// request carries none, one of the poster's own connected to the site.
class CReplySiteClient
{
public:
    // False when the request has no client and the site cannot be connected.
    bool Use(W3Client* pRequestClient, const std::string& strHost);
    W3Client* Get() const { return m_pClient; }

private:
    W3Client* m_pClient = nullptr;
    std::unique_ptr<W3Client> m_pOwn;
};

// The page as ANSI text by the meta rule: a page whose first content-type meta declaration
// (http-equiv="Content-Type", else HTTP-EQUIV="Content-Type") has "utf-8" in lower case within
// the 128 bytes from its start is UTF-8 and is converted; any other page is taken as it is.
std::string MetaCharsetToAnsi(const std::string& page, bool* pDeclaredUtf8 = nullptr);
// The text of the page's first script alert: after the first "alert('" up to the next "')".
// False when there is none.
bool FindAlertText(const std::string& page, std::string& text);
// The first nMax characters of UTF-8 text.
std::string CutCharacters(const std::string& text, size_t nMax);

// GETs strUrl of the site (no referrer) and gives the page as UTF-8 text; "" when the request
// fails. *pDeclaredUtf8 tells whether the meta rule found UTF-8.
std::string FetchReplyPage(W3Client* pClient, const std::string& strUrl, bool* pDeclaredUtf8 = nullptr);

// The whole address of a topic's page: its path (or whole address) taken from the site's prefix,
// which may end in a folder of its own ("http://host/forum" with "/forum/topic.html").
std::string TopicPageAddress(const std::string& strHost, const std::string& strUrl);
// strAddress resolved against the topic address, split into the site prefix and the path on it.
// False when it cannot be resolved or is not http(s).
bool SplitAnswerAddress(const std::string& strAddress, const std::string& strTopicAddress, std::string& strSite,
                        std::string& strPath);

// Sends a reply's form (fields as the engine's kind of form to strPath, the topic address as
// referrer) with the limits of a post (ReplyPostTimeouts): a slow forum has a minute to answer.
// When no whole answer comes, strFailure is the outcome to tell: kReplyMayHavePosted when the whole
// request had gone out, else kReplyRequestFailed.
bool SendReplyRequest(W3Client* pClient, const std::string& strPath, int nKind, const std::string& strReferrer,
                      const FormFields& fields, W3RequestHandle& hRequest, std::string& strFailure);

// What came back for a posted form.
struct FormAnswer
{
    bool bSent = false;
    long nStatus = 0;
    std::string strPage;     // the answer as UTF-8 text (after the engine's charset rule)
    std::string strLocation; // the Location header, whole
    std::string strFailure;  // without an answer: the outcome to tell (SendReplyRequest)
};

// Sends fields as SendReplyRequest does, reads the answer and applies the meta rule.
FormAnswer SendReplyForm(W3Client* pClient, const std::string& strPath, int nKind, const std::string& strReferrer,
                         const FormFields& fields);

// The outcome of an engine whose success answer is a 302: 200 -> the alert text ("回复失败" without
// one); 302 -> "回复成功" (with or without a Location), unless it sends the user to the site's
// login page (not logged in); any other status -> "回复失败" with the status line; no answer -> the
// answer's failure. Once the forum answered 302 the reply is posted, whatever the pages after it do.
std::string JudgeRedirectAnswer(const FormAnswer& answer, const std::string& strTopicAddress);

// Keeps the answer page at strAddress (as the engine found it; resolved against the topic
// address) in the topic's cache folder through pContext, and returns the file it was asked to
// write ("" when none was written). A page on the request's site is fetched with pSiteClient.
std::string WriteAnswerPage(IAnswerPageWriter* pContext, const ReplyRequest& request, W3Client* pSiteClient,
                            const std::string& strAddress);

} // namespace palaver
