#include "QuitSignals.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace palaver {

namespace {

constexpr std::array<int, 3> kQuitSignals = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
std::atomic<int> g_nFirstSignal{0};            // the signal that started the shutdown; 0 before
std::atomic<long long> g_nFirstSignalMs{0};    // when it came, on the monotonic clock
struct sigaction g_previous[kQuitSignals.size()];

long long MonotonicMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now); // safe in a signal handler
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void OnQuitSignal(int sig)
{
    const int saved = errno;
    int first = 0;
    if (!g_nFirstSignal.compare_exchange_strong(first, sig)) {
        // Asked again: the same signal repeated, or any of them once the normal shutdown has had its
        // time, ends now, the way the signal would. Another one meanwhile (a session's end sends
        // SIGTERM and SIGHUP together) lets the shutdown under way finish.
        const long long since = g_nFirstSignalMs.load(); // 0 while the first is still being taken
        if (first == sig || (since != 0 && MonotonicMs() - since >= CQuitSignals::kShutdownTimeMs)) {
            ::signal(sig, SIG_DFL);
            ::raise(sig);
        }
        errno = saved;
        return;
    }
    g_nFirstSignalMs = MonotonicMs();
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

CQuitSignals::CQuitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    g_nFirstSignal = 0;
    g_nFirstSignalMs = 0;
    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kQuitSignals)
        sigaddset(&sa.sa_mask, sig); // one handler at a time on a thread
    sa.sa_flags = SA_RESTART;
    m_bInstalled = true;
    for (size_t i = 0; i < kQuitSignals.size(); ++i)
        m_bInstalled = ::sigaction(kQuitSignals[i], &sa, &g_previous[i]) == 0 && m_bInstalled;
}

CQuitSignals::~CQuitSignals()
{
    if (g_pipe[0] < 0)
        return;
    // Once a signal has started the shutdown, the handler stays for the rest of the process: the
    // program still closes its home and the application after this, and a session's second signal
    // arriving then must not end it half way. (Its write goes nowhere once the pipe is closed.)
    if (g_nFirstSignal.load() == 0) {
        for (size_t i = 0; i < kQuitSignals.size(); ++i)
            ::sigaction(kQuitSignals[i], &g_previous[i], nullptr);
    }
    delete m_notifier;
    m_notifier = nullptr;
    const int readEnd = g_pipe[0];
    const int writeEnd = g_pipe[1];
    g_pipe[0] = g_pipe[1] = -1; // before the close: a handler still installed writes to no reused descriptor
    ::close(readEnd);
    ::close(writeEnd);
}

void CQuitSignals::OnReadable()
{
    unsigned char byte = 0;
    int sig = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        sig = byte;
    if (sig != 0 && m_onSignal)
        m_onSignal(sig);
}

} // namespace palaver
