// Site tree view benchmark: a tree of 50 sites x 40 boards (4 groups of 10 per site).
//
//   creation  constructing the view and Load() until its page has rendered the whole tree (every
//             node in the page); the views' renderer process is running (as in the program, where
//             the other views are loaded at the same time); the first run of each series is not
//             counted. Measured with the view placed in a window that is already shown, as the
//             tree sits in the main window, and with the view shown as a window of its own, where
//             each run also pays for setting up a new window's drawing surface.
//   commit    WM_BOARDCONF_COMMIT of one site's 40 boards to the board-configuration thread until
//             the page has rendered the replaced site (forum-management thread, apply on the
//             user-interface thread, page patch); the first run, right after the configuration
//             thread started, is not counted
//
// Prints each run and the median; the goal is under 100 ms for both.

#include "ForumTestSupport.h"
#include "HtmlForumView.h"

#include "BoardDirectory.h"
#include "FileUtil.h"
#include "MessageSink.h"
#include "Messages.h"
#include "PalaverScheme.h"
#include "Program.h"
#include "WebProfiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;
using namespace palaver;

namespace {

constexpr int kSites = 50;
constexpr int kGroups = 4;
constexpr int kBoardsPerGroup = 10;
constexpr int kFirstBbsId = 101;

std::string SiteUrl(int bbs_id)
{
    return "http://127.0.0.1:9/site" + std::to_string(bbs_id);
}

// The boards of one site as the configuration dialog builds them; round decides names and ids.
GroupBoards SiteBoards(int bbs_id, int round)
{
    GroupBoards boards;
    int id = bbs_id * 1000 + round * 100;
    for (int g = 0; g < kGroups; ++g) {
        const int groupId = ++id;
        boards[0].push_back(BoardInfo{groupId, 1, "分组 " + std::to_string(g) + " r" + std::to_string(round), "", 1, 0, 0, bbs_id, 0});
        for (int b = 0; b < kBoardsPerGroup; ++b) {
            ++id;
            boards[groupId].push_back(BoardInfo{id, 2, "版块 " + std::to_string(id), "/forum-" + std::to_string(id) + ".html",
                                                1, 0, 0, bbs_id, groupId});
        }
    }
    return boards;
}

std::string TreeSites()
{
    std::string out;
    for (int s = 0; s < kSites; ++s) {
        const int bbs_id = kFirstBbsId + s;
        out += "<options type=\"root\" id=\"" + std::to_string(bbs_id) + "\" value=\"" + SiteUrl(bbs_id) +
               "\" isLogin=\"false\"><caption>站点 " + std::to_string(bbs_id) + "</caption>\n" +
               BuildSiteMarkup(SiteBoards(bbs_id, 0)) + "</options>\n";
    }
    return out;
}

// Runs the event loop until done() holds after a page render (or 30 s pass).
bool RunUntilRendered(CHtmlForumView& view, const std::function<bool()>& done)
{
    if (done())
        return true;
    QEventLoop loop;
    QObject::connect(&view, &CHtmlForumView::treeRendered, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // As the program runs its views: one renderer process for all of them.
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", (std::string(flags ? flags : "") + " --process-per-site").c_str(), 1);
    SwitchSandboxOffForRoot();
    RegisterPalaverScheme();
    QApplication app(argc, argv);
    test::ForumFiles files(9);
    {
        auto conf = test::ForumFiles::Open(files.confPath);
        for (int s = 0; s < kSites; ++s) {
            const int bbs_id = kFirstBbsId + s;
            conf->ExecDML("INSERT INTO topic_conf (bbs_id, name, forum_url, page_num, page_type) VALUES (?, ?, ?, 1, 0);",
                          {bbs_id, "站点 " + std::to_string(bbs_id), SiteUrl(bbs_id)});
        }
    }
    const fs::path treeFile = fs::path(files.home.Path()) / "resource" / "forum_view.htm";
    const std::string treeText = test::TreeFileText(TreeSites());
    CWebProfiles profiles({fs::path(files.home.Path()) / "cache", fs::path(PALAVER_STAGE_DIR) / "resource"},
                          fs::path(files.home.Path()) / "views");
    auto sink = std::make_shared<RecordingSink>();
    SetMainWindowSink(sink);

    auto options = [&] {
        ForumViewOptions o;
        o.resourceRoot = fs::path(PALAVER_STAGE_DIR) / "resource";
        o.treeFile = treeFile;
        o.engine = files.EngineOptions();
        o.pSettings = files.settings.get();
        o.logins = SiteLoginTable{};
        o.updateCheck.reset();
        o.onViewDestroyed = [] {};
        return o;
    };

    // The main window: the tree lives in its left pane. It is shown once, before the runs: the first
    // showing of a window sets up its drawing surface (tens of milliseconds where drawing is done in
    // software), which the program does once at start, not for each view.
    QWidget window;
    window.resize(340, 920);
    window.show();
    for (QElapsedTimer wait; !window.windowHandle() || !window.windowHandle()->isExposed();) {
        if (!wait.isValid())
            wait.start();
        if (wait.hasExpired(30000))
            return 5;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    window.repaint();

    // Another view of the program, loaded beside the tree as the main window does.
    CViewHost topicView(QStringLiteral("topic_view.htm"), profiles.Views(), fs::path(PALAVER_STAGE_DIR) / "resource");
    topicView.Load();
    {
        QEventLoop loop;
        QObject::connect(&topicView, &CViewHost::viewReady, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        if (!topicView.IsReady())
            loop.exec();
    }
    // Reference: a view host page with nothing to show, from construction to ready; parent is the
    // window it is placed in (none: a window of its own).
    auto bareRuns = [&](QWidget* parent) {
        std::vector<double> bare;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer clock;
            clock.start();
            CViewHost host(QStringLiteral("topic_view.htm"), profiles.Views(), fs::path(PALAVER_STAGE_DIR) / "resource",
                           parent);
            host.resize(320, 900);
            host.show();
            host.Load();
            QEventLoop loop;
            QObject::connect(&host, &CViewHost::viewReady, &loop, &QEventLoop::quit);
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            loop.exec();
            bare.push_back(clock.nsecsElapsed() / 1e6);
        }
        return Median(bare);
    };
    const double bareInWindow = bareRuns(&window);
    const double bareOwnWindow = bareRuns(nullptr);
    std::printf("reference: a view host page with an empty model ready in %.1f ms in a window of its own (%.1f ms in"
                " the shown window) (medians)\n",
                bareOwnWindow, bareInWindow);

    std::unique_ptr<CHtmlForumView> view;
    // Creation runs, the view placed in parent (none: a window of its own); the first is not counted.
    auto creationRuns = [&](QWidget* parent, const char* where) -> std::optional<double> {
        std::vector<double> creation;
        QElapsedTimer clock;
        double ready = 0;
        for (int run = 0; run < 6; ++run) {
            view.reset();
            WriteFileAtomic(treeFile, treeText, 0644, true);
            clock.start();
            ready = 0;
            view = std::make_unique<CHtmlForumView>(profiles.Views(), sink, options(), parent);
            view->resize(320, 900);
            view->show();
            if (!view->Load())
                return std::nullopt;
            const double loaded = clock.nsecsElapsed() / 1e6;
            QObject::connect(view.get(), &CViewHost::viewReady, view.get(), [&] { ready = clock.nsecsElapsed() / 1e6; });
            if (!RunUntilRendered(*view, [&] { return view->IsReady() && view->LastRenderedPatch() >= view->LastPatchNumber(); }))
                return std::nullopt;
            const double shown = clock.nsecsElapsed() / 1e6;
            std::printf("creation %s, run %d: %.1f ms to the tree shown (%.1f ms in Load, page ready at %.1f ms)%s\n",
                        where, run, shown, loaded, ready, run == 0 ? " [first: not counted]" : "");
            if (run > 0)
                creation.push_back(shown);
        }
        return Median(creation);
    };
    const auto ownWindow = creationRuns(nullptr, "in a window of its own");
    const auto inWindow = creationRuns(&window, "in the window");
    if (!ownWindow || !inWindow)
        return 3;
    std::printf("the page's model: %lld KB of JSON\n", static_cast<long long>(view->ModelJson().size() / 1024));

    CLocalDatabase* holder = CLocalDatabase::GetInstance();
    CBoardDirectory::Options dirOptions;
    dirOptions.pDataDB = holder->pDataDB.get();
    dirOptions.pConfDB = holder->pConfDB.get();
    auto confThread = CBoardConfThread::Start(dirOptions, view->ForumManagerQueue());
    std::vector<double> commits;
    QElapsedTimer clock;
    for (int run = 0; run <= 10; ++run) {
        const int bbs_id = kFirstBbsId + (run * 7) % kSites;
        auto siteOptions = std::make_unique<SiteOptions>();
        siteOptions->markup[bbs_id] = BuildSiteMarkup(SiteBoards(bbs_id, run));
        view->bTreeChanged = false;
        const size_t reloaded = sink->CountOf(WM_SITES_RELOADED);
        clock.start();
        confThread->Post(Message::With(WM_BOARDCONF_COMMIT, std::move(siteOptions)));
        if (!RunUntilRendered(*view, [&] {
                return view->bTreeChanged && view->LastRenderedPatch() >= view->LastPatchNumber();
            }))
            return 4;
        const double updated = clock.nsecsElapsed() / 1e6;
        if (run > 0)
            commits.push_back(updated);
        std::printf("commit run %d (site %d, %zu boards): %.1f ms to the tree updated%s\n", run, bbs_id,
                    view->SiteBoards(bbs_id).size(), updated,
                    run == 0 ? " [the configuration thread just started: not counted]" : "");
        while (sink->CountOf(WM_SITES_RELOADED) == reloaded)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    confThread.reset();
    std::printf("RESULT creation median %.1f ms in a window of its own (%.1f ms placed in a shown window, as in the main"
                " window; renderer running; empty view host page %.1f / %.1f ms), commit median %.1f ms; %d sites x %d"
                " boards\n",
                *ownWindow, *inWindow, bareOwnWindow, bareInWindow, Median(commits), kSites, kGroups * kBoardsPerGroup);
    view.reset();
    SetMainWindowSink(nullptr);
    return 0;
}
