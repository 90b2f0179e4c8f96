// The tally: which inputs are on air, the feed's line, the feed server on loopback (also a client
// that floods it and a descriptor table with no room to accept), and the coordinator following the
// real mixer through cuts, fades and its two switches.

#include "control/tally/tally_broadcaster.h"
#include "control/tally/tally_coordinator.h"
#include "control/tally/tally_message.h"
#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"

#include "support/poll_until.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo {
namespace {

using test::pollUntil;

// A camera whose tally lights the test can read.
class TallyInput final : public Input {
public:
    explicit TallyInput(std::string displayName) : Input(std::move(displayName)) {}
    InputKind kind() const override { return InputKind::ndi; }
    void start() override {}
    void stop() override {}
    SourceDescriptor descriptor() const override { return {}; }
    void setTally(bool onProgram, bool onPreview) override
    {
        program = onProgram;
        preview = onPreview;
        ++calls;
    }
    bool program = false;
    bool preview = false;
    int calls = 0;
};

// A loopback client of the feed that collects what it reads.
class FeedClient {
public:
    // receiveBuffer: a small window, set before connecting, for a client that falls behind.
    explicit FeedClient(uint16_t port, int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~FeedClient() { ::close(fd_); }

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    // Whether the server on `serverPort` has accepted this connection: its end of it exists (the
    // handshake is done) and its listening socket holds no connection waiting to be accepted, as
    // /proc/net/tcp shows them.
    bool accepted(uint16_t serverPort) const
    {
        sockaddr_in own{};
        socklen_t length = sizeof own;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &length) != 0)
            return false;
        bool serverEnd = false;
        bool waiting = true;
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line); // the header
        while (std::getline(table, line)) {
            unsigned slot, localAddress, localPort, remoteAddress, remotePort, state, txQueue, rxQueue;
            if (std::sscanf(line.c_str(), " %u: %x:%x %x:%x %x %x:%x", &slot, &localAddress, &localPort, &remoteAddress,
                            &remotePort, &state, &txQueue, &rxQueue) != 8 ||
                localPort != serverPort)
                continue;
            constexpr unsigned established = 0x01, listening = 0x0A;
            if (state == established && remotePort == ntohs(own.sin_port))
                serverEnd = true;
            if (state == listening)
                waiting = rxQueue > 0; // a listening socket's accept queue
        }
        return serverEnd && !waiting;
    }

    // Reads what arrives within `ms`; false once the server closed the connection.
    bool read(int ms = 50)
    {
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, ms) > 0) {
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            text_.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text_.substr(start, end - start));
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string text_;
};

TallySnapshot snapshotOf(std::vector<std::string> program, std::vector<std::string> preview,
                         std::vector<std::string> inputs)
{
    return {std::move(program), std::move(preview), std::move(inputs)};
}

TEST(TallyMessage, LinesAreCompactJsonWithEveryNameEscapedOrReplaced)
{
    struct Case {
        TallySnapshot snapshot;
        std::string line;
    };
    const Case cases[] = {
        {{}, "{\"v\":1,\"program\":[],\"preview\":[],\"inputs\":[]}\n"},
        {snapshotOf({"Cam 1"}, {"Cam 2"}, {"Cam 1", "Cam 2"}),
         "{\"v\":1,\"program\":[\"Cam 1\"],\"preview\":[\"Cam 2\"],\"inputs\":[\"Cam 1\",\"Cam 2\"]}\n"},
        {snapshotOf({}, {}, {"say \"hi\"\\", std::string("tab\there\x01", 9)}),
         "{\"v\":1,\"program\":[],\"preview\":[],\"inputs\":[\"say \\\"hi\\\"\\\\\",\"tab\\there\\u0001\"]}\n"},
        {snapshotOf({}, {}, {"Caf\xC3\xA9", "bad\xFF"}),
         "{\"v\":1,\"program\":[],\"preview\":[],\"inputs\":[\"Caf\xC3\xA9\",\"bad\xEF\xBF\xBD\"]}\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tallyMessage(c.snapshot), c.line);
}

class OnAir : public ::testing::Test {
protected:
    Uuid add(const std::string& name)
    {
        auto input = std::make_shared<TallyInput>(name);
        snapshot.inputs.push_back({input, input->id, input->kind()});
        return input->id;
    }
    MixerSnapshot snapshot;
};

TEST_F(OnAir, ProgramTheMixesOutgoingInputPipsAndDsksEachOnce)
{
    const Uuid a = add("A"), b = add("B"), c = add("C"), d = add("D");
    snapshot.program = b;
    snapshot.fadeSource = a;
    snapshot.fadeStart = 100.0;
    snapshot.fadeDuration = 2.0;
    snapshot.pictureInPictures[0].inputKey = c;
    snapshot.pictureInPictures[0].isEnabled = true;
    snapshot.pictureInPictures[1].inputKey = d; // a slot switched off adds nothing
    snapshot.dskInputKeys = {b, c};             // already listed

    struct Case {
        double now;
        std::optional<double> tBar;
        std::vector<Uuid> onAir;
    };
    const Case cases[] = {
        {101.0, std::nullopt, {b, a, c}}, // half-way through the fade
        {102.0, std::nullopt, {b, c}},    // the fade is over
        {103.0, 0.99, {b, a, c}},         // a T-bar move short of its end
        {103.0, 1.0, {b, c}},
    };
    for (const Case& test : cases) {
        snapshot.tBarPosition = test.tBar;
        EXPECT_EQ(TallyCoordinator::onAirInputs(snapshot, test.now), test.onAir) << test.now;
    }
}

TEST_F(OnAir, TheFeedListsStripInputsByNameInStripOrder)
{
    const Uuid a = add("A"), b = add("B");
    snapshot.program = a;
    snapshot.preview = a;
    snapshot.dskInputKeys = {b, std::nullopt};
    const TallySnapshot tally = TallyCoordinator::tallySnapshot(snapshot, 0);
    EXPECT_EQ(tally, snapshotOf({"A", "B"}, {"A"}, {"A", "B"}));
}

class Broadcaster : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(feed.start(false, true)); }
    TallyBroadcaster feed;
};

