#include "CrashReport.h"

#include "ProgramPaths.h"
#include "SignalSafe.h"
#include "ThreadUtil.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

extern char** environ;

namespace palaver {

namespace ss = signalsafe;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kPathSize = 4096;
constexpr size_t kFlushThreshold = 7168;
constexpr size_t kMaxStackWords = 3072;
constexpr size_t kIniCapacity = 256 * 1024;
constexpr size_t kMapsCapacity = 512 * 1024;

// Everything prepared at start-up; read-only at fault time.
struct Prepared
{
    char programPath[kPathSize] = "Unknown";
    char programName[256] = "Unknown";
    char iniPath[kPathSize] = {};
    char defaultDir[kPathSize] = {};
    char senderPath[kPathSize] = {};
    char userName[200] = "Unknown";
    long cpuCount = 1;
    int cpuType = 0;
    long tzOffset = 0; // seconds east of UTC
    long pageSize = 4096;
    bool ready = false;
};
Prepared g_prepared;

// Buffers used only by the one thread that writes the report.
char g_report[kFlushThreshold + 2048];
char g_iniIn[kIniCapacity];
char g_iniOut[kIniCapacity + 8192];
char g_maps[kMapsCapacity];
char g_scratch[kPathSize];
unsigned char g_copy[16384];

std::atomic<int> g_bCrashReportPending{1};
std::atomic<bool> g_reportDone{false};

thread_local uintptr_t t_stackLow = 0;
thread_local uintptr_t t_stackHigh = 0;

struct ExceptionName
{
    uint32_t code;
    const char* text;
};
constexpr ExceptionName kExceptionNames[] = {
    {0x40010005, "a Control-C"},
    {0x40010008, "a Control-Break"},
    {0x80000002, "a Datatype Misalignment"},
    {0x80000003, "a Breakpoint"},
    {0xC0000005, "an Access Violation"},
    {0xC0000006, "an In Page Error"},
    {0xC0000017, "a No Memory"},
    {0xC000001D, "an Illegal Instruction"},
    {0xC0000025, "a Noncontinuable Exception"},
    {0xC0000026, "an Invalid Disposition"},
    {0xC000008C, "a Array Bounds Exceeded"},
    {0xC000008D, "a Float Denormal Operand"},
    {0xC000008E, "a Float Divide by Zero"},
    {0xC000008F, "a Float Inexact Result"},
    {0xC0000090, "a Float Invalid Operation"},
    {0xC0000091, "a Float Overflow"},
    {0xC0000092, "a Float Stack Check"},
    {0xC0000093, "a Float Underflow"},
    {0xC0000094, "an Integer Divide by Zero"},
    {0xC0000095, "an Integer Overflow"},
    {0xC0000096, "a Privileged Instruction"},
    {0xC00000FD, "a Stack Overflow"},
    {0xC0000142, "a DLL Initialization Failed"},
    {0xE06D7363, "a Microsoft C++ Exception"},
};

void CopyText(char* out, size_t size, std::string_view text)
{
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

long Gettid() noexcept
{
    return ::syscall(SYS_gettid);
}

void StackBoundsOfThisThread(uintptr_t& low, uintptr_t& high)
{
    low = high = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        low = reinterpret_cast<uintptr_t>(addr);
        high = low + size;
    }
    pthread_attr_destroy(&attr);
}

// ---- Memory maps -------------------------------------------------------------------------------

struct MapEntry
{
    uintptr_t start = 0, end = 0, offset = 0;
    char perms[5] = {};
    std::string_view path;
};

uintptr_t ParseHex(std::string_view& s) noexcept
{
    uintptr_t v = 0;
    while (!s.empty()) {
        const char c = s.front();
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            break;
        v = v * 16 + static_cast<uintptr_t>(d);
        s.remove_prefix(1);
    }
    return v;
}

void SkipField(std::string_view& s) noexcept
{
    while (!s.empty() && s.front() != ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
}

bool ParseMapLine(std::string_view line, MapEntry& e) noexcept
{
    e = MapEntry{};
    e.start = ParseHex(line);
    if (line.empty() || line.front() != '-')
        return false;
    line.remove_prefix(1);
    e.end = ParseHex(line);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    for (int i = 0; i < 4 && !line.empty(); ++i) {
        e.perms[i] = line.front();
        line.remove_prefix(1);
    }
    SkipField(line);
    e.offset = ParseHex(line);
    SkipField(line); // offset rest
    SkipField(line); // device
    SkipField(line); // inode
    e.path = line;
    return e.end > e.start;
}

// /proc/self/maps into g_maps; its length.
size_t ReadMaps() noexcept
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t total = 0;
    while (total < sizeof g_maps) {
        const ssize_t n = ::read(fd, g_maps + total, sizeof g_maps - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    return total;
}

template <class Fn>
void ForEachMap(std::string_view maps, Fn&& fn) noexcept
{
    while (!maps.empty()) {
        size_t end = maps.find('\n');
        if (end == std::string_view::npos)
            end = maps.size();
        MapEntry e;
        if (ParseMapLine(maps.substr(0, end), e))
            if (!fn(e))
                return;
        maps.remove_prefix(end < maps.size() ? end + 1 : end);
    }
}

bool FindMap(std::string_view maps, uintptr_t address, MapEntry& found) noexcept
{
    bool ok = false;
    ForEachMap(maps, [&](const MapEntry& e) {
        if (address >= e.start && address < e.end) {
            found = e;
            ok = true;
            return false;
        }
        return true;
    });
    return ok;
}

std::string_view BaseName(std::string_view path) noexcept
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// ---- Registers ---------------------------------------------------------------------------------

struct Registers
{
    uintptr_t ip = 0, sp = 0;
    unsigned cs = 0;
    bool writeFault = false;
};

Registers ReadRegisters(const ucontext_t* uc) noexcept
{
    Registers r;
    if (!uc)
        return r;
#if defined(__x86_64__)
    const greg_t* g = uc->uc_mcontext.gregs;
    r.ip = static_cast<uintptr_t>(g[REG_RIP]);
    r.sp = static_cast<uintptr_t>(g[REG_RSP]);
    r.cs = static_cast<unsigned>(g[REG_CSGSFS] & 0xFFFF);
    r.writeFault = (g[REG_ERR] & 2) != 0;
#elif defined(__aarch64__)
    r.ip = static_cast<uintptr_t>(uc->uc_mcontext.pc);
    r.sp = static_cast<uintptr_t>(uc->uc_mcontext.sp);
#endif
    return r;
}

void WriteContext(ss::TextBuffer& out, const ucontext_t* uc) noexcept
{
    out.Add("\r\nContext:\r\n");
    if (!uc)
        return;
#if defined(__x86_64__)
    const greg_t* g = uc->uc_mcontext.gregs;
    auto reg = [&](const char* name, const char* pad, unsigned long long v) {
        out.Add(name).Add(pad).Add("0x").Hex(v, 16);
    };
    const auto csgsfs = static_cast<unsigned long long>(g[REG_CSGSFS]);
    reg("RDI:", "    ", g[REG_RDI]), reg("  RSI:", " ", g[REG_RSI]), reg("  RAX:", "   ", g[REG_RAX]), out.Add("\r\n");
    reg("RBX:", "    ", g[REG_RBX]), reg("  RCX:", " ", g[REG_RCX]), reg("  RDX:", "   ", g[REG_RDX]), out.Add("\r\n");
    reg("RIP:", "    ", g[REG_RIP]), reg("  RBP:", " ", g[REG_RBP]), reg("  SegCs:", " ", csgsfs & 0xFFFF), out.Add("\r\n");
    reg("EFlags:", " ", g[REG_EFL]), reg("  RSP:", " ", g[REG_RSP]), reg("  SegSs:", " ", (csgsfs >> 48) & 0xFFFF), out.Add("\r\n");
    reg("R8:", "     ", g[REG_R8]), reg("  R9:", "  ", g[REG_R9]), reg("  R10:", "   ", g[REG_R10]), out.Add("\r\n");
    reg("R11:", "    ", g[REG_R11]), reg("  R12:", " ", g[REG_R12]), reg("  R13:", "   ", g[REG_R13]), out.Add("\r\n");
    reg("R14:", "    ", g[REG_R14]), reg("  R15:", " ", g[REG_R15]), out.Add("\r\n");
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i) {
        out.Add("X").Dec(i, 2, '0').Add(": 0x").Hex(uc->uc_mcontext.regs[i], 16);
        out.Add((i % 3 == 2) ? "\r\n" : "  ");
    }
    out.Add("\r\nPC: 0x").Hex(uc->uc_mcontext.pc, 16).Add("  SP: 0x").Hex(uc->uc_mcontext.sp, 16).Add("\r\n");
#endif
}

// ---- Time --------------------------------------------------------------------------------------

ss::CivilTime LocalNow() noexcept
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ss::CivilFromEpoch(static_cast<long long>(ts.tv_sec) + g_prepared.tzOffset);
}

void WriteDateTime(ss::TextBuffer& out, const ss::CivilTime& t, bool evenSeconds) noexcept
{
    out.Dec(t.month).Add('/').Dec(t.day).Add('/').Dec(t.year).Add(' ');
    out.Dec(t.hour, 2, '0').Add(':').Dec(t.minute, 2, '0').Add(':');
    out.Dec(evenSeconds ? t.second & ~1 : t.second, 2, '0');
}

// ---- Files -------------------------------------------------------------------------------------

// A new user-only file; an existing file of that name is replaced, a link is never followed.
int CreateNewFile(const char* path) noexcept
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path, flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        ::unlink(path);
        fd = ::open(path, flags, 0600);
    }
    return fd;
}

