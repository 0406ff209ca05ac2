// The network set-up through the board's shell and the state it leaves.
#include "panel/fp_if.h"
#include "platform/host/board_shell.h"
#include "server/test/server_fixture.h"

namespace servertest {
namespace {

// Calls initEnet with varied addresses, netmasks, gateways and configureEnet values. It then
// compares the shell commands that ran, leaving out insmod commands, along with the state and
// alarms left behind. A complete address and netmask bring eth0 up, and the default route is
// replaced only when the gateway is nonzero.
class NetworkSetupTest : public ServerTest {
protected:
    // Leaves out commands that begin with insmod, so the cases compare only the network commands.
    std::vector<std::string> commands()
    {
        std::vector<std::string> out;
        for (const auto &r : host::commandLog())
            if (r.command.rfind("insmod", 0) != 0)
                out.push_back(r.command);
        return out;
    }
};

ip_addr_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return ip_addr_t{a, b, c, d}; }

TEST_F(NetworkSetupTest, ConfiguresEth0AndTheDefaultRouteAsSet)
{
    struct Case {
        const char *name;
        int configureEnet;
        ip_addr_t address, mask, gateway;
        std::vector<std::string> commands;
    };
    // A zero address or netmask stops after eth0 is taken down, yet initEnet still returns 0 and
    // moves to INIT. With configureEnet at 0, no command runs at all.
    const Case cases[] = {
        {"everything set", 1, ip(10, 0, 0, 5), ip(255, 255, 255, 0), ip(10, 0, 0, 1),
         {"ifconfig eth0 down", "ifconfig eth0 up 10.0.0.5 netmask 255.255.255.0", "route del default 2> /dev/null",
          "route add default gw 10.0.0.1"}},
        {"no gateway", 1, ip(10, 0, 0, 5), ip(255, 255, 255, 0), ip(0, 0, 0, 0),
         {"ifconfig eth0 down", "ifconfig eth0 up 10.0.0.5 netmask 255.255.255.0"}},
        {"no address yet", 1, ip(0, 0, 0, 0), ip(255, 255, 255, 0), ip(10, 0, 0, 1), {"ifconfig eth0 down"}},
        {"no netmask yet", 1, ip(10, 0, 0, 5), ip(0, 0, 0, 0), ip(10, 0, 0, 1), {"ifconfig eth0 down"}},
        {"configured outside the engine", 0, ip(10, 0, 0, 5), ip(255, 255, 255, 0), ip(10, 0, 0, 1), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the board and empties the command log, so each case sees only its own commands.
        host::resetBoardState();
        board.write("/commands.log", "");
        server->config.configureEnet = c.configureEnet;
        server->config.ferrowIp = c.address;
        server->config.netmask = c.mask;
        server->config.gateway = c.gateway;
        server->serverState = SERVER_STATE_RESET;
        EXPECT_EQ(server->initEnet(), 0);
        EXPECT_EQ(server->serverState, SERVER_STATE_INIT);
        EXPECT_EQ(commands(), c.commands);
    }
}

TEST_F(NetworkSetupTest, FailingToBringEth0UpLeavesTheEngineInReset)
{
    host::scriptCommand("ifconfig eth0 up", 1);
    server->config.configureEnet = 1;
    server->config.ferrowIp = ip(10, 0, 0, 5);
    server->config.netmask = ip(255, 255, 255, 0);
    server->config.gateway = ip(0, 0, 0, 0);
    // Every alarm is cleared first, so the check below shows that this call raised
    // FERROW_NETWORK_MISCONFIG.
    server->fpIf->clearAlarm(0xff);
    // A failed bring-up returns -1 and leaves the state in RESET rather than INIT.
    EXPECT_EQ(server->initEnet(), -1);
    EXPECT_EQ(server->serverState, SERVER_STATE_RESET);
    EXPECT_TRUE(server->fpIf->getAlarms() & FERROW_NETWORK_MISCONFIG);
    EXPECT_NE(syslogText().find("eth0 could not be brought up.\n"), std::string::npos);
}

} // namespace
} // namespace servertest
