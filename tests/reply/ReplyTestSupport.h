#pragma once
// What the reply tests share: the reply text every engine is tried with and its expected wire
// forms, a recording answer-page writer, fake forum routes and a port nobody listens on.

#include "FakeForum.h"
#include "ReplyRequest.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <mutex>
#include <string>
#include <vector>

namespace palaver::test {

// "a&b+c 中文😀 " followed by "x" up to 12 800 characters, then "Z" (character 12 801).
std::string LongReplyText();
// Its first 12 800 characters as GBK, percent-encoded; the same as UTF-8; the whole text as GBK bytes.
// In GBK the emoji, which GBK lacks, is "&#128512;", as a browser sends it.
std::string LongReplyGbkEncoded();
std::string LongReplyUtf8Encoded();
std::string LongReplyGbkBytes();

struct WrittenPage
{
    std::string strHost;
    std::string strUrl;
    W3Client* pClient = nullptr;
    std::string strFile;
};

class RecordingWriter : public IAnswerPageWriter
{
public:
    bool DownloadTopicPage(const std::string& strHost, const std::string& strUrl, W3Client* pClient,
                           const std::string& strFile, bool bDownloadNow) override;
    std::vector<WrittenPage> Pages() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<WrittenPage> m_pages;
};

// A route: path, method (or ""), status, body (GBK on the wire), extra headers.
Json::Value Route(const std::string& path, const std::string& method, int status, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& headers = {});
// Replaces every route of the fake by these.
bool SetRoutes(FakeForum& forum, const std::vector<Json::Value>& routes);

// A loopback port with no listener.
int DeadPort();

// Equal byte strings; otherwise the sizes and the first difference with its surroundings.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// The multipart body the client builds from these fields, in order.
std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace palaver::test
