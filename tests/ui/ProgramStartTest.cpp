// The whole program on a virtual display: it starts on a fresh home folder, shows its window with the
// start page, and ends cleanly through its own close path.

#include "FixtureServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace palaver {
namespace {

struct ProgramRun
{
    int exitCode = -1;
    bool finished = false;
    QString output;
    QString errors;
};

// How a run differs from a plain one: the engine variables of the test environment taken away, and
// the user the program runs as.
struct RunOptions
{
    QString startPage;
    bool withoutEngineVariables = false;
    uid_t asUser = ::geteuid();
};

constexpr uid_t kNobody = 65534;
const QString kSandboxNote = QStringLiteral("running as root, so the browser engine's sandbox is switched off");

// Makes the child process run as user (no groups of the caller's); it ends with 126 when it cannot.
void RunAs(QProcess& process, uid_t user)
{
    process.setChildProcessModifier([user] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(126);
    });
}

// Whether user may start the program: every folder on the way to it open to that user, the file
// executable, and the home writable (a build under a private home folder is closed to others).
bool UserCanStartProgram(uid_t user, const std::string& home)
{
    QProcess check;
    if (user != ::geteuid())
        RunAs(check, user);
    check.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("test -x \"$0\" && test -r \"$1\" && test -x \"$1\" && test -w \"$2\""),
                 QStringLiteral(PALAVERDESK_BINARY), QStringLiteral(PALAVER_STAGE_DIR), QString::fromStdString(home)});
    return check.waitForFinished(60000) && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
}

ProgramRun RunProgram(const std::string& home, const RunOptions& options = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PALAVERDESK_HOME"), QString::fromStdString(home));
    env.insert(QStringLiteral("PALAVERDESK_QUIT_AFTER_START"), QStringLiteral("1"));
    if (!options.startPage.isEmpty())
        env.insert(QStringLiteral("PALAVERDESK_START_PAGE"), options.startPage);
    if (options.withoutEngineVariables) {
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    }
    if (options.asUser != ::geteuid()) {
        // Another user cannot open this user's display: that run draws off screen.
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        RunAs(process, options.asUser);
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(PALAVERDESK_BINARY), {});
    ProgramRun run;
    if (!process.waitForStarted(10000))
        return run;
    run.finished = process.waitForFinished(90000);
    if (!run.finished) {
        process.terminate();
        process.waitForFinished(5000);
    }
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    return run;
}

TEST(ProgramStart, StartsOnAFreshHomeShowsTheLocalStartPageAndQuitsCleanly)
{
    test::TempDir home;
    ProgramRun run = RunProgram(home.Path());
    ASSERT_TRUE(run.finished) << "the program did not end: " << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("TABS 1 TITLE 欢迎使用 Palaverhall"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("BOX 是否确认退出Palaverhall"))) << "closing asks first";
    for (const char* file : {"database/conf/conf.db", "database/user/data.db", "database/user/image.db"})
        EXPECT_TRUE(fs::exists(fs::path(home.Path()) / file)) << file << " made at first start";
    EXPECT_FALSE(run.errors.contains(kSandboxNote)) << "the caller's own engine switches stand";
}

// A fresh container runs everything as root, where the browser engine refuses to start with its
// sandbox on: the program switches it off itself and says so once. A normal user keeps it.
TEST(ProgramStart, AsRootSwitchesTheEngineSandboxOffItselfAndSaysSoOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to run as root";
    test::TempDir home;
    RunOptions options;
    options.withoutEngineVariables = true;
    ProgramRun run = RunProgram(home.Path(), options);
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("TABS 1 TITLE 欢迎使用 Palaverhall")))
        << run.output.toStdString() << run.errors.toStdString();
    EXPECT_EQ(run.errors.count(kSandboxNote), 1) << run.errors.toStdString();
}

TEST(ProgramStart, AsANormalUserKeepsTheEngineSandbox)
{
    test::TempDir home;
    const uid_t user = ::geteuid() == 0 ? kNobody : ::geteuid();
    ASSERT_EQ(::chown(home.Path().c_str(), user, user), 0);
    if (!UserCanStartProgram(user, home.Path()))
        GTEST_SKIP() << "the user " << user << " (\"nobody\" when run as root) cannot reach the program "
                     << PALAVERDESK_BINARY << " or its data folder " << PALAVER_STAGE_DIR
                     << ": a folder on the way is closed to that user";
    RunOptions options;
    options.withoutEngineVariables = true;
    options.asUser = user;
    ProgramRun run = RunProgram(home.Path(), options);
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("SHOWN "))) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains(kSandboxNote)) << run.errors.toStdString();
}

TEST(ProgramStart, OpensAConfiguredStartPageAndFallsBackWhenNoTabCanBeMade)
{
    test::FixtureServer server("ui_pages.py");
    ASSERT_TRUE(server.Running());
    test::TempDir home;
    ProgramRun run = RunProgram(home.Path(), {QString::fromStdString(server.BaseUrl() + "/title")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains(QStringLiteral("TABS 1 TITLE Loopback Title"))) << run.output.toStdString();

    // An address no tab can show: the error box, then the fallback into the current tab, which does
    // not exist either: the same box, and the program goes on with an empty tab area.
    test::TempDir home2;
    ProgramRun bad = RunProgram(home2.Path(), {QStringLiteral("/not/inside/any/known/folder")});
    ASSERT_TRUE(bad.finished);
    EXPECT_EQ(bad.exitCode, 0);
    EXPECT_EQ(bad.output.count(QStringLiteral("BOX An error occured while opening page: ")), 2) << bad.output.toStdString();
    EXPECT_TRUE(bad.output.contains(QStringLiteral("TABS 0"))) << bad.output.toStdString();
}

} // namespace
} // namespace palaver
