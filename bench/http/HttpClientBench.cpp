// Throughput of one W3Client shared by many threads (the way a site's reader thread and its work
// items share a client), against two loopback servers:
//   1. the python fake forum used by the tests (tests/fixtures/fake_forum.py);
//   2. a small keep-alive server written here with plain sockets, so the server is not the limit.
// For each, curl --parallel fetches the same addresses with the same parallelism, and the ratio of
// requests per second (ours / curl) is printed, with the connections each side opened.

#include "FakeForum.h"
#include "W3Client.h"
#include "W3Share.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace palaver;

namespace {

// Both servers are set to return a body of this size, and RunClient counts a body of any other
// length as a failure, so the three places have to keep using this one constant.
constexpr size_t kPageBytes = 150 * 1024;

// Serves the same page to every GET, keep-alive, one thread per connection.
class PageServer
{
public:
    PageServer()
    {
        // Filled before the acceptor thread starts and only read afterwards, so the workers can
        // share it without a lock.
        m_page.assign(kPageBytes, 'x');
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // sin_port stays zero, which lets the kernel choose a free port; getsockname below reads
        // the choice back in network byte order.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On failure the port stays 0 and no acceptor is started, which is why the destructor
        // tests joinable().
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 128) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~PageServer()
    {
        // The flag is set first, then the shutdown wakes an acceptor blocked in accept4. A worker
        // waiting in recv notices the end when its two-second timeout runs out, so destruction can
        // take about that long.
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        // Joined before the workers: AcceptLoop is the only code that appends to m_workers, so the
        // loop below needs it to have ended.
        if (m_acceptor.joinable())
            m_acceptor.join();
        for (auto& t : m_workers)
            t.join();
    }
    int Port() const { return m_port; }
    int Connections() const { return m_connections.load(); }

private:
    void AcceptLoop()
    {
        while (!m_stop) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            ++m_connections;
            m_workers.emplace_back([this, fd] { Serve(fd); });
        }
    }
    void Serve(int fd)
    {
        // Without this the last, partly filled segment of an answer could wait for an
        // acknowledgement, and that delay would show up in the figures.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // An idle keep-alive connection ends after two seconds, which also bounds how long the
        // destructor waits to join this thread.
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(m_page.size()) + "\r\n\r\n";
        // Head and body are joined once per connection, so answering takes no further formatting
        // or copying into a combined buffer.
        const std::string answer = head + m_page;
        std::string in;
        char buf[8192];
        while (!m_stop) {
            size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                // Zero means the peer closed the connection; a negative result is an error or the
                // receive timeout. Either way the connection is finished.
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                in.append(buf, static_cast<size_t>(n));
            }
            // Removes the answered request with its four-byte terminator. Bytes of a following
            // request that came in the same recv stay in the buffer and are found without another
            // read.
            in.erase(0, end + 4);
            // send may accept only part of the answer. If the first call takes 100,000 bytes, the
            // next one starts at that offset.
            for (size_t sent = 0; sent < answer.size();) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error return; the
                // default SIGPIPE would end the whole benchmark.
                const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                sent += static_cast<size_t>(n);
            }
        }
        ::close(fd);
    }

    std::string m_page;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

// Result of one side. Only RunClient fills connections; for curl the number comes from the
// server's own count.
struct Figure
{
    double seconds = 0;
    int requests = 0;
    int failures = 0;
    uint64_t connections = 0;
};

