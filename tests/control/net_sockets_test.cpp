#include "control/net/name_resolution.h"
#include "control/net/sockets.h"

#include "numeric_address.h"
#include "private_namespace.h"
#include "support/poll_until.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace korvo {
namespace {

TEST(NetSockets, BoundPortIsTheSystemsChoiceOrZeroWhenUnbound)
{
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(boundPort(udp), 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(udp, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    const uint16_t port = boundPort(udp);
    EXPECT_NE(port, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&bound), &length);
    EXPECT_EQ(port, ntohs(bound.sin_port));

    int tcp6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_loopback;
    if (tcp6 >= 0 && ::bind(tcp6, reinterpret_cast<const sockaddr*>(&any6), sizeof any6) == 0) {
        EXPECT_NE(boundPort(tcp6), 0);
    }

    int local[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, local), 0);
    EXPECT_EQ(boundPort(local[0]), 0) << "not an IP socket";
    EXPECT_EQ(boundPort(-1), 0);

    for (int* s : {&udp, &tcp6, &local[0], &local[1]}) {
        closeSocket(*s);
        EXPECT_EQ(*s, -1);
        closeSocket(*s);
        EXPECT_EQ(*s, -1);
    }
}

// A second close of the same variable must not close whatever now has the old number.
TEST(NetSockets, ClosingTwiceLeavesAReusedDescriptorAlone)
{
    int first = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    closeSocket(first);
    int reused = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    closeSocket(first);
    EXPECT_GE(::fcntl(reused, F_GETFD), 0);
    closeSocket(reused);
}

TEST(NetSockets, SameEndpointComparesAddressAndPortOfOneFamily)
{
    using test::numericAddress;
    EXPECT_TRUE(sameEndpoint(numericAddress("127.0.0.3", 52381), numericAddress("127.0.0.3", 52381)));
    EXPECT_FALSE(sameEndpoint(numericAddress("127.0.0.3", 52381), numericAddress("127.0.0.3", 52382)));
    EXPECT_FALSE(sameEndpoint(numericAddress("127.0.0.3", 52381), numericAddress("127.0.0.4", 52381)));
    EXPECT_TRUE(sameEndpoint(numericAddress("::1", 9), numericAddress("::1", 9)));
    EXPECT_FALSE(sameEndpoint(numericAddress("::1", 9), numericAddress("::2", 9)));
    EXPECT_FALSE(sameEndpoint(numericAddress("::ffff:127.0.0.1", 9), numericAddress("127.0.0.1", 9)));
    EXPECT_FALSE(sameEndpoint(SocketAddress{}, SocketAddress{})) << "no family";
}

// The threads of this process by the name they gave themselves.
int threadsNamed(const std::string& name)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

// Names from /etc/hosts and literals need no name server: the answer comes from the resolving
// thread like any other, in the resolver's order.
TEST(NameResolution, ResolvesOnItsOwnThreadAndSignalsWhenDone)
{
    NameResolution literal("127.0.0.5", 52381, SOCK_DGRAM);
    pollfd ready{literal.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    ASSERT_TRUE(literal.done());
    const std::vector<NameResolution::Address> addresses = literal.addresses();
    ASSERT_EQ(addresses.size(), 1u);
    const auto& in = reinterpret_cast<const sockaddr_in&>(addresses[0].address.storage);
    EXPECT_EQ(in.sin_family, AF_INET);
    EXPECT_EQ(ntohs(in.sin_port), 52381);
    EXPECT_EQ(ntohl(in.sin_addr.s_addr), 0x7F000005u);
    EXPECT_EQ(addresses[0].type, SOCK_DGRAM);
    EXPECT_TRUE(literal.error().empty());

    NameResolution localhost("localhost", 7, SOCK_DGRAM);
    ASSERT_TRUE(test::pollUntil([&] { return localhost.done(); }));
    EXPECT_FALSE(localhost.addresses().empty()) << localhost.error();

    // Dropped at once: the resolving thread finishes alone, and so does every other.
    { NameResolution dropped("127.0.0.6", 1, SOCK_DGRAM); }
    EXPECT_TRUE(test::pollUntil([] { return threadsNamed("name lookup") == 0; }));
}

TEST(ComputerName, IsTheHostNameOrKorvoWithoutOne)
{
    test::runInPrivateNamespace("--uts", "ComputerNameInside.DISABLED_FollowsTheHostName");
}

TEST(ComputerNameInside, DISABLED_FollowsTheHostName)
{
    ASSERT_TRUE(test::insideOwnNamespace("uts")) << "would rename the machine";
    ASSERT_EQ(::sethostname("studio-b", 8), 0);
    EXPECT_EQ(computerName(), "studio-b");
    ASSERT_EQ(::sethostname("", 0), 0);
    EXPECT_EQ(computerName(), "Korvo");
}

} // namespace
} // namespace korvo