TEST_F(Broadcaster, ClientsGetTheCurrentLineOnConnectingAndOneLinePerChange)
{
    const TallySnapshot a = snapshotOf({"A"}, {}, {"A"});
    const TallySnapshot b = snapshotOf({"B"}, {}, {"A", "B"});
    const TallySnapshot c = snapshotOf({"C"}, {}, {"A", "C"});
    const auto lastLineIs = [](FeedClient& client, const TallySnapshot& snapshot) {
        return pollUntil([&] {
            return client.read(1) && !client.lines().empty() && client.lines().back() + "\n" == tallyMessage(snapshot);
        });
    };
    FeedClient early(feed.port());
    ASSERT_TRUE(early.connected());
    ASSERT_TRUE(pollUntil([&] { return early.accepted(feed.port()); })) << "the server takes the client";
    feed.publish(a);
    feed.publish(a); // unchanged: no second line
    ASSERT_TRUE(lastLineIs(early, a));
    feed.publish(b); // its line follows every line sent before it
    ASSERT_TRUE(lastLineIs(early, b));
    EXPECT_EQ(early.lines(), (std::vector<std::string>{tallyMessage(a).substr(0, tallyMessage(a).size() - 1),
                                                       tallyMessage(b).substr(0, tallyMessage(b).size() - 1)}))
        << "nothing before the first publish, and nothing for an unchanged one";

    FeedClient late(feed.port());
    ASSERT_TRUE(lastLineIs(late, b)) << "the current line on connecting";
    EXPECT_EQ(late.lines().size(), 1u);

    const char noise[] = "ignored\n";
    ASSERT_EQ(::send(late.fd(), noise, sizeof noise - 1, 0), static_cast<ssize_t>(sizeof noise - 1));
    feed.publish(c);
    ASSERT_TRUE(lastLineIs(late, c));
    EXPECT_EQ(late.lines().size(), 2u);
}

TEST_F(Broadcaster, TheSixtyFirstClientIsClosedAtOnce)
{
    feed.publish(snapshotOf({}, {}, {"A"}));
    std::vector<std::unique_ptr<FeedClient>> clients;
    for (size_t i = 0; i < TallyBroadcaster::kMaxClients; ++i) {
        clients.push_back(std::make_unique<FeedClient>(feed.port()));
        ASSERT_TRUE(pollUntil([&] { return clients.back()->read() && !clients.back()->lines().empty(); }));
    }
    FeedClient extra(feed.port());
    ASSERT_TRUE(extra.connected());
    EXPECT_TRUE(pollUntil([&] { return !extra.read(); })) << "closed by the server";
    EXPECT_TRUE(extra.lines().empty());
    EXPECT_TRUE(clients.front()->read()) << "the others stay";
}

