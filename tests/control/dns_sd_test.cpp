// DNS-SD on a real avahi-daemon limited to loopback, each test in network and mount namespaces of
// its own: the tally feed found by avahi-browse, a daemon that stops answering, restarts or is
// missing at first, no daemon at all, an instance resolved at an address of the protocol it was
// found over, one whose host answers only after a resolve gave up, one whose host moves to a new
// address while it stays announced, the Lumbra link finding, reading and leaving a published
// server, and its limits reaching a camera through the application core's joystick.

#include "app/app_core.h"
#include "control/net/dns_sd.h"
#include "control/ptz/lumbra_ptz_client.h"
#include "control/ptz/ptz_camera_manager.h"
#include "control/tally/tally_broadcaster.h"
#include "core/gpu.h"
#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_state.h"
#include "mixer/mixer_state_peer.h"
#include "dns_sd_peers.h"
#include "private_namespace.h"
#include "scripted_joysticks.h"
#include "udp_peer.h"
#include "visca_wire.h"

#include "support/avahi_daemon.h"
#include "support/child_process.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace korvo {
namespace {

using namespace std::chrono_literals;
using test::AvahiDaemon;
using test::Listener;
using test::publish;
using test::publishAddress;
using test::pollUntil;
using test::runUiUntil;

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
    bool found = pollUntil([&] { return test::browse("_korvotally._tcp", dir).find(port) != std::string::npos; },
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
    // The faults are waits without end (a stopped daemon) or of minutes (a connection in
    // progress); ten seconds tells them from a loaded machine under a sanitizer.
    EXPECT_LT(secondsSince(start), 10.0) << "start never waits for the daemon";
    std::this_thread::sleep_for(500ms); // the registration is now stuck in the daemon
    start = std::chrono::steady_clock::now();
    feed.stop();
    EXPECT_LT(secondsSince(start), 15.0) << "stop waits about four seconds, not D-Bus's 25";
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

// Both users of DNS-SD follow the daemon, whether it restarted under them or was missing when they
// started: once it is back the tally feed is advertised again and Lumbra is found and connected.
void tallyAndLumbraFollowTheDaemon(bool absentAtStart)
{
    AvahiDaemon avahi;
    ASSERT_EQ(avahi.error(), "");
    test::StderrCapture log;
    test::TempDir dir;
    if (absentAtStart)
        avahi.stopDaemon();
    TallyBroadcaster feed;
    ASSERT_TRUE(feed.start(true, false));
    LumbraPtzClient lumbra;
    lumbra.start();
    if (!absentAtStart) {
        ASSERT_TRUE(pollUntil([&] { return log.count("over DNS-SD") == 1; }, 30s)) << log.text();
        avahi.stopDaemon();
    }
    EXPECT_TRUE(runUiUntil([&] { return lumbra.statusText() == "Lumbra discovery unavailable"; }));
    EXPECT_TRUE(pollUntil([&] { return log.count("DNS-SD registration needs the Avahi daemon") == 1; }, 30s))
        << log.text();

    avahi.startDaemon();
    ASSERT_EQ(avahi.error(), "");
    Listener server(4);
    const auto published = publish("Lumbra", "_lumbraptz._tcp", server.port, dir);
    const int peer = server.acceptWithin(60s);
    EXPECT_GE(peer, 0) << "Lumbra is found again";
    EXPECT_TRUE(runUiUntil([&] { return lumbra.statusText() == "Lumbra connected"; }));
    const std::string port = ";" + std::to_string(feed.port()) + ";";
    EXPECT_TRUE(pollUntil([&] { return test::browse("_korvotally._tcp", dir).find(port) != std::string::npos; },
                          60s, 500ms))
        << "the tally feed is advertised again";
    lumbra.stop();
    if (peer >= 0)
        ::close(peer);
}

TEST(DnsSdInside, DISABLED_TallyAndLumbraFollowADaemonThatRestarts)
{
    KORVO_INSIDE_NAMESPACE();
    tallyAndLumbraFollowTheDaemon(false);
}

TEST(DnsSdInside, DISABLED_TallyAndLumbraFollowADaemonThatWasMissingAtStart)
{
    KORVO_INSIDE_NAMESPACE();
    tallyAndLumbraFollowTheDaemon(true);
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
    const int peer = server.acceptWithin(60s);
    ASSERT_GE(peer, 0);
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
    EXPECT_LT(secondsSince(stopAt), 10.0) << "stop while connected";
    ::close(peer);
    EXPECT_EQ(lumbra.limits(), (PtzSpeedLimits{12, 23, 1})) << "the limits stay when the link ends";
    EXPECT_GT(changes, 0);
}

// A host announces its IPv6 address before its IPv4 one: the instance found over IPv4 is handed
// over at its IPv4 address, not at the IPv6 one known first, where a server listening on IPv4 alone
// would never be reached. Its withdrawal names the same interface and protocol. The daemon here
// runs IPv4 only.
TEST(DnsSdInside, DISABLED_AnInstanceFoundOverIPv4ResolvesToItsIPv4Address)
{
    KORVO_INSIDE_NAMESPACE();
    AvahiDaemon avahi;
    ASSERT_EQ(avahi.error(), "");
    test::TempDir dir;
    const auto ipv6 = publishAddress("lumbra-host.local", "::1", dir);
    auto published = publish("Lumbra", "_lumbraptz._tcp", 4000, dir, "lumbra-host.local");
    std::mutex lock;
    std::vector<DnsSdService> resolved;
    std::vector<DnsSdInstance> removed;
    DnsSdBrowser::Events events;
    events.resolved = [&](const DnsSdService& service) {
        const std::lock_guard guard(lock);
        resolved.push_back(service);
    };
    events.removed = [&](const DnsSdInstance& instance) {
        const std::lock_guard guard(lock);
        removed.push_back(instance);
    };
    DnsSdBrowser browser("_lumbraptz._tcp", events);
    // Announced while the browse runs: avahi's resolver waits five seconds for the address.
    const auto ipv4 = publishAddress("lumbra-host.local", "127.0.0.1", dir);
    ASSERT_TRUE(pollUntil(
        [&] {
            const std::lock_guard guard(lock);
            return !resolved.empty();
        },
        60s));
    {
        const std::lock_guard guard(lock);
        EXPECT_EQ(resolved.front().host, "127.0.0.1");
        EXPECT_EQ(resolved.front().address.storage.ss_family, AF_INET);
        EXPECT_EQ(resolved.front().instance.name, "Lumbra");
        EXPECT_EQ(resolved.front().instance.family, AF_INET) << "seen over IPv4";
        EXPECT_EQ(resolved.front().instance.interface, static_cast<int>(if_nametoindex("lo")));
    }
    published.reset();
    ASSERT_TRUE(pollUntil(
        [&] {
            const std::lock_guard guard(lock);
            return !removed.empty();
        },
        60s));
    const std::lock_guard guard(lock);
    EXPECT_EQ(removed.front(), resolved.front().instance);
}

// Lumbra is announced on a host that gives its address only after avahi has given up resolving it
// (five seconds): the link shows Lumbra as found, asks for the address again, and connects once the
// host answers, without a new announcement.
TEST(DnsSdInside, DISABLED_ALumbraWhoseHostAnswersAfterTheResolveGaveUpIsConnected)
{
    KORVO_INSIDE_NAMESPACE();
    AvahiDaemon avahi;
    ASSERT_EQ(avahi.error(), "");
    test::TempDir dir;
    Listener server(4);
    const auto published = publish("Lumbra", "_lumbraptz._tcp", server.port, dir, "late-host.local");
    LumbraPtzClient lumbra;
    lumbra.start();
    ASSERT_TRUE(runUiUntil([&] { return lumbra.statusText() == "Lumbra found \u2014 connecting\u2026"; }))
        << lumbra.statusText();
    const auto address = publishAddress("late-host.local", "127.0.0.1", dir);
    const int peer = server.acceptWithin(60s);
    EXPECT_GE(peer, 0) << "Lumbra is reached once its host answers";
    EXPECT_TRUE(runUiUntil([&] { return lumbra.statusText() == "Lumbra connected"; })) << lumbra.statusText();
    lumbra.stop();
    if (peer >= 0)
        ::close(peer);
}

// Lumbra's host takes a new address while Lumbra stays announced. The connection to the old one
// stays open and silent, as one to an address that has gone does: the link leaves it, connects at
// the new address, names it, and reads the limits there.
TEST(DnsSdInside, DISABLED_TheLinkFollowsLumbrasHostToItsNewAddress)
{
    KORVO_INSIDE_NAMESPACE();
    AvahiDaemon avahi;
    ASSERT_EQ(avahi.error(), "");
    test::TempDir dir;
    Listener before(4, "127.0.0.2");
    Listener after(4, "127.0.0.3", before.port);
    auto address = publishAddress("moving-host.local", "127.0.0.2", dir);
    const auto published = publish("Lumbra", "_lumbraptz._tcp", before.port, dir, "moving-host.local");
    test::StderrCapture log;
    LumbraPtzClient lumbra;
    lumbra.start();
    const int oldPeer = before.acceptWithin(60s);
    ASSERT_GE(oldPeer, 0);
    ASSERT_TRUE(runUiUntil([&] { return lumbra.statusText() == "Lumbra connected"; }));

    address.reset(); // the host gives up its address...
    address = publishAddress("moving-host.local", "127.0.0.3", dir); // ...and announces its new one
    const int newPeer = after.acceptWithin(60s);
    EXPECT_GE(newPeer, 0) << "the link follows the host to its new address\n" << log.text();
    if (newPeer >= 0) {
        const std::string line = "{\"v\":1,\"panSpeed\":9,\"tiltSpeed\":8,\"zoomSpeed\":5}\n";
        EXPECT_EQ(::send(newPeer, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
        EXPECT_TRUE(runUiUntil([&] { return lumbra.limits() == PtzSpeedLimits{9, 8, 5}; }));
    }
    lumbra.stop();
    EXPECT_EQ(log.count(fmt::format("Lumbra connected (127.0.0.3:{})", after.port)), 1) << log.text();
    ::close(oldPeer);
    if (newPeer >= 0)
        ::close(newPeer);
}

// The daemon answers but turns the browse away (its bus refuses the request): the browse is made
// anew after a pause, as a client that failed is, and Lumbra is found once it is let through.
TEST(DnsSdInside, DISABLED_ABrowseTurnedAwayIsTriedAgain)
{
    KORVO_INSIDE_NAMESPACE();
    AvahiDaemon avahi;
    ASSERT_EQ(avahi.error(), "");
    ASSERT_TRUE(avahi.refuseBrowsers(true));
    test::TempDir dir;
    Listener server(4);
    const auto published = publish("Lumbra", "_lumbraptz._tcp", server.port, dir);
    LumbraPtzClient lumbra;
    lumbra.start();
    EXPECT_TRUE(runUiUntil([&] { return lumbra.statusText() == "Lumbra discovery unavailable"; }, 30s));
    ASSERT_TRUE(avahi.refuseBrowsers(false));
    const int peer = server.acceptWithin(30s);
    EXPECT_GE(peer, 0) << "Lumbra is found once the browse is let through";
    EXPECT_TRUE(runUiUntil([&] { return lumbra.statusText() == "Lumbra connected"; }, 30s));
    lumbra.stop();
    if (peer >= 0)
        ::close(peer);
}

// A name is whatever the publishing peer chose: it must not forge a log line or drive a terminal.
TEST(DnsSdInside, DISABLED_ANameFromTheNetworkIsLoggedOnOneLine)
{
    KORVO_INSIDE_NAMESPACE();
    AvahiDaemon avahi;
    ASSERT_EQ(avahi.error(), "");
    test::TempDir dir;
    Listener server(4);
    // U+009B, valid UTF-8 in a name, is ESC [ to a terminal.
    const auto published =
        publish("Lumbra\n00:00:00.000 [PTZ] forged\x1B[2J\xC2\x9B" "2J", "_lumbraptz._tcp", server.port, dir);
    test::StderrCapture log;
    LumbraPtzClient lumbra;
    lumbra.start();
    ASSERT_TRUE(runUiUntil([&] { return lumbra.statusText() == "Lumbra connected"; }));
    lumbra.stop();
    EXPECT_NE(log.text().find("Lumbra: Lumbra\\n00:00:00.000 [PTZ] forged\\x1B[2J\\u009B2J at "), std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("\n00:00:00.000 [PTZ] forged"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find('\x1B'), std::string::npos);
    EXPECT_EQ(log.text().find("\xC2\x9B"), std::string::npos);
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
    EXPECT_LT(secondsSince(stopAt), 10.0) << "stop never waits on a connection in progress";
    for (int fd : queued)
        ::close(fd);
}

// The application core's joystick takes its top speeds from the published Lumbra server: full
// deflection moves the camera at the cameras' own maxima until the server's line arrives, then at
// the server's limits, as the datagrams on the camera's wire show.
TEST(DnsSdInside, DISABLED_LumbrasLimitsScaleTheJoystickOnTheCamerasWire)
{
    KORVO_INSIDE_NAMESPACE();
    UiThread::shutdown();
    UiThread::attach();
    AvahiDaemon avahi;
    ASSERT_EQ(avahi.error(), "");
    test::TempDir dir;
    Listener server(4);
    const auto published = publish("Lumbra", "_lumbraptz._tcp", server.port, dir);
    test::UdpPeer camera{"127.0.0.1", 0};
    ASSERT_TRUE(camera.bound());
    test::writeFile(dir / "Preferences.json",
                    fmt::format(R"({{"com.talvern.korvo.ptzCameraIPs": ["{}"]}})", camera.endpoint()));
    test::ScriptedJoysticks joysticks;
    const std::string stick = "/dev/input/event6";
    joysticks.plug(stick, test::flightStick());
    Gpu gpu; // the core's video engine needs a context
    ASSERT_TRUE(gpu.initialize()) << gpu.error();
    {
        AppCore core(&gpu, {.preferencesPath = dir / "Preferences.json",
                            .audioDevices = false,
                            .advertiseTally = false,
                            .joystickDevices = [&] { return joysticks.source(); }});
        ASSERT_TRUE(core.start(nullptr, nullptr));
        ASSERT_TRUE(camera.waitFor(1)); // the sequence reset
        MixerState& mixer = *core.mixer();
        mixer.addInput(test::makeSilentStill("Camera 1"));
        MixerStateTestPeer(mixer).edit(MixerChange::Buses, [](MixerSnapshot& s) { s.preview = s.inputs[0].id; });
        ASSERT_EQ(core.ptzCameras()->activeCamera(), 1);
        ASSERT_TRUE(pollUntil([&] { return joysticks.queries() >= 1; }));

        // Each move's command, as its payload after the 8-byte VISCA-over-IP header.
        size_t seen = camera.received().size();
        const auto commandAfter = [&](uint16_t axis, int32_t value) {
            joysticks.move(stick, axis, value);
            test::Datagram payload;
            if (runUiUntil([&] { return camera.received().size() > seen; }, 10s)) {
                // Read once: each read takes in what arrived since, which may move the datagrams.
                const std::vector<test::Datagram>& all = camera.received();
                seen = all.size();
                payload.assign(all.back().begin() + 8, all.back().end());
            }
            return payload;
        };
        const test::Datagram rightAt24{0x81, 0x01, 0x06, 0x01, 24, 0, 0x02, 0x03, 0xFF};
        EXPECT_EQ(commandAfter(ABS_X, 1000), rightAt24) << "the cameras' maxima before Lumbra has spoken";
        EXPECT_EQ(commandAfter(ABS_X, 0), test::kPanTiltStop);

        const int peer = server.acceptWithin(60s);
        ASSERT_GE(peer, 0);
        const std::string line = "{\"v\":1,\"panSpeed\":12,\"tiltSpeed\":30,\"zoomSpeed\":0}\n";
        ASSERT_EQ(::send(peer, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
        ASSERT_TRUE(runUiUntil([&] { return core.lumbra()->limits() == PtzSpeedLimits{12, 23, 1}; }));

        struct Case {
            uint16_t axis;
            int32_t value;
            test::Datagram payload;
        };
        const Case cases[] = {
            {ABS_X, 1000, {0x81, 0x01, 0x06, 0x01, 12, 0, 0x02, 0x03, 0xFF}},    // pan held to 12
            {ABS_X, 500, {0x81, 0x01, 0x06, 0x01, 6, 0, 0x02, 0x03, 0xFF}},      // half of it
            {ABS_X, 0, test::kPanTiltStop},
            {ABS_Y, -1000, {0x81, 0x01, 0x06, 0x01, 0, 23, 0x03, 0x01, 0xFF}},   // tilt clamped to 23
            {ABS_X, -1000, {0x81, 0x01, 0x06, 0x01, 12, 12, 0x01, 0x01, 0xFF}},  // diagonal: the lower
            {ABS_Y, 0, {0x81, 0x01, 0x06, 0x01, 12, 0, 0x01, 0x03, 0xFF}},
            {ABS_X, 0, test::kPanTiltStop},
            {ABS_Z, 1000, {0x81, 0x01, 0x04, 0x07, 0x21, 0xFF}},                 // zoom raised to 1
        };
        for (const Case& c : cases)
            EXPECT_EQ(commandAfter(c.axis, c.value), c.payload) << "axis " << c.axis << " at " << c.value;
        core.shutdown();
        ::close(peer);
    }
    UiThread::shutdown();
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

TEST(DnsSd, TallyAndLumbraFollowADaemonThatRestarts)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_TallyAndLumbraFollowADaemonThatRestarts");
}

TEST(DnsSd, TallyAndLumbraFollowADaemonThatWasMissingAtStart)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_TallyAndLumbraFollowADaemonThatWasMissingAtStart");
}

TEST(DnsSd, LumbraIsFoundReadAndLeftInEveryState)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_LumbraIsFoundReadAndLeftInEveryState");
}

TEST(DnsSd, LumbrasLimitsScaleTheJoystickOnTheCamerasWire)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_LumbrasLimitsScaleTheJoystickOnTheCamerasWire");
}

TEST(DnsSd, AnInstanceFoundOverIPv4ResolvesToItsIPv4Address)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_AnInstanceFoundOverIPv4ResolvesToItsIPv4Address");
}

TEST(DnsSd, ALumbraWhoseHostAnswersAfterTheResolveGaveUpIsConnected)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_ALumbraWhoseHostAnswersAfterTheResolveGaveUpIsConnected");
}

TEST(DnsSd, TheLinkFollowsLumbrasHostToItsNewAddress)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_TheLinkFollowsLumbrasHostToItsNewAddress");
}

TEST(DnsSd, ABrowseTurnedAwayIsTriedAgain)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_ABrowseTurnedAwayIsTriedAgain");
}

TEST(DnsSd, ANameFromTheNetworkIsLoggedOnOneLine)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_ANameFromTheNetworkIsLoggedOnOneLine");
}

TEST(DnsSd, StopWhileConnectingToAHostThatNeverAnswersReturnsAtOnce)
{
    test::runInPrivateNamespace("-nm", "DnsSdInside.DISABLED_StopWhileConnectingToAHostThatNeverAnswersReturnsAtOnce");
}

} // namespace
} // namespace korvo
