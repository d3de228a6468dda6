/*
 * Forks a child, registers in it a default SQLite VFS that forwards file calls to the platform's
 * VFS, and sends SIGKILL in place of one chosen write. RunKilledAtWrite sets g_killAt and installs
 * the layer before the work runs, because a connection picks its VFS when it opens; the work then
 * calls ArmKillAtWrite where counting is to start. The counters are globals changed in the child's
 * memory after the fork, so they reach neither the parent nor the next run.
 */
#include "KillAtWrite.h"

#include <csignal>
#include <cstring>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace palaver::test {

namespace {

sqlite3_vfs* g_real = nullptr;
bool g_armed = false;
int g_killAt = 0;
int g_writes = 0;

struct CountedFile
{
    // Must stay first: SQLite handles the file as a sqlite3_file*, and Real casts that pointer
    // back.
    sqlite3_file base;
    sqlite3_file* real; // follows this struct in the same allocation
};

sqlite3_file* Real(sqlite3_file* file)
{
    return reinterpret_cast<CountedFile*>(file)->real;
}

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), b, n, o); }
int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
{
    // With g_killAt 3, two armed writes reach the file and the third kills the process before
    // xWrite; unarmed writes leave the count alone.
    if (g_armed && ++g_writes == g_killAt)
        ::kill(::getpid(), SIGKILL);
    return Real(f)->pMethods->xWrite(Real(f), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); }
int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* s) { return Real(f)->pMethods->xFileSize(Real(f), s); }
int Lock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
int Unlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
int CheckReserved(sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); }
int FileControl(sqlite3_file* f, int op, void* a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int i, int s, int e, void volatile** p) { return Real(f)->pMethods->xShmMap(Real(f), i, s, e, p); }
int ShmLock(sqlite3_file* f, int o, int n, int flags) { return Real(f)->pMethods->xShmLock(Real(f), o, n, flags); }
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); }

// Version 2: no memory-mapped reads, so every page goes through Read and Write.
const sqlite3_io_methods kMethods = {2,        Close,       Read,          Write,       Truncate,   Sync,
                                     FileSize, Lock,        Unlock,        CheckReserved, FileControl, SectorSize,
                                     DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, nullptr, nullptr};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* counted = reinterpret_cast<CountedFile*>(file);
    counted->real = reinterpret_cast<sqlite3_file*>(counted + 1);
    counted->base.pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, counted->real, flags, outFlags);
    // SQLite calls xClose after a failed open too if pMethods is set, so it is set only when the
    // real file has methods to forward to.
    if (counted->real->pMethods)
        counted->base.pMethods = &kMethods;
    return rc;
}

sqlite3_vfs g_counting;

void InstallCountingVfs()
{
    // Looked up before registering: afterwards the default would be this layer, and Open would
    // call itself.
    g_real = sqlite3_vfs_find(nullptr);
    g_counting = *g_real;
    g_counting.iVersion = 1; // no system-call overrides
    // SQLite allocates this many bytes per file, which must hold the wrapper and the real file
    // behind it.
    g_counting.szOsFile = static_cast<int>(sizeof(CountedFile)) + g_real->szOsFile;
    g_counting.zName = "kill-at-write";
    g_counting.pAppData = nullptr;
    g_counting.xOpen = Open;
    sqlite3_vfs_register(&g_counting, 1);
}

} // namespace

void ArmKillAtWrite()
{
    g_writes = 0;
    g_armed = true;
}

ChildEnd RunKilledAtWrite(int nth, const std::function<bool()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        g_killAt = nth;
        InstallCountingVfs();
        const bool ok = work();
        ::_exit(ok ? 0 : 1); // no destructors, no close: as a kill would leave the files
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return ChildEnd::Failed;
    // Another signal, such as SIGSEGV, or an exit status of 1 ends as Failed below.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return ChildEnd::Killed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::Finished : ChildEnd::Failed;
}

} // namespace palaver::test
