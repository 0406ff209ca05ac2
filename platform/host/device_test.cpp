#include "platform/host/board_shell.h"
#include "platform/host/kernel_link.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/host/test_support/echo_device.h"
#include "platform/kernel/sim_kernel.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using host::test::BoardTest;

int run(const char *command)
{
    int s = system(command);
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

std::string popenText(const char *command, int *status)
{
    FILE *p = popen(command, "r");
    if (!p)
        return "<popen failed>";
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    int s = pclose(p);
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return text;
}

TEST_F(BoardTest, InsmodThroughTheShellLoadsTheModuleIntoTheKernel)
{
    sim::Kernel kernel;
    EXPECT_EQ(run("insmod pinctl.o"), 0);
    EXPECT_TRUE(kernel.isLoaded("pinctl"));
    EXPECT_EQ(run("insmod pinctl.o"), 1);  // already loaded
    EXPECT_EQ(run("insmod nosuchmodule.o"), 1);
    EXPECT_FALSE(kernel.isLoaded("nosuchmodule"));

    auto log = host::commandLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].command, "insmod pinctl.o");
    EXPECT_EQ(log[0].status, 0);
    EXPECT_EQ(log[1].status, 1);
}

TEST_F(BoardTest, ProcEntriesAreTheKernelsAndOtherProcFilesTheBoards)
{
    sim::Kernel kernel;
    ASSERT_EQ(kernel.insmod("pinctl.o"), 0);
    const std::string expected = kernel.cat("/proc/gpio");
    ASSERT_FALSE(expected.empty());

    int status = -1;
    EXPECT_EQ(popenText("cat /proc/gpio", &status), expected);
    EXPECT_EQ(status, 0);

    FILE *f = fopen("/proc/gpio", "r");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    size_t n = fread(buf, 1, sizeof(buf), f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), expected);

    board.write("/proc/link_up", "eth0: link is up\n");
    EXPECT_EQ(popenText("cat /proc/link_up", &status), "eth0: link is up\n");
    int fd = open("/proc/link_up", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read(fd, buf, sizeof(buf)), 17);
    close(fd);
    EXPECT_EQ(run("cat /proc/nothing"), 1);
}

class DeviceTest : public BoardTest {
protected:
    void SetUp() override { ASSERT_EQ(kernel.insmod("hostecho.o"), 0); }
    sim::Kernel kernel;
};

TEST_F(DeviceTest, DeviceNodeCallsReachTheDriver)
{
    int fd = open("/dev/fpga_if", O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    int file = open("/tmp/plain", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    int second = open("/dev/fpga_if", O_RDWR);
    ASSERT_GE(second, 0);
    EXPECT_LT(fd, FD_SETSIZE);
    EXPECT_LT(second, FD_SETSIZE);
    EXPECT_NE(fd, file);
    EXPECT_NE(second, file);
    EXPECT_NE(fd, second);
    close(second);

    EXPECT_EQ(write(fd, "abc", 3), 3);
    char buf[16];
    EXPECT_EQ(read(fd, buf, sizeof(buf)), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(read(fd, buf, sizeof(buf)), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(ioctl(fd, 0x4599, 0), -1);
    EXPECT_EQ(errno, ENOTTY);

    // The real descriptor beside it is untouched by the device's traffic.
    EXPECT_EQ(write(file, "file", 4), 4);
    close(file);
    EXPECT_EQ(board.read("/tmp/plain"), "file");

    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK | O_ASYNC), O_RDWR);
    EXPECT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK | O_ASYNC), 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK | O_ASYNC), O_RDWR | O_NONBLOCK | O_ASYNC);
    EXPECT_EQ(fcntl(fd, F_SETOWN, getpid()), 0);
    EXPECT_EQ(fcntl(fd, F_GETOWN), getpid());

    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(read(fd, buf, sizeof(buf)), -1);
    EXPECT_EQ(errno, EBADF);

    // A stream on the node, as the audio streamer opens its device.
    FILE *f = fopen("/dev/fpga_if", "r+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite("xyz", 1, 3, f), 3u);
    EXPECT_EQ(fflush(f), 0);
    EXPECT_EQ(fread(buf, 1, 3, f), 3u);
    EXPECT_EQ(std::string(buf, 3), "xyz");
    EXPECT_EQ(fclose(f), 0);
}

