// A large file goes up in chunks and comes back in ranges; pictures, emoticons and the session
// members end to end; the transport's edge cases against the fake service.

#include "ClientTest.h"

#include "HttpHelper.h"

#include <filesystem>

namespace palaver::test {
namespace {

using stowcrate::CFileStorage;
using stowcrate::StorageOptions;
namespace codes = stowcrate::ResultCodes;

// Exercises the client end to end against the fake and compares result codes, messages,
// transferred bytes and the requests the fake logged. Large-file tests log in, create a file to
// obtain its key, send chunks and read ranges back with that key and the uid from the fake's
// session list. Scripted answers are queued right before the call meant to receive them, so an
// extra request to the same path in between would take them. Request counts likewise depend on
// where the log was last cleared.
class RoundTrip : public StorageTest
{
};

TEST_F(RoundTrip, LargeFileChunksUpAndRangesBack)
{
    constexpr uint32_t kChunk = 1 << 20;
    // 3 * 1048576 + 12345 = 3158073 bytes, so the upload takes three full chunks and a short
    // fourth one.
    const std::string bytes = RandomBytes(3 * kChunk + 12345, 7);
    WriteFile("big.bin", bytes);
    auto client = LoggedIn();
    std::string key;
    ASSERT_EQ(client->LargeFileCreate(dir.Path().c_str(), "big.bin", key), 0) << client->GetLastErrMsg();
    ASSERT_EQ(key.size(), 32u);
    for (uint32_t offset = 0; offset < bytes.size(); offset += kChunk) {
        // The last pass starts at 3145728, where only 12345 bytes remain, and must not read past
        // the end of the data.
        const uint32_t length = std::min<uint32_t>(kChunk, static_cast<uint32_t>(bytes.size()) - offset);
        ASSERT_EQ(client->LargeFileUpload(key.c_str(), bytes.data() + offset, length, offset), 0) << offset;
    }
    // The service checks the digests sent at creation against the bytes it received.
    ASSERT_EQ(client->LargeFileUploadFinish(key.c_str()), 0) << client->GetLastErrMsg();
    // What the fake stored is compared with digests computed from the local file, so the two sides
    // are checked independently.
    const Json::Value stored = fake.Files()[key];
    uint64_t size = 0;
    std::string md5, sha1;
    ASSERT_EQ(client->FileGetChecksum(dir.Path().c_str(), "big.bin", size, md5, sha1), 0);
    EXPECT_EQ(stored["md5"].asString(), md5);
    EXPECT_EQ(stored["sha1"].asString(), sha1);
    EXPECT_EQ(stored["size"].asUInt64(), bytes.size());
    EXPECT_EQ(size, bytes.size());

    const std::string uid = fake.Sessions()[0]["uid"].asString();
    std::string name, infoMd5, infoSha1;
    uint32_t infoSize = 0;
    ASSERT_EQ(client->LargeFileGetInfo(uid.c_str(), key.c_str(), name, infoSize, infoMd5, infoSha1), 0)
        << client->GetLastErrMsg();
    EXPECT_EQ(name, "big.bin");
    EXPECT_EQ(infoSize, bytes.size());
    EXPECT_EQ(infoMd5, md5);
    EXPECT_EQ(infoSha1, sha1);

    std::string back;
    std::vector<char> buffer(kChunk);
    // The offset advances by what each call delivered, not by what was asked, so short answers
    // would still join up without gaps.
    for (uint32_t offset = 0; offset < bytes.size();) {
        // Set again on every pass, because the call replaces the capacity with the number of bytes
        // read.
        uint32_t length = kChunk;
        ASSERT_EQ(client->LargeFileDownload(uid.c_str(), key.c_str(), offset, buffer.data(), length), 0)
            << client->GetLastErrMsg();
        // A successful read of 0 bytes would leave the offset unchanged and the loop would never
        // end.
        ASSERT_GT(length, 0u);
        back.append(buffer.data(), length);
        offset += length;
    }
    EXPECT_EQ(back.size(), bytes.size());
    // Compared as a bool so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(back == bytes);

    std::vector<stowcrate::LargeFileInfo> list;
    ASSERT_EQ(client->LargeFileGetList(list), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].szFileKey, key);
    EXPECT_EQ(list[0].szFileSha1, sha1);
    EXPECT_EQ(list[0].nFinish, 1);
    double total = 0, used = 0, free = 0;
    ASSERT_EQ(client->LargeFileDepotInfo(total, used, free), 0);
    // The file is the only one stored, so the used space equals its size exactly; a double holds
    // integers of this size without rounding.
    EXPECT_EQ(used, static_cast<double>(bytes.size()));
    EXPECT_EQ(client->LargeFileRenewTime(key.c_str()), 0);
    EXPECT_EQ(client->LargeFileRemove(key.c_str()), 0);
    // Reuses the filled vector, so the call has to replace the old entry and not append to it.
    ASSERT_EQ(client->LargeFileGetList(list), 0);
    EXPECT_TRUE(list.empty());
}

// Compares the raw multipart body byte for byte, which fixes the order of the fields as well as
// their values.
TEST_F(RoundTrip, ChunkFormCarriesItsByteRange)
{
    auto client = LoggedIn();
    WriteFile("f.bin", std::string(5000, 'x'));
    std::string key;
    ASSERT_EQ(client->LargeFileCreate(dir.Path().c_str(), "f.bin", key), 0);
    fake.ClearLog();
    const std::string chunk(1000, 'y');
    ASSERT_EQ(client->LargeFileUpload(key.c_str(), chunk.data(), 1000, 3000), 0) << client->GetLastErrMsg();
    const auto requests = fake.Requests("ofs/upload_u_rest.php");
    ASSERT_EQ(requests.size(), 1u);
    const std::string body = requests[0]["body"].asString();
    // A delimiter line is the boundary from the Content-Type header with two more dashes in front.
    const std::string d = "-----------------------------7d91d42a3051e";
    // The end of the range is inclusive: 1000 bytes at offset 3000 give rs 3000 and re 3000 + 1000
    // - 1 = 3999.
    const std::string head = d + "\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\n" + key + "\r\n" + d
                             + "\r\nContent-Disposition: form-data; name=\"rs\"\r\n\r\n3000\r\n" + d
                             + "\r\nContent-Disposition: form-data; name=\"re\"\r\n\r\n3999\r\n" + d
                             + "\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"0\"\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n";
    EXPECT_EQ(body.substr(0, head.size()), head);
    // Skips the head and the 1000 chunk bytes; only the closing delimiter with its trailing dashes
    // may follow.
    EXPECT_EQ(body.substr(head.size() + 1000), "\r\n" + d + "--\r\n");
    EXPECT_EQ(HeaderOf(requests[0], "Content-Type"),
              "multipart/form-data; boundary=---------------------------7d91d42a3051e");
    // A chunk that would end past 4 GiB, and an empty one, are refused before any request.
    EXPECT_EQ(client->LargeFileUpload(key.c_str(), chunk.data(), 1000, 0xFFFFFF00u), codes::InvalidArgument);
    // With an inclusive end, an empty chunk at offset 0 would have to end at -1, which the form
    // cannot express.
    EXPECT_EQ(client->LargeFileUpload(key.c_str(), chunk.data(), 0, 0), codes::InvalidArgument);
    EXPECT_EQ(fake.Requests("ofs/upload_u_rest.php").size(), 1u);
}

// The buffer may be filled only with bytes from the asked offset. A whole-file answer is therefore
// acceptable at offset 0 but gives WrongRange at offset 4000.
TEST_F(RoundTrip, RangedReadMustStartAtTheAskedOffset)
{
    auto client = LoggedIn();
    const std::string bytes = RandomBytes(10000, 3);
    WriteFile("r.bin", bytes);
    std::string key;
    ASSERT_EQ(client->LargeFileCreate(dir.Path().c_str(), "r.bin", key), 0);
    // No finish call follows; the fake serves ranges as soon as the bytes have been uploaded.
    ASSERT_EQ(client->LargeFileUpload(key.c_str(), bytes.data(), 10000, 0), 0);
    const std::string uid = fake.Sessions()[0]["uid"].asString();
    struct Case
    {
        const char* name;
        // An empty array queues nothing, so that case gets the fake's normal answer.
        const char* script;
        uint32_t offset;
        uint32_t length;
        int expected;
        // Checked only on success. It can be below the asked length: at offset 9950 of 10000
        // bytes, a request for 100 yields 50.
        uint32_t expectedLength;
    } cases[] = {
        {"200 whole file at offset 4000", R"([{"whole":true}])", 4000, 100, codes::WrongRange, 0},
        {"206 from 0 at offset 4000", R"([{"range_from_zero":true}])", 4000, 100, codes::WrongRange, 0},
        {"200 whole file at offset 0 fills the buffer", R"([{"whole":true}])", 0, 100, 0, 100},
        {"short answer at the end", "[]", 9950, 100, 0, 50},
        {"cut body", R"([{"short":true}])", 100, 100, codes::BadAnswer, 0},
        {"gzip range", R"([{"encoding":"gzip"}])", 200, 300, 0, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.Script("ofs/down.php", std::string(c.script));
        // Exactly as large as the asked length, so a whole-file answer of 10000 bytes must be cut
        // to the first 100.
        std::vector<char> buffer(c.length, '\0');
        uint32_t length = c.length;
        EXPECT_EQ(client->LargeFileDownload(uid.c_str(), key.c_str(), c.offset, buffer.data(), length), c.expected)
            << client->GetLastErrMsg();
        if (c.expected == 0) {
            EXPECT_EQ(length, c.expectedLength);
            EXPECT_EQ(std::string(buffer.data(), length), bytes.substr(c.offset, length));
        }
    }
}

TEST_F(RoundTrip, PicturesAndEmoticons)
{
    auto client = LoggedIn();
    WriteFile("pic.png", "PNG bytes");
    ASSERT_EQ(client->PictureUpload(dir.Path().c_str(), "pic.png"), 0) << client->GetLastErrMsg();
    // Another key from the service: uploaded, but reported.
    fake.Script("ops/upload_rest.php", R"([{"fkey":"other.png"}])");
    // The answer names other.png while the local file is pic.png, and the call reports that
    // difference although the upload went through.
    EXPECT_EQ(client->PictureUpload(dir.Path().c_str(), "pic.png"), codes::PictureKeyMismatch);
    EXPECT_EQ(client->GetLastErrMsg(), "PictureUpload() server file name not the same as local file!!!");

    // A folder apart from the upload source, so the files read back can only come from downloads
    // or from this test's own writes.
    TempDir down;
    // A download over a longer existing file leaves exactly the new content; a failed one leaves
    // the old file and no temporary file.
    std::ofstream(down / "pic.png") << "an older and much longer content of the picture";
    ASSERT_EQ(client->PictureDownload(down.Path().c_str(), "pic.png"), 0) << client->GetLastErrMsg();
    EXPECT_EQ(ReadFile(down / "pic.png"), "PNG bytes");
    fake.Script("ops/down.php", R"([{"short":true}])");
    // A cut picture gives ReadFailed, whereas a cut ranged read or text answer gives BadAnswer.
    EXPECT_EQ(client->PictureDownload(down.Path().c_str(), "pic.png"), codes::ReadFailed);
    EXPECT_EQ(ReadFile(down / "pic.png"), "PNG bytes");
    fake.Script("ops/down.php", R"([{"encoding":"gzip"}])");
    // With the old copy gone, the content read next must come from the gzip answer.
    std::filesystem::remove(down / "pic.png");
    ASSERT_EQ(client->PictureDownload(down.Path().c_str(), "pic.png"), 0) << client->GetLastErrMsg();
    EXPECT_EQ(ReadFile(down / "pic.png"), "PNG bytes");
    fake.Script("ops/down.php", R"([{"encoding":"deflate"}])");
    ASSERT_EQ(client->PictureDownload(down.Path().c_str(), "pic.png"), 0) << client->GetLastErrMsg();
    EXPECT_EQ(ReadFile(down / "pic.png"), "PNG bytes");
    // A single entry shows that neither the failed nor the successful downloads left a temporary
    // file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(down.Path()), {}), 1);

    // Keys that are not one plain file name never reach the disk or the service.
    fake.ClearLog();
    for (const char* bad : {"../escape", "a/b", "..", "", "x\\y"}) {
        SCOPED_TRACE(bad);
        // The empty key counts as a missing argument; the others are present but rejected as local
        // names.
        EXPECT_EQ(client->PictureDownload(down.Path().c_str(), bad), *bad ? codes::UnsafeLocalName : codes::InvalidArgument);
    }
    EXPECT_TRUE(fake.Requests("ops/down.php").empty());

    ASSERT_EQ(client->EmoticonUpload(dir.Path().c_str(), "pic.png", "smile.gif"), 0) << client->GetLastErrMsg();
    stowcrate::EmoticonInfo info[4];
    unsigned count = 0;
    ASSERT_EQ(client->EmoticonGetList(info, 4, count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(info[0].szFileName, "smile.gif");
    // The emoticon is the local pic.png stored under another name, so its size is the 9 bytes of
    // "PNG bytes".
    EXPECT_EQ(info[0].dwFileSize, 9u);
    const std::string uid = fake.Sessions()[0]["uid"].asString();
    // The file key comes from the list, while the local name is the caller's choice and need not
    // match the listed one.
    ASSERT_EQ(client->EmoticonDownload(uid.c_str(), down.Path().c_str(), info[0].szFileKey.c_str(), "s.gif"), 0);
    EXPECT_EQ(ReadFile(down / "s.gif"), "PNG bytes");
    count = 9;
    // A capacity of 0 is valid and must set the count to 0, replacing the 9.
    ASSERT_EQ(client->EmoticonGetList(info, 0, count), 0);
    EXPECT_EQ(count, 0u);
}

// Renewal serves as the probe because its answer is plain JSON text, so each case isolates how
// such an answer is decoded, measured and parsed.
TEST_F(RoundTrip, TextAnswersEncodedOrCut)
{
    auto client = LoggedIn();
    struct Case
    {
        const char* name;
        const char* script;
        int expected;
        // Only the beginning is compared, as some messages continue with details such as the
        // content length. Unused when 0 is expected.
        const char* message;  // start of the last message on failure
    } cases[] = {
        {"gzip", R"([{"encoding":"gzip"}])", 0, ""},
        {"deflate", R"([{"encoding":"deflate"}])", 0, ""},
        {"gzip in capitals", R"([{"encoding":"GZIP"}])", codes::UnknownEncoding, "HttpQueryInfo(HTTP_QUERY_CONTENT_ENCODING)"},
        {"br", R"([{"encoding":"br"}])", codes::UnknownEncoding, "HttpQueryInfo"},
        {"cut body", R"([{"short":true}])", codes::BadAnswer, "result not expect, dwContentLength="},
        {"no length", R"([{"no_length":true}])", 0, ""},
        {"not json", R"([{"raw":"<html>oops</html>"}])", codes::BadAnswer, "Response code=1, errorinfo=parse json error"},
        {"result as text", R"([{"raw":"{\"result\":\"200\",\"errorinfo\":\"\"}"}])", codes::BadAnswer, "Response code=1, errorinfo=get result error"},
        {"no errorinfo", R"([{"raw":"{\"result\":200}"}])", codes::BadAnswer, "Response code=1, errorinfo=get errorinfo error"},
        {"service says 410", R"([{"result":410,"errorinfo":"gone"}])", 410, "Response code=410, errorinfo=gone"},
    };
    WriteFile("f.bin", "x");
    std::string key;
    ASSERT_EQ(client->LargeFileCreate(dir.Path().c_str(), "f.bin", key), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.Script("ofs/time_rest.php", std::string(c.script));
        EXPECT_EQ(client->LargeFileRenewTime(key.c_str()), c.expected) << client->GetLastErrMsg();
        if (c.expected != 0) {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(client->GetLastErrMsg().rfind(c.message, 0), 0u) << client->GetLastErrMsg();
        }
    }
    // Sender settings: no inflation, so an encoded answer is refused, and a missing length fails.
    auto sender = LoggedIn(StorageOptions::Sender());
    fake.Script("ofs/time_rest.php", R"([{"encoding":"gzip"}])");
    // The same gzip answer succeeded above with the default settings.
    EXPECT_EQ(sender->LargeFileRenewTime(key.c_str()), codes::UnknownEncoding);
    fake.Script("ofs/time_rest.php", R"([{"no_length":true}])");
    EXPECT_EQ(sender->LargeFileRenewTime(key.c_str()), codes::HeaderMissing);
}

TEST_F(RoundTrip, RequestsCarryTheStandardHeadersAndEncodedValues)
{
    // The prefix ends in a slash here; the path checked below must still have a single slash
    // before login_rest.php.
    stowcrate::CFileStorage client((fake.Prefix() + "/").c_str());
    // Values that would break the query if sent as they stand.
    ASSERT_EQ(client.UserLogin("a&p=b c", kPassword), 0) << client.GetLastErrMsg();
    const auto logins = fake.Requests("login_rest.php");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["path"].asString(), "/stowbox-service/login_rest.php");
    // The ampersand, equals sign and space become %26, %3D and %20, so the name stays one value
    // and cannot start a second parameter.
    EXPECT_EQ(logins[0]["query"].asString(), "u=a%26p%3Db%20c&p=secret-pw");
    // The fake decoded the name back to its original text, which completes the round trip of the
    // encoding.
    EXPECT_EQ(fake.Sessions()[0]["uid"].asString(), "u-a&p=b c");
    const Json::Value& request = logins[0];
    EXPECT_EQ(HeaderOf(request, "User-Agent"), "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; Trident/4.0)");
    EXPECT_EQ(HeaderOf(request, "Accept-Language"), "zh-cn");
    EXPECT_EQ(HeaderOf(request, "Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(HeaderOf(request, "Pragma"), "no-cache");
    EXPECT_EQ(HeaderOf(request, "Cache-Control"), "no-cache");
    EXPECT_EQ(HeaderOf(request, "Connection"), "close");
    EXPECT_EQ(HeaderOf(request, "Accept").rfind("image/bmp, image/gif, image/jpeg, image/pjpeg, ", 0), 0u);
    const auto names = HeaderNames(request);
    // Gives a header's position, or the header count when it is missing. A missing right-hand
    // header would pass the comparisons below, but the value checks above already require each of
    // them.
    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("Accept-Language"), at("Accept-Encoding"));
    EXPECT_LT(at("Accept-Encoding"), at("Pragma"));
    EXPECT_LT(at("Pragma"), at("Cache-Control"));
    EXPECT_LT(at("Cache-Control"), at("Connection"));

    // The sender's client leaves out "Connection: close" and, as it does not inflate, the encodings.
    fake.ClearLog();
    // This prefix has no trailing slash and must lead to the same request path.
    stowcrate::CFileStorage sender(fake.Prefix().c_str(), StorageOptions::Sender());
    ASSERT_EQ(sender.UserLogin(kUser, kPassword), 0) << sender.GetLastErrMsg();
    const auto senderLogin = fake.Requests("login_rest.php");
    ASSERT_EQ(senderLogin.size(), 1u);
    EXPECT_EQ(senderLogin[0]["path"].asString(), "/stowbox-service/login_rest.php");
    // HeaderOf returns an empty string for a header that was not sent.
    EXPECT_EQ(HeaderOf(senderLogin[0], "Connection"), "");
    EXPECT_EQ(HeaderOf(senderLogin[0], "Accept-Encoding"), "");

    // The form of a large-file creation: name encoded, digests and size of the file.
    WriteFile("a b&c.txt", "abc");
    std::string key;
    fake.ClearLog();
    ASSERT_EQ(client.LargeFileCreate(dir.Path().c_str(), "a b&c.txt", key), 0) << client.GetLastErrMsg();
    const auto creates = fake.Requests("ofs/upload_c_rest.php");
    ASSERT_EQ(creates.size(), 1u);
    // Only the file name is percent-encoded; the slash of the content type stays as it is. Both
    // digests and the size 3 belong to the content "abc".
    EXPECT_EQ(creates[0]["body"].asString(),
              "n=a%20b%26c.txt&s=application/octet-stream&m=900150983cd24fb0d6963f7d28e17f72"
              "&sh=a9993e364706816aba3e25717850c26c9cd0d89d&sz=3");
    EXPECT_EQ(HeaderOf(creates[0], "Content-Type"), "application/x-www-form-urlencoded");
    // A file that cannot be read creates nothing.
    EXPECT_EQ(client.LargeFileCreate(dir.Path().c_str(), "missing.txt", key), codes::LocalFileNotOpened);
    // Still the one creation from before, so the unreadable file was noticed before any request
    // went out.
    EXPECT_EQ(fake.Requests("ofs/upload_c_rest.php").size(), 1u);
}

// Passes a password, a session value and the sids issued by the fake through the client, then
// searches every log line for each of them.
TEST_F(RoundTrip, SecretsNeverReachTheLog)
{
    {
        stowcrate::CFileStorage client(fake.Prefix().c_str());
        ASSERT_EQ(client.UserLogin(kUser, kPassword), 0);
        ASSERT_EQ(client.UserLogin("sess-ok"), 0);
        // Forces a relogin inside the next call, so the logging on that path is covered too.
        fake.Expire();
        std::vector<stowcrate::LargeFileInfo> list;
        // The null array goes with a capacity of 0. The temporary counter lives until the end of
        // the full expression, so the reference stays valid during the call.
        ASSERT_EQ(client.EmoticonGetList(nullptr, 0, *std::make_unique<unsigned>()), 0);
        ASSERT_EQ(client.UserLogout(), 0);
    }
    const Json::Value sessions = fake.Sessions();
    std::vector<std::string> secrets{kPassword, "sess-ok"};
    for (const Json::Value& s : sessions)
        secrets.push_back(s["sid"].asString());
    const auto lines = log.Lines();
    // Without any lines the search below would pass without having checked anything.
    ASSERT_FALSE(lines.empty());
    // The user name may be logged; the password given in the same call may not.
    EXPECT_TRUE(log.Contains("CFileStorage::UserLogin(lpszUserName=tester)"));
    for (const std::string& line : lines)
        for (const std::string& secret : secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// A different sid in the answer does not fail the logout; it shows only in the last error message.
TEST_F(RoundTrip, LogoutReportsAnotherSidButSucceeds)
{
    auto client = LoggedIn();
    fake.Script("logout_rest.php", R"([{"sid":"someone-else"}])");
    EXPECT_EQ(client->UserLogout(), 0);
    EXPECT_EQ(client->GetLastErrMsg(), "sid not match");
}

TEST_F(RoundTrip, WithoutAConnectionEveryMemberAnswersNotConnected)
{
    // An unsupported scheme, text that is no URL and an empty prefix all leave the client
    // unconnected.
    for (const char* prefix : {"ftp://127.0.0.1/base", "not a url", ""}) {
        SCOPED_TRACE(prefix);
        stowcrate::CFileStorage client(prefix);
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(client.UserLogin(kUser, kPassword), codes::NotConnected);
        // No login succeeded on this client, so the answer shows that the connection is checked
        // before the session.
        EXPECT_EQ(client.LargeFileRemove("k"), codes::NotConnected);
        EXPECT_EQ(client.GetLastErrMsg(), "Not connect to server.");
    }
    stowcrate::CFileStorage client(fake.Prefix().c_str());
    // On a connected client a null argument is refused with a code that tells the two kinds of
    // login apart.
    EXPECT_EQ(client.UserLogin(nullptr, kPassword), codes::NoUserOrPassword);
    EXPECT_EQ(client.UserLogin(nullptr), codes::NoSession);
    // These helpers are asked only for what they derived from the prefix. With or without its
    // trailing slash, the base and the operation path are joined by exactly one.
    stowcrate::CHttpHelper secure("https://127.0.0.1:1/base/", {});
    EXPECT_TRUE(secure.IsSecure());
    EXPECT_EQ(secure.RequestUrl("ofs/info.php"), "https://127.0.0.1:1/base/ofs/info.php");
    stowcrate::CHttpHelper plain("http://127.0.0.1:1/base", {});
    EXPECT_FALSE(plain.IsSecure());
    EXPECT_EQ(plain.RequestUrl("ofs/info.php"), "http://127.0.0.1:1/base/ofs/info.php");
}

} // namespace
} // namespace palaver::test
