/*
 * Carries SMTP text over one non-blocking TCP socket, plain at first and through OpenSSL once
 * StartTls has run. Open sets m_fd, on which the other operations depend, and SendAll and ReadSome
 * choose the TLS or the plain path by whether m_ssl is set. SendAll, ReadReply and StartTls each
 * fix one deadline for the whole call, so retries and partial transfers do not extend it. Received
 * bytes gather in m_input, from which ReadReply cuts lines; what follows a finished reply stays
 * there for the next one. Close drops the socket, the TLS state and the buffered bytes together.
 */
#include "SmtpConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace palaver {

namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree
{
    void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

// Rounds down and stops at 0, because poll takes a negative timeout as a wait without end. With
// 1.9 ms left the result is 1; at 0 poll looks once and returns.
int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Blocks SIGPIPE on this thread while TLS writes to a socket the server may have closed, and
// swallows a SIGPIPE raised meanwhile, so the process is never ended by it.
class ScopedSigpipeBlock
{
public:
    ScopedSigpipeBlock()
    {
        sigset_t pipeSet;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was already pending was not raised by the guarded TLS call, so the
        // destructor must leave it pending.
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        m_blocked = pthread_sigmask(SIG_BLOCK, &pipeSet, &m_old) == 0;
    }
    ScopedSigpipeBlock(const ScopedSigpipeBlock&) = delete;
    ScopedSigpipeBlock& operator=(const ScopedSigpipeBlock&) = delete;
    ~ScopedSigpipeBlock()
    {
        if (!m_blocked)
            return;
        // The swallowing must come before the old mask is restored, or the pending signal would be
        // delivered at that moment. The zero timeout makes sigtimedwait return at once when
        // nothing is pending.
        if (!m_wasPending) {
            sigset_t pipeSet;
            sigemptyset(&pipeSet);
            sigaddset(&pipeSet, SIGPIPE);
            const timespec zero{0, 0};
            while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

private:
    sigset_t m_old{};
    bool m_blocked = false;
    bool m_wasPending = false;
};

bool IsNumericAddress(const std::string& host)
{
    // in6_addr has room for the result of either family; only the success of the parse matters. A
    // bracketed form such as "[::1]" counts as a name.
    in6_addr buf{};
    return inet_pton(AF_INET, host.c_str(), &buf) == 1 || inet_pton(AF_INET6, host.c_str(), &buf) == 1;
}

} // namespace

void SmtpConnection::SslCtxFree::operator()(ssl_ctx_st* ctx) const
{
    SSL_CTX_free(ctx);
}

void SmtpConnection::SslFree::operator()(ssl_st* ssl) const
{
    SSL_free(ssl);
}

SmtpConnection::SmtpConnection() = default;

SmtpConnection::~SmtpConnection()
{
    Close();
}

// Works in any state, also twice in a row, since each member is tested or reset to its empty
// value. SSL_set_fd leaves ownership of the descriptor here, so freeing m_ssl does not close it.
// Clearing m_input keeps leftovers of one server out of the replies of the next.
void SmtpConnection::Close()
{
    if (m_ssl) {
        ScopedSigpipeBlock noSigpipe;
        // A single call tries to send the TLS closing alert without waiting for the server's own;
        // it needs the descriptor still open.
        SSL_shutdown(m_ssl.get());
    }
    m_ssl.reset();
    m_ctx.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_input.clear();
}

// Tries the resolved addresses in order under one shared deadline, which starts only after name
// resolution. A slow first address can use up the time and leave the others a single immediate
// look. The timeout given here covers this call alone; later operations use m_timeout.
bool SmtpConnection::Open(const std::string& host, unsigned short port, std::chrono::milliseconds timeout)
{
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return false;
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    const auto deadline = Clock::now() + timeout;
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0)
            continue;
        // Stored before the outcome is known, because WaitFor polls m_fd and the Close at the end
        // of the loop releases it before the next address.
        m_fd = fd;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
            return true;
        // A non-blocking connect goes on in the background. Writability only says that it has
        // ended; SO_ERROR tells whether it succeeded or was, say, refused.
        if (errno == EINPROGRESS && WaitFor(true, deadline)) {
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                return true;
        }
        Close();
    }
    return false;
}

bool SmtpConnection::WaitFor(bool forWrite, Clock::time_point deadline) const
{
    for (;;) {
        pollfd pfd{m_fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int rc = ::poll(&pfd, 1, MillisecondsLeft(deadline));
        if (rc > 0)
            return true;
        // A signal interrupts poll with EINTR, and the loop then waits again for just the time
        // left. An error or hang-up on the socket also gives rc > 0, and the caller's next socket
        // call reports it.
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

// True means that the bytes were handed to the socket, not that the server has read them. After
// false a part may already be sent, so repeating the same text on this connection could duplicate
// it.
bool SmtpConnection::SendAll(std::string_view bytes)
{
    if (m_fd < 0)
        return false;
    const auto deadline = Clock::now() + m_timeout;
    while (!bytes.empty()) {
        if (m_ssl) {
            ScopedSigpipeBlock noSigpipe;
            size_t written = 0;
            const int rc = SSL_write_ex(m_ssl.get(), bytes.data(), bytes.size(), &written);
            if (rc == 1) {
                bytes.remove_prefix(written);
                continue;
            }
            // TLS may have to read before it can write, so the wait follows what OpenSSL asks for.
            // bytes is unchanged on this path, as OpenSSL expects a retry with the same data.
            const int err = SSL_get_error(m_ssl.get(), rc);
            if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) ||
                !WaitFor(err == SSL_ERROR_WANT_WRITE, deadline))
                return false;
            continue;
        }
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(true, deadline))
            continue;
        return false;
    }
    return true;
}