TEST_F(DeviceTest, NodesWithoutTheirDriverCannotBeOpened)
{
    for (const char *node : {"/dev/dsp_if", "/dev/mps_audio", "/dev/fp_if"}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(open(node, O_RDWR), -1);
        EXPECT_EQ(errno, ENXIO);
    }
}

struct UdpPair {
    int rx = -1, tx = -1;
    UdpPair()
    {
        rx = socket(AF_INET, SOCK_DGRAM, 0);
        tx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(rx, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(rx, reinterpret_cast<sockaddr *>(&addr), &len);
        connect(tx, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    }
    ~UdpPair()
    {
        close(rx);
        close(tx);
    }
};

// The main loop's select: a zero time-out over a socket and a device together.
TEST_F(DeviceTest, SelectAndPollSeeSocketsAndDevicesTogether)
{
    UdpPair udp;
    int dev = open("/dev/fpga_if", O_RDWR | O_NONBLOCK);
    ASSERT_GE(dev, 0);
    char buf[16];

    struct Step {
        const char *name;
        void (*act)(int dev, const UdpPair &udp);
        bool devReadable, sockReadable;
    };
    const Step steps[] = {
        {"nothing pending", [](int, const UdpPair &) {}, false, false},
        {"device has data", [](int d, const UdpPair &) { ASSERT_EQ(write(d, "a", 1), 1); }, true, false},
        {"and a datagram", [](int, const UdpPair &u) { ASSERT_EQ(send(u.tx, "d", 1, 0), 1); }, true, true},
        {"device drained", [](int d, const UdpPair &) { char b[4]; ASSERT_EQ(read(d, b, 4), 1); }, false, true},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        s.act(dev, udp);

        fd_set r, w;
        FD_ZERO(&r);
        FD_ZERO(&w);
        FD_SET(dev, &r);
        FD_SET(udp.rx, &r);
        FD_SET(dev, &w);
        struct timeval zero = {0, 0};
        int n = select(1024, &r, &w, nullptr, &zero);
        EXPECT_EQ(n, 1 + int(s.devReadable) + int(s.sockReadable));
        EXPECT_EQ(bool(FD_ISSET(dev, &r)), s.devReadable);
        EXPECT_EQ(bool(FD_ISSET(udp.rx, &r)), s.sockReadable);
        EXPECT_TRUE(FD_ISSET(dev, &w));

        struct pollfd p[2] = {{dev, POLLIN, 0}, {udp.rx, POLLIN, 0}};
        EXPECT_EQ(poll(p, 2, 0), int(s.devReadable) + int(s.sockReadable));
        EXPECT_EQ(bool(p[0].revents & POLLIN), s.devReadable);
        EXPECT_EQ(bool(p[1].revents & POLLIN), s.sockReadable);
    }
    EXPECT_EQ(recv(udp.rx, buf, sizeof(buf), 0), 1);

    // A socket that becomes readable ends a select that waits on both.
    ASSERT_EQ(send(udp.tx, "e", 1, 0), 1);
    fd_set r;
    FD_ZERO(&r);
    FD_SET(dev, &r);
    FD_SET(udp.rx, &r);
    struct timeval wait = {5, 0};
    EXPECT_EQ(select(1024, &r, nullptr, nullptr, &wait), 1);
    EXPECT_TRUE(FD_ISSET(udp.rx, &r));
    close(dev);
}

// A socket on the highest descriptor select can name is seen beside a
// device on a low one, and a set naming nothing but them reports no others.
TEST_F(DeviceTest, SelectSeesTheHighestDescriptorBesideADevice)
{
    UdpPair udp;
    const int high = FD_SETSIZE - 1;
    ASSERT_EQ(dup2(udp.rx, high), high);
    int dev = open("/dev/fpga_if", O_RDWR | O_NONBLOCK);
    ASSERT_GE(dev, 0);
    ASSERT_EQ(send(udp.tx, "h", 1, 0), 1);
    for (int nfds : {FD_SETSIZE, high + 1}) {
        SCOPED_TRACE(nfds);
        fd_set r, w;
        FD_ZERO(&r);
        FD_ZERO(&w);
        FD_SET(high, &r);
        FD_SET(dev, &w);
        struct timeval wait = {1, 0};
        EXPECT_EQ(select(nfds, &r, &w, nullptr, &wait), 2);
        EXPECT_TRUE(FD_ISSET(high, &r));
        EXPECT_TRUE(FD_ISSET(dev, &w));
    }
    // Below the socket's descriptor it is not asked about.
    fd_set r;
    FD_ZERO(&r);
    FD_SET(high, &r);
    FD_SET(dev, &r);
    struct timeval zero = {0, 0};
    EXPECT_EQ(select(high, &r, nullptr, nullptr, &zero), 0);
    EXPECT_FALSE(FD_ISSET(dev, &r));
    close(high);
    close(dev);
}

std::atomic<int> sigioCount;
std::atomic<int> sigioError;
int sigioDevice = -1;

// As the daemon's handler does: it goes back into the driver for the error.
void onSigio(int)
{
    int code = -1;
    if (ioctl(sigioDevice, ECHO_IOCTL_TAKE_ERROR, &code) == 0)
        sigioError = code;
    ++sigioCount;
}

TEST_F(DeviceTest, AsynchronousErrorSignalsItsOwnerOnTheWayOut)
{
    struct sigaction sa{}, old{};
    sa.sa_handler = onSigio;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGIO, &sa, &old), 0);
    sigioCount = 0;
    sigioError = 0;