// folder (configured, or the default one when empty) + "/" + name into out.
bool MakeFilePath(char* out, size_t size, const char* configured, std::string_view name) noexcept
{
    ss::TextBuffer path(out, size);
    if (configured[0] != '\0') {
        path.Add(configured);
    } else {
        ::mkdir(g_prepared.defaultDir, 0700);
        path.Add(g_prepared.defaultDir);
    }
    path.Add('/').Add(name);
    if (path.Overflowed() || path.Size() + 1 >= size)
        return false;
    path.CStr();
    return true;
}

// ---- Report sections ---------------------------------------------------------------------------

void WriteHeading(ss::TextBuffer& out, const CrashContext& crash, const Registers& r, std::string_view maps) noexcept
{
    MapEntry where;
    std::string_view module = "Unknown";
    if (r.ip && FindMap(maps, r.ip, where) && !where.path.empty() && where.path.front() == '/')
        module = BaseName(where.path);
    out.Add(g_prepared.programName).Add(" caused ").Add(ExceptionText(crash.code));
    out.Add(" (0x").Hex(crash.code, 8).Add(") \r\nin module ").Add(module);
    out.Add(" at ").Hex(r.cs, 4).Add(':').Hex(r.ip, 8).Add(".\r\n\r\n");
}

void WriteSystemInfo(ss::TextBuffer& out) noexcept
{
    out.Add("Error occurred at ");
    WriteDateTime(out, LocalNow(), true);
    out.Add(".\r\n");
    out.Add(g_prepared.programPath).Add(", run by ").Add(g_prepared.userName).Add(".\r\n");

    struct utsname un {};
    out.Add("Operating system:  ");
    if (::uname(&un) == 0) {
        out.Add(un.sysname).Add(" (");
        std::string_view release = un.release;
        for (int part = 0; part < 3; ++part) {
            unsigned long long v = 0;
            while (!release.empty() && release.front() >= '0' && release.front() <= '9') {
                v = v * 10 + static_cast<unsigned>(release.front() - '0');
                release.remove_prefix(1);
            }
            if (!release.empty() && release.front() == '.')
                release.remove_prefix(1);
            out.UDec(v);
            if (part < 2)
                out.Add('.');
        }
        out.Add(").\r\n");
    } else {
        out.Add("unknown (0.0.0).\r\n");
    }
    out.Dec(g_prepared.cpuCount).Add(" processor(s), type ").Dec(g_prepared.cpuType).Add(".\r\n");

    struct sysinfo si {};
    if (::sysinfo(&si) == 0) {
        const unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
        auto mb = [&](unsigned long long units) { return static_cast<long long>((units * unit + 1048575) / 1048576); };
        const unsigned long long total = si.totalram;
        const unsigned long long used = total > si.freeram + si.bufferram ? total - si.freeram - si.bufferram : 0;
        out.Dec(total ? static_cast<long long>(used * 100 / total) : 0).Add("% memory in use.\r\n");
        out.Dec(mb(si.totalram)).Add(" MBytes physical memory.\r\n");
        out.Dec(mb(si.freeram)).Add(" MBytes physical memory free.\r\n");
        out.Dec(mb(si.totalswap)).Add(" MBytes paging file.\r\n");
        out.Dec(mb(si.freeswap)).Add(" MBytes paging file free.\r\n");
    }
    // The user address space: 47 bits on x86-64 and arm64 with 4 KB pages.
    const unsigned long long spaceMb = (1ULL << 47) / 1048576;
    unsigned long long usedMb = 0;
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[128];
        const long n = ss::ReadUpTo(fd, buf, sizeof buf);
        ::close(fd);
        unsigned long long pages = 0;
        for (long i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i)
            pages = pages * 10 + static_cast<unsigned>(buf[i] - '0');
        usedMb = (pages * static_cast<unsigned long long>(g_prepared.pageSize) + 1048575) / 1048576;
    }
    out.UDec(spaceMb).Add(" MBytes user address space.\r\n");
    out.UDec(spaceMb > usedMb ? spaceMb - usedMb : 0).Add(" MBytes user address space free.\r\n");
}

