/*
 * Sends a log and a dump through CHttpSend to a fake service and judges the outcome by what the
 * service logged and holds. Settings points the sender at the service, the fixture writes the two
 * files into separate folders, and Downloaded reads a stored file back through a second client.
 * Scripted answers make chosen requests fail. A send is expected to log in once, take the dump and
 * then the log through creation, chunks and finish, and log out; a failure in one file does not
 * keep the other from being sent.
 */
#include "HttpSend.h"

#include "IniFile.h"
#include "stowcrate/FileStorage.h"

#include "FakeStorage.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace palaver;
using palaver::test::FakeStorage;
using palaver::test::RandomBytes;
using palaver::test::TempDir;
using palaver::test::WriteWholeFile;
namespace codes = stowcrate::ResultCodes;

namespace {

const char* kServicePassword = "secret-pw"; // the fake service's

MailerSettings Settings(const FakeStorage& fake, const std::string& password = kServicePassword)
{
    const std::string host = fake.BaseUrl().substr(std::string("http://").size());
    IniFile ini;
    ini.Parse("[User Info]\nMail Name=reporter\n[Storage]\nHost=" + host + "\nPassword=" + password + "\n");
    return MailerSettingsFrom(ini);
}

// The value of one form part of a logged multipart body.
std::string FormPart(const Json::Value& entry, const std::string& name)
{
    const std::string body = entry["body"].asString();
    // The blank line must follow the name directly, so a part with further headers, such as
    // Content-Type, is not found and gives an empty string. For k, the text name="k", a blank line
    // and then abc before the next line break give abc.
    const std::string head = "name=\"" + name + "\"\r\n\r\n";
    const size_t at = body.find(head);
    if (at == std::string::npos)
        return {};
    const size_t start = at + head.size();
    return body.substr(start, body.find("\r\n", start) - start);
}

// The bytes the service holds under the key, read back through a client of its own.
std::string Downloaded(FakeStorage& fake, const std::string& key, uint32_t size)
{
    stowcrate::CFileStorage client(fake.Prefix().c_str());
    // Failures come back as text in angle brackets, which does not match the expected bytes, so
    // the caller's comparison fails.
    if (client.UserLogin("checker", kServicePassword) != 0)
        return "<login failed>";
    std::string uid;
    // The download needs the user's uid, which is looked up among the service's sessions once the
    // login has made one.
    for (const auto& session : fake.Sessions())
        if (session["uid"].asString() == "u-checker")
            uid = session["uid"].asString();
    std::string back(size, '\0');
    uint32_t length = size;
    if (size == 0)
        return {};
    if (client.LargeFileDownload(uid.c_str(), key.c_str(), 0, back.data(), length) != 0)
        return "<download failed: " + client.GetLastErrMsg() + ">";
    back.resize(length);
    return back;
}

class HttpSendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("no_proxy", "127.0.0.1", 1);
        stowcrate::SetLogWriter([](std::string_view) {});
        ASSERT_TRUE(fake.Running());
        std::filesystem::create_directories(dir / "log");
        std::filesystem::create_directories(dir / "dumps");
        WriteWholeFile(logPath, log);
        WriteWholeFile(dumpPath, dump);
    }
    void TearDown() override { stowcrate::SetLogWriter(nullptr); }

    FakeStorage fake;
    TempDir dir;
    // 10 bytes of text and 7000 random ones make 7010, so the last chunk holds only 10; the dump's
    // 2500 bytes likewise end in a short chunk.
    const std::string log = "ERRORLOG\r\n" + RandomBytes(7000, 11);
    const std::string dump = RandomBytes(2500, 12);
    const std::string logPath = dir / "log/ERRORLOG 20240101 120000.log";
    const std::string dumpPath = dir / "dumps/CRASH 20240101 120000.dmp"; // another folder than the log
};

} // namespace

