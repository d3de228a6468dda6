#include "QuitSignals.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace palaver {

namespace {

constexpr std::array<int, 3> kQuitSignals = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
std::atomic<int> g_nPending{0};
struct sigaction g_previous[kQuitSignals.size()];

void OnQuitSignal(int sig)
{
    const int saved = errno;
    if (g_nPending.fetch_add(1) > 0) {
        // Asked again while the first is still on its way: end now, the way the signal would.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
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
    g_nPending = 0;
    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    m_bInstalled = true;
    for (size_t i = 0; i < kQuitSignals.size(); ++i)
        m_bInstalled = ::sigaction(kQuitSignals[i], &sa, &g_previous[i]) == 0 && m_bInstalled;
}

CQuitSignals::~CQuitSignals()
{
    if (g_pipe[0] < 0)
        return;
    for (size_t i = 0; i < kQuitSignals.size(); ++i)
        ::sigaction(kQuitSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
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
