#include "UiProbe.h"

#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace palaver::test {

namespace {

// The time a thread ran and the time it waited for a processor, from a schedstat file.
bool ReadSchedStat(const std::string& path, qint64& ran, qint64& waited)
{
    std::ifstream in(path);
    long long running = 0;
    long long waiting = 0;
    if (!(in >> running >> waiting))
        return false;
    ran = running;
    waited = waiting;
    return true;
}

// The process of the X server that shows the display this program draws on, when it is a virtual
// display server (as the display tests start one of their own); 0 otherwise.
pid_t FindDisplayServer()
{
    std::string display = qgetenv("DISPLAY").toStdString(); // ":99", or ":99.0" with its screen
    if (display.empty() || display[0] != ':')
        return 0;
    display = display.substr(0, display.find('.'));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (size_t start = 0; start < cmdline.size();) {
            const size_t end = cmdline.find('\0', start);
            args.push_back(cmdline.substr(start, end - start));
            start = end == std::string::npos ? cmdline.size() : end + 1;
        }
        if (args.empty() || std::filesystem::path(args[0]).filename() != "Xvfb")
            continue;
        if (std::find(args.begin() + 1, args.end(), display) != args.end())
            return static_cast<pid_t>(std::atol(name.c_str()));
    }
    return 0;
}

} // namespace

UiProbe::SchedStat UiProbe::ThisThread()
{
    SchedStat stat;
    ReadSchedStat("/proc/thread-self/schedstat", stat.ran, stat.waited);
    return stat;
}

UiProbe::SchedStat UiProbe::DisplayServer() const
{
    SchedStat stat;
    // The server answers its clients on its main thread, whose figures the process's file gives.
    if (m_displayServer != 0)
        ReadSchedStat("/proc/" + std::to_string(m_displayServer) + "/schedstat", stat.ran, stat.waited);
    return stat;
}

UiProbe::UiProbe(std::function<void()> sample) : m_sample(std::move(sample)), m_displayServer(FindDisplayServer())
{
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Sample(); });
    m_clock.start();
    m_thread = ThisThread();
    m_server = DisplayServer();
    m_timer.start();
}

void UiProbe::Sample()
{
    const qint64 now = m_clock.nsecsElapsed();
    const SchedStat thread = ThisThread();
    const SchedStat server = DisplayServer();
    qint64 gap = (now - m_last) - (thread.waited - m_thread.waited) - (m_ownWork - m_lastOwnWork);
    // Of the time the thread was blocked, as much as the display server waited for a processor.
    const qint64 blocked = gap - (thread.ran - m_thread.ran);
    gap -= std::clamp<qint64>(server.waited - m_server.waited, 0, std::max<qint64>(0, blocked));
    m_longest = std::max(m_longest, gap);
    m_last = now;
    m_thread = thread;
    m_server = server;
    m_lastOwnWork = m_ownWork;
    if (m_sample)
        m_sample();
}

UiProbe::OwnWork::OwnWork(UiProbe& probe) : m_probe(probe), m_waited(ThisThread().waited)
{
    m_clock.start();
}

UiProbe::OwnWork::~OwnWork()
{
    m_probe.m_ownWork += m_clock.nsecsElapsed() - (ThisThread().waited - m_waited);
}

} // namespace palaver::test