    sigioDevice = open("/dev/fpga_if", O_RDWR);
    ASSERT_GE(sigioDevice, 0);
    ASSERT_EQ(fcntl(sigioDevice, F_SETOWN, getpid()), 0);

    // Not yet asynchronous: the error is kept, nobody is signalled.
    ASSERT_EQ(ioctl(sigioDevice, ECHO_IOCTL_RAISE_LATER, 2), 0);
    kernel.advance(50000000);
    EXPECT_EQ(sigioCount, 0);
    int code = 0;
    ASSERT_EQ(ioctl(sigioDevice, ECHO_IOCTL_TAKE_ERROR, &code), 0);
    EXPECT_EQ(code, 0x5a);

    ASSERT_EQ(fcntl(sigioDevice, F_SETFL, fcntl(sigioDevice, F_GETFL) | O_ASYNC), 0);
    ASSERT_EQ(ioctl(sigioDevice, ECHO_IOCTL_RAISE_LATER, 2), 0);
    // The board clock moves while select waits on the device alone; the
    // timer's error is raised inside the kernel and the handler, which
    // enters the kernel again, runs once select is out of it.
    fd_set r;
    FD_ZERO(&r);
    FD_SET(sigioDevice, &r);
    struct timeval wait = {0, 100000};
    uint64_t before = kernel.now();
    EXPECT_EQ(select(sigioDevice + 1, &r, nullptr, nullptr, &wait), -1);
    EXPECT_EQ(errno, EINTR);  // the signal ended the wait, as it would on the board
    EXPECT_EQ(sigioCount, 1);
    EXPECT_EQ(sigioError, 0x5a);
    EXPECT_GE(kernel.now() - before, 20000000u);
    EXPECT_LT(kernel.now() - before, 100000000u);

    // Nothing more comes: the wait lasts its time-out, in board time.
    FD_ZERO(&r);
    FD_SET(sigioDevice, &r);
    wait = {0, 100000};
    before = kernel.now();
    EXPECT_EQ(select(sigioDevice + 1, &r, nullptr, nullptr, &wait), 0);
    EXPECT_EQ(kernel.now() - before, 100000000u);
    EXPECT_EQ(sigioCount, 1);

    close(sigioDevice);
    sigaction(SIGIO, &old, nullptr);
}

// Each test's kernel is new, and may sit where the last one was: the
// process's signals still reach it.
TEST_F(BoardTest, EveryNewKernelHandsItsSignalsToTheProcess)
{
    struct sigaction sa{}, old{};
    sa.sa_handler = onSigio;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGIO, &sa, &old), 0);
    sigioCount = 0;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        auto kernel = std::make_unique<sim::Kernel>();
        ASSERT_EQ(kernel->insmod("hostecho.o"), 0);
        sigioDevice = open("/dev/fpga_if", O_RDWR);
        ASSERT_GE(sigioDevice, 0);
        ASSERT_EQ(fcntl(sigioDevice, F_SETOWN, getpid()), 0);
        ASSERT_EQ(fcntl(sigioDevice, F_SETFL, O_ASYNC), 0);
        ASSERT_EQ(ioctl(sigioDevice, ECHO_IOCTL_RAISE_LATER, 1), 0);
        kernel->advance(20000000);
        EXPECT_EQ(sigioCount, round);
        EXPECT_EQ(sigioError, 0x5a);
        close(sigioDevice);
    }
    sigaction(SIGIO, &old, nullptr);
}

