/*
 * Builds the expected data and the fake surroundings of the reply tests. The long-text functions
 * spell one text in different encodings and share one prefix length, so a change to the prefix
 * must be made in all of them. Route makes one script entry; SetRoutes sends a list of them to the
 * fake and then empties its log, so a test counts requests from zero. RecordingWriter takes the
 * place of the page writer and keeps its calls behind a mutex, to be read from another thread.
 */
#include "ReplyTestSupport.h"

#include "W3Client.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace palaver::test {

namespace {
// Counts characters, not bytes: six ASCII ones, two Chinese ones, the emoji and the last space. So
// 12800 - 10 = 12790 "x" follow, although the prefix takes 17 bytes in UTF-8.
constexpr size_t kPrefixCharacters = 10; // "a&b+c 中文😀 "
}

std::string LongReplyText()
{
    return "a&b+c 中文😀 " + std::string(12800 - kPrefixCharacters, 'x') + "Z";
}

std::string LongReplyGbkEncoded()
{
    // No "Z" here or in the UTF-8 form: both end where a cut at 12 800 characters falls.
    return "a%26b%2bc%20%d6%d0%ce%c4%26%23128512%3b%20" + std::string(12800 - kPrefixCharacters, 'x');
}

std::string LongReplyUtf8Encoded()
{
    return "a%26b%2bc%20%e4%b8%ad%e6%96%87%f0%9f%98%80%20" + std::string(12800 - kPrefixCharacters, 'x');
}

std::string LongReplyGbkBytes()
{
    return "a&b+c \xd6\xd0\xce\xc4&#128512; " + std::string(12800 - kPrefixCharacters, 'x') + "Z";
}

bool RecordingWriter::DownloadTopicPage(const std::string& strHost, const std::string& strUrl, W3Client* pClient,
                                        const std::string& strFile, bool)
{
    std::lock_guard lock(m_mutex);
    // Nothing is fetched or written; the call is only noted and reported as a success.
    m_pages.push_back(WrittenPage{strHost, strUrl, pClient, strFile});
    return true;
}

std::vector<WrittenPage> RecordingWriter::Pages() const
{
    std::lock_guard lock(m_mutex);
    return m_pages;
}

void RecordingWriter::Clear()
{
    std::lock_guard lock(m_mutex);
    m_pages.clear();
}

Json::Value Route(const std::string& path, const std::string& method, int status, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& headers)
{
    Json::Value route;
    route["path"] = path;
    if (!method.empty())
        route["method"] = method;
    route["status"] = status;
    route["body"] = body;
    route["encoding"] = "gbk";
    route["content_type"] = "text/html";
    // Made an array from the start, so that a route without extra headers sends an empty list and
    // not null.
    Json::Value list(Json::arrayValue);
    for (const auto& [name, value] : headers) {
        Json::Value pair(Json::arrayValue);
        pair.append(name);
        pair.append(value);
        list.append(pair);
    }
    route["headers"] = list;
    return route;
}

bool SetRoutes(FakeForum& forum, const std::vector<Json::Value>& routes)
{
    Json::Value script;
    script["replace"] = true;
    script["routes"] = Json::Value(Json::arrayValue);
    for (const Json::Value& route : routes)
        script["routes"].append(route);
    // The log is cleared only once the script was accepted; either failure makes the result false.
    return forum.ScriptJson(script) && forum.ClearLog();
}

int DeadPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back. A failure on the
    // way leaves the result 0.
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd); // bound but never listening, then released: connections are refused
    return port;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    // Shows up to 40 bytes before the difference. If one string is the start of the other, the
    // difference lies at the shorter one's end, which substr still accepts.
    const size_t from = at > 40 ? at - 40 : 0;
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                         << ", first difference at byte " << at << "\n  actual:   ..."
                                         << actual.substr(from, 100) << "\n  expected: ..." << expected.substr(from, 100);
}

std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields)
        body += std::string("--") + kMultipartBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    // The closing line has two more dashes after the boundary. With no fields it is the whole
    // body.
    body += std::string("--") + kMultipartBoundary + "--\r\n";
    return body;
}

} // namespace palaver::test