TEST_F(HttpSendTest, BothFilesArriveByteForByteFromTheirOwnFolders)
{
    CHttpSend sender(Settings(fake), dir / "Mailer.ini");
    sender.SetUser("reporter");
    ASSERT_EQ(sender.Send(dumpPath, logPath), 0) << sender.GetLastErrorText();
    // The folder reported is the log's, although the dump came from another one.
    EXPECT_EQ(sender.GetUploadFolder(), dir / "log");

    const Json::Value files = fake.Files();
    ASSERT_EQ(files.size(), 2u);
    std::string dumpKey, logKey;
    // The keys are the service's, so the stored name tells which file is which.
    for (const auto& key : files.getMemberNames()) {
        const Json::Value& rec = files[key];
        EXPECT_EQ(rec["finish"].asInt(), 1) << key;
        EXPECT_EQ(rec["md5"].asString(), rec["declared_md5"].asString()) << key;
        if (rec["name"].asString() == "CRASH 20240101 120000.dmp")
            dumpKey = key;
        if (rec["name"].asString() == "ERRORLOG 20240101 120000.log")
            logKey = key;
    }
    ASSERT_FALSE(dumpKey.empty());
    ASSERT_FALSE(logKey.empty());
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of random bytes.
    EXPECT_TRUE(Downloaded(fake, dumpKey, 2500) == dump);
    EXPECT_TRUE(Downloaded(fake, logKey, static_cast<uint32_t>(log.size())) == log);

    // The dump first, in chunks of 1000 at their offsets, each file under its own key; one login.
    std::vector<std::string> steps;
    // Turns the service's log into short step names up to the first logout. The reading back above
    // came after the send, and its logins as checker are left out by their query.
    for (const auto& entry : fake.Log()) {
        const std::string op = entry["op"].asString();
        if (op == "ofs/upload_u_rest.php")
            steps.push_back("chunk " + std::string(FormPart(entry, "k") == dumpKey ? "dump " : "log ") +
                            FormPart(entry, "rs") + "-" + FormPart(entry, "re"));
        else if (op != "login_rest.php" || entry["query"].asString().find("u=checker") == std::string::npos)
            steps.push_back(op);
        if (op == "logout_rest.php")
            break;
    }
    std::vector<std::string> expected = {"login_rest.php", "ofs/upload_c_rest.php", "chunk dump 0-999",
                                         "chunk dump 1000-1999", "chunk dump 2000-2499", "ofs/upload_e_rest.php",
                                         "ofs/upload_c_rest.php"};
    // Range ends are inclusive: at offset 7000 the end is min(8000, 7010) - 1, giving 7000-7009.
    for (size_t offset = 0; offset < log.size(); offset += 1000)
        expected.push_back("chunk log " + std::to_string(offset) + "-" +
                           std::to_string(std::min(offset + 1000, log.size()) - 1));
    expected.push_back("ofs/upload_e_rest.php");
    expected.push_back("logout_rest.php");
    EXPECT_EQ(steps, expected);
}

