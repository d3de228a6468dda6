#pragma once
// The exports of libnetsnare.so, the browser interception plug-in.
//
// Call order on the user-interface thread:
//   RegisterHttpInterceptionScheme()   before the QApplication is made (registers the plug-in's
//                                      own URL scheme with the browser engine)
//   SetHttpInterceptionCacheFolder()   optional; the cache folder every picture file must lie in
//                                      (default: the home folder's cache/)
//   SetHttpInterceptionShare()         optional; the HTTP share (cookie jar, connections) the
//                                      plug-in's downloads use, so they carry the site's cookies
//   SetHttpInterceptionWriteFailureReporter()
//                                      optional; how a picture the plug-in cannot write reaches
//                                      the program's own report of failed writes
//   SetHttpInterceptionDatabaseFailureReporter()
//                                      optional; how damage or a failed write met by the plug-in's
//                                      own image.db statements reaches the program's report
//   InstallHttpInterception()          after the QApplication exists; installs on the browser
//                                      engine's default profile
//   GetImageDataBase()                 the calling thread's image database connection
//   UninstallHttpInterception()        at exit: removes the interception, stops the plug-in's queue
//   ReleaseImageDataBase()             after every user of the borrowed connection has stopped
//                                      (the main program's picture queues): compacts and closes it

#define NETSNARE_EXPORT __attribute__((visibility("default")))

namespace palaver {
class Database;
class W3Share;
} // namespace palaver

extern "C" {

NETSNARE_EXPORT void RegisterHttpInterceptionScheme();
// 0 on success or when already installed; negative when there is no application or profile.
NETSNARE_EXPORT int InstallHttpInterception();
// 0 on success or when not installed.
NETSNARE_EXPORT int UninstallHttpInterception();
// The calling thread's connection to database/user/image.db, opened on the thread's first call and
// owned by the plug-in (never close or delete it); null when the file cannot be opened (then null
// for the rest of the thread's life). A thread's connection is closed when the thread ends.
NETSNARE_EXPORT palaver::Database* GetImageDataBase();
// Compacts and closes the calling thread's connection; later calls of GetImageDataBase on this
// thread return null until the next InstallHttpInterception (a new run in the same process).
NETSNARE_EXPORT void ReleaseImageDataBase();
// 0 when taken; -1 for a null or empty path. Takes effect for requests started afterwards.
NETSNARE_EXPORT int SetHttpInterceptionCacheFolder(const char* utf8Path);
// The share whose cookie jar, DNS and TLS caches and connections the plug-in's downloads use
// (the main program passes its W3Share::Default(), which the browser's cookies are kept in step
// with); null goes back to the plug-in's own. The share must outlive the interception.
// Takes effect at the next InstallHttpInterception.
NETSNARE_EXPORT void SetHttpInterceptionShare(palaver::W3Share* pShare);
// Told of every captured picture the plug-in could not write into the cache (a full disk, a folder
// that cannot be written): the file's path (UTF-8) and the errno value, on one of the plug-in's
// worker threads. The plug-in keeps no state of the program's, so the program installs its own
// report here (it tells the user once per kind of data). Null: the plug-in only prints the failure
// on stderr. Takes effect at once.
typedef void (*NetsnareWriteFailureReporter)(const char* utf8Path, int error);
NETSNARE_EXPORT void SetHttpInterceptionWriteFailureReporter(NetsnareWriteFailureReporter reporter);
// Told of every statement of the plug-in's own on image.db that met damage (bDamaged 1: SQLite
// found the file corrupt or not a database) or a write that could not be made (bDamaged 0: a full
// disk, an I/O error, no access): the file's path, SQLite's extended result code, the system's
// errno behind it (0 when none) and SQLite's message, all UTF-8, on the thread of the statement
// while its connection is locked (so the reporter must not use that database). The plug-in's
// statements run in its own copy of the database layer, which the program's failure observer does
// not see; the program installs its report here. Null: such failures are only returned to the
// plug-in's callers. Takes effect at once.
typedef void (*NetsnareDatabaseFailureReporter)(const char* utf8Path, int code, int systemErrno,
                                                const char* utf8Message, int bDamaged);
NETSNARE_EXPORT void SetHttpInterceptionDatabaseFailureReporter(NetsnareDatabaseFailureReporter reporter);
}
