#pragma once
// One TCP connection to a mail server: connect with a deadline, whole sends, replies read line by
// line (multi-line replies joined), and an upgrade to TLS in place.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

struct ssl_ctx_st;
struct ssl_st;

namespace palaver {

struct SmtpReply
{
    int nCode = 0;      // the number made of the last line's first three characters, 0 when none
    std::string strText; // every line of the reply, each ended by "\n"
};

enum class SmtpReadResult
{
    Ok,
    Failed,  // a read error, a timeout or a reply longer than the receive limit
    Closed,  // the server closed the connection
};

class SmtpConnection
{
public:
    static constexpr size_t kMaxReply = 10240;

    SmtpConnection();
    SmtpConnection(const SmtpConnection&) = delete;
    SmtpConnection& operator=(const SmtpConnection&) = delete;
    ~SmtpConnection();

    // Resolves host (a name or a numeric address) and connects to the first address that answers.
    bool Open(const std::string& host, unsigned short port, std::chrono::milliseconds timeout);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();

    bool SendAll(std::string_view bytes);
    SmtpReadResult ReadReply(SmtpReply& reply);

    // Starts TLS over the open connection, verifying the server's certificate against host.
    // caFile: extra trusted certificates (PEM), or empty for the system's.
    bool StartTls(const std::string& host, const std::string& caFile);
    bool IsTls() const { return m_ssl != nullptr; }
    // True when bytes arrived that no reply asked for yet.
    bool HasBufferedInput() const { return !m_input.empty(); }

    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

private:
    struct SslCtxFree
    {
        void operator()(ssl_ctx_st* ctx) const;
    };
    struct SslFree
    {
        void operator()(ssl_st* ssl) const;
    };

    // Waits until the socket is readable (or writable) or the deadline passes.
    bool WaitFor(bool forWrite, std::chrono::steady_clock::time_point deadline) const;
    // Reads some bytes into m_input: >0 read, 0 closed, <0 failed.
    int ReadSome(std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    std::chrono::milliseconds m_timeout{30000};
    std::string m_input;
    std::unique_ptr<ssl_ctx_st, SslCtxFree> m_ctx;
    std::unique_ptr<ssl_st, SslFree> m_ssl;
};

} // namespace palaver
