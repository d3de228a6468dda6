#include "ProgramRun.h"

#include "FileUtil.h"
#include "MainFrame.h"
#include "MessageBoxes.h"
#include "PreRead.h"
#include "ShutdownWatchdog.h"
#include "UiTestApp.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace palaver::test {

JourneyHome::JourneyHome() : forum("demo/sites.json")
{
    EXPECT_TRUE(forum.Running());
    // The demo host's login marks, as scripts/demo writes them.
    const auto marks = ReadFileBytes(std::filesystem::path(PALAVER_FIXTURES_DIR) / "demo" / "Cookie.setting");
    EXPECT_TRUE(marks.has_value());
    EXPECT_TRUE(WriteFileAtomic(Path() / "config" / "Cookie.setting",
                                QString::fromStdString(marks.value_or(""))
                                    .replace(QStringLiteral("@HOST@"), QString::fromStdString(forum.HostPort()))
                                    .toStdString(),
                                0600, true));
}

ProgramRun::ProgramRun(JourneyHome& home) : MainWindowDriver(kJourneyWaitMs), m_home(home)
{
    setenv("PALAVERDESK_HOME", home.Path().c_str(), 1);
    setenv("PALAVERDESK_DEMO_PORT", std::to_string(home.forum.Port()).c_str(), 1);
    setenv("PALAVERDESK_START_PAGE", (home.forum.BaseUrl() + "/").c_str(), 1);
    QElapsedTimer clock;
    clock.start();
    m_programHome = OpenProgramHome();
    EXPECT_TRUE(m_programHome.databases.ok) << m_programHome.databases.error;
    ReportHomeProblems(m_programHome);
    m_window = std::make_unique<CProgramWindow>(clock);
    EXPECT_TRUE(WaitFor([&] { return ViewsShown(); }, kJourneyWaitMs));
}

ProgramRun::~ProgramRun()
{
    if (!m_bClosed)
        Close();
    m_window.reset();
    CloseProgramHome(m_programHome);
    // The run's shutdown has finished. The program's forced end of a shutdown that hangs counts from
    // the site tree's end and would otherwise go on counting while the journey checks what is on
    // disk or starts the next run; on a busy machine that takes longer than the grace, and the
    // forced end would end the whole test process with exit code 0, its later tests never run.
    DisarmShutdownWatchdog();
    // The pre-read jobs are process-wide and end with the program; the runs of the journeys share
    // one process, so a run closed while boards were being pre-read leaves none to the next one.
    CScopedLock lock(g_csPreReadJobs);
    g_lstPreReadJobs.clear();
}

void ProgramRun::Close()
{
    m_bClosed = true;
    const int answer = boxAnswer;
    boxAnswer = QMessageBox::Ok; // the confirmation
    Frame().close();
    boxAnswer = answer;
    EXPECT_TRUE(WaitFor([&] { return !Frame().isVisible(); }, kJourneyWaitMs));
}

CMainFrame& ProgramRun::Frame() const
{
    return m_window->Frame();
}

} // namespace palaver::test
