// DNS-SD on a real avahi-daemon limited to loopback, each test in network and mount namespaces of
// its own: the tally feed found by avahi-browse, a daemon that stops answering, no daemon at all,
// and the Lumbra link finding, reading and leaving a published server.

#include "control/ptz/lumbra_ptz_client.h"
#include "control/tally/tally_broadcaster.h"
#include "core/ui_thread.h"
#include "private_namespace.h"

#include "support/avahi_daemon.h"
#include "support/child_process.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace korvo {
namespace {

using namespace std::chrono_literals;
using test::AvahiDaemon;
using test::ChildProcess;
using test::pollUntil;

// The inner tests run only inside their namespaces, started by the outer ones below.
#define KORVO_INSIDE_NAMESPACE()                                                                  \
    do {                                                                                          \
        if (!test::insideOwnNamespace("mnt"))                                                     \
            GTEST_SKIP() << "runs only inside its own namespaces";                                \
    } while (false)

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A TCP listener on 127.0.0.1 with a given backlog.
struct Listener {
    explicit Listener(int backlog)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(fd, backlog);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
    int fd = -1;
    uint16_t port = 0;
};

// Publishes a service the way another program on the network would.
std::unique_ptr<ChildProcess> publish(const std::string& name, const std::string& type, uint16_t port,
                                      const test::TempDir& dir)
{
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{"avahi-publish", "-s", name, type, std::to_string(port)},
        ChildProcess::Options{.outputFile = dir / (name + ".txt")});
    EXPECT_TRUE(child->waitForOutput("Established", 30s)) << child->output();
    return child;
}

bool runUiUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s)
{
    return pollUntil(
        [&] {
            UiThread::runPending();
            return condition();
        },
        limit);
}

TEST(DnsSdInside, DISABLED_TheTallyFeedIsFoundByAvahiBrowse)
{
    KORVO_INSIDE_NAMESPACE();
    AvahiDaemon avahi;
    ASSERT_EQ(avahi.error(), "");
    test::StderrCapture log;
    TallyBroadcaster feed;
    ASSERT_TRUE(feed.start(true, false));
    ASSERT_TRUE(pollUntil([&] { return log.count("over DNS-SD") > 0; }, 30s)) << log.text();
    test::TempDir dir;
    const std::string port = ";" + std::to_string(feed.port()) + ";";
    bool found = pollUntil(
        [&] {
            ChildProcess browse({"avahi-browse", "-rtp", "_korvotally._tcp"}, {.outputFile = dir / "browse.txt"});
            browse.waitForExit(20s);
            return browse.output().find(port) != std::string::npos;
        },
        60s, 500ms);
    EXPECT_TRUE(found);
}

TEST(DnsSdInside, DISABLED_ADaemonThatStopsAnsweringHoldsUpNeitherStartNorStop)
{
    KORVO_INSIDE_NAMESPACE();
    AvahiDaemon avahi;
    ASSERT_EQ(avahi.error(), "");
    avahi.pause();
    TallyBroadcaster feed;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(feed.start(true, false));
    EXPECT_LT(secondsSince(start), 2.0) << "start never waits for the daemon";
    std::this_thread::sleep_for(500ms); // the registration is now stuck in the daemon
    start = std::chrono::steady_clock::now();
    feed.stop();
    EXPECT_LT(secondsSince(start), 8.0) << "stop waits about four seconds, not D-Bus's 25";
    avahi.resume();
}

