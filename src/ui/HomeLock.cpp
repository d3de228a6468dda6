/*
 * Keeps a second copy of the program from using the same home folder and lets it call the first
 * one forward. The constructor tries the file lock and records the outcome as a state. The holder
 * then calls Listen to serve a local socket, while a refused start calls AskHolderToShow, which
 * sends one line and waits for one line back. Both sides derive the socket name from the canonical
 * home path, so they meet without sharing any other data.
 */
#include "HomeLock.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace palaver {

namespace {

constexpr int kAskTimeoutMs = 2000;
const char* const kShowRequest = "show\n";
const char* const kShownAnswer = "shown\n";

// Works for a home that does not exist yet, and falls back to the path as given when it cannot be
// resolved.
fs::path CanonicalHome(const fs::path& home)
{
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(home, ec);
    return ec ? home : canonical;
}

} // namespace

CHomeLock::CHomeLock(const fs::path& home) : m_home(CanonicalHome(home))
{
    std::error_code ec;
    // An error here is not reported; the open below then fails and supplies the message.
    fs::create_directories(m_home, ec);
    const fs::path file = m_home / ".palaverdesk.lock";
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor, which would hold
    // the lock after this process ends. O_NOFOLLOW refuses a symbolic link in the lock file's
    // place.
    m_fd = UniqueFd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!m_fd.Valid()) // a read-only home: a lock file made earlier still locks
        m_fd = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!m_fd.Valid()) {
        m_problem = file.string() + ": " + std::strerror(errno);
        return;
    }
    if (::flock(m_fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            m_state = State::HeldByOther;
        } else {
            m_problem = file.string() + ": " + std::strerror(errno);
        }
        m_fd.Reset();
        return;
    }
    m_state = State::Held;
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, or "678\n" written over "12345\n" would leave "678\n5\n". With a read-only
    // descriptor this fails and the lock still counts.
    if (::ftruncate(m_fd.Get(), 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(m_fd.Get(), pid.data(), pid.size(), 0);
    }
}

CHomeLock::~CHomeLock()
{
    // Runs before m_fd is destroyed, so the socket name is free by the time another start can take
    // the lock.
    delete m_server;
    m_server = nullptr;
}

QString CHomeLock::ServerName(const fs::path& home)
{
    // FNV-1a of the home's path: a name short enough for any socket address.
    uint64_t hash = 14695981039346656037ull;
    // Taken as unsigned, so bytes of non-ASCII names are not sign-extended into the upper bits of
    // the hash.
    for (unsigned char c : CanonicalHome(home).string()) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return QStringLiteral("palaverdesk-%1").arg(hash, 16, 16, QLatin1Char('0'));
}

void CHomeLock::Listen(std::function<void()> onAsked)
{
    if (m_state != State::Held || m_server)
        return;
    m_server = new QLocalServer(this);
    // In the abstract namespace: nothing is left on disk by a copy that was killed.
    m_server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!m_server->listen(ServerName(m_home))) {
        delete m_server;
        m_server = nullptr;
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this, onAsked = std::move(onAsked)] {
        // One signal may stand for several waiting connections, so they are drained in a loop.
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [socket, onAsked] {
                // A request can arrive in pieces; "sh" alone waits for the next readyRead. A
                // complete line other than the request is disconnected without an answer.
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == kShowRequest) {
                    if (onAsked)
                        onAsked();
                    socket->write(kShownAnswer);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

bool CHomeLock::AskHolderToShow() const
{
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(ServerName(m_home));
    if (!socket.waitForConnected(kAskTimeoutMs))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(kAskTimeoutMs))
        return false;
    // The limit applies to each wait, not to the whole exchange, so the call can block for longer
    // than two seconds.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(kAskTimeoutMs))
            return false;
    return socket.readLine() == kShownAnswer;
}

QString HomeInUseText(const fs::path& home, bool bShown)
{
    QString text = QStringLiteral("Palaverhall 已经在运行, 它正在使用数据文件夹:\n%1\n\n同一个数据文件夹只能由一个 Palaverhall 使用, "
                                  "这次启动不再继续。")
                       .arg(QString::fromStdString(home.string()));
    if (bShown)
        text += QStringLiteral("\n已经在运行的窗口已被调到前面。");
    return text;
}

} // namespace palaver