// Runs threads x gets requests through a single client. If ConnectUrl fails, the returned Figure
// holds only zeros.
Figure RunClient(const std::string& base, int threads, int gets)
{
    // Declared before the client that receives its address, so it is destroyed after it.
    W3Share share;
    W3Client client(&share);
    Figure f;
    if (!client.ConnectUrl(base + "/"))
        return f;
    std::atomic<int> ok{0}, bad{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while threads are starting. The
        // captures by reference hold because every thread is joined before the function returns.
        pool.emplace_back([&, t] {
            for (int i = 0; i < gets; ++i) {
                W3RequestHandle handle;
                // Each thread gets its own block of numbers: with 200 GETs, thread 3 fetches 600
                // to 799. Together the threads cover 0 to threads * gets - 1, the range RunCurl
                // asks for.
                const std::string path = "/page/" + std::to_string(t * gets + i);
                if (client.GetOnHandle(path, handle, "") && handle->Body().size() == kPageBytes)
                    ++ok;
                else
                    ++bad;
            }
        });
    }
    for (auto& p : pool)
        p.join();
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.requests = ok;
    f.failures = bad;
    f.connections = share.ConnectionsOpened();
    return f;
}

Figure RunCurl(const std::string& base, int threads, int gets)
{
    Figure f;
    const int total = threads * gets;
    // The brackets are curl's own range syntax, quoted to keep the shell away from them. The range
    // includes its end, so 10 x 200 gives [0-1999]. The -w format prints one status line per
    // transfer.
    const std::string cmd = "curl -s -f -Z --parallel-max " + std::to_string(threads) + " '" + base + "/page/[0-" +
                            std::to_string(total - 1) + "]' -o /dev/null -w '%{http_code}\\n' 2>/dev/null";
    // Starting the shell and curl falls inside the measured time.
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe)
        return f;
    char line[64];
    while (std::fgets(line, sizeof line, pipe)) {
        // A transfer that got no response is printed as 000, which atoi turns into 0 and so counts
        // as a failure.
        if (std::atoi(line) == 200)
            ++f.requests;
        else
            ++f.failures;
    }
    ::pclose(pipe);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return f;
}

void Report(const char* server, const Figure& ours, int oursServerConns, const Figure& curl, int curlServerConns)
{
    // Only successful requests enter the rates, so failures lower the figure. A ratio above 1
    // means W3Client was faster.
    const double oursRate = ours.requests / ours.seconds;
    const double curlRate = curl.requests / curl.seconds;
    std::printf("%-22s W3Client: %5d ok %3d failed %7.2f s %8.0f req/s, %3llu connections (server saw %d)\n", server,
                ours.requests, ours.failures, ours.seconds, oursRate,
                static_cast<unsigned long long>(ours.connections), oursServerConns);
    std::printf("%-22s curl -Z : %5d ok %3d failed %7.2f s %8.0f req/s, server saw %d connections\n", server,
                curl.requests, curl.failures, curl.seconds, curlRate, curlServerConns);
    std::printf("%-22s ratio ours/curl = %.2f\n", server, curlRate > 0 ? oursRate / curlRate : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 10;
    const int gets = argc > 2 ? std::atoi(argv[2]) : 200;
    std::printf("%d threads x %d GETs of a %zu byte page through one shared client\n", threads, gets, kPageBytes);

    {
        palaver::test::FakeForum forum;
        if (!forum.Running() ||
            !forum.Script(R"({"routes":[{"prefix":"/page/","body_size":)" + std::to_string(kPageBytes) + "}]}")) {
            std::fprintf(stderr, "fake forum did not start\n");
            return 1;
        }
        const Figure ours = RunClient(forum.BaseUrl(), threads, gets);
        // Less the two control connections (script, stats).
        const int oursConns = forum.Connections() - 2;
        const Figure curl = RunCurl(forum.BaseUrl(), threads, gets);
        const int curlConns = forum.Connections() - oursConns - 3; // less three control connections
        Report("python fake forum", ours, oursConns, curl, curlConns);
    }
    {
        PageServer server;
        const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
        const Figure ours = RunClient(base, threads, gets);
        // The server's count runs on from its start, so it is noted here and subtracted after curl
        // has run.
        const int oursConns = server.Connections();
        const Figure curl = RunCurl(base, threads, gets);
        Report("C++ keep-alive server", ours, oursConns, curl, server.Connections() - oursConns);
    }
    return 0;
}
