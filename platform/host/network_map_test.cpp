#include "platform/host/network_map.h"
#include "platform/host/network_state.h"
#include "platform/host/real_libc.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/host/test_support/free_ports.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using host::net::Route;
using host::test::BoardTest;

// Parses with the layer's own parseIpv4, so test addresses are in host order like Eth0State; a
// failed parse is reported with its text and yields 0.
uint32_t ip(const char *text)
{
    uint32_t a = 0;
    EXPECT_TRUE(host::parseIpv4(text, &a)) << text;
    return a;
}

host::Eth0State eth0At(const char *address, const char *mask, bool up = true)
{
    host::Eth0State s{};
    s.up = up;
    s.hasAddress = true;
    s.address = ip(address);
    s.netmask = ip(mask);
    s.broadcast = s.address | ~s.netmask;
    return s;
}

// The decision alone, without sending anything.
TEST(NetworkMap, OnlyLoopbackAndEth0sNetworkAreReachable)
{
    struct Case {
        const char *dest;
        Route route;
        const char *to;
    };
    const host::Eth0State board = eth0At("192.168.1.100", "255.255.255.0");
    // Each case names the destination, the expected route and, for routes that are not refused,
    // where the datagram really goes.
    const Case cases[] = {
        {"127.0.0.1", Route::Loopback, "127.0.0.1"},
        {"127.168.1.20", Route::Loopback, "127.168.1.20"},
        {"192.168.1.100", Route::Eth0, "127.168.1.100"},  // itself
        {"192.168.1.20", Route::Eth0, "127.168.1.20"},
        {"192.168.1.255", Route::Eth0, "127.168.1.255"},  // directed broadcast
        {"192.168.1.0", Route::Eth0, "127.168.1.0"},
        {"239.1.2.3", Route::Multicast, "239.1.2.3"},
        {"192.168.2.1", Route::Refused, ""},    // the next network
        {"192.168.0.255", Route::Refused, ""},
        {"10.0.0.1", Route::Refused, ""},
        {"8.8.8.8", Route::Refused, ""},
        {"192.0.2.2", Route::Refused, ""},      // the machine's own network
        {"255.255.255.255", Route::Refused, ""},
        {"0.0.0.0", Route::Refused, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dest);
        host::net::Decision d = host::net::routeTo(ip(c.dest), board);
        EXPECT_EQ(d.route, c.route);
        if (c.route != Route::Refused) {
            EXPECT_EQ(d.to, ip(c.to));
        }
        // eth0 down: only loopback is left.
        host::Eth0State down = board;
        // A copy is changed so that board stays as it is for the next case.
        down.up = false;
        EXPECT_EQ(host::net::routeTo(ip(c.dest), down).route,
                  c.route == Route::Loopback ? Route::Loopback : Route::Refused);
    }

    const host::Eth0State wide = eth0At("10.1.2.3", "255.255.0.0");
    EXPECT_EQ(host::net::routeTo(ip("10.1.255.255"), wide).to, ip("127.1.255.255"));
    EXPECT_EQ(host::net::routeTo(ip("10.2.0.1"), wide).route, Route::Refused);
    // A subnet wider than the first number cannot be kept on loopback.
    const host::Eth0State huge = eth0At("10.1.2.3", "254.0.0.0");
    EXPECT_EQ(host::net::routeTo(ip("10.9.9.9"), huge).route, Route::Eth0);
    EXPECT_EQ(host::net::routeTo(ip("11.9.9.9"), huge).route, Route::Refused);
    // A zeroed state has no address, so even with eth0 up nothing but loopback is routed.
    host::Eth0State none{};
    none.up = true;
    EXPECT_EQ(host::net::routeTo(ip("192.168.1.20"), none).route, Route::Refused);
}