TEST_F(DeviceTest, ClockIsDrivenByHandInTests)
{
    uint64_t before = kernel.now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int fd = open("/dev/fpga_if", O_RDWR);  // an entry moves nothing by itself
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(kernel.now(), before + 5000000);  // only the process's own sleep moved it
    kernel.advance(1000);
    EXPECT_EQ(kernel.now(), before + 5001000);
}

// A run: a process without a kernel of its own boots the board, with its
// hardware and then its start-up modules, on its first kernel call, and the
// board clock follows the host's.
TEST_F(BoardTest, ARunBootsTheBoardWithItsClockOnTheHosts)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static bool modelsFirst = false;
        host::setBoardStartup([](sim::Kernel &k) { modelsFirst = k.loadedModules().empty(); });
        host::setBootClock(host::BootClock::Host);
        host::setBootOnDemand(true);
        if (run("insmod pinctl.o") != 1)  // the start-up loaded it already
            _exit(2);
        sim::Kernel *k = sim::Kernel::current();
        if (!k || !k->isLoaded("pinctl") || !modelsFirst)
            _exit(3);
        uint64_t t0 = k->now();
        usleep(30000);
        k->deliver();
        _exit(k->now() - t0 >= 30000000u ? 0 : 4);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

namespace {

// The daemon's start, call for call as it makes them on the board, in a child
// process: lock file, console and standard output redirection, the panel
// module, a device with asynchronous notification, one main-loop select.
int startAsTheDaemon()
{
    setsid();
    if (chdir("/mnt/flash") != 0)
        return 20;
    int lockFd = open("/tmp/ferrowd.lock", O_RDWR | O_CREAT, 0640);
    if (lockFd < 0)
        return 1;
    if (lockf(lockFd, F_TLOCK, 0) < 0)
        return 1;
    char pid[16];
    int len = snprintf(pid, sizeof(pid), "%d\n", int(getpid()));
    if (write(lockFd, pid, size_t(len)) != len)
        return 21;
    int in = open("/tmp/stdin", O_RDONLY | O_NONBLOCK);
    if (in < 0 || dup2(in, 0) < 0)
        return 255;
    int out = open("/dev/null", O_WRONLY);
    if (out < 0 || dup2(out, 1) < 0)
        return 255;
    system("insmod hostecho.o");
    int dev = open("/dev/fpga_if", O_RDWR);
    if (dev < 0)
        return 255;
    if (fcntl(dev, F_SETOWN, getpid()) < 0 || fcntl(dev, F_SETFL, fcntl(dev, F_GETFL) | O_ASYNC) < 0)
        return 22;
    fd_set r;
    FD_ZERO(&r);
    FD_SET(0, &r);
    FD_SET(dev, &r);
    struct timeval zero = {0, 0};
    if (select(1024, &r, nullptr, nullptr, &zero) != 1 || !FD_ISSET(0, &r) || FD_ISSET(dev, &r))
        return 23;
    char line[81] = {};
    if (read(0, line, 80) <= 0 || strcmp(line, "quit\n") != 0)
        return 24;
    FILE *dspLog = fopen("/tmp/dsplog.txt", "a");
    if (!dspLog)
        return 25;
    fputs("started\n", dspLog);
    fclose(dspLog);
    return 0;
}

TEST_F(BoardTest, ADaemonStartsAsOnTheBoardAndASecondOneFindsItRunning)
{
    sim::Kernel kernel;
    board.write("/tmp/stdin", "quit\n");
    int hold[2], done[2];
    ASSERT_EQ(pipe(hold), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        close(hold[1]);
        int rc = startAsTheDaemon();
        char c = char(rc);
        if (write(done[1], &c, 1) != 1 || read(hold[0], &c, 1) < 0)  // keeps the lock until told
            _exit(30);
        _exit(rc);
    }
    char started = -1;
    ASSERT_EQ(read(done[0], &started, 1), 1);
    EXPECT_EQ(started, 0);

    pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0)
        _exit(startAsTheDaemon());
    int status;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_EQ(WEXITSTATUS(status), 1);  // "Ferrow is already running"

    close(hold[1]);
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(board.read("/tmp/ferrowd.lock"), std::to_string(first) + "\n");
    EXPECT_EQ(board.read("/tmp/dsplog.txt"), "started\n");
    auto log = host::commandLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, "insmod hostecho.o");
    EXPECT_EQ(log[0].status, 0);
}

} // namespace
