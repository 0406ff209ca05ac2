// The segment port's multicast membership when the kernel will not let go of
// it: the board's eth0 changes its address under a membership made on it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "link/link_test_rig.h"

namespace {

using linktest::ip;
using linktest::LinkRig;

struct SegmentPortMembership : host::test::BoardTest {};

TEST_F(SegmentPortMembership, AFailedLeaveIsReportedAndTheLinkClosesAllTheSame)
{
    LinkRig rig;
    rig.cfg.exporterIp = ip(239, 1, 1, 1);
    rig.cfg.ferrowIp = ip(192, 168, 1, 100); // eth0's address on a freshly booted board
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.link.open(), 0);
    const std::string opened = testing::internal::GetCapturedStdout();
    ASSERT_EQ(opened.find("Could not add multicast membership"), std::string::npos) << opened;
    ASSERT_TRUE(rig.link.isHdpOpen());
    ASSERT_EQ(system("ifconfig eth0 192.168.1.101 netmask 255.255.255.0"), 0);
    rig.link.addToFreeList(rig.link.getFreePacket(64));

    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.link.sockClose(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR in vrl_if::sockClose(): Could not drop multicast membership ("), std::string::npos)
        << out;
    EXPECT_FALSE(rig.link.isHdpOpen());
    EXPECT_EQ(rig.link.getFreeListCount(), 0u);
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(rig.cfg.dataPlanePort));
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0) << "the segment port was closed";
    close(s);
}

} // namespace
