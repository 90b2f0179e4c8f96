// The VISCA client while it resolves a camera's name, against a name server of the test's own.
// Each test runs again inside a private mount namespace whose /etc/resolv.conf names a loopback
// name server that answers only when the test says so.

#include "control/ptz/visca_client.h"

#include "core/monotonic_clock.h"
#include "loopback_name_server.h"
#include "private_namespace.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "udp_peer.h"
#include "visca_wire.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <memory>

namespace korvo {
namespace {

using test::Datagram;
using test::LoopbackNameServer;

// A trailing dot: the name is looked up as it stands, with no search domain tried after it.
constexpr const char* kCameraName = "ptz-4.studio.korvo.test.";

struct PrivateResolver : ::testing::Test {
    test::TempDir dir;
    LoopbackNameServer nameServer;

    void SetUp() override
    {
        ASSERT_TRUE(test::insideOwnNamespace("mnt")) << "would change the machine's name server";
        if (!nameServer.running())
            GTEST_SKIP() << nameServer.error();
        test::writeFile(dir / "resolv.conf", nameServer.resolvConf());
        if (::mount((dir / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "cannot put a resolv.conf of the test's own in place (" << std::strerror(errno) << ")";
        mounted = true;
    }

    void TearDown() override
    {
        if (mounted)
            ::umount2("/etc/resolv.conf", MNT_DETACH);
    }

    bool mounted = false;

    template <typename Condition>
    bool serveUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return test::pollUntil([&] {
            nameServer.serve();
            return condition();
        }, limit);
    }
};

TEST(ViscaNameServer, AClientWaitingOnASilentNameServerIsDestroyedAtOnce)
{
    test::runInPrivateNamespace("--mount", "PrivateResolver.DISABLED_DestroyedWhileTheNameServerIsSilent");
}

TEST_F(PrivateResolver, DISABLED_DestroyedWhileTheNameServerIsSilent)
{
    auto client = std::make_unique<visca::Client>(kCameraName, visca::kDefaultPort);
    client->panTilt(visca::Pan::Right, visca::Tilt::Stop, 4);
    ASSERT_TRUE(serveUntil([&] { return !nameServer.lookups().empty(); }));
    const double start = MonotonicClock::now();
    client.reset();
    const double seconds = MonotonicClock::now() - start;
    // A client that waited for the lookup would take the resolver's 30 seconds; a loaded machine
    // takes far less than this to end the client's thread.
    EXPECT_LT(seconds, 10.0);
    std::printf("destroyed in %.3f ms while the name server was silent\n", seconds * 1000);
}

TEST(ViscaNameServer, CommandsGivenDuringASlowLookupKeepTheNewest257)
{
    test::runInPrivateNamespace("--mount", "PrivateResolver.DISABLED_SlowLookupKeepsTheNewestCommands");
}

TEST_F(PrivateResolver, DISABLED_SlowLookupKeepsTheNewestCommands)
{
    test::UdpPeer camera{"127.0.0.1", 0};
    visca::Client client(kCameraName, camera.port());
    ASSERT_TRUE(serveUntil([&] { return !nameServer.lookups().empty(); }));
    for (int i = 0; i < 300; ++i)
        client.zoom(visca::Zoom::Tele, i % 8);
    nameServer.setMode(LoopbackNameServer::Mode::answer, "127.0.0.1");
    ASSERT_TRUE(serveUntil([&] { return camera.received().size() >= 258; }));
    std::vector<Datagram> expected{test::kSequenceReset};
    for (uint32_t sequence = 300 - 257; sequence < 300; ++sequence)
        expected.push_back(test::viscaCommand(sequence, {0x81, 0x01, 0x04, 0x07, static_cast<uint8_t>(0x20 + sequence % 8), 0xFF}));
    EXPECT_EQ(camera.received(), expected);
}

// An unknown name is looked up again at most every 2 seconds, and only while commands come;
// commands meanwhile are lost, and the sequence reset waits for the camera to be found.
TEST(ViscaNameServer, AnUnknownNameIsRetriedEveryTwoSecondsAndTheResetWaits)
{
    test::runInPrivateNamespace("--mount", "PrivateResolver.DISABLED_UnknownNameIsRetriedEveryTwoSeconds");
}

TEST_F(PrivateResolver, DISABLED_UnknownNameIsRetriedEveryTwoSeconds)
{
    test::StderrCapture log;
    test::UdpPeer camera{"127.0.0.1", 0};
    nameServer.setMode(LoopbackNameServer::Mode::noSuchName);
    // The name server notes a query when the test reads it, which a loaded machine delays; what
    // cannot come early is the n-th lookup: at least 2 s after the one before, which came after
    // the client was made. A client that retried without its pause would show milliseconds.
    const double made = MonotonicClock::now();
    visca::Client client(kCameraName, camera.port());
    const std::string failure = fmt::format("VISCA: cannot resolve {}", kCameraName);
    ASSERT_TRUE(serveUntil([&] { return log.count(failure) == 1; }));
    ASSERT_EQ(nameServer.lookups().size(), 1u);

    auto commandsUntil = [&](auto&& condition) {
        return serveUntil([&] {
            client.panTilt(visca::Pan::Left, visca::Tilt::Up, 5);
            return condition();
        });
    };
    ASSERT_TRUE(commandsUntil([&] { return nameServer.lookups().size() == 2; }));
    EXPECT_GE(nameServer.lookups()[1] - made, 2.0);
    ASSERT_TRUE(serveUntil([&] { return log.count(failure) == 2; }));

    nameServer.setMode(LoopbackNameServer::Mode::answer, "127.0.0.1");
    ASSERT_TRUE(commandsUntil([&] { return camera.received().size() >= 2; }));
    EXPECT_GE(nameServer.lookups()[2] - made, 4.0);
    EXPECT_EQ(camera.received()[0], test::kSequenceReset);
    EXPECT_EQ(log.count(failure), 2);
}

} // namespace
} // namespace korvo
