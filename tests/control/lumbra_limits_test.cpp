// The Lumbra feed's lines: which are taken, and how their speeds are held to the cameras' ranges;
// which addresses of an instance found by DNS-SD the link keeps, and when it leaves one; and the
// link to a fixed endpoint, a loopback server speaking those lines, that may stop answering.

#include "control/ptz/lumbra_ptz_client.h"
#include "dns_sd_peers.h"
#include "numeric_address.h"
#include "private_namespace.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace korvo {
namespace {

TEST(LumbraLimits, LinesAreTakenOnlyWhenWhole)
{
    struct Case {
        const char* line;
        std::optional<PtzSpeedLimits> limits;
    };
    const Case cases[] = {
        {R"({"v":1,"panSpeed":12,"tiltSpeed":30,"zoomSpeed":0})", PtzSpeedLimits{12, 23, 1}},
        {R"({"v":1,"panSpeed":24,"tiltSpeed":23,"zoomSpeed":7,"extra":"kept out"})", PtzSpeedLimits{24, 23, 7}},
        {"{\"v\":1,\"panSpeed\":-5,\"tiltSpeed\":18446744073709551615,\"zoomSpeed\":3}\r", PtzSpeedLimits{1, 23, 3}},
        {R"({"v":1,"panSpeed":12.5,"tiltSpeed":10,"zoomSpeed":3})", std::nullopt}, // not an integer
        {R"({"panSpeed":12,"tiltSpeed":10,"zoomSpeed":3})", std::nullopt},         // no version
        {R"({"v":"1","panSpeed":12,"tiltSpeed":10,"zoomSpeed":3})", std::nullopt},
        {R"([1,2,3])", std::nullopt},
        {"", std::nullopt},
        {R"({"v":1,"panSpeed":12,"tiltSpeed":10,"zoomSpeed":3} trailing)", std::nullopt},
        {R"({"v":1,"panSpeed":12,"tiltSpeed":10)", std::nullopt}, // cut short
        {"\xFF\xFE", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LumbraPtzClient::parseLimits(c.line), c.limits) << c.line;
}

// What DNS-SD reports of an instance where it was seen (the interface, and the protocol its
// address is of): resolved there, or withdrawn there.
struct Sighting {
    bool withdrawn = false;
    DnsSdService service;
};

Sighting resolvedAt(const std::string& name, const char* address, int interface = 1)
{
    DnsSdService service{{name, interface, AF_UNSPEC}, address, test::numericAddress(address, 9)};
    service.instance.family = service.address.storage.ss_family;
    return {false, service};
}

Sighting withdrawnAt(const std::string& name, const char* address, int interface = 1)
{
    Sighting sighting = resolvedAt(name, address, interface);
    sighting.withdrawn = true;
    return sighting;
}

// What the link knows of the instances after these sightings, in turn.
std::vector<DnsSdService> foundAfter(const std::vector<Sighting>& sightings)
{
    std::vector<DnsSdService> found;
    for (const Sighting& sighting : sightings) {
        if (sighting.withdrawn)
            LumbraPtzClient::noteRemoved(found, sighting.service.instance);
        else
            LumbraPtzClient::noteResolved(found, sighting.service);
    }
    return found;
}

// DNS-SD resolves an instance once for each interface and protocol it was seen on, in no set order,
// and withdraws each place on its own. The link connects to the instance found first at each
// address it is still seen at, IPv4 before IPv6 (a Lumbra listening only there is still reached),
// and forgets it only once every place has withdrawn it: after its IPv6 record goes, a dropped
// connection is made again over IPv4.
TEST(LumbraDiscovery, TheFirstInstanceIsReachedWhereverItIsStillSeenIPv4First)
{
    struct Case {
        const char* what;
        std::vector<Sighting> sightings;
        std::vector<std::string> hosts; // of the first instance's entries, in the order tried
    };
    const Case cases[] = {
        {"IPv6 after IPv4", {resolvedAt("Lumbra", "127.0.0.1"), resolvedAt("Lumbra", "::1")}, {"127.0.0.1", "::1"}},
        {"IPv4 after IPv6", {resolvedAt("Lumbra", "::1"), resolvedAt("Lumbra", "127.0.0.1")}, {"127.0.0.1", "::1"}},
        {"a new IPv4 address", {resolvedAt("Lumbra", "10.0.0.2"), resolvedAt("Lumbra", "10.0.0.3")}, {"10.0.0.3"}},
        {"a new IPv6 address", {resolvedAt("Lumbra", "fd00::2"), resolvedAt("Lumbra", "fd00::3")}, {"fd00::3"}},
        {"two instances",
         {resolvedAt("Lumbra", "::1"), resolvedAt("Lumbra 2", "10.0.0.2"), resolvedAt("Lumbra", "127.0.0.1")},
         {"127.0.0.1", "::1"}},
        {"IPv6 withdrawn",
         {resolvedAt("Lumbra", "127.0.0.1"), resolvedAt("Lumbra", "::1"), withdrawnAt("Lumbra", "::1")},
         {"127.0.0.1"}},
        {"IPv4 withdrawn",
         {resolvedAt("Lumbra", "127.0.0.1"), resolvedAt("Lumbra", "::1"), withdrawnAt("Lumbra", "127.0.0.1")},
         {"::1"}},
        {"withdrawn on one interface of two",
         {resolvedAt("Lumbra", "10.0.0.2", 1), resolvedAt("Lumbra", "10.1.0.2", 2), withdrawnAt("Lumbra", "10.0.0.2", 1)},
         {"10.1.0.2"}},
        {"withdrawn where it was never seen",
         {resolvedAt("Lumbra", "10.0.0.2", 1), withdrawnAt("Lumbra", "10.0.0.2", 2), withdrawnAt("Lumbra", "::1", 1)},
         {"10.0.0.2"}},
        {"withdrawn everywhere", {resolvedAt("Lumbra", "127.0.0.1"), withdrawnAt("Lumbra", "127.0.0.1")}, {}},
        {"the first instance withdrawn",
         {resolvedAt("Lumbra", "127.0.0.1"), resolvedAt("Lumbra 2", "10.0.0.2"), withdrawnAt("Lumbra", "127.0.0.1")},
         {"10.0.0.2"}},
    };
    for (const Case& c : cases) {
        const std::vector<DnsSdService> found = foundAfter(c.sightings);
        std::vector<std::string> hosts;
        for (const DnsSdService& service : LumbraPtzClient::firstInstance(found))
            hosts.push_back(service.host);
        EXPECT_EQ(hosts, c.hosts) << c.what;
    }
}

// The link only ever reads, so a connection to an address that has gone stays open and silent.
// It is left when the instance it reached is resolved at other addresses alone (its host moved),
// and kept while the instance is still seen at that address or no longer seen at all.
TEST(LumbraDiscovery, TheConnectionIsLeftOnlyWhenItsInstanceMovedAway)
{
    struct Case {
        const char* what;
        std::vector<Sighting> sightings;
        bool moved;
    };
    const Case cases[] = {
        {"still there", {resolvedAt("Lumbra", "10.0.0.2")}, false},
        {"a new address", {resolvedAt("Lumbra", "10.0.0.2"), resolvedAt("Lumbra", "10.0.0.3")}, true},
        {"still there on another interface",
         {resolvedAt("Lumbra", "10.0.0.2", 1), resolvedAt("Lumbra", "10.1.0.2", 2)},
         false},
        {"its IPv6 address moved",
         {resolvedAt("Lumbra", "10.0.0.2"), resolvedAt("Lumbra", "fd00::2"), resolvedAt("Lumbra", "fd00::3")},
         false},
        {"withdrawn everywhere", {resolvedAt("Lumbra", "10.0.0.2"), withdrawnAt("Lumbra", "10.0.0.2")}, false},
        {"another instance elsewhere", {resolvedAt("Lumbra", "10.0.0.2"), resolvedAt("Lumbra 2", "10.0.0.3")}, false},
    };
    const SocketAddress connected = test::numericAddress("10.0.0.2", 9);
    for (const Case& c : cases) {
        const std::vector<DnsSdService> found = foundAfter(c.sightings);
        EXPECT_EQ(LumbraPtzClient::movedAway(found, "Lumbra", connected), c.moved) << c.what;
    }
}

bool sendText(int fd, const std::string& text)
{
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Without DNS-SD: the link connects to the endpoint by name, reads its lines, and once the server
// drops it connects there again, keeping the limits it had.
TEST(LumbraEndpoint, TheLinkReadsAFixedEndpointAndReturnsToIt)
{
    test::Listener server(4);
    LumbraPtzClient lumbra;
    int changes = 0;
    lumbra.changed.subscribe([&] { ++changes; });
    lumbra.launch(LumbraEndpoint{"localhost", server.port});
    int peer = server.acceptWithin(std::chrono::seconds(30));
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(test::runUiUntil([&] { return lumbra.statusText() == "Lumbra connected"; }));
    // Two lines in one segment, both applied in order; then one split over two writes.
    ASSERT_TRUE(sendText(peer, "{\"v\":1,\"panSpeed\":5,\"tiltSpeed\":5,\"zoomSpeed\":5}\n"
                               "{\"v\":1,\"panSpeed\":12,\"tiltSpeed\":30,\"zoomSpeed\":0}\n"));
    ASSERT_TRUE(test::runUiUntil([&] { return lumbra.limits() == PtzSpeedLimits{12, 23, 1}; }));
    ASSERT_TRUE(sendText(peer, "{\"v\":1,\"panSpeed\":20,"));
    ASSERT_TRUE(sendText(peer, "\"tiltSpeed\":10,\"zoomSpeed\":3}\n"));
    ASSERT_TRUE(test::runUiUntil([&] { return lumbra.limits() == PtzSpeedLimits{20, 10, 3}; }));

    ::close(peer);
    peer = server.acceptWithin(std::chrono::seconds(30));
    EXPECT_GE(peer, 0) << "connected there again";
    EXPECT_TRUE(test::runUiUntil([&] { return lumbra.statusText() == "Lumbra connected"; }));
    EXPECT_EQ(lumbra.limits(), (PtzSpeedLimits{20, 10, 3})) << "the limits stay when the link drops";
    lumbra.stop();
    if (peer >= 0)
        ::close(peer);
    EXPECT_GT(changes, 0);
}

// The endpoint's name has two addresses and only the second takes the connection: the log names
// that one. Inside a mount namespace of its own, whose /etc/hosts gives the name.
TEST(LumbraEndpointInside, DISABLED_TheLogNamesTheAddressThatTookTheConnection)
{
    if (!test::insideOwnNamespace("mnt"))
        GTEST_SKIP() << "runs only inside its own mount namespace: it lays an /etc/hosts of its own";
    test::TempDir dir;
    test::Listener server(4, "127.0.0.2");
    // Bound but not listening: a connection there is refused, and nothing else can listen there.
    const SocketAddress refusing = test::numericAddress("127.0.0.3", server.port);
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(taken, refusing.get(), refusing.length), 0) << std::strerror(errno);
    test::writeFile(dir / "hosts", "127.0.0.1 localhost\n127.0.0.3 lumbra-host\n127.0.0.2 lumbra-host\n");
    ASSERT_EQ(::mount((dir / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    test::StderrCapture log;
    LumbraPtzClient lumbra;
    lumbra.launch(LumbraEndpoint{"lumbra-host", server.port});
    const int peer = server.acceptWithin(std::chrono::seconds(30));
    EXPECT_GE(peer, 0);
    EXPECT_TRUE(test::runUiUntil([&] { return lumbra.statusText() == "Lumbra connected"; }));
    lumbra.stop(); // the worker has written its log lines once it has ended
    ::umount2("/etc/hosts", MNT_DETACH);
    EXPECT_EQ(log.count("Lumbra connected (127.0.0.2:" + std::to_string(server.port) + ")"), 1) << log.text();
    if (peer >= 0)
        ::close(peer);
    ::close(taken);
}

TEST(LumbraEndpoint, TheLogNamesTheAddressThatTookTheConnection)
{
    test::runInPrivateNamespace("--mount", "LumbraEndpointInside.DISABLED_TheLogNamesTheAddressThatTookTheConnection");
}

bool setLoopback(bool up)
{
    return test::runProgram({"ip", "link", "set", "lo", up ? "up" : "down"});
}

// Ends this end of the connection with a reset, as a host that reboots loses it.
void abortConnection(int fd)
{
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

// Lumbra's host stops answering without closing the connection: it drops off the network (the
// loopback link goes down and stays down until the link has noticed), or it reboots at the same
// address (its end of the connection goes while the link is down, and the link comes back). Lumbra
// may say nothing for as long as its limits stay, so the link must find out by itself: it says it
// is no longer connected, keeps the limits it had, and connects again once the host answers,
// taking the limits sent there. Inside a network namespace of its own, whose loopback link the
// test takes down.
TEST(LumbraEndpointInside, DISABLED_AHostThatStopsAnsweringIsLeftAndReachedAgain)
{
    if (!test::insideOwnNamespace("net"))
        GTEST_SKIP() << "runs only inside its own network namespace: it takes the loopback link down";
    ASSERT_TRUE(setLoopback(true));
    test::Listener server(4);
    test::StderrCapture log;
    LumbraPtzClient lumbra;
    std::vector<std::string> statuses; // each status shown, in turn
    lumbra.changed.subscribe([&] {
        if (statuses.empty() || statuses.back() != lumbra.statusText())
            statuses.push_back(lumbra.statusText());
    });
    const auto shown = [&](const std::string& status) {
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    };
    lumbra.launch(LumbraEndpoint{"127.0.0.1", server.port});
    int peer = server.acceptWithin(std::chrono::seconds(30));
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(test::runUiUntil([&] { return lumbra.statusText() == "Lumbra connected"; }));

    struct Case {
        const char* what;
        bool reboots;
        PtzSpeedLimits sent; // on the connection before the host stops answering
    };
    const Case cases[] = {
        {"drops off the network", false, {10, 9, 4}},
        {"reboots at the same address", true, {12, 11, 6}},
    };
    int outages = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(sendText(peer, fmt::format("{{\"v\":1,\"panSpeed\":{},\"tiltSpeed\":{},\"zoomSpeed\":{}}}\n",
                                               c.sent.pan, c.sent.tilt, c.sent.zoom)))
            << c.what;
        ASSERT_TRUE(test::runUiUntil([&] { return lumbra.limits() == c.sent; })) << c.what;
        statuses.clear();
        ASSERT_TRUE(setLoopback(false)) << c.what;
        ++outages;
        if (c.reboots) {
            abortConnection(peer);
            ASSERT_TRUE(setLoopback(true)) << c.what;
        }
        ASSERT_TRUE(test::runUiUntil([&] { return shown("Looking for Lumbra\u2026"); }, std::chrono::seconds(60)))
            << c.what << ": the link still reads \"" << lumbra.statusText() << "\"";
        EXPECT_EQ(lumbra.limits(), c.sent) << c.what << ": the limits stay while the link is gone";
        EXPECT_EQ(log.count("Lumbra disconnected"), outages) << c.what;
        if (!c.reboots) {
            ASSERT_TRUE(setLoopback(true)) << c.what;
            ::close(peer);
        }
        peer = server.acceptWithin(std::chrono::seconds(60));
        ASSERT_GE(peer, 0) << c.what << ": connected again once the host answers";
        ASSERT_TRUE(test::runUiUntil([&] { return lumbra.statusText() == "Lumbra connected"; })) << c.what;
    }
    ASSERT_TRUE(sendText(peer, "{\"v\":1,\"panSpeed\":3,\"tiltSpeed\":2,\"zoomSpeed\":1}\n"));
    EXPECT_TRUE(test::runUiUntil([&] { return lumbra.limits() == PtzSpeedLimits{3, 2, 1}; }))
        << "the limits sent on the new connection apply";
    lumbra.stop();
    ::close(peer);
}

TEST(LumbraEndpoint, AHostThatStopsAnsweringIsLeftAndReachedAgain)
{
    test::runInPrivateNamespace("--net", "LumbraEndpointInside.DISABLED_AHostThatStopsAnsweringIsLeftAndReachedAgain");
}

} // namespace
} // namespace korvo