void WriteFaultAddress(ss::TextBuffer& out, const CrashContext& crash, const Registers& r) noexcept
{
    if (crash.code != kCodeAccessViolation || !crash.info)
        return;
    out.Add(r.writeFault ? "Write to" : "Read from").Add(" location ");
    out.Hex(reinterpret_cast<uintptr_t>(crash.info->si_addr), 8).Add(" caused an access violation.\r\n");
}

void WriteCodeBytes(ss::TextBuffer& out, const Registers& r) noexcept
{
    out.Add("\r\nBytes at CS:EIP:\r\n");
    for (int i = 0; i < 16; ++i) {
        unsigned char byte = 0;
        if (r.ip && ss::ReadOwnMemory(r.ip + static_cast<uintptr_t>(i), &byte, 1) == 1)
            out.Hex(byte, 2).Add(' ');
        else
            out.Add("?? ");
    }
}

// The top of the stack that holds sp: the thread's recorded bounds, else the end of its mapping.
uintptr_t StackTop(uintptr_t sp, std::string_view maps) noexcept
{
    if (t_stackHigh && sp >= t_stackLow && sp < t_stackHigh)
        return t_stackHigh;
    MapEntry e;
    if (FindMap(maps, sp, e))
        return e.end;
    return sp;
}

void WriteStack(ss::TextBuffer& out, const Registers& r, std::string_view maps) noexcept
{
    out.Add("\r\n\r\nStack:\r\n");
    if (!r.sp)
        return;
    const uintptr_t top = StackTop(r.sp, maps);
    size_t words = (top > r.sp ? top - r.sp : 0) / 4;
    if (words > kMaxStackWords)
        words = kMaxStackWords;
    for (size_t line = 0; line < words; line += 4) {
        const uintptr_t address = r.sp + line * 4;
        out.Add("0x").Hex(address, 8).Add(": ");
        unsigned char bytes[16] = {};
        const size_t inLine = words - line < 4 ? words - line : 4;
        const size_t got = ss::ReadOwnMemory(address, bytes, inLine * 4);
        for (size_t w = 0; w < 4; ++w) {
            if (w >= inLine) {
                out.Add("         ");
                continue;
            }
            if ((w + 1) * 4 > got) {
                out.Add("???????? ");
                continue;
            }
            const uint32_t word = static_cast<uint32_t>(bytes[w * 4]) | static_cast<uint32_t>(bytes[w * 4 + 1]) << 8 |
                                  static_cast<uint32_t>(bytes[w * 4 + 2]) << 16 |
                                  static_cast<uint32_t>(bytes[w * 4 + 3]) << 24;
            out.Hex(word, 8).Add(' ');
        }
        for (size_t i = 0; i < inLine * 4; ++i) {
            const unsigned char c = i < got ? bytes[i] : '.';
            out.Add((c < 32 || c == 127) ? '.' : static_cast<char>(c));
        }
        out.Add("\r\n");
    }
    out.Add("\r\n");
}