TEST_F(Broadcaster, AClientThatNeverReadsIsDroppedPastItsBacklog)
{
    FeedClient stuck(feed.port(), 4096);
    FeedClient reader(feed.port());
    // Each change is a new line of about 20 kB: 12 MB in all, far past what the system buffers and
    // what may wait for one client.
    const std::string big(20000, 'x');
    size_t published = 0;
    for (int i = 0; i < 600; ++i) {
        const TallySnapshot next = snapshotOf({}, {}, {big + std::to_string(i)});
        published += tallyMessage(next).size();
        feed.publish(next);
        ASSERT_TRUE(pollUntil([&] { return reader.read(1) && reader.lines().size() == static_cast<size_t>(i + 1); }))
            << "the client that reads gets every line";
    }
    // The stuck client, reading at last, finds its connection closed after what it had been sent.
    size_t received = 0;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        char buffer[65536];
        pollfd p{stuck.fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t got = ::recv(stuck.fd(), buffer, sizeof buffer, 0);
        closed = got <= 0;
        received += got > 0 ? static_cast<size_t>(got) : 0;
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(received, published / 2);
}

TEST_F(Broadcaster, AClientThatKeepsSendingHoldsUpNeitherTheOthersNorStop)
{
    // The server serves the newest client first: the flood, then the reader.
    FeedClient reader(feed.port());
    FeedClient flood(feed.port());
    ASSERT_TRUE(flood.connected() && reader.connected());
    // The flood goes on until the server closes its connection, or until the watchdog ends it
    // where the server never would.
    std::atomic<bool> flooding{true};
    std::atomic<size_t> flooded{0};
    std::thread sender([&] {
        const std::vector<char> junk(65536, 'x');
        ssize_t sent = 0;
        while (flooding && (sent = ::send(flood.fd(), junk.data(), junk.size(), MSG_NOSIGNAL)) > 0)
            flooded += static_cast<size_t>(sent);
    });
    std::mutex lock;
    std::condition_variable stopped;
    bool stopReturned = false;
    bool watchdogFired = false;
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        if (!stopped.wait_for(guard, std::chrono::seconds(30), [&] { return stopReturned; })) {
            watchdogFired = true;
            flooding = false;
        }
    });
    // Far more than the connection buffers: the server is reading the flood.
    EXPECT_TRUE(pollUntil([&] { return flooded > (64u << 20); }));

    feed.publish(snapshotOf({"A"}, {}, {"A"}));
    EXPECT_TRUE(pollUntil([&] { return reader.read(1) && !reader.lines().empty(); }, std::chrono::seconds(20)))
        << "the other client gets its line while the flood goes on";
    feed.stop();
    {
        const std::lock_guard guard(lock);
        stopReturned = true;
    }
    stopped.notify_all();
    watchdog.join();
    sender.join();
    EXPECT_FALSE(watchdogFired) << "stop returned only once the flood had ended";
}

// The CPU time, in clock ticks, that a thread of this process has used; -1 before it is found. The
// stat file is opened once, so reading it needs no new descriptor.
class ThreadCpu {
public:
    ~ThreadCpu() { ::close(fd_); }
    // Looks for the thread named `name`; false while there is none.
    bool find(const std::string& name)
    {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string found;
            if (fd_ < 0 && std::getline(comm, found) && found == name)
                fd_ = ::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        }
        return fd_ >= 0;
    }
    long ticks() const
    {
        char text[1024] = {};
        if (fd_ < 0 || ::pread(fd_, text, sizeof text - 1, 0) <= 0)
            return -1;
        // After the name in parentheses: state, then 10 fields, then user and system time.
        const char* field = std::strrchr(text, ')');
        for (int i = 0; field && i < 12; ++i)
            field = std::strchr(field + 1, ' ');
        if (!field)
            return -1;
        char* end = nullptr;
        const long user = std::strtol(field, &end, 10);
        return user + std::strtol(end, nullptr, 10);
    }

private:
    int fd_ = -1;
};

// With no descriptor left every accept fails and the connection stays queued: the server waits a
// while before trying again rather than spinning, and accepts the client once descriptors are free.
TEST_F(Broadcaster, AnAcceptThatFailsForWantOfDescriptorsIsRetriedWithoutSpinning)
{
    // The server has built its line before the descriptors run out: nothing it does while they are
    // out may need one, not even the sanitizers' checks of the line's writer.
    feed.publish(snapshotOf({"A"}, {}, {"A"}));
    FeedClient first(feed.port());
    ASSERT_TRUE(pollUntil([&] { return first.read(1) && !first.lines().empty(); }));
    ThreadCpu server;
    ASSERT_TRUE(pollUntil([&] { return server.find("tally feed"); }));
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);

    // Lower the limit to just above the descriptors open now, so that filling the table is quick.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(client)) >= 0;)
        fillers.push_back(fd);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(feed.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const long before = server.ticks();
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the span over which the server's CPU is counted
    const long used = server.ticks() - before;

    for (int fd : fillers)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(connected, 0);
    // A spinning thread uses most of a second; one that waits between tries uses next to nothing.
    EXPECT_LT(used, 20) << "clock ticks of CPU in one second";
    std::string line;
    EXPECT_TRUE(pollUntil([&] {
        char buffer[256];
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 1) > 0) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            line.append(buffer, got > 0 ? static_cast<size_t>(got) : 0);
        }
        return line == tallyMessage(snapshotOf({"A"}, {}, {"A"}));
    })) << "accepted once descriptors are free: " << line;
    ::close(client);
}

