// Retries and relogins of every kind of member, against scripted answers of the fake service.

#include "ClientTest.h"

#include <functional>

namespace palaver::test {
namespace {

using stowcrate::CFileStorage;
using stowcrate::StorageOptions;

// Runs client calls against a fake service that answers with scripted failures, then compares the
// result code, the requests made and the logins made. Each table row names an operation path,
// which CallFor turns into one client call working on the keys held in a Context. The table test
// seeds the fake, clears its log and only then queues the script, so seeding neither uses up
// scripted answers nor adds to the counts. Two further tests expire the session on the fake
// instead of scripting a refusal.
struct Row
{
    const char* name;
    bool sender;              // the crash-report sender's settings
    const char* op;           // the operation path the script applies to
    // Used up in order, one answer per request; once they run out the fake answers normally. Two
    // 404 entries followed by success therefore mean three requests.
    const char* actions;      // scripted answers for that path
    // Null leaves the fake's ordinary login answer in place, so a relogin succeeds.
    const char* loginActions; // scripted answers for the login path, or null
    // 0 on success, otherwise the HTTP status or the result field of the answer that ended the
    // call.
    int expected;
    // Includes the first attempt, so 1 means that nothing was repeated.
    size_t opRequests;        // requests of op the call made
    // The login that opens the client is not included, because the log is cleared after it.
    size_t logins;            // logins the call made
};

// Each member call runs against a fake holding one picture "pic.png", one large file and one
// emoticon; the call returns its result code.
struct Context
{
    // Borrowed from the row's client, so a Context must not outlive that row.
    CFileStorage* client;
    // Serves both as the source of uploads and as the target of picture downloads.
    std::string dir;
    std::string fileKey;
    std::string uid;
};

using Call = std::function<int(Context&)>;

// Maps an operation path to the call that reaches it. An unknown path yields an empty function,
// which the table test asserts against, so a new path in the table needs a branch here as well.
Call CallFor(const std::string& op)
{
    if (op == "ops/down.php")
        return [](Context& c) { return c.client->PictureDownload(c.dir.c_str(), "pic.png"); };
    if (op == "ops/upload_rest.php")
        return [](Context& c) { return c.client->PictureUpload(c.dir.c_str(), "pic.png"); };
    if (op == "ods/files_rest.php")
        return [](Context& c) {
            stowcrate::EmoticonInfo info[4];
            unsigned count = 0;
            return c.client->EmoticonGetList(info, 4, count);
        };
    if (op == "ofs/upload_c_rest.php")
        return [](Context& c) {
            std::string key;
            return c.client->LargeFileCreate(c.dir.c_str(), "pic.png", key);
        };
    if (op == "ofs/upload_u_rest.php")
        return [](Context& c) { return c.client->LargeFileUpload(c.fileKey.c_str(), "abc", 3, 0); };
    if (op == "ofs/upload_e_rest.php")
        return [](Context& c) { return c.client->LargeFileUploadFinish(c.fileKey.c_str()); };
    if (op == "ofs/down.php")
        return [](Context& c) {
            char buffer[2];
            // Goes in as the buffer's capacity and comes back as the number of bytes read, so it
            // must match the buffer's size.
            uint32_t length = 2;
            return c.client->LargeFileDownload(c.uid.c_str(), c.fileKey.c_str(), 0, buffer, length);
        };
    if (op == "ofs/time_rest.php")
        return [](Context& c) { return c.client->LargeFileRenewTime(c.fileKey.c_str()); };
    if (op == "ofs/remove_rest.php")
        return [](Context& c) { return c.client->LargeFileRemove(c.fileKey.c_str()); };
    if (op == "ofs/files_rest.php")
        return [](Context& c) {
            std::vector<stowcrate::LargeFileInfo> list;
            return c.client->LargeFileGetList(list);
        };
    if (op == "ofs/info.php")
        return [](Context& c) {
            double a = 0, b = 0, f = 0;
            return c.client->LargeFileDepotInfo(a, b, f);
        };
    if (op == "logout_rest.php")
        return [](Context& c) { return c.client->UserLogout(); };
    return nullptr;
}

// The rows pin down which failures each operation repeats. An HTTP 500 is tried up to three times,
// while a 500 in the result field of an emoticon list is final. A 404 is repeated for downloads,
// finish, renewal and listing, but not for picture upload, creation or removal. A 403 leads to at
// most one login: with two scripted 403s the download is refused, logs in, is refused again and
// returns 403, giving 2 requests and 1 login.
const Row kRows[] = {
    // name, sender, op, actions, login actions, expected, op requests, logins
    {"download 404 twice then found", false, "ops/down.php", R"([{"status":404},{"status":404}])", nullptr, 0, 3, 0},
    {"download 404 three times", false, "ops/down.php", R"([{"status":404},{"status":404},{"status":404}])", nullptr, 404, 3, 0},
    {"download 500 then found", false, "ops/down.php", R"([{"status":500}])", nullptr, 0, 2, 0},
    {"download http 403 logs in again", false, "ops/down.php", R"([{"status":403}])", nullptr, 0, 2, 1},
    {"download 403 twice: one relogin only", false, "ops/down.php", R"([{"status":403},{"status":403}])", nullptr, 403, 2, 1},
    {"upload 500 three times", false, "ops/upload_rest.php", R"([{"status":500},{"status":500},{"status":500}])", nullptr, 500, 3, 0},
    {"upload 404 is not retried", false, "ops/upload_rest.php", R"([{"status":404}])", nullptr, 404, 1, 0},
    {"upload result 403 logs in again", false, "ops/upload_rest.php", R"([{"result":403}])", nullptr, 0, 2, 1},
    {"upload http 403 logs in again", false, "ops/upload_rest.php", R"([{"status":403}])", nullptr, 0, 2, 1},
    {"upload relogin fails with its code", false, "ops/upload_rest.php", R"([{"result":403}])", R"([{"result":401}])", 401, 1, 1},
    {"emoticon list result 403 logs in again", false, "ods/files_rest.php", R"([{"result":403}])", nullptr, 0, 2, 1},
    {"emoticon list http 403 is returned", false, "ods/files_rest.php", R"([{"status":403}])", nullptr, 403, 1, 0},
    {"emoticon list result 500 is not retried", false, "ods/files_rest.php", R"([{"result":500}])", nullptr, 500, 1, 0},
    {"create http 403 logs in again", false, "ofs/upload_c_rest.php", R"([{"status":403}])", nullptr, 0, 2, 1},
    {"create result 403 logs in again", false, "ofs/upload_c_rest.php", R"([{"result":403}])", nullptr, 0, 2, 1},
    {"create 404 is not retried", false, "ofs/upload_c_rest.php", R"([{"status":404}])", nullptr, 404, 1, 0},
    {"chunk 500 then stored", false, "ofs/upload_u_rest.php", R"([{"status":500}])", nullptr, 0, 2, 0},
    {"chunk result 403 is returned", false, "ofs/upload_u_rest.php", R"([{"result":403}])", nullptr, 403, 1, 0},
    {"finish 404 then the service's verdict", false, "ofs/upload_e_rest.php", R"([{"status":404}])", nullptr, 409, 2, 0},
    {"ranged read 404 404 then read", false, "ofs/down.php", R"([{"status":404},{"status":404}])", nullptr, 0, 3, 0},
    {"ranged read http 403 is returned", false, "ofs/down.php", R"([{"status":403}])", nullptr, 403, 1, 0},
    {"renew 404 then done", false, "ofs/time_rest.php", R"([{"status":404}])", nullptr, 0, 2, 0},
    {"remove 404 is not retried", false, "ofs/remove_rest.php", R"([{"status":404}])", nullptr, 404, 1, 0},
    {"remove 500 twice then done", false, "ofs/remove_rest.php", R"([{"status":500},{"status":500}])", nullptr, 0, 3, 0},
    {"list 404 then listed", false, "ofs/files_rest.php", R"([{"status":404}])", nullptr, 0, 2, 0},
    {"space 500 three times", false, "ofs/info.php", R"([{"status":500},{"status":500},{"status":500}])", nullptr, 500, 3, 0},
    {"logout 500 then done", false, "logout_rest.php", R"([{"status":500}])", nullptr, 0, 2, 0},
    // The crash-report sender's settings: one attempt, relogin only for a creation's HTTP 403.
    {"sender: download 404 once", true, "ops/down.php", R"([{"status":404}])", nullptr, 404, 1, 0},
    {"sender: chunk 500 once", true, "ofs/upload_u_rest.php", R"([{"status":500}])", nullptr, 500, 1, 0},
    {"sender: create http 403 logs in again", true, "ofs/upload_c_rest.php", R"([{"status":403}])", nullptr, 0, 2, 1},
    {"sender: create result 403 is returned", true, "ofs/upload_c_rest.php", R"([{"result":403}])", nullptr, 403, 1, 0},
    {"sender: upload result 403 is returned", true, "ops/upload_rest.php", R"([{"result":403}])", nullptr, 403, 1, 0},
    {"sender: download http 403 is returned", true, "ops/down.php", R"([{"status":403}])", nullptr, 403, 1, 0},
};

class RetryTable : public StorageTest
{
};

// All rows share one fake, so what earlier rows stored stays there. A failed ASSERT ends the whole
// table, while a failed EXPECT lets the remaining rows run.
TEST_F(RetryTable, RequestCountsAndResultsPerMember)
{
    WriteFile("pic.png", "picture bytes");
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const StorageOptions options = row.sender ? StorageOptions::Sender() : StorageOptions{};
        // A fresh client per row keeps session and relogin state from carrying over.
        auto client = LoggedIn(options);
        Context context{client.get(), dir.Path(), {}, {}};
        // Seed the fake: a picture to download and a large file to work on.
        ASSERT_EQ(client->PictureUpload(dir.Path().c_str(), "pic.png"), 0) << client->GetLastErrMsg();
        ASSERT_EQ(client->LargeFileCreate(dir.Path().c_str(), "pic.png", context.fileKey), 0) << client->GetLastErrMsg();
        // Ranged reads need the uid as well as the file key, and the fake's session list supplies
        // it.
        context.uid = fake.Sessions()[0]["uid"].asString();
        const Call call = CallFor(row.op);
        // Calling an empty std::function would throw, so a path without a branch stops here with
        // its name.
        ASSERT_TRUE(call) << row.op;
        // Must follow the seeding. Otherwise the seed's own picture upload would raise the count
        // of "upload 404 is not retried" from 1 to 2.
        fake.ClearLog();
        fake.Script(row.op, std::string(row.actions));
        // Queued after the client has logged in, so that the relogin and not the first login
        // receives this answer.
        if (row.loginActions)
            fake.Script("login_rest.php", std::string(row.loginActions));
        const int rc = call(context);
        EXPECT_EQ(rc, row.expected) << client->GetLastErrMsg();
        EXPECT_EQ(fake.Requests(row.op).size(), row.opRequests);
        EXPECT_EQ(fake.Requests("login_rest.php").size(), row.logins);
        // When the relogin itself fails, the call returns the login's code and the message repeats
        // it, here 401.
        if (row.loginActions) {
            EXPECT_EQ(client->GetLastErrMsg(), "relogin error, return " + std::to_string(row.expected));
        }
    }
}

// A client opened with a session value has no password to replay, so after expiry it must present
// the same value to check.php again.
TEST_F(RetryTable, SessionLoginReloginsWithTheSessionValue)
{
    WriteFile("pic.png", "picture bytes");
    stowcrate::CFileStorage client(fake.Prefix().c_str());
    ASSERT_EQ(client.UserLogin("sess-ok"), 0) << client.GetLastErrMsg();
    // Drops the first check.php request, so the single one counted below is the relogin.
    fake.ClearLog();
    fake.Expire();
    EXPECT_EQ(client.PictureUpload(dir.Path().c_str(), "pic.png"), 0) << client.GetLastErrMsg();
    const auto checks = fake.Requests("check.php");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0]["query"].asString(), "s=sess-ok");
    EXPECT_TRUE(fake.Requests("login_rest.php").empty());
    // One upload refused for the expired session and one repeated after the relogin.
    EXPECT_EQ(fake.Requests("ops/upload_rest.php").size(), 2u);
}

TEST_F(RetryTable, ExpiredSessionMakesEveryProtectedMemberLogInOnce)
{
    auto client = LoggedIn();
    fake.Expire();
    fake.ClearLog();
    stowcrate::EmoticonInfo info[2];
    // Starts away from 0 so that the later check proves the call wrote it.
    unsigned count = 7;
    EXPECT_EQ(client->EmoticonGetList(info, 0, count), 0) << client->GetLastErrMsg();
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(fake.Requests("login_rest.php").size(), 1u);
    EXPECT_TRUE(log.Contains("session expired when do file upload, try relogin to server"));
}

} // namespace
} // namespace palaver::test