// Tries the read first and waits only when it would block, since OpenSSL may already hold
// decrypted bytes that poll on the socket would not show.
int SmtpConnection::ReadSome(Clock::time_point deadline)
{
    char buf[4096];
    for (;;) {
        if (m_ssl) {
            size_t got = 0;
            const int rc = SSL_read_ex(m_ssl.get(), buf, sizeof buf, &got);
            if (rc == 1) {
                m_input.append(buf, got);
                return 1;
            }
            const int err = SSL_get_error(m_ssl.get(), rc);
            // This is an orderly TLS close; a connection cut without the closing alert counts as a
            // failure below.
            if (err == SSL_ERROR_ZERO_RETURN)
                return 0;
            if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) ||
                !WaitFor(err == SSL_ERROR_WANT_WRITE, deadline))
                return -1;
            continue;
        }
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            m_input.append(buf, static_cast<size_t>(n));
            return 1;
        }
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(false, deadline))
            continue;
        return -1;
    }
}

// Takes one whole reply out of m_input, reading more only while no complete line is there.
// "250-A\r\n250 B\r\n" becomes the text "250-A\n250 B\n" with code 250. On Failed or Closed, reply
// can hold the lines gathered so far, with nCode still 0.
SmtpReadResult SmtpConnection::ReadReply(SmtpReply& reply)
{
    reply = SmtpReply();
    if (m_fd < 0)
        return SmtpReadResult::Failed;
    const auto deadline = Clock::now() + m_timeout;
    for (;;) {
        const size_t eol = m_input.find('\n');
        if (eol == std::string::npos) {
            // This check stops a line whose end never comes; the later one counts a complete line
            // that may have arrived in a single read.
            if (reply.strText.size() + m_input.size() > kMaxReply)
                return SmtpReadResult::Failed;
            const int rc = ReadSome(deadline);
            if (rc == 0)
                return SmtpReadResult::Closed;
            if (rc < 0)
                return SmtpReadResult::Failed;
            continue;
        }
        std::string line = m_input.substr(0, eol);
        m_input.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (reply.strText.size() + line.size() + 1 > kMaxReply)
            return SmtpReadResult::Failed;
        reply.strText += line;
        reply.strText += '\n';
        // "250-..." continues the reply; "250 ..." or "250" ends it.
        if (line.size() >= 4 && line[3] == '-')
            continue;
        reply.nCode = 0;
        // "2x0" gives 0, while a line shorter than three characters gives the number of its
        // digits, so "25" gives 25.
        for (size_t i = 0; i < 3 && i < line.size(); ++i) {
            if (line[i] < '0' || line[i] > '9') {
                reply.nCode = 0;
                break;
            }
            reply.nCode = reply.nCode * 10 + (line[i] - '0');
        }
        return SmtpReadResult::Ok;
    }
}

// Needs an open connection that does not use TLS yet. m_input is kept, so the caller can ask
// HasBufferedInput about bytes that came before the upgrade.
bool SmtpConnection::StartTls(const std::string& host, const std::string& caFile)
{
    if (m_fd < 0 || m_ssl)
        return false;
    m_ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!m_ctx)
        return false;
    SSL_CTX_set_min_proto_version(m_ctx.get(), TLS1_2_VERSION);
    // With SSL_VERIFY_PEER the handshake itself fails when the certificate chain, or the host set
    // below, does not match.
    SSL_CTX_set_verify(m_ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(m_ctx.get()) != 1)
        return false;
    if (!caFile.empty() && SSL_CTX_load_verify_locations(m_ctx.get(), caFile.c_str(), nullptr) != 1)
        return false;
    m_ssl.reset(SSL_new(m_ctx.get()));
    if (!m_ssl || SSL_set_fd(m_ssl.get(), m_fd) != 1)
        return false;
    // Certificates list addresses apart from names, so a numeric host is matched as an address.
    // Only a name is also sent as SNI, which does not allow addresses. Both must be set before
    // SSL_connect.
    if (IsNumericAddress(host)) {
        X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl.get());
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            return false;
    } else {
        if (SSL_set_tlsext_host_name(m_ssl.get(), host.c_str()) != 1 || SSL_set1_host(m_ssl.get(), host.c_str()) != 1)
            return false;
    }
    const auto deadline = Clock::now() + m_timeout;
    for (;;) {
        // SSL_connect keeps its progress in m_ssl, so it is called again after each wait until the
        // handshake is done.
        ScopedSigpipeBlock noSigpipe;
        const int rc = SSL_connect(m_ssl.get());
        if (rc == 1)
            break;
        const int err = SSL_get_error(m_ssl.get(), rc);
        if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) || !WaitFor(err == SSL_ERROR_WANT_WRITE, deadline)) {
            ERR_clear_error();
            m_ssl.reset();
            return false;
        }
    }
    return SSL_get_verify_result(m_ssl.get()) == X509_V_OK;
}

} // namespace palaver
