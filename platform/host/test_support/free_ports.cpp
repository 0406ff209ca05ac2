#include "platform/host/test_support/free_ports.h"

#include "platform/host/real_libc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host {
namespace test {

namespace {

constexpr unsigned kLowestPort = 10000;

// Ports below the range the kernel picks unbound sockets' ports from, so
// only an explicit bind can take one.
unsigned highestPort()
{
    unsigned low = 32768, high = 60999;
    if (FILE *f = __real_fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%u %u", &low, &high) != 2)
            low = 32768;
        fclose(f);
    }
    return low > kLowestPort + 1000 ? low - 1 : 32767;
}

bool bindable(int type, uint16_t port)
{
    int s = socket(AF_INET, type, 0);
    if (s < 0)
        return false;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(s, reinterpret_cast<sockaddr *>(&in), sizeof(in)) == 0;
    __real_close(s);
    return ok;
}

// A lock file per port, held open for the life of the process: other test
// processes see the port taken.
bool reserve(uint16_t port)
{
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-ports-" + std::to_string(getuid());
    __real_mkdir(dir.c_str(), 0700);
    std::string file = dir + "/" + std::to_string(port);
    int fd = __real_open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        __real_close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the reservation lasts
}

} // namespace

std::vector<uint16_t> freeLoopbackPorts(unsigned count)
{
    static std::mutex lock;
    static unsigned next = 0;
    std::lock_guard<std::mutex> g(lock);
    const unsigned high = highestPort();
    const unsigned span = high - kLowestPort + 1;
    if (next == 0)
        next = unsigned(getpid()) * 7919u % span;
    std::vector<uint16_t> ports;
    for (unsigned tries = 0; ports.size() < count && tries < span; ++tries) {
        uint16_t port = uint16_t(kLowestPort + next);
        next = (next + 1) % span;
        if (reserve(port) && bindable(SOCK_DGRAM, port) && bindable(SOCK_STREAM, port))
            ports.push_back(port);
    }
    return ports;
}

} // namespace test
} // namespace host