class Coordinator : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = std::make_shared<TallyInput>("Cam A");
        b = std::make_shared<TallyInput>("Cam B");
        mixer.addInput(a);
        mixer.addInput(b);
        coordinator = std::make_unique<TallyCoordinator>(mixer, nullptr, TallyCoordinator::Options{false, true});
        UiThread::runPending();
    }
    void TearDown() override
    {
        coordinator.reset();
        UiThread::runPending();
    }
    // Runs the UI thread's tasks and timers until the client's newest line is `line`.
    bool lastLineIs(FeedClient& client, const std::string& line)
    {
        return pollUntil([&] {
            UiThread::runPending();
            return client.read(1) && !client.lines().empty() && client.lines().back() + "\n" == line;
        });
    }
    // Runs the UI thread's tasks and timers until the client has `count` lines.
    bool linesArrive(FeedClient& client, size_t count)
    {
        return pollUntil([&] {
            UiThread::runPending();
            return client.read(1) && client.lines().size() >= count;
        });
    }

    MixerState mixer{nullptr};
    std::shared_ptr<TallyInput> a, b;
    std::unique_ptr<TallyCoordinator> coordinator;
};

TEST_F(Coordinator, AFadeLightsBothCamerasUntilItEndsThenOnlyTheNewOne)
{
    mixer.setProgram(a->id);
    mixer.setPreview(b->id);
    FeedClient client(coordinator->feedPort());
    ASSERT_TRUE(linesArrive(client, 1));
    EXPECT_TRUE(a->program && !a->preview && b->preview && !b->program);

    ASSERT_TRUE(lastLineIs(client, tallyMessage(snapshotOf({"Cam A"}, {"Cam B"}, {"Cam A", "Cam B"}))));

    mixer.setDefaultFadeDuration(2.0);
    mixer.fade();
    ASSERT_TRUE(lastLineIs(client, tallyMessage(snapshotOf({"Cam A", "Cam B"}, {"Cam A"}, {"Cam A", "Cam B"}))));
    EXPECT_TRUE(a->program && b->program);

    // No mixer change comes at the end of the fade: the coordinator looks again by itself.
    ASSERT_TRUE(lastLineIs(client, tallyMessage(snapshotOf({"Cam B"}, {"Cam A"}, {"Cam A", "Cam B"}))));
    EXPECT_FALSE(a->program);
    EXPECT_TRUE(b->program);
}

TEST_F(Coordinator, SwitchesTurnLightsAndTheFeedOffAndOnAtOnce)
{
    mixer.setProgram(a->id);
    UiThread::runPending();
    ASSERT_TRUE(a->program);
    coordinator->setCameraLights(false);
    EXPECT_FALSE(a->program || a->preview || b->program || b->preview);
    coordinator->setCameraLights(true);
    EXPECT_TRUE(a->program);

    const uint16_t firstPort = coordinator->feedPort();
    FeedClient client(firstPort);
    ASSERT_TRUE(linesArrive(client, 1));
    coordinator->setPublish(false);
    EXPECT_EQ(coordinator->feedPort(), 0);
    EXPECT_TRUE(pollUntil([&] { return !client.read(1); })) << "clients are disconnected";
    coordinator->setPublish(true);
    ASSERT_NE(coordinator->feedPort(), 0);
    FeedClient again(coordinator->feedPort());
    EXPECT_TRUE(linesArrive(again, 1)) << "a restarted feed publishes the current state";
}

TEST_F(Coordinator, AfterShutdownEveryLightIsOffAndNothingMoreHappens)
{
    mixer.setProgram(a->id);
    mixer.setPreview(b->id);
    UiThread::runPending();
    ASSERT_TRUE(a->program && b->preview);
    mixer.cut(); // queues an update that must not run
    coordinator->shutdown();
    const int calls = a->calls;
    UiThread::runPending();
    EXPECT_FALSE(a->program || a->preview || b->program || b->preview);
    EXPECT_EQ(a->calls, calls);
    EXPECT_EQ(coordinator->feedPort(), 0);
}

} // namespace
} // namespace korvo