void WriteModules(ss::TextBuffer& out, std::string_view maps) noexcept
{
    int number = 0;
    // Each file mapped from offset 0 is listed once, with the span of its consecutive mappings.
    std::string_view current;
    uintptr_t base = 0, end = 0;
    auto flush = [&]() {
        if (current.empty())
            return;
        out.Add("Module ").Dec(++number).Add("\r\n").Add(current).Add("\r\n");
        out.Add("Image Base: 0x").Hex(base, 8).Add("  Image Size: 0x").Hex(end - base, 8).Add("\r\n");
        ss::TextBuffer path(g_scratch, sizeof g_scratch);
        path.Add(current);
        struct stat st {};
        long long size = 0;
        if (!path.Overflowed() && ::stat(path.CStr(), &st) == 0)
            size = static_cast<long long>(st.st_size);
        out.Add("File Size:  ").DecLeft(size, 10).Add("  File Time:  ");
        if (size || st.st_mtime)
            WriteDateTime(out, ss::CivilFromEpoch(static_cast<long long>(st.st_mtime) + g_prepared.tzOffset), true);
        out.Add("\r\n\r\n");
        current = {};
    };
    ForEachMap(maps, [&](const MapEntry& e) {
        if (!current.empty() && e.path == current) {
            end = e.end;
            return true;
        }
        flush();
        if (e.offset == 0 && !e.path.empty() && e.path.front() == '/') {
            current = e.path;
            base = e.start;
            end = e.end;
        }
        return true;
    });
    flush();
}

