// Stands in for the crash-report sender: appends one line to "sender-ran" beside itself, naming
// the arguments it got, so a test can tell whether and how often it was started.

#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::string self = argv[0];
    const size_t slash = self.rfind('/');
    const std::string marker = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/sender-ran";
    std::string line = "started argc=" + std::to_string(argc) + "\n";
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok ? 0 : 1;
}
