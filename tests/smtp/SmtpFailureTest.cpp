/*
 * Drives CSmtp into failures against a scripted peer and checks return values, error codes and
 * connection state. A script is a list of STEP=answer entries; steps it does not name succeed.
 * Connect covers the greeting, EHLO, STARTTLS and the login, Send covers the mail steps, and
 * Disconnect covers QUIT. The peer logs what it receives to commands.log, which the tests read
 * after stopping it.
 */
#include "CSmtp.h"

#include "FixtureServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace palaver;
using palaver::test::FixtureServer;
using palaver::test::TempDir;

namespace {

// A log that cannot be opened gives an empty list, so a check for zero lines passes in that case
// too.
std::vector<std::string> LogLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Matches at the start of a line, so a short prefix such as "AUTH" also counts longer commands
// such as "AUTH LOGIN".
size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// A scripted peer: every step answers with success unless the script says otherwise.
struct ScriptedServer
{
    explicit ScriptedServer(const std::vector<std::string>& script)
        : server("smtp_script_server.py", WithLog(script, dir / "commands.log"))
    {
    }
    // Takes the script by value, so the table row stays unchanged while the log path is put in
    // front as the first argument.
    static std::vector<std::string> WithLog(std::vector<std::string> script, const std::string& log)
    {
        script.insert(script.begin(), log);
        return script;
    }
    unsigned short Port() const { return static_cast<unsigned short>(server.Port()); }
    std::vector<std::string> Log() const { return LogLines(dir / "commands.log"); }

    // Must stay above server, whose initializer already uses dir to build the log path.
    TempDir dir;
    FixtureServer server;
};

void Configure(CSmtp& smtp)
{
    // The rows with a "hang" step wait this long before they fail, so the value is kept short.
    smtp.SetTimeout(std::chrono::milliseconds(1500));
    smtp.SetLogin("user");
    smtp.SetPassword("pass");
    smtp.SetSenderAddress("from@example.org");
    smtp.SetSubject("Dump Files");
    smtp.SetMessageText("You have some Dump Files in Attanchment.");
}

} // namespace

TEST(CSmtpFailures, ConnectFailuresAsTable)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> script;
        int code;
    };
    // The code depends on the step and sometimes on the answer: a password refused with 535 is
    // BAD_LOGIN_PASS, while 454 gives UNDEF_XYZ_RESPONSE. A peer that closes is told apart from
    // one that stays silent, which ends as WSA_RECV after the timeout.
    const std::vector<Row> rows = {
        {"greeting refused", {"GREETING=421"}, CSmtp::SERVER_NOT_READY},
        {"closed before greeting", {"GREETING=close"}, CSmtp::CONNECTION_CLOSED},
        {"silent server times out", {"GREETING=hang"}, CSmtp::WSA_RECV},
        {"EHLO refused", {"EHLO=502"}, CSmtp::COMMAND_EHLO},
        {"closed after EHLO", {"EHLO=close"}, CSmtp::CONNECTION_CLOSED},
        {"AUTH LOGIN refused", {"AUTH=504"}, CSmtp::COMMAND_AUTH_LOGIN},
        {"user name refused", {"USER=501"}, CSmtp::UNDEF_XYZ_RESPONSE},
        {"password refused with 535", {"PASS=535"}, CSmtp::BAD_LOGIN_PASS},
        {"password refused otherwise", {"PASS=454"}, CSmtp::UNDEF_XYZ_RESPONSE},
        {"STARTTLS offered but refused", {"EHLO_STARTTLS=1"}, CSmtp::STARTTLS_FAILED},
        {"STARTTLS accepted, no handshake", {"EHLO_STARTTLS=1", "STARTTLS=220"}, CSmtp::STARTTLS_FAILED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer peer(row.script);
        ASSERT_TRUE(peer.server.Running());
        CSmtp smtp;
        Configure(smtp);
        EXPECT_FALSE(smtp.Connect("127.0.0.1", peer.Port()));
        EXPECT_EQ(smtp.GetErrorCode(), row.code) << CSmtp::GetErrorText(smtp.GetErrorCode());
        EXPECT_FALSE(smtp.IsConnected());
        // A failed Connect leaves no session, so there is nothing to disconnect and the call
        // returns false.
        EXPECT_FALSE(smtp.Disconnect());
        peer.server.Stop();
        // Credentials never go out in clear when the server offers TLS.
        if (row.script[0].starts_with("EHLO_STARTTLS")) {
            EXPECT_EQ(CountLines(peer.Log(), "AUTH"), 0u);
            EXPECT_EQ(CountLines(peer.Log(), "USERDATA"), 0u);
        }
    }
}