TEST(NetworkMap, SourcesOfEth0sNetworkAreMappedBack)
{
    const host::Eth0State board = eth0At("192.168.1.100", "255.255.255.0");
    EXPECT_EQ(host::net::boardAddressOf(ip("127.168.1.20"), board), ip("192.168.1.20"));
    EXPECT_EQ(host::net::boardAddressOf(ip("127.168.1.100"), board), ip("192.168.1.100"));
    EXPECT_EQ(host::net::boardAddressOf(ip("127.0.0.1"), board), ip("127.0.0.1"));
    EXPECT_EQ(host::net::boardAddressOf(ip("127.168.2.1"), board), ip("127.168.2.1"));
    // A source that is not loopback is never changed.
    EXPECT_EQ(host::net::boardAddressOf(ip("10.0.0.1"), board), ip("10.0.0.1"));
    uint32_t local = 0;
    EXPECT_TRUE(host::net::multicastInterface(ip("192.168.1.100"), board, &local));
    EXPECT_EQ(local, ip("127.0.0.1"));
    EXPECT_TRUE(host::net::multicastInterface(0, board, &local));
    EXPECT_EQ(local, ip("127.0.0.1"));
    EXPECT_FALSE(host::net::multicastInterface(ip("10.9.9.9"), board, &local));
}

// Builds a socket address with the port and address in network byte order.
sockaddr_in inet(const char *address, uint16_t port)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, address, &in.sin_addr);
    return in;
}

sockaddr *sa(sockaddr_in &in)
{
    return reinterpret_cast<sockaddr *>(&in);
}

// A bind failure is reported with its errno text, but the socket is still returned and the test
// goes on.
int udpBoundTo(const char *address, uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(s, 0);
    sockaddr_in in = inet(address, port);
    EXPECT_EQ(bind(s, sa(in), sizeof(in)), 0) << address << ": " << strerror(errno);
    return s;
}

// Never blocks: with MSG_DONTWAIT an empty queue returns "<nothing>", which callers use both to
// see that nothing arrived and to stop draining. *from is set, as address:port, only when a
// datagram came, and at most 64 bytes are read.
std::string receive(int s, std::string *from)
{
    char buf[64];
    sockaddr_in src{};
    socklen_t len = sizeof(src);
    ssize_t n = recvfrom(s, buf, sizeof(buf), MSG_DONTWAIT, sa(src), &len);
    if (n < 0)
        return "<nothing>";
    char text[INET_ADDRSTRLEN];
    *from = std::string(inet_ntop(AF_INET, &src.sin_addr, text, sizeof(text))) + ":" + std::to_string(ntohs(src.sin_port));
    return std::string(buf, size_t(n));
}

class NetworkTest : public BoardTest {
protected:
    // Three loopback ports per test are taken when the fixture is built; each test first asserts
    // it got all three.
    std::vector<uint16_t> ports = host::test::freeLoopbackPorts(3);
};

TEST_F(NetworkTest, Eth0sNetworkAndBroadcastReachLoopbackPeersWithTheSourceMapped)
{
    ASSERT_EQ(ports.size(), 3u);
    const uint16_t boardPort = ports[0], peerPort = ports[1];
    // Bound to any, so the peer sees its datagrams as coming from eth0's address.
    int board = udpBoundTo("0.0.0.0", boardPort);
    int peer = udpBoundTo("127.168.1.20", peerPort);           // "192.168.1.20" on this machine
    int listener = udpBoundTo("127.168.1.255", peerPort);      // hears the directed broadcast

    sockaddr_in to = inet("192.168.1.20", peerPort);
    // The board sends to the peer's board address, and the layer routes it to 127.168.1.20.
    ASSERT_EQ(sendto(board, "hello", 5, 0, sa(to), sizeof(to)), 5) << strerror(errno);
    std::string from;
    EXPECT_EQ(receive(peer, &from), "hello");
    EXPECT_EQ(from, "192.168.1.100:" + std::to_string(boardPort));  // the board's own address

    // The peer answers the address it saw; the board sees the peer's.
    sockaddr_in back = inet("192.168.1.100", boardPort);
    ASSERT_EQ(sendto(peer, "reply", 5, 0, sa(back), sizeof(back)), 5);
    EXPECT_EQ(receive(board, &from), "reply");
    EXPECT_EQ(from, "192.168.1.20:" + std::to_string(peerPort));

    sockaddr_in broadcast = inet("192.168.1.255", peerPort);
    // The directed broadcast is refused with EACCES until SO_BROADCAST is set on the sending
    // socket.
    EXPECT_EQ(sendto(board, "all", 3, 0, sa(broadcast), sizeof(broadcast)), -1);
    EXPECT_EQ(errno, EACCES);  // as on the board, without SO_BROADCAST
    int on = 1;
    ASSERT_EQ(setsockopt(board, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)), 0);
    ASSERT_EQ(sendto(board, "all", 3, 0, sa(broadcast), sizeof(broadcast)), 3);
    EXPECT_EQ(receive(listener, &from), "all");

    sockaddr_in self{};
    socklen_t len = sizeof(self);
    ASSERT_EQ(getsockname(peer, sa(self), &len), 0);
    EXPECT_EQ(ntohl(self.sin_addr.s_addr), ip("192.168.1.20"));
    close(board);
    close(peer);
    close(listener);
}