// ---- Dump --------------------------------------------------------------------------------------

void DumpBlock(int fd, ss::TextBuffer& head, const void* data, size_t size) noexcept
{
    head.Flush();
    ss::WriteAll(fd, data, size);
    ss::WriteAll(fd, "\n", 1);
}

void DumpMemory(int fd, ss::TextBuffer& head, const char* tag, uintptr_t start, size_t size) noexcept
{
    head.Add(tag).Add(" 0x").Hex(start).Add(' ').UDec(size).Add('\n');
    head.Flush();
    size_t done = 0;
    while (done < size) {
        const size_t chunk = size - done < sizeof g_copy ? size - done : sizeof g_copy;
        const size_t got = ss::ReadOwnMemory(start + done, g_copy, chunk);
        if (got < chunk)
            std::memset(g_copy + got, 0, chunk - got);
        ss::WriteAll(fd, g_copy, chunk);
        done += chunk;
    }
    ss::WriteAll(fd, "\n", 1);
}

void WriteDump(int fd, const CrashContext& crash, const char* label, const Registers& r, std::string_view maps,
               bool full) noexcept
{
    ss::TextBuffer head(g_report, sizeof g_report, fd, kFlushThreshold);
    head.Add("PALAVERDESK CRASH DUMP 1\n");
    head.Add("signal ").Dec(crash.signal).Add('\n');
    head.Add("si_code ").Dec(crash.info ? crash.info->si_code : 0).Add('\n');
    head.Add("address 0x").Hex(crash.info ? reinterpret_cast<uintptr_t>(crash.info->si_addr) : 0).Add('\n');
    head.Add("exception 0x").Hex(crash.code, 8).Add('\n');
    head.Add("thread ").Dec(Gettid()).Add(' ').Add(label).Add('\n');
    head.Add("pc 0x").Hex(r.ip).Add("\nsp 0x").Hex(r.sp).Add('\n');
    if (crash.context) {
        head.Add("registers ").UDec(sizeof crash.context->uc_mcontext).Add('\n');
        DumpBlock(fd, head, &crash.context->uc_mcontext, sizeof crash.context->uc_mcontext);
    }
    if (r.sp) {
        const uintptr_t top = StackTop(r.sp, maps);
        // Include a little below sp: the red zone and the frame that faulted.
        const uintptr_t from = r.sp >= 256 ? r.sp - 256 : 0;
        size_t size = top > from ? top - from : 0;
        if (size > 256 * 1024)
            size = 256 * 1024;
        DumpMemory(fd, head, "stack", from, size);
    }
    head.Add("maps ").UDec(maps.size()).Add('\n');
    DumpBlock(fd, head, maps.data(), maps.size());
    if (full) {
        ForEachMap(maps, [&](const MapEntry& e) {
            if (e.perms[0] == 'r' && e.perms[1] == 'w' && e.perms[3] == 'p')
                DumpMemory(fd, head, "memory", e.start, e.end - e.start);
            return true;
        });
    }
    head.Add("end\n");
    head.Flush();
}

