/*
 * Carries the steps of posting a forum reply over HTTP. CReplySiteClient settles which connection
 * a post uses, and FetchReplyPage reads a page through a client. SendReplyForm sends the fields by
 * way of SendReplyRequest and gathers status, Location and page text into a FormAnswer, which
 * JudgeRedirectAnswer turns into the outcome text. WriteAnswerPage then resolves an answer address
 * against the topic's own and hands the download to the context. Data passes between these steps
 * by parameter and return value.
 */
#include "WebReply.h"

#include "CacheFiles.h"
#include "CookieSetting.h"
#include "ReplySites.h"
#include "TextUtil.h"

namespace palaver {

std::string ReplyFailedWithStatus(long nStatusCode)
{
    return std::string(kReplyFailed) + "\n网络请求返回值: " + std::to_string(nStatusCode);
}

std::string IWebReply::GetPostTarget(const std::string&)
{
    return {};
}

// The request's client is borrowed, while one made here belongs to m_pOwn and dies with this
// object or at the next own client. Get() is already non-null when the connection fails, so the
// returned bool has to be checked, not the pointer.
bool CReplySiteClient::Use(W3Client* pRequestClient, const std::string& strHost)
{
    if (pRequestClient) {
        m_pClient = pRequestClient;
        return true;
    }
    m_pOwn = std::make_unique<W3Client>();
    m_pClient = m_pOwn.get();
    return m_pOwn->ConnectUrl(strHost, {}, {}, kReplyUserAgent);
}

std::string MetaCharsetToAnsi(const std::string& page, bool* pDeclaredUtf8)
{
    size_t at = page.find("http-equiv=\"Content-Type\"");
    if (at == std::string::npos)
        at = page.find("HTTP-EQUIV=\"Content-Type\"");
    const bool utf8 = at != std::string::npos && page.substr(at, 128).find("utf-8") != std::string::npos;
    if (pDeclaredUtf8)
        *pDeclaredUtf8 = utf8;
    // A UTF-8 page is turned into ANSI so that both kinds of page can go through the same
    // AnsiToWide step in the callers.
    return utf8 ? Utf8ToAnsi(page) : page;
}

bool FindAlertText(const std::string& page, std::string& text)
{
    static const std::string open = "alert('";
    const size_t start = page.find(open);
    if (start == std::string::npos)
        return false;
    const size_t end = page.find("')", start);
    if (end == std::string::npos)
        return false;
    // "alert(')" holds the closing mark inside the opening one: no text.
    text = end >= start + open.size() ? page.substr(start + open.size(), end - start - open.size()) : std::string();
    return true;
}

// Counts lead bytes and cuts just before the first one too many, so no character is split. With
// "a回b" and nMax 2, "a" and "回" fill the count, the two continuation bytes are skipped, and "b" at
// byte 4 ends the copy: "a回".
std::string CutCharacters(const std::string& text, size_t nMax)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (count == nMax)
            return text.substr(0, i);
        ++count;
    }
    return text;
}

std::string FetchReplyPage(W3Client* pClient, const std::string& strUrl, bool* pDeclaredUtf8)
{
    // Set before the early returns, so a failed request leaves false here and not the caller's old
    // value.
    if (pDeclaredUtf8)
        *pDeclaredUtf8 = false;
    if (!pClient)
        return {};
    W3RequestHandle hRequest;
    if (!pClient->RequestOnHandle(strUrl, &hRequest, kRequestGet, {}))
        return {};
    return AnsiToWide(MetaCharsetToAnsi(hRequest->Body(), pDeclaredUtf8));
}

std::string TopicPageAddress(const std::string& strHost, const std::string& strUrl)
{
    std::string address = strUrl;
    ResolveUrl(address, strHost + "/");
    // ResolveUrl works on the copy, so strUrl is still whole for this plain joining when resolving
    // leaves nothing.
    return address.empty() ? strHost + strUrl : address;
}

bool SplitAnswerAddress(const std::string& strAddress, const std::string& strTopicAddress, std::string& strSite,
                        std::string& strPath)
{
    std::string resolved = strAddress;
    ResolveUrl(resolved, strTopicAddress);
    // Both outputs are emptied first, so an address that does not resolve leaves no site or path
    // from an earlier call.
    strSite.clear();
    strPath.clear();
    if (resolved.empty())
        return false;
    SplitSiteUrl(resolved, strSite, strPath);
    if (strSite.empty())
        return false;
    if (strPath.empty())
        strPath = "/";
    return true;
}

