/*
 * Gives the UI tests one shared home folder, Qt application and set of web profiles. A global
 * gtest environment fills the single State before the tests and empties it after them. The
 * accessors dereference that state unchecked, so they must not be called from static initialisers.
 */
#include "UiTestApp.h"

#include "FixtureServer.h"
#include "PalaverScheme.h"
#include "WebProfiles.h"

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace palaver::test {

namespace {

struct State
{
    std::unique_ptr<TempDir> home;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<CWebProfiles> profiles;
};

State& Current()
{
    static State state;
    return state;
}

class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        State& s = Current();
        s.home = std::make_unique<TempDir>();
        setenv("PALAVERDESK_HOME", s.home->Path().c_str(), 1);
        std::filesystem::create_directories(TestCacheRoot());
        // Qt WebEngine takes custom schemes only before the application object exists.
        RegisterPalaverScheme();
        // QApplication keeps references to argc and argv, so both must outlive it.
        static int argc = 1;
        static char name[] = "palaver-ui-test";
        static char* argv[] = {name, nullptr};
        s.app = std::make_unique<QApplication>(argc, argv);
        s.profiles = std::make_unique<CWebProfiles>(
            SchemeRoots{TestCacheRoot(), std::filesystem::path(PALAVER_STAGE_DIR) / "resource"},
            std::filesystem::path(s.home->Path()) / "views");
    }
    void TearDown() override
    {
        State& s = Current();
        // Reverse order of creation: web profiles need a living application.
        s.profiles.reset();
        s.app.reset();
        s.home.reset();
    }
};

// gtest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

CWebProfiles& TestProfiles()
{
    return *Current().profiles;
}

std::filesystem::path TestHome()
{
    return Current().home->Path();
}

std::filesystem::path TestCacheRoot()
{
    return TestHome() / "cache";
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
{
    // Runs the event loop while waiting, so page loads proceed; false on timeout.
    return QTest::qWaitFor(pred, timeoutMs);
}

} // namespace palaver::test