TEST(CSmtpFailures, NoServerOrNoCredentials)
{
    // A port nobody listens on: bind one, then close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the system to choose a free one; getsockname then writes it into addr
    // in network byte order, hence ntohs below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    CSmtp smtp;
    Configure(smtp);
    EXPECT_FALSE(smtp.Connect("127.0.0.1", ntohs(addr.sin_port)));
    EXPECT_EQ(smtp.GetErrorCode(), CSmtp::WSA_INVALID_SOCKET);
    // The .invalid domain is reserved and never resolves. A failed lookup gives the same code as a
    // refused connection.
    EXPECT_FALSE(smtp.Connect("no-such-host.invalid", 25));
    EXPECT_EQ(smtp.GetErrorCode(), CSmtp::WSA_INVALID_SOCKET);

    // Missing settings are reported one at a time: the login first, then the password.
    CSmtp noLogin;
    EXPECT_FALSE(noLogin.Connect("127.0.0.1", 1));
    EXPECT_EQ(noLogin.GetErrorCode(), CSmtp::UNDEF_LOGIN);
    noLogin.SetLogin("user");
    EXPECT_FALSE(noLogin.Connect("127.0.0.1", 1));
    EXPECT_EQ(noLogin.GetErrorCode(), CSmtp::UNDEF_PASSWORD);
    // There is no session here either, but the missing sender is what gets reported.
    EXPECT_FALSE(noLogin.Send());
    EXPECT_EQ(noLogin.GetErrorCode(), CSmtp::UNDEF_MAILFROM);
}

TEST(CSmtpFailures, SendFailuresAsTable)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> script;
        bool sent;
        int code;
        bool stillConnected;
    };
    // The return value and the error code are separate facts: with one of two recipients refused
    // the mail is sent and Send returns true, yet the code stays COMMAND_RCPT_TO. The last two
    // rows lose the connection, since the dialogue cannot go on after a close or a timeout.
    const std::vector<Row> rows = {
        {"MAIL FROM refused", {"MAIL=550"}, false, CSmtp::COMMAND_MAIL_FROM, true},
        {"one of two recipients refused", {"RCPT:bad@example.org=550"}, true, CSmtp::COMMAND_RCPT_TO, true},
        {"every recipient refused", {"RCPT=550"}, false, CSmtp::COMMAND_RCPT_TO, true},
        {"DATA refused", {"DATA=554"}, false, CSmtp::COMMAND_DATA, true},
        {"message refused at the end", {"END=552"}, false, CSmtp::MSG_BODY_ERROR, true},
        {"closed at DATA", {"DATA=close"}, false, CSmtp::CONNECTION_CLOSED, false},
        {"no answer to the final dot", {"END=hang"}, false, CSmtp::WSA_RECV, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer peer(row.script);
        ASSERT_TRUE(peer.server.Running());
        CSmtp smtp;
        Configure(smtp);
        ASSERT_TRUE(smtp.AddRecipient("good@example.org"));
        ASSERT_TRUE(smtp.AddRecipient("bad@example.org"));
        ASSERT_TRUE(smtp.AddBccRecipient("blind@example.org"));
        ASSERT_TRUE(smtp.Connect("127.0.0.1", peer.Port())) << smtp.GetErrorCode();
        EXPECT_EQ(smtp.Send(), row.sent);
        EXPECT_EQ(smtp.GetErrorCode(), row.code) << CSmtp::GetErrorText(smtp.GetErrorCode());
        EXPECT_EQ(smtp.IsConnected(), row.stillConnected);
        // The result is not checked, because some rows have already lost the connection by now.
        smtp.Disconnect();
        peer.server.Stop();
        const auto log = peer.Log();
        EXPECT_EQ(CountLines(log, "DATA Bcc"), 0u);
        // A transaction that did not end in a mail is reset when the session goes on.
        const bool resetExpected = !row.sent && row.stillConnected && row.code != CSmtp::COMMAND_MAIL_FROM &&
                                   row.code != CSmtp::MSG_BODY_ERROR;
        // One RSET is expected when every recipient or DATA is refused. A refused MAIL FROM never
        // opened a transaction, and a refusal after the final dot has already ended it.
        EXPECT_EQ(CountLines(log, "RSET"), resetExpected ? 1u : 0u);
        if (row.sent) {
            // The blind recipient still needs its own RCPT command, although no Bcc header may
            // show up in the message.
            EXPECT_EQ(CountLines(log, "RCPT TO:<blind@example.org>"), 1u);
            EXPECT_EQ(CountLines(log, "END"), 1u);
        }
    }
}

TEST(CSmtpFailures, QuitAnswersAndDisconnectingTwice)
{
    {
        ScriptedServer peer({"QUIT=500"});
        CSmtp smtp;
        Configure(smtp);
        ASSERT_TRUE(smtp.Connect("127.0.0.1", peer.Port()));
        // A refused QUIT is reported as a failure, but the connection is closed all the same.
        EXPECT_FALSE(smtp.Disconnect());
        EXPECT_EQ(smtp.GetErrorCode(), CSmtp::COMMAND_QUIT);
        EXPECT_FALSE(smtp.IsConnected());
    }
    ScriptedServer peer({});
    CSmtp smtp;
    Configure(smtp);
    ASSERT_TRUE(smtp.Connect("127.0.0.1", peer.Port()));
    EXPECT_TRUE(smtp.Disconnect());
    // The second call returns false without sending anything, as the single QUIT in the log
    // confirms.
    EXPECT_FALSE(smtp.Disconnect());
    peer.server.Stop();
    const auto log = peer.Log();
    EXPECT_EQ(CountLines(log, "QUIT"), 1u);
    // The log holds the base64 user name but never the password.
    EXPECT_EQ(CountLines(log, "USERDATA dXNlcg=="), 1u);
    EXPECT_EQ(CountLines(log, "PASSDATA"), 1u);
}
