#pragma once
// One run of the real program for a journey: the start-up pieces of src/ui/Program.h on a home
// folder of the journey's own, with the demo's loopback fake forum (as scripts/demo starts it); its
// window's real elements are driven the way a user does (MainWindowDriver).

#include "FakeForum.h"
#include "FixtureServer.h"
#include "MainWindowDriver.h"
#include "Program.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace palaver {
namespace test {

inline constexpr int kJourneyWaitMs = 60000;

// The user's home of a journey and the demo's fake forum it uses; runs of the program come and go.
class JourneyHome
{
public:
    JourneyHome();
    std::filesystem::path Path() const { return m_dir.Path(); }
    FakeForum forum;

private:
    TempDir m_dir;
};

class ProgramRun : public MainWindowDriver
{
public:
    explicit ProgramRun(JourneyHome& home);
    // Closes the window as a user does (the confirmation answered) when still open, then shuts down.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    CMainFrame& Frame() const override;
    CProgramWindow& Window() const { return *m_window; }
    std::string Url(const std::string& path) const { return m_home.forum.BaseUrl() + path; }

    // Closes the window through its close button's path, answering the confirmation.
    void Close();

private:
    JourneyHome& m_home;
    ProgramHome m_programHome;
    std::unique_ptr<CProgramWindow> m_window;
    bool m_bClosed = false;
};

} // namespace test
} // namespace palaver
