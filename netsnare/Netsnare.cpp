/*
 * Ties the request filter and the scheme handler to the browser's default profile, and takes them
 * off again, behind a C interface. Settings given beforehand are kept in one process-wide state
 * and read when the interception is installed; a running handler is also told of a new cache
 * folder. Installing fills the picture index before the profile gets the handler and filter, and
 * uninstalling detaches both before it stops the workers. Functions that touch the state hold its
 * mutex, while the database calls work per thread without it.
 */
#include "Netsnare.h"

#include "ImageDb.h"
#include "Interception.h"
#include "ProgramPaths.h"

#include <QCoreApplication>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <mutex>

using namespace palaver;
using namespace palaver::netsnare;

namespace {

// The share and the profile are borrowed, the interceptor and the handler owned. The profile sits
// in a QPointer, so it reads as null once the browser engine has destroyed it.
struct InstallState
{
    std::mutex mutex; // guards everything below
    bool bSchemeRegistered = false;
    bool bInstalled = false;
    std::string strCacheFolder;
    palaver::W3Share* pShare = nullptr;
    QPointer<QWebEngineProfile> profile;
    std::unique_ptr<ImageRequestInterceptor> interceptor;
    std::unique_ptr<ImageSchemeHandler> handler;
};

InstallState& State()
{
    static InstallState state;
    return state;
}

std::filesystem::path ImageDbPath()
{
    return ProgramPaths::UserDatabaseDir() / "image.db";
}

// Reads the state without locking, so the caller must already hold the mutex, which is not
// recursive.
std::string CacheFolderOf(const InstallState& s)
{
    return s.strCacheFolder.empty() ? ProgramPaths::CacheDir().string() : s.strCacheFolder;
}

} // namespace

extern "C" {

void RegisterHttpInterceptionScheme()
{
    InstallState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.bSchemeRegistered)
        return;
    QWebEngineUrlScheme scheme(kSchemeName);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // The secure flag lets https pages show these pictures without their being treated as mixed
    // content.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    s.bSchemeRegistered = true;
}

int SetHttpInterceptionCacheFolder(const char* utf8Path)
{
    if (!utf8Path || !*utf8Path)
        return -1;
    InstallState& s = State();
    std::lock_guard lock(s.mutex);
    s.strCacheFolder = utf8Path;
    if (s.handler)
        s.handler->SetCacheFolder(s.strCacheFolder);
    return 0;
}

void SetHttpInterceptionShare(palaver::W3Share* pShare)
{
    InstallState& s = State();
    std::lock_guard lock(s.mutex);
    s.pShare = pShare;
}

void SetHttpInterceptionWriteFailureReporter(NetsnareWriteFailureReporter reporter)
{
    SetPictureWriteFailureReporter(reporter);
}

void SetHttpInterceptionDatabaseFailureReporter(NetsnareDatabaseFailureReporter reporter)
{
    if (!reporter) {
        SetDatabaseFailureObserver({});
        return;
    }
    // The pointers reach into the failure record, so a reporter must copy whatever it wants to
    // keep after it returns.
    SetDatabaseFailureObserver([reporter](const DatabaseFailure& failure) {
        reporter(failure.file.c_str(), failure.code, failure.systemErrno, failure.message.c_str(),
                 failure.bDamaged ? 1 : 0);
    });
}

int InstallHttpInterception()
{
    InstallState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.bInstalled)
        return 0;
    if (!QCoreApplication::instance())
        return -1;
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    if (!profile)
        return -2;

    // A new run: the user-interface thread's connection, released at the end of an earlier run,
    // may be opened again.
    RearmThreadImageDb();
    ImageIndex& index = ImageIndex::Instance();
    // Set before the load, so that the rows are filed under the browser's form of their addresses.
    index.SetKeyFunction([](std::string_view address) { return NormalUrl(address); });
    index.Clear();
    // The index is filled once here; from now on the triggers of every connection keep it in step.
    if (Database* db = ThreadImageDb(ImageDbPath()))
        index.Load(*db);

    InterceptionConfig config{ImageDbPath(), CacheFolderOf(s)};
    s.handler = std::make_unique<ImageSchemeHandler>(std::move(config), std::make_unique<W3PictureFetcher>(s.pShare));
    s.interceptor = std::make_unique<ImageRequestInterceptor>();
    profile->installUrlSchemeHandler(QByteArray(kSchemeName), s.handler.get());
    profile->setUrlRequestInterceptor(s.interceptor.get());
    s.profile = profile;
    s.bInstalled = true;
    return 0;
}

int UninstallHttpInterception()
{
    InstallState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.bInstalled)
        return 0;
    // Detached first, so that the profile keeps no pointer to objects about to be destroyed; a
    // profile already gone needs no detaching.
    if (s.profile) {
        s.profile->setUrlRequestInterceptor(nullptr);
        s.profile->removeUrlSchemeHandler(s.handler.get());
    }
    s.handler->Stop();
    s.handler.reset();
    s.interceptor.reset();
    s.profile = nullptr;
    s.bInstalled = false;
    return 0;
}

Database* GetImageDataBase()
{
    return ThreadImageDb(ImageDbPath());
}

void ReleaseImageDataBase()
{
    ReleaseThreadImageDb();
}

} // extern "C"