// Many datagrams in one call go in order, each judged as a single send is:
// a refused one ends the call with the number sent before it.
TEST_F(NetworkTest, ABatchOfDatagramsGoesInOrderUpToTheFirstRefusedOne)
{
    struct Case {
        const char *name;
        std::vector<const char *> to;  // "lo", "eth0" (the peer's board address) or a refused address
        int returned;
        std::string received;  // by the loopback peer, then by eth0's, each in the order it came
    };
    // The loopback peer is drained before eth0's, so in the second case a and c come before b. A
    // refused destination stops the batch, and nothing after it is sent.
    const std::vector<Case> cases = {
        {"all to loopback", {"lo", "lo", "lo"}, 3, "abc"},
        {"eth0's network between loopback sends", {"lo", "eth0", "lo"}, 3, "acb"},
        {"a refused one in the middle", {"lo", "lo", "192.0.2.1", "lo"}, 2, "ab"},
        {"a refused one first", {"192.0.2.1", "lo"}, -1, ""},
    };
    ASSERT_EQ(ports.size(), 3u);
    int board = udpBoundTo("0.0.0.0", ports[0]);
    int lo = udpBoundTo("127.0.0.1", ports[1]);
    int eth0Peer = udpBoundTo("127.168.1.20", ports[2]);  // "192.168.1.20" on this machine
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<sockaddr_in> to;
        for (const char *dest : c.to)
            to.push_back(strcmp(dest, "lo") == 0     ? inet("127.0.0.1", ports[1])
                         : strcmp(dest, "eth0") == 0 ? inet("192.168.1.20", ports[2])
                                                     : inet(dest, 9));
        // to, letters and iov are each sized once before msgs take pointers into them, so no
        // reallocation can move what the headers point at.
        std::vector<char> letters(to.size());
        std::vector<iovec> iov(to.size());
        std::vector<mmsghdr> msgs(to.size());
        for (size_t i = 0; i < to.size(); i++) {
            // Datagram i carries the single letter 'a'+i, so the received string shows which sends
            // went out and in what order.
            letters[i] = static_cast<char>('a' + i);
            iov[i] = {&letters[i], 1};
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_name = &to[i];
            msgs[i].msg_hdr.msg_namelen = sizeof(to[i]);
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        // errno is cleared so that a leftover value cannot pass the ENETUNREACH check.
        errno = 0;
        EXPECT_EQ(sendmmsg(board, msgs.data(), static_cast<unsigned>(msgs.size()), 0), c.returned);
        if (c.returned < 0) {
            EXPECT_EQ(errno, ENETUNREACH);
        }
        // Only datagrams actually sent have msg_len checked; a -1 result counts as none sent.
        for (int i = 0; i < std::max(c.returned, 0); i++) {
            EXPECT_EQ(msgs[i].msg_len, 1u);
        }
        std::string received, from;
        // Both receivers are drained in a fixed order, which also leaves their queues empty for
        // the next case.
        for (int s : {lo, eth0Peer})
            for (std::string got; (got = receive(s, &from)) != "<nothing>";)
                received += got;
        EXPECT_EQ(received, c.received);
    }
    close(board);
    close(lo);
    close(eth0Peer);
}