// ---- INI and sender ----------------------------------------------------------------------------

void UpdateIni(const char* logName, const char* dumpName, bool iniReadable, long iniLength) noexcept
{
    if (!iniReadable)
        return;
    const ss::IniPair pairs[] = {
        {"CashExe Path", g_prepared.programPath},
        {"Log File", logName},
        {"Dump File", dumpName},
    };
    const long length = ss::IniSetValues(std::string_view(g_iniIn, static_cast<size_t>(iniLength)), "Crash Info",
                                         pairs, 3, g_iniOut, sizeof g_iniOut);
    if (length < 0)
        return;
    ss::TextBuffer tmp(g_scratch, sizeof g_scratch);
    tmp.Add(g_prepared.iniPath).Add(".").Dec(::getpid()).Add(".tmp");
    if (tmp.Overflowed())
        return;
    const char* tmpPath = tmp.CStr();
    const int fd = CreateNewFile(tmpPath);
    if (fd < 0)
        return;
    const bool ok = ss::WriteAll(fd, g_iniOut, static_cast<size_t>(length)) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmpPath, g_prepared.iniPath) != 0)
        ::unlink(tmpPath);
}

void StartSender() noexcept
{
    if (g_prepared.senderPath[0] == '\0')
        return;
    // A raw fork: no fork handlers run, and the child only makes system calls until exec.
#if defined(SYS_fork)
    const long pid = ::syscall(SYS_fork);
#else
    const long pid = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
#endif
    if (pid != 0)
        return;
    sigset_t none;
    sigemptyset(&none);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(long));
    ::syscall(SYS_setsid);
    char* const argv[] = {g_prepared.senderPath, nullptr};
    ::syscall(SYS_execve, g_prepared.senderPath, argv, environ);
    ::syscall(SYS_exit, 127);
}