TEST(DnsSdInside, DISABLED_WithoutTheDaemonTheFeedStillServesByAddress)
{
    KORVO_INSIDE_NAMESPACE();
    AvahiDaemon loopbackOnly(false);
    ASSERT_EQ(loopbackOnly.error(), "");
    test::StderrCapture log;
    TallyBroadcaster feed;
    ASSERT_TRUE(feed.start(true, false));
    EXPECT_TRUE(pollUntil([&] { return log.count("DNS-SD registration needs the Avahi daemon") == 1; }, 30s))
        << log.text();
    feed.publish({{"A"}, {}, {"A"}});
    Listener unused(1);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(feed.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    char buffer[256] = {};
    pollfd p{client, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0);
    EXPECT_GT(::recv(client, buffer, sizeof buffer - 1, 0), 0);
    EXPECT_EQ(std::string(buffer).rfind("{\"v\":1,\"program\":[\"A\"]", 0), 0u) << buffer;
    ::close(client);

    LumbraPtzClient lumbra;
    lumbra.start();
    EXPECT_TRUE(runUiUntil([&] { return lumbra.statusText() == "Lumbra discovery unavailable"; }));
    lumbra.stop();
}

TEST(DnsSdInside, DISABLED_LumbraIsFoundReadAndLeftInEveryState)
{
    KORVO_INSIDE_NAMESPACE();
    AvahiDaemon avahi;
    ASSERT_EQ(avahi.error(), "");
    test::TempDir dir;
    Listener server(4);
    const auto published = publish("Lumbra", "_lumbraptz._tcp", server.port, dir);

    LumbraPtzClient lumbra;
    int changes = 0;
    lumbra.changed.subscribe([&] { ++changes; });
    lumbra.start();
    int peer = -1;
    ASSERT_TRUE(pollUntil(
        [&] {
            pollfd p{server.fd, POLLIN, 0};
            return ::poll(&p, 1, 0) > 0 && (peer = ::accept(server.fd, nullptr, nullptr)) >= 0;
        },
        60s));
    ASSERT_TRUE(runUiUntil([&] { return lumbra.statusText() == "Lumbra connected"; }));
    // One line split over two writes, then a malformed one: the link keeps the good limits.
    const std::string first = R"({"v":1,"panSpeed":12,)";
    const std::string rest = "\"tiltSpeed\":30,\"zoomSpeed\":0}\nnot json\n";
    ASSERT_EQ(::send(peer, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(::send(peer, rest.data(), rest.size(), 0), static_cast<ssize_t>(rest.size()));
    ASSERT_TRUE(runUiUntil([&] { return lumbra.limits() == PtzSpeedLimits{12, 23, 1}; }));

    const auto stopAt = std::chrono::steady_clock::now();
    lumbra.stop();
    EXPECT_LT(secondsSince(stopAt), 2.0) << "stop while connected";
    ::close(peer);
    EXPECT_EQ(lumbra.limits(), (PtzSpeedLimits{12, 23, 1})) << "the limits stay when the link ends";
    EXPECT_GT(changes, 0);
}

TEST(DnsSdInside, DISABLED_StopWhileConnectingToAHostThatNeverAnswersReturnsAtOnce)
{
    KORVO_INSIDE_NAMESPACE();
    AvahiDaemon avahi;
    ASSERT_EQ(avahi.error(), "");
    test::TempDir dir;
    // A listener whose accept queue is full drops every further connection request unanswered.
    Listener full(0);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(full.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        queued.push_back(fd);
    }
    const auto published = publish("Lumbra", "_lumbraptz._tcp", full.port, dir);
    LumbraPtzClient lumbra;
    lumbra.start();
    ASSERT_TRUE(runUiUntil([&] { return lumbra.statusText() == "Lumbra found \u2014 connecting\u2026"; }));
    std::this_thread::sleep_for(300ms);
    const auto stopAt = std::chrono::steady_clock::now();
    lumbra.stop();
    // A connection request to such a host is answered by nothing for about two minutes.
    EXPECT_LT(secondsSince(stopAt), 5.0) << "stop never waits on a connection in progress";
    for (int fd : queued)
        ::close(fd);
}

// The outer tests: each inner one in network and mount namespaces of its own.
TEST(DnsSd, TheTallyFeedIsFoundByAvahiBrowse)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_TheTallyFeedIsFoundByAvahiBrowse");
}

TEST(DnsSd, ADaemonThatStopsAnsweringHoldsUpNeitherStartNorStop)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_ADaemonThatStopsAnsweringHoldsUpNeitherStartNorStop");
}

TEST(DnsSd, WithoutTheDaemonTheFeedStillServesByAddress)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_WithoutTheDaemonTheFeedStillServesByAddress");
}

TEST(DnsSd, LumbraIsFoundReadAndLeftInEveryState)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_LumbraIsFoundReadAndLeftInEveryState");
}

TEST(DnsSd, StopWhileConnectingToAHostThatNeverAnswersReturnsAtOnce)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_StopWhileConnectingToAHostThatNeverAnswersReturnsAtOnce");
}

} // namespace
} // namespace korvo