TEST_F(NetworkTest, AConnectionOverEth0StopsWhenEth0GoesDown)
{
    ASSERT_EQ(ports.size(), 3u);
    int server = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // SO_REUSEADDR lets the bind succeed even if this address and port are still in TIME_WAIT.
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in at = inet("127.168.1.20", ports[2]);
    ASSERT_EQ(bind(server, sa(at), sizeof(at)), 0);
    ASSERT_EQ(listen(server, 1), 0);

    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = inet("192.168.1.20", ports[2]);
    ASSERT_EQ(connect(client, sa(to), sizeof(to)), 0) << strerror(errno);
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int conn = accept(server, sa(peer), &len);
    ASSERT_GE(conn, 0);
    // The server sees the client as the board's address, and the client sees its peer by the
    // peer's board address.
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), ip("192.168.1.100"));
    len = sizeof(peer);
    ASSERT_EQ(getpeername(client, sa(peer), &len), 0);
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), ip("192.168.1.20"));
    EXPECT_EQ(write(client, "up", 2), 2);

    // eth0 is taken down through the shell command. The client's peer is on eth0's network, so its
    // later write and send are both refused with ENETUNREACH.
    ASSERT_EQ(system("ifconfig eth0 down"), 0);
    EXPECT_EQ(write(client, "down", 4), -1);
    EXPECT_EQ(errno, ENETUNREACH);
    EXPECT_EQ(send(client, "down", 4, 0), -1);
    EXPECT_EQ(errno, ENETUNREACH);
    close(conn);
    close(client);
    close(server);
}

TEST_F(NetworkTest, AGroupJoinedOnEth0ReceivesFromALoopbackSender)
{
    ASSERT_EQ(ports.size(), 3u);
    // Bound to any on the group's port so that datagrams sent to the group can reach it.
    int receiver = udpBoundTo("0.0.0.0", ports[0]);
    ip_mreq join{};
    inet_pton(AF_INET, "239.1.2.3", &join.imr_multiaddr);
    inet_pton(AF_INET, "192.168.1.100", &join.imr_interface);  // eth0's address, as the daemon joins
    // The join names eth0's address, which is turned into the loopback interface.
    ASSERT_EQ(setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)), 0) << strerror(errno);

    sockaddr_in group = inet("239.1.2.3", ports[0]);
    int plain = socket(AF_INET, SOCK_DGRAM, 0);
    // A socket with no IP_MULTICAST_IF chosen still reaches the group.
    ASSERT_EQ(sendto(plain, "one", 3, 0, sa(group), sizeof(group)), 3) << strerror(errno);
    std::string from;
    EXPECT_EQ(receive(receiver, &from), "one");

    int chosen = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr loop;
    inet_pton(AF_INET, "127.0.0.1", &loop);
    // Choosing loopback explicitly as the sending interface is accepted as it is.
    ASSERT_EQ(setsockopt(chosen, IPPROTO_IP, IP_MULTICAST_IF, &loop, sizeof(loop)), 0);
    ASSERT_EQ(sendto(chosen, "two", 3, 0, sa(group), sizeof(group)), 3);
    EXPECT_EQ(receive(receiver, &from), "two");

    inet_pton(AF_INET, "10.9.9.9", &join.imr_interface);  // no interface of the board
    // No board interface has that address, so the join fails with ENODEV.
    EXPECT_EQ(setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)), -1);
    EXPECT_EQ(errno, ENODEV);
    close(plain);
    close(chosen);
    close(receiver);
}

TEST_F(NetworkTest, OnlyTheBoardsOwnAddressesCanBeBound)
{
    // eth0's own address can be bound, and getsockname gives it back unchanged even though the
    // socket is bound to its loopback address.
    int s = udpBoundTo("192.168.1.100", 0);
    sockaddr_in self{};
    socklen_t len = sizeof(self);
    ASSERT_EQ(getsockname(s, sa(self), &len), 0);
    EXPECT_EQ(ntohl(self.sin_addr.s_addr), ip("192.168.1.100"));
    close(s);
    // An address on eth0's network that is not the board's, the machine's own network and an
    // unrelated address all fail with EADDRNOTAVAIL.
    for (const char *other : {"192.168.1.20", "192.0.2.2", "10.0.0.1"}) {
        SCOPED_TRACE(other);
        int t = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in in = inet(other, 0);
        EXPECT_EQ(bind(t, sa(in), sizeof(in)), -1);
        EXPECT_EQ(errno, EADDRNOTAVAIL);
        close(t);
    }
}

