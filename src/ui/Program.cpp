#include "Program.h"

#include "Application.h"
#include "BrowserView.h"
#include "CachePaths.h"
#include "CacheWatcher.h"
#include "CookieBridge.h"
#include "CookieSetting.h"
#include "CustomTabView.h"
#include "DamagedFiles.h"
#include "DatabaseFailures.h"
#include "DemoBoards.h"
#include "Environment.h"
#include "FrameSites.h"
#include "FrameViews.h"
#include "LocalDatabase.h"
#include "MainFrame.h"
#include "MessageBoxes.h"
#include "Netsnare.h"
#include "PalaverScheme.h"
#include "PreRead.h"
#include "QtTranslations.h"
#include "ProgramPaths.h"
#include "ProgramProbes.h"
#include "ReplySites.h"
#include "ReplyThread.h"
#include "ReportInterface.h"
#include "Settings.h"
#include "ShutdownWatchdog.h"
#include "TopicCleanupStore.h"
#include "W3Share.h"
#include "WebProfiles.h"
#include "WriteFailures.h"

#include <QApplication>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace palaver {

namespace {

constexpr int kProductNumber = 20;
constexpr int kReportIntervalMs = 1800000;
constexpr std::chrono::seconds kUnsavedSettingsRetry{30};
const char* const kVersionText = "V1.1.1";

// The main program borrows the plug-in's image database connection of the user-interface thread;
// the picture work items and the cache clean-up use it through g_pImageDb.
void TakeImageDatabaseHook()
{
    g_pImageDb.store(GetImageDataBase());
}

// The main window's addresses and the reply sites of this run. In the demo, replies to the Classic
// site (its topic pages carry their reply form) go through the form-reading reply engine.
void LoadSiteTables(const std::string& demoPort)
{
    FrameSiteConfig frameSites;
    LoadFrameSites(ProgramPaths::DataDir() / "resource" / "frame_sites.ini", frameSites, demoPort);
    SetFrameSites(std::move(frameSites));
    ReplySiteTable replySites;
    LoadReplySites(ProgramPaths::DataDir() / "reply_sites.ini", replySites);
    if (!demoPort.empty())
        replySites.strMainForum = "http://127.0.0.1:" + demoPort + "/classic";
    SetReplySites(replySites);
}

// Engine switches: every view shares one renderer process (they are one site), and the switches the
// caller asked for stay.
void PrepareEngineSwitches()
{
    std::string flags = EnvText("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.find("--process-per-site") == std::string::npos)
        flags += (flags.empty() ? "" : " ") + std::string("--process-per-site");
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

fs::path CacheRoot()
{
    const fs::path root = Settings().GetCacheFolder();
    std::error_code ec;
    fs::create_directories(root, ec);
    return root;
}

// Self-check mode for tests and the start-up benchmark: once the start page has loaded, report,
// optionally save a picture of the window, and close the window the normal way.
void ArmSelfCheck(CMainFrame& frame, const QElapsedTimer& clock)
{
    if (EnvText("PALAVERDESK_QUIT_AFTER_START").empty())
        return;
    auto finish = [&frame, &clock] {
        std::string shot = EnvText("PALAVERDESK_SCREENSHOT");
        if (!shot.empty())
            frame.grab().save(QString::fromStdString(shot));
        std::fprintf(stdout, "SHOWN %lld TABS %d TITLE %s\n", static_cast<long long>(clock.elapsed()),
                     frame.BrowserTabs()->GetPageCount(),
                     frame.BrowserTabs()->GetPageTitle(frame.BrowserTabs()->GetActivePage()).toUtf8().constData());
        std::fflush(stdout);
        frame.close();
    };
    auto fired = std::make_shared<bool>(false);
    auto once = [finish, fired] {
        if (*fired)
            return;
        *fired = true;
        // Let the page paint before the picture is taken.
        QTimer::singleShot(EnvText("PALAVERDESK_SCREENSHOT").empty() ? 0 : 1500, finish);
    };
    if (CBrowserView* view = frame.ActiveBrowser())
        QObject::connect(view->Page(), &QWebEnginePage::loadFinished, &frame, once);
    else
        QTimer::singleShot(0, &frame, once);
    QTimer::singleShot(30000, &frame, once);
}

// The demo's sites come without boards: on its first start (no site has any) the first two boards
// of each site are chosen, as a user would in the forum configuration.
std::unique_ptr<CDemoBoardChooser> ChooseDemoBoards(CMainFrame& frame)
{
    if (EnvText("PALAVERDESK_DEMO_PORT").empty() || !frame.Views() || !frame.Views()->ForumView())
        return nullptr;
    std::vector<int> sites;
    for (const auto& site : frame.Views()->ForumView()->Tree().Origin().children) {
        if (!site->children.empty())
            return nullptr;
        if (auto id = ParseDecimal(site->AttrOr("id")))
            sites.push_back(*id);
    }
    return sites.empty() ? nullptr : std::make_unique<CDemoBoardChooser>(frame.BoardConfQueue(), sites, 2);
}

// In self-check mode no box waits for a person: each is printed and answered OK.
void AnswerBoxesInSelfCheck()
{
    if (!EnvText("PALAVERDESK_QUIT_AFTER_START").empty() || !EnvText("PALAVERDESK_PROBE_BOXES").empty())
        PrintAndAnswerMessageBoxes();
}

} // namespace

ProgramHome OpenProgramHome()
{
    ProgramHome home;
    // A new run in this process: the shutdown of an earlier run has finished, so its forced end
    // stands down.
    DisarmShutdownWatchdog();
    RenewSettings();
    Settings().LoadSettings();
    Settings().InitDateStrings();
    // First start: the prepared conf.db is copied and the empty data.db and image.db are made.
    home.databases = PrepareUserDatabases();
    // Demo home: the shipped sites point at the loopback fake forum on this port.
    const std::string port = EnvText("PALAVERDESK_DEMO_PORT");
    if (home.databases.ok && !port.empty()) {
        Database conf;
        if (conf.Open(ProgramPaths::ConfDatabasePath()))
            FillSitePortPlaceholder(conf, std::atoi(port.c_str()));
    }
    LoadSiteTables(port);
    // Offline pages recorded by absolute path (by earlier versions, or before the home was moved)
    // are recorded by their place in the cache folder from now on.
    if (home.databases.ok) {
        Database data;
        if (data.Open(ProgramPaths::UserDatabaseDir() / "data.db"))
            StoreTopicCachePathsRelativeOnce(data, ProgramPaths::UserDatabaseDir() / "data.db.cache-folder");
    }
    CacheWatcherOptions watcherOptions;
    watcherOptions.openCleanupStore = DefaultTopicCleanupFactory(); // the staged clean-up's database side
    home.bWatcher = StartCacheWatcher(std::move(watcherOptions)); // lowest priority; the program goes on without it
    home.bWatcherFailed = !home.bWatcher;
    return home;
}

// The browser engine will not start as root with its sandbox on. Started as root (a fresh
// container, as CI runs) the program switches the sandbox off itself, before the application
// exists, and says so once; a normal user keeps the sandbox, and a caller who already chose keeps
// that choice.
void SwitchSandboxOffForRoot()
{
    if (::geteuid() != 0 || std::getenv("QTWEBENGINE_DISABLE_SANDBOX") ||
        EnvText("QTWEBENGINE_CHROMIUM_FLAGS").find("--no-sandbox") != std::string::npos)
        return;
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    std::fprintf(stderr, "palaverdesk: running as root, so the browser engine's sandbox is switched off\n");
}

void PrepareBrowserEngine()
{
    RegisterPalaverScheme();
    RegisterHttpInterceptionScheme();
    SwitchSandboxOffForRoot();
    PrepareEngineSwitches();
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void NameApplication()
{
    QApplication::setApplicationName(QStringLiteral("Palaverdesk"));
    QApplication::setOrganizationName(QStringLiteral("Palaverdesk"));
    InstallQtTranslations(); // without the files Qt's own texts stay English
    AnswerBoxesInSelfCheck();
}

void ReportHomeProblems(const ProgramHome& home)
{
    if (home.bWatcherFailed)
        ShowMessageBox({nullptr, QString::fromUtf8(kCannotCreateThreadText), QString::fromUtf8(kCannotCreateThreadCaption),
                        QMessageBox::Critical, QMessageBox::Ok});
    auto box = [](const std::string& text) {
        ShowMessageBox({nullptr, QString::fromStdString(text), ProgramCaption(), QMessageBox::Warning, QMessageBox::Ok});
    };
    std::vector<DamagedFileNotice> damaged;
    std::vector<DamagedFileNotice> unavailable = home.databases.unavailable;
    if (auto notice = Settings().TakeLoadNotice())
        (notice->bUnreadable ? unavailable : damaged).push_back(std::move(*notice));
    damaged.insert(damaged.end(), home.databases.damaged.begin(), home.databases.damaged.end());
    if (!damaged.empty())
        box(DamagedFilesText(damaged));
    if (!unavailable.empty())
        box(UnavailableFilesText(unavailable));
    if (!home.databases.ok)
        box("无法创建数据库文件: " + home.databases.error);
    std::string folders;
    const fs::path homeDir = ProgramPaths::HomeDir();
    for (const fs::path& folder : {homeDir, ProgramPaths::UserDatabaseDir(), ProgramPaths::ConfigDir(),
                                   homeDir / "resource", CacheRoot()}) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            continue;
        const std::string problem = FolderWriteProblem(folder);
        if (!problem.empty())
            folders += "\n" + folder.string() + " (" + problem + ")";
    }
    if (!folders.empty())
        box("以下文件夹不能写入:" + folders +
            "\n\n帖子列表、站点树、设置、帖子页面和图片都无法保存; 已经保存的数据没有改动。");
}

namespace {

// From any thread: the box comes up on the user-interface thread.
void PostWarningBox(const std::string& text)
{
    QMetaObject::invokeMethod(
        qApp,
        [text] {
            ShowMessageBox({nullptr, QString::fromStdString(text), ProgramCaption(), QMessageBox::Warning,
                            QMessageBox::Ok});
        },
        Qt::QueuedConnection);
}

} // namespace

void WatchWriteFailures()
{
    ResetWriteFailures();
    SetWriteFailureNotifier([](UserDataKind, const std::string& text) { PostWarningBox(text); });
    // Damage met after the start-up check: the same box as the start-up check's.
    WatchDatabaseFailures([](const DamagedFileNotice& notice) { PostWarningBox(DamagedFilesText({notice})); });
}

void CloseProgramHome(ProgramHome& home)
{
    Settings().SaveUnsaved(); // what a full disk kept from being saved, once more
    SetWriteFailureNotifier({}); // the application goes next
    StopWatchingDatabaseFailures();
    CReplyThread::DestroyInstance(); // already ended with the main window; nothing when it was
    if (home.bWatcher)
        StopCacheWatcher(); // cooperative, with a bounded join
    home.bWatcher = false;
    ReportInterface().AddModuleCount(99);
    // The databases close last, after every thread that used them has stopped.
    g_pImageDb.store(nullptr);
    ReleaseImageDataBase(); // compacts and closes image.db
    CLocalDatabase::DestroyInstance();
    // The login marks are read from the home's Cookie.setting again by the next run.
    CCookieSetting::DestroyInstance();
}

CProgramWindow::CProgramWindow(const QElapsedTimer& clock)
{
    m_profiles = std::make_unique<CWebProfiles>(SchemeRoots{CacheRoot(), ProgramPaths::DataDir() / "resource"},
                                                ProgramPaths::ConfigDir() / "views");
    // From here on the browser's http and https requests pass through the plug-in.
    SetHttpInterceptionCacheFolder(m_profiles->Roots().cacheRoot.string().c_str());
    // Captured pictures go through the program's own cookie jar and connections.
    SetHttpInterceptionShare(&W3Share::Default());
    // A picture the plug-in cannot write is told as the program's own failed writes are.
    SetHttpInterceptionWriteFailureReporter(
        [](const char* utf8Path, int error) { ReportWriteFailure(UserDataKind::Picture, utf8Path, error); });
    // Damage met by the plug-in's own image.db statements is told as the program's own is.
    SetHttpInterceptionDatabaseFailureReporter(
        [](const char* utf8Path, int code, int systemErrno, const char* utf8Message, int bDamaged) {
            ReportDatabaseFailure(DatabaseFailure{utf8Path, code, systemErrno, utf8Message, bDamaged != 0});
        });
    InstallHttpInterception();
    // The browser's cookies and the HTTP client's jar are kept in step.
    m_cookies = std::make_unique<CCookieBridge>(m_profiles->Browser()->cookieStore(), W3Share::Default());
    // Constructing the frame constructs its views: the site tree's engine opens the configuration
    // and topic databases; creating the panes builds the tree, starts the engine, the pre-read
    // scheduler, the forum-management and the board-configuration threads.
    FrameViewsOptions views;
    // The journeys widen the moment between a tree change and its save, to kill the program in it.
    if (const int delayMs = std::atoi(EnvText("PALAVERDESK_PROBE_TREE_SAVE_DELAY_MS").c_str()); delayMs > 0)
        views.forum.treeSaveDelay = std::chrono::milliseconds(delayMs);
    m_frame = std::make_unique<CMainFrame>(*m_profiles, std::move(views));
    // Settings a full disk kept from being saved are written as soon as there is room again (and
    // at the latest at exit, CloseProgramHome).
    m_unsavedSettings = std::make_unique<QTimer>();
    m_unsavedSettings->setInterval(kUnsavedSettingsRetry);
    QObject::connect(m_unsavedSettings.get(), &QTimer::timeout, [] {
        if (Settings().HasUnsaved())
            Settings().SaveUnsaved();
    });
    m_unsavedSettings->start();
    CMainFrame& frame = *m_frame;
    // Reading positions of closed topic pages go to the topic database at once.
    frame.SetBookmarkWriter([](const std::vector<BookmarkInfo>& bookmarks) {
        BookmarkList list;
        for (const auto& bookmark : bookmarks)
            list.push_back(std::make_unique<BookmarkInfo>(bookmark));
        SaveTopicBookmarks(std::move(list));
    });
    m_demoBoards = ChooseDemoBoards(frame);
    if (Settings().GetFullScreen())
        frame.showMaximized();
    else
        frame.show();

    std::string startPage = EnvText("PALAVERDESK_START_PAGE");
    if (startPage.empty())
        startPage = FrameSites().strStartPage; // the configured software-portal page
    fs::path localPage = ProgramPaths::DataDir() / "resource" / StartPageFallbackName();
    QString first = QString::fromStdString(startPage.empty() ? localPage.string() : startPage);
    if (!frame.OpenStartPage(first, true))
        frame.OpenStartPage(QString::fromStdString(localPage.string()), false);

    ReportInterface().Init(kProductNumber, kVersionText, kReportIntervalMs);
    ReportInterface().AddModuleCount(0);
    TakeImageDatabaseHook();
    ArmSelfCheck(frame, clock);
    ArmProgramProbes(frame);
}

CProgramWindow::~CProgramWindow()
{
    UninstallHttpInterception();
    // Then the demo's chooser, the main window (the reply thread and the feedback client first,
    // then its views), the cookie bridge and the profiles.
    m_demoBoards.reset();
    m_frame.reset();
    // Tabs closed in the last moments wait for an event loop that no longer runs to delete them:
    // they go now, before the profile their pages stand on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_cookies.reset();
    m_profiles.reset();
}

} // namespace palaver