bool SendReplyRequest(W3Client* pClient, const std::string& strPath, int nKind, const std::string& strReferrer,
                      const FormFields& fields, W3RequestHandle& hRequest, std::string& strFailure)
{
    strFailure = kReplyRequestFailed;
    W3Failure failure;
    if (!pClient || !pClient->RequestOnHandle(strPath, &hRequest, nKind, strReferrer, fields, ReplyPostTimeouts(), &failure)) {
        // Once the forum has the whole reply, a missing answer does not say it was not posted.
        if (failure.bRequestSent)
            strFailure = kReplyMayHavePosted;
        return false;
    }
    strFailure.clear();
    // A request that reports success but gives no handle returns false with strFailure empty;
    // JudgeRedirectAnswer words that case as kReplyRequestFailed.
    return hRequest != nullptr;
}

FormAnswer SendReplyForm(W3Client* pClient, const std::string& strPath, int nKind, const std::string& strReferrer,
                         const FormFields& fields)
{
    FormAnswer answer;
    W3RequestHandle hRequest;
    if (!SendReplyRequest(pClient, strPath, nKind, strReferrer, fields, hRequest, answer.strFailure))
        return answer;
    answer.bSent = true;
    answer.nStatus = hRequest->StatusCode();
    answer.strLocation = hRequest->GetHeader("Location");
    answer.strPage = AnsiToWide(MetaCharsetToAnsi(hRequest->Body()));
    return answer;
}

std::string JudgeRedirectAnswer(const FormAnswer& answer, const std::string& strTopicAddress)
{
    if (!answer.bSent)
        return answer.strFailure.empty() ? kReplyRequestFailed : answer.strFailure;
    if (answer.nStatus <= 0)
        return kReplyStatusUnreadable;
    if (answer.nStatus == 200) {
        std::string alert;
        // An alert with empty text would give the user a blank outcome, so it falls through to the
        // general failure.
        if (FindAlertText(answer.strPage, alert) && !alert.empty())
            return alert;
        return kReplyFailed;
    }
    if (answer.nStatus != 302)
        return ReplyFailedWithStatus(answer.nStatus);
    // The 302 is the forum's word that it took the reply. Without a Location there is only no
    // answer page to keep: telling a failure would have the reply sent again.
    if (answer.strLocation.empty())
        return kReplySucceeded;
    std::string target = answer.strLocation;
    // A Location may be relative, so it is made whole before the login check. If it cannot be
    // resolved, the 302 still counts as success.
    ResolveUrl(target, strTopicAddress);
    if (!target.empty() && ReplyCookieSetting().IsLoginPage(target))
        return kReplyNotLoggedIn;
    return kReplySucceeded;
}

std::string WriteAnswerPage(IAnswerPageWriter* pContext, const ReplyRequest& request, W3Client* pSiteClient,
                            const std::string& strAddress)
{
    if (!pContext || strAddress.empty())
        return {};
    // The answer page goes into the folder of the topic's local file: "cache/12/index.html" has
    // its last slash at 8, so the first 9 characters, "cache/12/", are kept and the new page name
    // is added. A name without a slash gives no folder, and nothing is written.
    const size_t slash = request.strLocalName.rfind('/');
    if (slash == std::string::npos)
        return {};
    std::string site;
    std::string path;
    if (!SplitAnswerAddress(strAddress, TopicPageAddress(request.strHost, request.strUrl), site, path))
        return {};
    const std::string file = request.strLocalName.substr(0, slash + 1) + UrlToLocalPageName(strAddress);
    // A page of another server is fetched by a client of its own, never the site's.
    const bool bSameServer = EqualsNoCase(site, ServerAddress(request.strHost));
    W3Client* pClient = bSameServer ? pSiteClient : nullptr;
    // On the same server the request's own host is passed on, keeping its spelling and any folder
    // in it; otherwise the site split from the address is used.
    pContext->DownloadTopicPage(bSameServer ? request.strHost : site, path, pClient, file, false);
    return file;
}

} // namespace palaver