// Sends that would leave the machine, really made, but from a network
// namespace that has nothing but loopback: even a wrong answer of the layer
// could not get a packet out.
TEST_F(NetworkTest, SendsThatWouldLeaveTheMachineAreRefused)
{
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    // The namespace is entered in a child so the test process keeps its own network. The verdict
    // comes back as one byte over the pipe: S for skipped, F for failed, P for passed.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char verdict = 'S';  // skipped: no namespace here
        // A new user namespace lets an unprivileged process create a network namespace; if either
        // is refused, the child reports S.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
            verdict = 'F';
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            ifreq up{};
            // A new network namespace has only lo, and lo starts down, so it is brought up before
            // any send.
            strcpy(up.ifr_name, "lo");
            up.ifr_flags = IFF_UP;
            bool ok = s >= 0 && ioctl(s, SIOCSIFFLAGS, &up) == 0;
            int on = 1;
            setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
            for (const char *dest : {"8.8.8.8", "192.168.2.1", "10.0.0.1", "255.255.255.255", "192.0.2.1"}) {
                sockaddr_in to = inet(dest, 9);
                errno = 0;
                // ok is chained with &&, so the first wrong result skips the remaining checks;
                // each errno is read right after its own call.
                ok = ok && sendto(s, "x", 1, 0, sa(to), sizeof(to)) == -1 && errno == ENETUNREACH;
                int t = socket(AF_INET, SOCK_STREAM, 0);
                // A stream connect to the same destination must be refused in the same way.
                ok = ok && connect(t, sa(to), sizeof(to)) == -1 && errno == ENETUNREACH;
                close(t);
            }
            // With eth0 down, even an address on its network and a multicast group are refused.
            ok = ok && system("ifconfig eth0 down") == 0;
            sockaddr_in onLink = inet("192.168.1.20", 9);
            ok = ok && sendto(s, "x", 1, 0, sa(onLink), sizeof(onLink)) == -1 && errno == ENETUNREACH;
            sockaddr_in group = inet("239.1.2.3", 9);
            ok = ok && sendto(s, "x", 1, 0, sa(group), sizeof(group)) == -1 && errno == ENETUNREACH;
            if (ok)
                verdict = 'P';
        }
        if (__real_write(result[1], &verdict, 1) != 1)
            _exit(2);
        // _exit ends the child without running exit handlers it inherited from the test process.
        _exit(0);
    }
    // The parent closes its write end, reads exactly one byte and then reaps the child.
    close(result[1]);
    char verdict = 0;
    ASSERT_EQ(read(result[0], &verdict, 1), 1);
    close(result[0]);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (verdict == 'S')
        GTEST_SKIP() << "unshare of a user and network namespace is not permitted here; the refusal is "
                        "still checked without sending by NetworkMap.OnlyLoopbackAndEth0sNetworkAreReachable";
    EXPECT_EQ(verdict, 'P');
}

// A name lookup would ask a name server: only numeric addresses are looked up.
TEST(NameLookups, OnlyNumericAddressesAreLookedUp)
{
    struct addrinfo *res = nullptr;
    // A host name fails and leaves res null, while a numeric address still resolves.
    EXPECT_NE(getaddrinfo("exporter.example", "3632", nullptr, &res), 0);
    EXPECT_EQ(res, nullptr);
    ASSERT_EQ(getaddrinfo("192.168.1.20", "3632", nullptr, &res), 0);
    ASSERT_NE(res, nullptr);
    freeaddrinfo(res);
    // gethostbyname follows the same rule.
    EXPECT_EQ(gethostbyname("exporter.example"), nullptr);
    EXPECT_NE(gethostbyname("10.0.0.5"), nullptr);
}

TEST(FreePorts, PortsAreDistinctFreeAndHeldAgainstOtherProcesses)
{
    std::vector<uint16_t> mine = host::test::freeLoopbackPorts(4);
    ASSERT_EQ(mine.size(), 4u);
    // All four ports must be different.
    EXPECT_EQ(std::set<uint16_t>(mine.begin(), mine.end()).size(), 4u);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A process of its own (the lock files are held per open file): exec
        // is not needed, the child's own reservations are new descriptors.
        std::vector<uint16_t> theirs = host::test::freeLoopbackPorts(4);
        // The child must get four ports, none of them shared with the four the parent still holds.
        bool apart = theirs.size() == 4;
        for (uint16_t p : theirs)
            for (uint16_t q : mine)
                apart = apart && p != q;
        char c = apart ? 'y' : 'n';
        // The answer goes back as y or n; a failed write makes the child exit with status 1.
        _exit(__real_write(fds[1], &c, 1) == 1 ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    waitpid(child, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(c, 'y');
}

} // namespace
