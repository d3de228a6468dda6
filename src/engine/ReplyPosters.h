#pragma once
// The posters of the five supported forum engines. Each knows its engine's reply form: where it is
// sent, its fields in wire order, their charset and how the engine says a reply was accepted.
// Site prefixes come from ReplySites().

#include "WebReply.h"

#include <memory>
#include <string>

namespace palaver {

// The "dzh" board engine: a multipart form to a fixed path; success is a 200 page whose script
// moves to the new post.
class CMopDzhReply : public IWebReply
{
public:
    std::string PostReply(IAnswerPageWriter* pContext, ReplyRequest* pRequest) override;
    void FillPostForm(FormFields& fields) override;
    // Takes the board and topic numbers from an address holding readSub_<cid>_<sid>.
    void ParseTopicAddress(const std::string& strTopicAddress);

    std::string sid, cid, body, imgsrc = "http://", url = "http://", face1 = "0", face2 = "0", face3 = "0",
                              txtImageFile, sendmp, m_pwd, Submit = "ok!提交回复";
    W3Client* pClient = nullptr;
    std::string strHost;

private:
    CReplySiteClient m_site;
};

// The Tianya engine: hidden fields read from the topic page, the form sent to the engine's own
// posting host with a query built from the page and the login cookies.
class CTianyaReply : public IWebReply
{
public:
    std::string PostReply(IAnswerPageWriter* pContext, ReplyRequest* pRequest) override;
    std::string GetPostTarget(const std::string& strTopicAddress) override;
    void FillPostForm(FormFields& fields) override;
    void ParseReplyForm(const std::string& strTopicAddress, const std::string& strPage);

    std::string strItem, strTitle, idArticle, flag, idSign, tAuthor, chrAuthor, validateCode2, ckey, cidWriter,
        Submit = "Response", strContent, PicDesc, strAlbumPicURL = "http://";
    std::string strIdWriter, strKey, strFlag, strTtItem;
    std::string strHost, strUrl;
    std::string strPostHost;
    W3Client* pClient = nullptr;
    std::unique_ptr<W3Client> pPostClient;

private:
    CReplySiteClient m_site;
};

// The VIP engine: a page that posts back to itself, with its view state and a verification code.
class CZendaVipReply : public IWebReply
{
public:
    std::string PostReply(IAnswerPageWriter* pContext, ReplyRequest* pRequest) override;
    void FillPostForm(FormFields& fields) override;
    void ParseReplyForm(const std::string& strPage);

    std::string strViewState, strRedirectPageCount, strPageCountInput, strUrlInput, strCheck, strMessageText,
        strSave = "快速回复主题";
    std::string strHost, strUrl;
    W3Client* pClient = nullptr;

private:
    CReplySiteClient m_site;
};

// The main forum engine: the form goes to the topic page's own post form, in the page's charset.
class CNewZendaBBSReply : public IWebReply
{
public:
    std::string PostReply(IAnswerPageWriter* pContext, ReplyRequest* pRequest) override;
    std::string GetPostTarget(const std::string& strTopicAddress) override;
    void FillPostForm(FormFields& fields) override;

    std::string strHost, strUrl, strReplyText;
    bool bUtf8Page = false; // the topic page of this post declared UTF-8
    W3Client* pClient = nullptr;

private:
    CReplySiteClient m_site;
};

// The video forum engine: a quick-reply form whose answer leads to a page naming the new post.
class CZendaBBSReply : public IWebReply
{
public:
    std::string PostReply(IAnswerPageWriter* pContext, ReplyRequest* pRequest) override;
    std::string GetPostTarget(const std::string& strTopicAddress) override;
    void FillPostForm(FormFields& fields) override;

    std::string strHost, strUrl, strPostQuery, strReplyText, strSubmit = "+发+表";
    W3Client* pClient = nullptr;

private:
    CReplySiteClient m_site;
};

} // namespace palaver