void WriteReport(const CrashContext& crash, const char* label, bool bFullMemoryDump) noexcept
{
    // Time text and file names.
    const ss::CivilTime now = LocalNow();
    char timeText[32];
    {
        ss::TextBuffer t(timeText, sizeof timeText);
        t.Dec(now.year, 4, '0').Dec(now.month, 2, '0').Dec(now.day, 2, '0').Add(' ');
        t.Dec(now.hour, 2, '0').Dec(now.minute, 2, '0').Dec(now.second, 2, '0');
        t.CStr();
    }
    char logName[64], dumpName[64];
    ss::TextBuffer(logName, sizeof logName).Add("ERRORLOG ").Add(timeText).Add(".log").CStr();
    ss::TextBuffer(dumpName, sizeof dumpName).Add("CRASH ").Add(timeText).Add(".dmp").CStr();

    // CrashConfig.ini as it is now; a file that exists but cannot be read, or is too large for the
    // buffer, is left alone.
    long iniLength = 0;
    bool iniReadable = true;
    const int iniFd = ::open(g_prepared.iniPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (iniFd >= 0) {
        struct stat st {};
        iniLength = ss::ReadUpTo(iniFd, g_iniIn, sizeof g_iniIn);
        if (iniLength < 0 || ::fstat(iniFd, &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<unsigned long long>(st.st_size) > static_cast<unsigned long long>(iniLength)) {
            iniReadable = false;
            iniLength = iniLength < 0 ? 0 : iniLength;
        }
        ::close(iniFd);
    } else if (errno != ENOENT) {
        iniReadable = false;
    }
    const std::string_view ini(g_iniIn, static_cast<size_t>(iniLength));
    char logDir[260] = {};
    char dumpDir[260] = {};
    ss::IniGetValue(ini, "Crash Info", "Log Path", logDir, sizeof logDir);
    ss::IniGetValue(ini, "Crash Info", "Dump Path", dumpDir, sizeof dumpDir);

    char logPath[kPathSize];
    const int logFd = MakeFilePath(logPath, sizeof logPath, logDir, logName) ? CreateNewFile(logPath) : -1;
    if (logFd < 0) {
        static const char kMessage[] = "Error creating exception report\r\n";
        ss::WriteAll(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        return;
    }

    const std::string_view maps(g_maps, ReadMaps());
    const Registers regs = ReadRegisters(crash.context);
    {
        ss::TextBuffer out(g_report, sizeof g_report, logFd, kFlushThreshold);
        WriteHeading(out, crash, regs, maps);
        out.Add("Exception handler called in ").Add(label).Add(".\r\n");
        WriteSystemInfo(out);
        WriteFaultAddress(out, crash, regs);
        WriteContext(out, crash.context);
        WriteCodeBytes(out, regs);
        WriteStack(out, regs, maps);
        WriteModules(out, maps);
        out.Add("\r\n===== [end of ERRORLOG] =====\r\n");
        out.Flush();
    }
    ::fsync(logFd);
    ::close(logFd);

    char dumpPath[kPathSize];
    const int dumpFd = MakeFilePath(dumpPath, sizeof dumpPath, dumpDir, dumpName) ? CreateNewFile(dumpPath) : -1;
    if (dumpFd >= 0) {
        WriteDump(dumpFd, crash, label, regs, maps, bFullMemoryDump);
        ::fsync(dumpFd);
        ::close(dumpFd);
    }

    UpdateIni(logName, dumpName, iniReadable, iniLength);
    StartSender();
}

// ---- Handlers ----------------------------------------------------------------------------------

bool IsStackOverflow(const siginfo_t* info, const ucontext_t* uc) noexcept
{
    if (!info || info->si_signo != SIGSEGV)
        return false;
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (t_stackLow) {
        // The guard pages lie just below the lowest address of the stack.
        return address < t_stackLow + 4096 && address + 1024 * 1024 >= t_stackLow;
    }
    const uintptr_t sp = ReadRegisters(uc).sp;
    return sp && address + 65536 >= sp && address <= sp + 4096;
}

void ReraiseDefault(int sig) noexcept
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Pending until the handler returns and the signal is unblocked; a fault would repeat anyway,
    // but a trap or a sent signal would not.
    ::syscall(SYS_tgkill, ::getpid(), Gettid(), sig);
}

void WaitForReport() noexcept
{
    // Another thread is writing the report: give it time to finish before this thread's fault
    // ends the process.
    for (int i = 0; i < 3000 && !g_reportDone.load(); ++i) {
        timespec ts{0, 10 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
}

void OnSignal(int sig, siginfo_t* info, void* ucontext)
{
    const int savedErrno = errno;
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
    CrashContext crash;
    crash.signal = sig;
    crash.info = info;
    crash.context = uc;
    crash.code = ExceptionCodeOf(sig, info ? info->si_code : 0, IsStackOverflow(info, uc));
    const char* label = CurrentThreadLabel();
    WriteCrashReport(crash, label[0] ? label : kCrashLabelThread, false);
    WaitForReport();
    ReraiseDefault(sig);
    errno = savedErrno;
}

void OnTerminate()
{
    static ucontext_t context;
    getcontext(&context);
    CrashContext crash;
    crash.context = &context;
    crash.code = kCodeCppException;
    const char* label = CurrentThreadLabel();
    WriteCrashReport(crash, label[0] ? label : kCrashLabelThread, false);
    std::abort();
}

} // namespace

uint32_t ExceptionCodeOf(int signal, int siCode, bool stackOverflow) noexcept
{
    switch (signal) {
    case SIGSEGV:
        return stackOverflow ? kCodeStackOverflow : kCodeAccessViolation;
    case SIGBUS:
        return siCode == BUS_ADRALN ? kCodeMisalignment : kCodeInPageError;
    case SIGILL:
        return (siCode == ILL_PRVOPC || siCode == ILL_PRVREG) ? kCodePrivilegedInstruction : kCodeIllegalInstruction;
    case SIGFPE:
        switch (siCode) {
        case FPE_INTDIV:
            return kCodeIntegerDivideByZero;
        case FPE_INTOVF:
            return kCodeIntegerOverflow;
        case FPE_FLTDIV:
            return 0xC000008E;
        case FPE_FLTOVF:
            return 0xC0000091;
        case FPE_FLTUND:
            return 0xC0000093;
        case FPE_FLTRES:
            return 0xC000008F;
        case FPE_FLTINV:
            return 0xC0000090;
        case FPE_FLTSUB:
            return 0xC000008C;
        default:
            return 0xC0000090;
        }
    case SIGTRAP:
        return kCodeBreakpoint;
    case SIGABRT:
        return kCodeAbort;
    default:
        return 0;
    }
}

const char* ExceptionText(uint32_t code) noexcept
{
    for (const auto& name : kExceptionNames)
        if (name.code == code)
            return name.text;
    return "an Unknown exception type";
}

int WriteCrashReport(const CrashContext& crash, const char* label, bool bFullMemoryDump) noexcept
{
    if (g_bCrashReportPending.exchange(0) == 0)
        return 0;
    if (g_prepared.ready)
        WriteReport(crash, label ? label : "", bFullMemoryDump);
    g_reportDone.store(true);
    return 0;
}

bool InstallCrashCapture(const CrashCaptureOptions& options)
{
    Prepared p;
    const std::filesystem::path program = options.programPath.empty() ? ProgramPaths::ExecutablePath()
                                                                      : options.programPath;
    const std::filesystem::path home = options.homeDir.empty() ? ProgramPaths::HomeDir() : options.homeDir;
    if (!program.empty()) {
        CopyText(p.programPath, sizeof p.programPath, program.string());
        CopyText(p.programName, sizeof p.programName, program.stem().string());
    }
    CopyText(p.iniPath, sizeof p.iniPath, (home / "CrashConfig.ini").string());
    CopyText(p.defaultDir, sizeof p.defaultDir, (home / "log").string());
    const std::filesystem::path sender = !options.senderPath.empty() ? options.senderPath
                                         : program.empty()           ? std::filesystem::path()
                                                                     : program.parent_path() / "faultcourier";
    CopyText(p.senderPath, sizeof p.senderPath, sender.string());

    // The home folder must exist for CrashConfig.ini; log/ is made at fault time when missing.
    std::error_code ec;
    std::filesystem::create_directories(home, ec);

    passwd pw{};
    passwd* result = nullptr;
    char pwBuf[4096];
    if (getpwuid_r(geteuid(), &pw, pwBuf, sizeof pwBuf, &result) == 0 && result && result->pw_name)
        CopyText(p.userName, sizeof p.userName, result->pw_name);
    p.cpuCount = sysconf(_SC_NPROCESSORS_ONLN);
#if defined(__x86_64__)
    p.cpuType = 8664;
#endif
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local))
        p.tzOffset = local.tm_gmtoff;
    p.pageSize = sysconf(_SC_PAGESIZE);
    p.ready = true;
    g_prepared = p;

    StackBoundsOfThisThread(t_stackLow, t_stackHigh);
    // Fault the buffers in now, so the first touch at fault time does not need fresh pages.
    std::memset(g_report, 0, sizeof g_report);

    bool ok = true;
    for (int sig : kSignals) {
        struct sigaction sa {};
        sa.sa_sigaction = OnSignal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
    }
    std::set_terminate(OnTerminate);
    return ok;
}

ThreadCrashGuard::ThreadCrashGuard(const char* label)
{
    SetThreadLabel(label);
    StackBoundsOfThisThread(t_stackLow, t_stackHigh);
    const long minimum = sysconf(_SC_MINSIGSTKSZ);
    size_t size = 64 * 1024;
    if (minimum > 0 && static_cast<size_t>(minimum) * 4 > size)
        size = static_cast<size_t>(minimum) * 4;
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return;
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = size;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(stack, size);
        return;
    }
    m_stack = stack;
    m_size = size;
}

ThreadCrashGuard::~ThreadCrashGuard()
{
    if (!m_stack)
        return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(m_stack, m_size);
}

} // namespace palaver
