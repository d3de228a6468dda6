// The whole program on a virtual display: it starts on a fresh home folder, shows its window with the
// start page, and ends cleanly through its own close path.

#include "FixtureServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace palaver {
namespace {

struct ProgramRun
{
    int exitCode = -1;
    bool finished = false;
    QString output;
};

ProgramRun RunProgram(const std::string& home, const QString& startPage = QString())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PALAVERDESK_HOME"), QString::fromStdString(home));
    env.insert(QStringLiteral("PALAVERDESK_QUIT_AFTER_START"), QStringLiteral("1"));
    if (!startPage.isEmpty())
        env.insert(QStringLiteral("PALAVERDESK_START_PAGE"), startPage);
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
}

TEST(ProgramStart, OpensAConfiguredStartPageAndFallsBackWhenNoTabCanBeMade)
{
    test::FixtureServer server("ui_pages.py");
    ASSERT_TRUE(server.Running());
    test::TempDir home;
    ProgramRun run = RunProgram(home.Path(), QString::fromStdString(server.BaseUrl() + "/title"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains(QStringLiteral("TABS 1 TITLE Loopback Title"))) << run.output.toStdString();

    // An address no tab can show: the error box, then the fallback into the current tab, which does
    // not exist either: the same box, and the program goes on with an empty tab area.
    test::TempDir home2;
    ProgramRun bad = RunProgram(home2.Path(), QStringLiteral("/not/inside/any/known/folder"));
    ASSERT_TRUE(bad.finished);
    EXPECT_EQ(bad.exitCode, 0);
    EXPECT_EQ(bad.output.count(QStringLiteral("BOX An error occured while opening page: ")), 2) << bad.output.toStdString();
    EXPECT_TRUE(bad.output.contains(QStringLiteral("TABS 0"))) << bad.output.toStdString();
}

} // namespace
} // namespace palaver
