// The segment port's multicast membership when the kernel will not let go of
// it. This program routes setsockopt through the test (the link line wraps
// it), so a membership can be recorded that the kernel never made, and the
// kernel then refuses to drop it, as it would a membership lost with its
// interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "link/link_test_rig.h"

namespace {
bool pretendJoins = false;
}

extern "C" int __real_setsockopt(int fd, int level, int name, const void *value, socklen_t length);
extern "C" int __wrap_setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
    if (pretendJoins && level == IPPROTO_IP && name == IP_ADD_MEMBERSHIP)
        return 0;
    return __real_setsockopt(fd, level, name, value, length);
}

namespace {

using linktest::ip;
using linktest::LinkRig;

TEST(SegmentPortMembership, AFailedLeaveIsReportedAndTheLinkClosesAllTheSame)
{
    LinkRig rig;
    rig.cfg.exporterIp = ip(239, 1, 1, 1);
    rig.cfg.ferrowIp = ip(127, 0, 0, 1);
    pretendJoins = true;
    testing::internal::CaptureStdout();
    rig.link.open();
    testing::internal::GetCapturedStdout();
    pretendJoins = false;
    ASSERT_TRUE(rig.link.isHdpOpen());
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
