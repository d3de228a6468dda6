/*
 * Posts a user's reply to several forum engines, one class for each, and returns the outcome as a
 * text. PostReply takes the host and text from the request, gets a client, reads what the form
 * needs from the topic's address or a freshly fetched page, fills the fields, sends them and
 * judges the answer. The values travel between these steps in members, so parsing has to come
 * before filling. When a successful answer leads to a further address, WriteAnswerPage gets it and
 * its result is left in strMessage.
 */
#include "ReplyPosters.h"

#include "CookieSetting.h"
#include "ReplySites.h"
#include "TextUtil.h"

#include <map>

namespace palaver {
namespace {

// The fields of a map in its order (the bytes of the names), which is the wire order of the
// engines that keep their form in a map.
FormFields InMapOrder(const std::map<std::string, std::string>& mapFields)
{
    // Names sort by byte value, so capitals come before small letters: "Submit" goes out ahead of
    // "body" and "cid".
    FormFields fields;
    for (const auto& [name, value] : mapFields)
        fields.push_back(HttpArgument{name, value, false});
    return fields;
}

// A form value in the forum's GBK as a browser submits it: a character GBK lacks goes as "&#N;".
std::string FormValue(const std::string& wide)
{
    // The conversion has to come first, because the percent escapes must stand for GBK bytes.
    return UrlEncode(WideToFormAnsi(wide));
}

// A value of the posting address's query as the engine sends it: as it is (a cookie value that
// already holds "%3D" stays so), except what would end or split the query or break the request
// line: blanks and control bytes, "&", "#", "+" and bytes of 0x80 and above are percent-encoded.
std::string QueryValue(const std::string& wide)
{
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (const char c : WideToAnsi(wide)) {
        // Where char is signed, a byte such as 0xB0 is negative. Without the cast it would pass
        // the blank test and then index kHex with a negative number.
        const auto u = static_cast<unsigned char>(c);
        // "%" is not in this list, which is what keeps an existing escape from being escaped
        // twice. "&" is 0x26: the high half gives "2", the low half "6", so "%26" goes out.
        if (u <= 0x20 || u >= 0x7f || c == '&' || c == '#' || c == '+') {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

// An attribute value as the browser reads it: "&amp;" stands for "&".
std::string AttributeText(std::string text)
{
    // The search goes on behind the "&" just written, so the text is decoded only once:
    // "&amp;amp;" gives "&amp;" and not "&".
    for (size_t at = text.find("&amp;"); at != std::string::npos; at = text.find("&amp;", at + 1))
        text.replace(at, 5, "&");
    return text;
}

// The client that reaches strAddress (resolved against the topic address) and the path on it:
// the site client for the request's own site, else pOwn connected to the other site.
W3Client* ClientForAddress(const std::string& strAddress, const std::string& strTopicAddress,
                           const std::string& strHost, W3Client* pSiteClient, std::unique_ptr<W3Client>& pOwn,
                           std::string& strPath)
{
    // The result is a borrowed pointer, either pSiteClient or the client held by pOwn, so the
    // caller must keep pOwn alive while using it. Null means that the address could not be split
    // or the other site could not be reached.
    std::string site;
    if (!SplitAnswerAddress(strAddress, strTopicAddress, site, strPath))
        return nullptr;
    // Host names do not depend on case, so a different spelling of the same host must not open a
    // second client.
    if (EqualsNoCase(site, strHost))
        return pSiteClient;
    pOwn = std::make_unique<W3Client>();
    return pOwn->ConnectUrl(site, {}, {}, kReplyUserAgent) ? pOwn.get() : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void CMopDzhReply::ParseTopicAddress(const std::string& strTopicAddress)
{
    // The two numbers stand in the address as cid, then sid: "readSub_12_345" gives cid 12 and sid
    // 345.
    sid = RegexFirstCapture(R"re(readSub_\d*_(\d*))re", strTopicAddress);
    cid = RegexFirstCapture(R"re(readSub_(\d*)_\d*)re", strTopicAddress);
}

// Needs sid and cid from ParseTopicAddress and body from PostReply. The remaining members go out
// with whatever values they hold.
void CMopDzhReply::FillPostForm(FormFields& fields)
{
    // A multipart form: names and values go out as GBK bytes, not escaped.
    const std::map<std::string, std::string> mapFields = {
        {"sid", WideToFormAnsi(sid)},         {"cid", WideToFormAnsi(cid)},
        {"body", WideToFormAnsi(body)},       {"imgsrc", WideToFormAnsi(imgsrc)},
        {"url", WideToFormAnsi(url)},         {"face1", WideToFormAnsi(face1)},
        {"face2", WideToFormAnsi(face2)},     {"face3", WideToFormAnsi(face3)},
        {"txtImageFile", WideToFormAnsi(txtImageFile)}, {"sendmp", WideToFormAnsi(sendmp)},
        {"m_pwd", WideToFormAnsi(m_pwd)},     {"Submit", WideToFormAnsi(Submit)},
    };
    fields = InMapOrder(mapFields);
}

std::string CMopDzhReply::PostReply(IAnswerPageWriter* pContext, ReplyRequest* pRequest)
{
    // Cleared before the first exit, so a failed attempt cannot show the answer page of an earlier
    // reply.
    strMessage.clear();
    if (!pRequest)
        return kReplyFailed;
    strHost = pRequest->strHost;
    if (!m_site.Use(pRequest->pClient, strHost))
        return kReplyRequestFailed;
    // Taken only after Use has succeeded for this host. It is a plain pointer and m_site stays in
    // charge of the client.
    pClient = m_site.Get();
    body = pRequest->strReplyText;
    const std::string topic = TopicPageAddress(strHost, pRequest->strUrl);
    ParseTopicAddress(topic);

    FormFields fields;
    FillPostForm(fields);
    W3RequestHandle hRequest;
    std::string failure;
    if (!SendReplyRequest(pClient, "/dwdzh/topic/replySub.jsp", kRequestPostMultipart, topic, fields, hRequest, failure))
        return failure;

    const std::string& raw = hRequest->Body();
    // This engine's pages are judged by the general charset test, not the meta rule; a page that
    // declares nothing is read as UTF-8 only when its bytes are UTF-8.
    std::string checked;
    // The text in checked is not used further; the conversion runs for its result, which shows
    // whether the bytes really are UTF-8. A page that is judged to be UTF-8 but has broken bytes
    // is therefore read as ANSI.
    const bool utf8 = IsUtf8Page(raw) && Utf8ToWide(raw.c_str(), raw.size(), checked);
    const std::string ansi = utf8 ? Utf8ToAnsi(raw) : raw;
    const long status = hRequest->StatusCode();
    if (status != 200)
        return ReplyFailedWithStatus(status);
    const std::string page = AnsiToWide(ansi);
    // The engine answers a successful post with a script that sends the browser on, so the address
    // in "location = '...'" is the sign of success. Without it, the text for a missing login
    // separates that case from a general failure.
    const std::string address = RegexFirstCapture(R"re(location\s*=\s*'([^']*)')re", page);
    if (address.empty())
        return page.find("未登录") != std::string::npos ? kReplyNotLoggedIn : kReplyFailed;
    strMessage = WriteAnswerPage(pContext, *pRequest, pClient, address);
    return kReplySucceeded;
}

// ---------------------------------------------------------------------------------------------

void CTianyaReply::ParseReplyForm(const std::string& strTopicAddress, const std::string& strPage)
{
    // The patterns expect name before value within one tag. Those without a quote after "value="
    // take everything up to the closing bracket, so quotes in the page would become part of the
    // value.
    auto capture = [&](const char* pattern) { return RegexFirstCapture(pattern, strPage); };
    strItem = capture(R"re(<input[^>]*name="strItem"[^>]*value=([^>]*))re");
    strTitle = capture(R"re(<input[^>]*name="strTitle"[^>]*value=['"]([^>]*)['"])re");
    idArticle = capture(R"re(<input[^>]*name="idArticle_bottom"[^>]*value=([^>]*))re");
    // The bottom form's field is preferred. The closing quote in the name pattern keeps this
    // second try from matching idArticle_bottom again.
    if (idArticle.empty())
        idArticle = capture(R"re(<input[^>]*name="idArticle"[^>]*value=([^>]*))re");
    flag = capture(R"re(<input[^>]*name="flag"[^>]*value=([^>]*))re");
    idSign = capture(R"re(<input[^>]*name="idSign"[^>]*value=([^>]*))re");
    tAuthor = capture(R"re(<input[^>]*name="tAuthor"[^>]*value=['"]([^>]*)['"])re");
    chrAuthor = capture(R"re(<input[^>]*name="chrAuthor"[^>]*value=['"]([^>]*)['"])re");
    validateCode2 = capture(R"re(<input[^>]*name="validateCode2"[^>]*value=['"]([^>]*)['"])re");

    // The posting address and the form body carry some values twice under different names:
    // strTtItem repeats strItem, ckey repeats strKey and cidWriter repeats strIdWriter. Each copy
    // must follow its source, or the two halves of the request disagree.
    strTtItem = strItem;
    // This is not the hidden input "flag" read above. The vflag value goes into the address's
    // query, the input's value into the form body.
    strFlag = capture(R"re(vflag="([^"]*))re");
    // The key and the writer's id come from the cookies of the topic address, not from the page.
    strKey = ReplyCookieSetting().GetCookieField(strTopicAddress, "temp", "k");
    strIdWriter = ReplyCookieSetting().GetCookieField(strTopicAddress, "user", "id");
    ckey = strKey;
    cidWriter = strIdWriter;
}

std::string CTianyaReply::GetPostTarget(const std::string&)
{
    // Builds only the query; PostReply puts the script's path in front. The parts come from
    // ParseReplyForm, so that has to run first. QueryValue is used because a cookie value may
    // already hold escapes.
    return "idwriter=" + QueryValue(strIdWriter) + "&key=" + QueryValue(strKey) + "&flag=" + QueryValue(strFlag) +
           "&ttitem=" + QueryValue(strTtItem);
}

void CTianyaReply::FillPostForm(FormFields& fields)
{
    const std::map<std::string, std::string> mapFields = {
        {"strItem", FormValue(strItem)},       {"strTitle", FormValue(strTitle)},
        {"idArticle", FormValue(idArticle)},   {"flag", FormValue(flag)},
        {"idSign", FormValue(idSign)},         {"tAuthor", FormValue(tAuthor)},
        {"chrAuthor", FormValue(chrAuthor)},   {"validateCode2", FormValue(validateCode2)},
        {"ckey", FormValue(ckey)},             {"cidWriter", FormValue(cidWriter)},
        {"Submit", FormValue(Submit)},         {"strContent", FormValue(strContent)},
        {"PicDesc", FormValue(PicDesc)},       {"strAlbumPicURL", FormValue(strAlbumPicURL)},
    };
    fields = InMapOrder(mapFields);
}

std::string CTianyaReply::PostReply(IAnswerPageWriter* pContext, ReplyRequest* pRequest)
{
    strMessage.clear();
    if (!pRequest)
        return kReplyFailed;
    strHost = pRequest->strHost;
    strUrl = pRequest->strUrl;
    if (!m_site.Use(pRequest->pClient, strHost))
        return kReplyRequestFailed;
    pClient = m_site.Get();
    // Cut before any encoding, so the limit counts characters and cannot split a percent escape.
    strContent = CutCharacters(pRequest->strReplyText, kMaxReplyCharacters);
    const std::string topic = TopicPageAddress(strHost, strUrl);
    // Fills the members that FillPostForm and GetPostTarget read below, so the page must be
    // fetched before either is called.
    ParseReplyForm(topic, FetchReplyPage(pClient, strUrl));

    // The engine takes replies on a posting host of its own.
    strPostHost = ReplySites().strTianyaPostHost;
    // Replaces the posting client of an earlier reply. With no posting host configured the attempt
    // ends before any connection is made.
    pPostClient = std::make_unique<W3Client>();
    if (strPostHost.empty() || !pPostClient->ConnectUrl(strPostHost, {}, {}, kReplyUserAgent))
        return kReplyRequestFailed;
    FormFields fields;
    FillPostForm(fields);
    const FormAnswer answer = SendReplyForm(pPostClient.get(), "/new/Publicforum/content_submit.asp?" +
                                                                   GetPostTarget(topic),
                                            kRequestPostForm, topic, fields);
    const std::string outcome = JudgeRedirectAnswer(answer, topic);
    // The posting client only delivers the form; the answer page is written through the site's own
    // client. The location is used only after the answer has been judged a success.
    if (outcome == kReplySucceeded)
        strMessage = WriteAnswerPage(pContext, *pRequest, pClient, answer.strLocation);
    return outcome;
}

// ---------------------------------------------------------------------------------------------

void CZendaVipReply::ParseReplyForm(const std::string& strPage)
{
    // ASP.NET rebuilds the page's state from __VIEWSTATE, so the value must come from the page and
    // go back with the post.
    strViewState = RegexFirstCapture(R"re(__VIEWSTATE" value="([^"]*))re", strPage);
    strPageCountInput = RegexFirstCapture(R"re(TopicDetail_PageControlPanel_PageCountInput".*value="(\d*))re", strPage);
    strUrlInput = RegexFirstCapture(R"re(TopicDetail_PageControlPanel_URLInput".*value="([^"]*))re", strPage);
}

void CZendaVipReply::FillPostForm(FormFields& fields)
{
    // The names with colons are escaped like the values; the view state's name has nothing to escape.
    const std::map<std::string, std::string> mapFields = {
        {"__VIEWSTATE", FormValue(strViewState)},
        {UrlEncode("TopicDetail:PageControlPanel:RedirectPageCount"), FormValue(strRedirectPageCount)},
        {UrlEncode("TopicDetail:PageControlPanel:PageCountInput"), FormValue(strPageCountInput)},
        {UrlEncode("TopicDetail:PageControlPanel:URLInput"), FormValue(strUrlInput)},
        {UrlEncode("QuickReply:txtCheck"), FormValue(strCheck)},
        {UrlEncode("QuickReply:txtMessage"), FormValue(strMessageText)},
        {UrlEncode("QuickReply:btnSave"), FormValue(strSave)},
    };
    // The sorting works on the escaped names: the QuickReply fields come first, then those of
    // TopicDetail, and "__VIEWSTATE" last, as the underscore sorts after capitals.
    fields = InMapOrder(mapFields);
}

std::string CZendaVipReply::PostReply(IAnswerPageWriter* pContext, ReplyRequest* pRequest)
{
    strMessage.clear();
    if (!pRequest)
        return kReplyFailed;
    strHost = pRequest->strHost;
    strUrl = pRequest->strUrl;
    if (!m_site.Use(pRequest->pClient, strHost))
        return kReplyRequestFailed;
    pClient = m_site.Get();
    strMessageText = CutCharacters(pRequest->strReplyText, kMaxReplyCharacters);
    // The check code is the one the caller put into the request; nothing here fetches or reads
    // one.
    strCheck = pRequest->strCheckCode;
    // Fetched for each post, so the view state sent back comes from a current copy of the page.
    ParseReplyForm(FetchReplyPage(pClient, strUrl));

    const std::string topic = TopicPageAddress(strHost, strUrl);
    FormFields fields;
    FillPostForm(fields);
    // The page posts back to itself.
    const FormAnswer answer = SendReplyForm(pClient, strUrl, kRequestPostForm, topic, fields);
    const std::string outcome = JudgeRedirectAnswer(answer, topic);
    if (outcome == kReplySucceeded)
        strMessage = WriteAnswerPage(pContext, *pRequest, pClient, answer.strLocation);
    return outcome;
}

// ---------------------------------------------------------------------------------------------

std::string CNewZendaBBSReply::GetPostTarget(const std::string&)
{
    // Besides finding the address, this notes whether the page is UTF-8. FillPostForm picks its
    // encoding by that flag, so it must not be called earlier.
    bool utf8 = false;
    const std::string page = FetchReplyPage(pClient, strUrl, &utf8);
    bUtf8Page = utf8;
    // Finds a form whose method follows its action within the same tag. The action is an HTML
    // attribute, so its "&amp;" must be decoded before it can serve as an address.
    return AttributeText(RegexFirstCapture(R"re(form action="([^"]*)"[^>]*method="post")re", page));
}

void CNewZendaBBSReply::FillPostForm(FormFields& fields)
{
    const std::string text = CutCharacters(strReplyText, kMaxReplyCharacters);
    // A UTF-8 page gets the text escaped without conversion, another one gets GBK. Browsers submit
    // an image button as the click's coordinates, name.x and name.y, here fixed at 39 and 14. The
    // fields go out in the order listed, not sorted.
    fields = {
        {"post_body", bUtf8Page ? UrlEncode(text) : FormValue(text), false},
        {"ubb", "on", false},
        {"imageField.x", "39", false},
        {"imageField.y", "14", false},
    };
}

std::string CNewZendaBBSReply::PostReply(IAnswerPageWriter* pContext, ReplyRequest* pRequest)
{
    strMessage.clear();
    // Reset so that the flag of an earlier topic's page cannot decide the encoding of this reply.
    bUtf8Page = false;
    if (!pRequest)
        return kReplyFailed;
    strHost = pRequest->strHost;
    strUrl = pRequest->strUrl;
    strReplyText = pRequest->strReplyText;
    if (!m_site.Use(pRequest->pClient, strHost))
        return kReplyRequestFailed;
    pClient = m_site.Get();
    const std::string topic = TopicPageAddress(strHost, strUrl);
    const std::string target = GetPostTarget(topic);
    // Without a form address nothing has been sent yet, so this is a failed request and not a
    // refused reply.
    if (target.empty())
        return kReplyRequestFailed;
    // Owns the extra client when the form posts to another host. It is declared at this level so
    // that it lives until the answer is in.
    std::unique_ptr<W3Client> pOther;
    std::string path;
    W3Client* pFormClient = ClientForAddress(target, topic, strHost, pClient, pOther, path);
    if (!pFormClient)
        return kReplyRequestFailed;
    FormFields fields;
    FillPostForm(fields);
    const FormAnswer answer = SendReplyForm(pFormClient, path, kRequestPostForm, topic, fields);
    const std::string outcome = JudgeRedirectAnswer(answer, topic);
    if (outcome == kReplySucceeded) {
        // A fragment is meant for the browser and is not part of a request: "read.php?tid=7#p9"
        // becomes "read.php?tid=7". Without a "#" find returns npos and substr keeps the whole
        // location.
        const std::string address = answer.strLocation.substr(0, answer.strLocation.find('#'));
        strMessage = WriteAnswerPage(pContext, *pRequest, pClient, address);
    }
    return outcome;
}

// ---------------------------------------------------------------------------------------------

std::string CZendaBBSReply::GetPostTarget(const std::string&)
{
    const std::string page = FetchReplyPage(pClient, strUrl);
    // The query of the page's reply button is reused for the quick-reply script: a button link
    // "/reply.php?tid=7&amp;fid=2" gives "/rapid_reply.php?tid=7&fid=2".
    strPostQuery = AttributeText(RegexFirstCapture(R"re(<a href="/reply.php\?([^"]*)" class="btn_reply"></a>)re", page));
    return "/rapid_reply.php?" + strPostQuery;
}

void CZendaBBSReply::FillPostForm(FormFields& fields)
{
    fields = {
        {"Submit1", FormValue(strSubmit), false},
        {"memo", FormValue(CutCharacters(strReplyText, kMaxReplyCharacters)), false},
    };
}

std::string CZendaBBSReply::PostReply(IAnswerPageWriter* pContext, ReplyRequest* pRequest)
{
    strMessage.clear();
    if (!pRequest)
        return kReplyFailed;
    strHost = pRequest->strHost;
    strUrl = pRequest->strUrl;
    strReplyText = pRequest->strReplyText;
    if (!m_site.Use(pRequest->pClient, strHost))
        return kReplyRequestFailed;
    pClient = m_site.Get();
    const std::string topic = TopicPageAddress(strHost, strUrl);
    // Fetches the topic page through pClient and strUrl, so both must be set before this call.
    const std::string path = GetPostTarget(topic);
    FormFields fields;
    FillPostForm(fields);
    const FormAnswer answer = SendReplyForm(pClient, path, kRequestPostForm, topic, fields);
    const std::string outcome = JudgeRedirectAnswer(answer, topic);
    if (outcome != kReplySucceeded)
        return outcome;

    // The answer leads to a page whose script names the new post. The forum has taken the reply:
    // a follow-up that cannot be fetched only leaves no answer page, it never makes the post a
    // failure (which would have it sent again).
    if (answer.strLocation.empty())
        return kReplySucceeded;
    std::unique_ptr<W3Client> pOther;
    std::string nextPath;
    W3Client* pNextClient = ClientForAddress(answer.strLocation, topic, strHost, pClient, pOther, nextPath);
    W3RequestHandle hNext;
    // The follow-up page may lie on another host, in which case pNextClient points to the client
    // in pOther. The handle is tested as well, because the body is read from it next.
    if (!pNextClient || !pNextClient->RequestOnHandle(nextPath, &hNext, kRequestGet, topic) || !hNext)
        return kReplySucceeded;
    const std::string page = AnsiToWide(MetaCharsetToAnsi(hNext->Body()));
    // Takes the text between the first =' and the next '; on the page. For
    // "location='read.php?tid=7';" open is 8 and close is 24, so 24 - 8 - 2 = 14 characters are
    // taken from position 10.
    const size_t open = page.find("='");
    // npos + 2 would wrap round to 1 and could find a closing mark without an opening one. Passing
    // npos on lets the single test of close cover both cases.
    const size_t close = open == std::string::npos ? std::string::npos : page.find("';", open + 2);
    if (close != std::string::npos) {
        const std::string address = page.substr(open + 2, close - open - 2);
        strMessage = WriteAnswerPage(pContext, *pRequest, pClient, address);
    }
    return kReplySucceeded;
}

} // namespace palaver