TEST_F(HttpSendTest, EveryFailedStepIsAFailure)
{
    // One failure and what must survive it. actions answers the calls of op in order; an empty
    // object leaves that call to succeed, so [{}, {"status": 500}] on creation lets the dump
    // through and fails the log.
    struct Row
    {
        const char* name;
        const char* op;          // the operation given scripted answers, or nullptr
        const char* actions;
        std::string password;
        bool missingDump;
        size_t filesFinished;    // files the service holds whole afterwards
    };
    // A failed login leaves nothing stored, while a failure in one file still leaves the other
    // whole, hence the 0s and 1s in the last column.
    const std::vector<Row> rows = {
        {"login refused", nullptr, "", "wrong", false, 0},
        {"login answered 500", "login_rest.php", R"([{"status": 500}])", kServicePassword, false, 0},
        {"dump's creation refused", "ofs/upload_c_rest.php", R"([{"result": 507, "errorinfo": "full"}])",
         kServicePassword, false, 1},
        {"log's creation fails", "ofs/upload_c_rest.php", R"([{}, {"status": 500}])", kServicePassword, false, 1},
        {"a chunk fails", "ofs/upload_u_rest.php", R"([{}, {"result": 500, "errorinfo": "disk"}])",
         kServicePassword, false, 1},
        {"a chunk's answer is cut", "ofs/upload_u_rest.php", R"([{"short": true}])", kServicePassword, false, 1},
        {"finish refused", "ofs/upload_e_rest.php", R"([{"result": 409, "errorinfo": "checksum"}])",
         kServicePassword, false, 1},
        {"creation answered without a key", "ofs/upload_c_rest.php", R"([{"fkey": ""}])", kServicePassword, false, 1},
        {"the dump is missing", nullptr, "", kServicePassword, true, 1},
    };
    for (const Row& row : rows) {
        // A new service for each row, so neither scripted answers nor stored files carry over.
        FakeStorage service;
        ASSERT_TRUE(service.Running()) << row.name;
        if (row.op)
            service.Script(row.op, row.actions);
        if (row.missingDump)
            std::filesystem::remove(dumpPath);
        CHttpSend sender(Settings(service, row.password), dir / "Mailer.ini");
        sender.SetUser("reporter");
        const int result = sender.Send(dumpPath, logPath);
        // EXPECT, not ASSERT, lets the later rows run and the dump be written back at the end of
        // this one.
        EXPECT_NE(result, 0) << row.name;
        EXPECT_FALSE(sender.GetLastErrorText().empty()) << row.name;
        if (row.missingDump) {
            EXPECT_EQ(result, codes::LocalFileNotOpened) << row.name;
        }
        size_t finished = 0;
        const Json::Value files = service.Files();
        // Adds 1 for a file that is finished and whose two digests agree, so a half-sent file does
        // not count.
        for (const auto& key : files.getMemberNames())
            finished += files[key]["finish"].asInt() == 1 && files[key]["md5"] == files[key]["declared_md5"];
        EXPECT_EQ(finished, row.filesFinished) << row.name;
        // No chunk ever goes to a key the service did not give for that file.
        for (const auto& entry : service.Requests("ofs/upload_u_rest.php"))
            EXPECT_TRUE(files.isMember(FormPart(entry, "k"))) << row.name << " chunk key " << FormPart(entry, "k");
        // Nothing is created on the service for a file that is not there.
        if (row.missingDump) {
            EXPECT_EQ(service.Requests("ofs/upload_c_rest.php").size(), 1u) << row.name;
        }
        WriteWholeFile(dumpPath, dump);
    }
}

TEST_F(HttpSendTest, ASecondSendAfterAFailureLogsInAgainAndSendsBoth)
{
    // One scripted answer, used up by the dump's finish since the dump goes first; the log after
    // it and the whole second send get normal answers.
    fake.Script("ofs/upload_e_rest.php", R"([{"status": 500}])");
    CHttpSend sender(Settings(fake), dir / "Mailer.ini");
    sender.SetUser("reporter");
    // The dump's 500 is returned even though the log succeeded after it.
    EXPECT_EQ(sender.Send(dumpPath, logPath), 500);
    ASSERT_EQ(sender.Send(dumpPath, logPath), 0) << sender.GetLastErrorText();
    EXPECT_EQ(fake.Requests("login_rest.php").size(), 2u);
    // The failed send logs out too, and each of the two sends creates both files: 2 x 2 = 4
    // creations.
    EXPECT_EQ(fake.Requests("logout_rest.php").size(), 2u);
    EXPECT_EQ(fake.Requests("ofs/upload_c_rest.php").size(), 4u);
    size_t finished = 0;
    const Json::Value files = fake.Files();
    for (const auto& key : files.getMemberNames())
        finished += files[key]["finish"].asInt() == 1;
    EXPECT_EQ(finished, 3u); // the log of the first send, then both again
}
