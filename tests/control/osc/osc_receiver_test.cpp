// The OSC receiver on a real socket on 127.0.0.1: oscsend and liblo controllers drive the real
// mixer, receive the full state on first contact and one state flush per burst, and strangers'
// floods stay within their bounds.

#include "liblo_peer.h"
#include "osc_fixture.h"

#include "core/monotonic_clock.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace korvo {
namespace {

using test::Bytes;
using test::FakeBackends;
using test::LibloController;
using test::LibloMessage;

constexpr size_t kTimerPresets = 8;
constexpr size_t kStateMessages = 16;
constexpr size_t kTracks = 2;
constexpr size_t kFullState = kTimerPresets + kStateMessages + 1 + kTracks;

class OscReceiverTest : public test::OscTest {
protected:
    void SetUp() override
    {
        receiver.setBackends(backends.record());
        ASSERT_TRUE(receiver.start(true));
        port = receiver.boundPort();
        ASSERT_NE(port, 0);
    }
    // The backends go before the receiver, as at shut-down.
    void TearDown() override { receiver.setBackends({}); }

    // Makes the controller known and waits for its full state.
    void connect(LibloController& controller)
    {
        const size_t before = controller.received().size();
        controller.send(port, {});
        ASSERT_TRUE(runUiUntil([&] { return controller.received().size() >= before + kFullState; }));
    }

    // The messages after the first `skip`, once everything sent to the controller so far has
    // arrived: the UI thread runs until no flush waits, then a change of the test's own (the last
    // timer preset made unique) is flushed to every controller, and what arrived before that
    // marker's group is the answer. The marker's messages come after it.
    std::vector<LibloMessage> settled(LibloController& controller, size_t skip)
    {
        EXPECT_TRUE(runUiUntil([] { return UiThread::secondsUntilNextTimer() >= 1e9; })) << "a flush still waits";
        const int marker = 1000 + ++markers;
        backends.presets.back() = marker;
        backends.presetsChanged.emit();
        const std::string path = fmt::format("/korvo/timerpresetminutes/{}", backends.presets.size());
        std::vector<LibloMessage> all;
        size_t end = 0;
        EXPECT_TRUE(runUiUntil([&] {
            all = controller.received();
            for (size_t i = skip; i < all.size(); ++i) {
                if (all[i].path == path && all[i].i == marker) {
                    end = i + 1 - backends.presets.size();
                    return true;
                }
            }
            return false;
        })) << "the marker never arrived";
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, end)),
                all.begin() + static_cast<std::ptrdiff_t>(end)};
    }

    static int valueOf(const std::vector<LibloMessage>& messages, const std::string& path)
    {
        for (const auto& m : messages) {
            if (m.path == path)
                return m.i.value_or(-1);
        }
        return -1;
    }

    FakeBackends backends;
    uint16_t port = 0;
    int markers = 0;
};

TEST_F(OscReceiverTest, OscsendDrivesTheMixer)
{
    const struct {
        std::vector<std::string> args;
        int program;
        int preview;
    } cases[] = {
        {{"/korvo/play", "i", "3"}, 3, 0},
        {{"/korvo/preview/4"}, 3, 4},
        {{"/korvo/cut"}, 4, 3},
        {{"/korvo/preview", "f", "1.5"}, 4, 2},
        {{"/korvo/play/+6", "i", "2"}, 6, 4},
        {{"//korvo//play//5//"}, 5, 6},
        {{"/korvo/preview", "f", "0.49"}, 5, 6},
        {{"/korvo/preview", "s", "7"}, 5, 6},
        {{"/korvo/play/x", "i", "1"}, 5, 6},
        {{"/korvo/play", "d", "1"}, 5, 6},
        {{"/korvo/fader", "f", "1"}, 6, 5},
    };
    size_t sent = 0;
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"oscsend", "127.0.0.1", std::to_string(port)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(fmt::format("{}", fmt::join(argv, " ")));
        ASSERT_TRUE(test::runProgram(argv));
        // Each oscsend speaks from a port of its own: once it is a subscriber, its message has run.
        ASSERT_TRUE(runUiUntil([&] { return receiver.subscribers().size() == sent + 1; }));
        ++sent;
        EXPECT_EQ(program(), c.program);
        EXPECT_EQ(preview(), c.preview);
    }
}

TEST_F(OscReceiverTest, ANewControllerGetsTheFullStateBeforeItsCommandActs)
{
    mixer.setPreviewByIndex(2);
    LibloController controller;
    controller.sendInt(port, "/korvo/play", 3);
    ASSERT_TRUE(runUiUntil([&] { return controller.received().size() >= kFullState + kStateMessages; }));
    const auto messages = settled(controller, 0);
    ASSERT_EQ(messages.size(), kFullState + kStateMessages) << "one state flush after the full state";

    std::vector<std::string> expected;
    for (int i = 1; i <= 8; ++i)
        expected.push_back(fmt::format("/korvo/timerpresetminutes/{}", i));
    for (const char* name : {"program", "preview", "dsk1", "dsk2", "pipmixarmed", "pipmixenabled", "recording",
                             "recordprogram", "timerrunning", "musicplaying", "streamstatus", "pip/1", "pip/2",
                             "pip/3", "pip/4", "pip/5"})
        expected.push_back(std::string("/korvo/state/") + name);
    expected.push_back("/korvo/musictrackcount");
    expected.push_back("/korvo/musictrackname/1");
    expected.push_back("/korvo/musictrackname/2");
    const std::vector<LibloMessage> full(messages.begin(), messages.begin() + kFullState);
    std::vector<std::string> paths;
    for (const auto& m : full)
        paths.push_back(m.path);
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(full[0].i, 5);
    EXPECT_EQ(full[7].i, 60);
    EXPECT_EQ(valueOf(full, "/korvo/state/program"), 0) << "the state before the command acted";
    EXPECT_EQ(valueOf(full, "/korvo/state/preview"), 2);
    EXPECT_EQ(valueOf(full, "/korvo/state/recordprogram"), 1);
    EXPECT_EQ(valueOf(full, "/korvo/musictrackcount"), 2);
    EXPECT_EQ(full[kFullState - 2].s, "Walk-in");
    EXPECT_EQ(full[kFullState - 1].s, "Interval");

    const std::vector<LibloMessage> flush(messages.begin() + kFullState, messages.end());
    EXPECT_EQ(valueOf(flush, "/korvo/state/program"), 3);
    ASSERT_EQ(receiver.subscribers().size(), 1u);
    EXPECT_EQ(receiver.subscribers()[0].label, controller.label());
}

TEST_F(OscReceiverTest, ABurstOfChangesGivesOneFlushWithSettledValues)
{
    LibloController controller;
    connect(controller);
    const size_t before = controller.received().size();
    mixer.setPreviewByIndex(4);
    mixer.cut();
    mixer.togglePIP(3);
    mixer.toggleDskAt(2, 7);
    backends.recording = true;
    backends.recordingChanged.emit();
    backends.timerRunning = true;
    backends.runningChanged.emit();
    const auto flush = settled(controller, before);
    ASSERT_EQ(flush.size(), kStateMessages);
    EXPECT_EQ(valueOf(flush, "/korvo/state/program"), 4);
    EXPECT_EQ(valueOf(flush, "/korvo/state/pip/3"), 1);
    EXPECT_EQ(valueOf(flush, "/korvo/state/dsk2"), 7);
    EXPECT_EQ(valueOf(flush, "/korvo/state/recording"), 1);
    EXPECT_EQ(valueOf(flush, "/korvo/state/timerrunning"), 1);

    // Changes that no state message shows send nothing.
    size_t heard = controller.received().size();
    mixer.setDefaultFadeDuration(1.0);
    mixer.setThumbnailScale(1.2);
    mixer.setOutputNdiEnabled(1, true);
    EXPECT_EQ(settled(controller, heard).size(), 0u);

    // Each backend signal sends its own group.
    heard = controller.received().size();
    backends.presets[2] = 6;
    backends.presetsChanged.emit();
    auto presets = settled(controller, heard);
    ASSERT_EQ(presets.size(), kTimerPresets);
    EXPECT_EQ(presets[2].path, "/korvo/timerpresetminutes/3");
    EXPECT_EQ(presets[2].i, 6);
    heard = controller.received().size();
    backends.tracks.clear();
    backends.tracksChanged.emit();
    auto tracks = settled(controller, heard);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].path, "/korvo/musictrackcount");
    EXPECT_EQ(tracks[0].i, 0);
}

TEST_F(OscReceiverTest, FlushesAreSpacedSoAStreamOfChangesCannotFloodControllers)
{
    LibloController controller;
    connect(controller);
    const size_t before = controller.received().size();
    // A change on every pass of the UI thread for a while: the flushes stay at least the minimum
    // interval apart, later changes joining the next.
    const double started = MonotonicClock::now();
    int changes = 0;
    while (MonotonicClock::now() - started < 0.3) {
        mixer.togglePIP(1);
        ++changes;
        UiThread::runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double elapsed = MonotonicClock::now() - started;
    const auto flushes = settled(controller, before);
    ASSERT_EQ(flushes.size() % kStateMessages, 0u);
    const auto count = static_cast<double>(flushes.size() / kStateMessages);
    EXPECT_GE(count, 1);
    EXPECT_LE(count, elapsed / OscReceiver::kMinFlushInterval + 2) << changes << " changes";
    EXPECT_LT(count, changes);
}

TEST_F(OscReceiverTest, AQueryReachesEverySubscriber)
{
    LibloController asking;
    LibloController listening;
    connect(asking);
    connect(listening);
    const size_t before = listening.received().size();
    asking.sendEmpty(port, "/korvo/querystate");
    ASSERT_TRUE(runUiUntil([&] { return listening.received().size() >= before + kStateMessages; }));
    EXPECT_EQ(settled(listening, before).size(), kStateMessages);
}

TEST_F(OscReceiverTest, ADatagramOfThousandsOfQueriesGivesOneFlush)
{
    LibloController controller;
    connect(controller);
    const size_t before = controller.received().size();
    // 2,700 "/korvo/querystate" in one bundle: about 64 KiB.
    const Bytes query = encodeOscInt("/korvo/querystate", 0);
    Bytes bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const Bytes element = {'/', 'k', 'o', 'r', 'v', 'o', '/', 'q', 'u', 'e', 'r', 'y', 's', 't', 'a', 't', 'e', 0, 0, 0};
    for (int i = 0; i < 2700; ++i) {
        bundle.insert(bundle.end(), {0, 0, 0, static_cast<uint8_t>(element.size())});
        bundle.insert(bundle.end(), element.begin(), element.end());
    }
    ASSERT_LT(bundle.size(), 65507u);
    ASSERT_EQ(decodeOscPacket(bundle.data(), bundle.size()).size(), 2700u);
    controller.send(port, bundle);
    ASSERT_TRUE(runUiUntil([&] { return controller.received().size() >= before + kStateMessages; }));
    EXPECT_EQ(settled(controller, before).size(), kStateMessages);
    EXPECT_FALSE(query.empty());
}

// Datagrams of a thousand cuts each, waiting together: one UI pass runs one of them, the next pass
// the next, so the window, MIDI and tally get their turn between.
TEST_F(OscReceiverTest, WaitingDatagramsBeyondAPassWorthOfMessagesWaitForTheNextPass)
{
    Bytes bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const Bytes element = {'/', 'k', 'o', 'r', 'v', 'o', '/', 'c', 'u', 't', 0, 0};
    for (size_t i = 0; i < OscReceiver::kMaxMessagesPerPass; ++i) {
        bundle.insert(bundle.end(), {0, 0, 0, static_cast<uint8_t>(element.size())});
        bundle.insert(bundle.end(), element.begin(), element.end());
    }
    mixer.setProgram(mixer.inputs()[0]->id);
    mixer.setPreview(mixer.inputs()[1]->id);
    int changes = 0;
    mixer.changed.subscribe([&](unsigned) { ++changes; });
    LibloController controller;
    for (int i = 0; i < 3; ++i)
        controller.send(port, bundle);
    ASSERT_TRUE(test::pollUntil([&] { return receiver.stats().datagramsQueued == 3; }));

    UiThread::runPending();
    const int firstPass = changes;
    EXPECT_GT(firstPass, 0);
    EXPECT_EQ(receiver.stats().datagramsQueued, 2u);
    UiThread::runPending();
    EXPECT_EQ(changes, 2 * firstPass);
    ASSERT_TRUE(runUiUntil([&] { return receiver.stats().datagramsQueued == 0; }));
    EXPECT_EQ(changes, 3 * firstPass);
}

TEST_F(OscReceiverTest, The33rdControllerEvictsTheLeastRecentlyHeard)
{
    std::vector<std::unique_ptr<LibloController>> controllers;
    for (size_t i = 0; i < OscReceiver::kMaxSubscribers; ++i) {
        controllers.push_back(std::make_unique<LibloController>());
        controllers.back()->send(port, {});
        ASSERT_TRUE(runUiUntil([&] { return receiver.subscribers().size() == i + 1; }));
    }
    // The first speaks again, so the second is now the one heard from least recently.
    controllers[0]->sendEmpty(port, "/korvo/nothing");
    ASSERT_TRUE(runUiUntil([&] { return receiver.subscribers()[0].lastSeen > receiver.subscribers()[1].lastSeen; }));

    LibloController newcomer;
    newcomer.send(port, {});
    const auto labels = [&] {
        std::vector<std::string> out;
        for (const auto& s : receiver.subscribers())
            out.push_back(s.label);
        return out;
    };
    ASSERT_TRUE(runUiUntil([&] {
        const auto now = labels();
        return std::find(now.begin(), now.end(), newcomer.label()) != now.end();
    }));
    const auto now = labels();
    EXPECT_EQ(now.size(), OscReceiver::kMaxSubscribers);
    EXPECT_EQ(std::find(now.begin(), now.end(), controllers[1]->label()), now.end());
    EXPECT_NE(std::find(now.begin(), now.end(), controllers[0]->label()), now.end());
}

TEST_F(OscReceiverTest, ManyNewAddressesGetBoundedFullStatesAndLogLines)
{
    constexpr int kSenders = 10000;
    test::StderrCapture log;
    const double started = MonotonicClock::now();
    const SocketAddress to = test::loopbackAddress(port);
    for (int i = 0; i < kSenders; ++i) {
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        const SocketAddress from = test::loopbackAddress(0);
        ASSERT_EQ(::bind(s, from.get(), from.length), 0);
        ::sendto(s, nullptr, 0, 0, to.get(), to.length);
        ::close(s);
        if (i % 100 == 0)
            UiThread::runPending();
    }
    ASSERT_TRUE(runUiUntil([&] { return receiver.stats().datagramsQueued == 0; }));
    runUiFor(std::chrono::milliseconds(200));
    const double elapsed = MonotonicClock::now() - started;

    const auto stats = receiver.stats();
    EXPECT_LE(static_cast<double>(stats.fullStatesSent),
              OscReceiver::kFullStateBurst + OscReceiver::kFullStatesPerSecond * elapsed + 1);
    EXPECT_GE(stats.fullStatesSent, 1u);
    EXPECT_LE(stats.fullStatesHeldBack, OscReceiver::kMaxSubscribers);
    EXPECT_EQ(receiver.subscribers().size(), OscReceiver::kMaxSubscribers);
    const int lines = log.count("controller ") + log.count("subscriber list full");
    // The sender log's budget: a burst of 10, then one line a second (and one count of those left out).
    EXPECT_LE(lines, 10 + 2 * static_cast<int>(elapsed) + 2) << log.text();
}

TEST_F(OscReceiverTest, AFloodIsHeldWithinTheBacklogBound)
{
    LibloController flooder;
    const Bytes cut = encodeOscInt("/korvo/nothing", 1);
    // The UI thread runs nothing meanwhile, as when it is busy: the backlog fills to its bound
    // and the rest is dropped and counted.
    ASSERT_TRUE(test::pollUntil([&] {
        for (int i = 0; i < 200; ++i)
            flooder.send(port, cut);
        EXPECT_LE(receiver.stats().datagramsQueued, OscReceiver::kMaxQueuedDatagrams);
        return receiver.stats().datagramsDropped > 0;
    }, std::chrono::seconds(60)));
    EXPECT_LE(receiver.stats().datagramsQueued, OscReceiver::kMaxQueuedDatagrams);
    ASSERT_TRUE(runUiUntil([&] { return receiver.stats().datagramsQueued == 0; }));
    EXPECT_EQ(receiver.subscribers().size(), 1u);

    // A flood that never lets up does not hold stop() back.
    std::atomic<bool> flooding{true};
    std::thread flood([&, to = test::loopbackAddress(port)] {
        test::UdpPeer source{"127.0.0.1", 0};
        while (flooding)
            source.sendTo(to, cut);
    });
    ASSERT_TRUE(test::pollUntil([&] { return receiver.stats().datagramsQueued > 0; }));
    receiver.stop();
    EXPECT_FALSE(receiver.isListening());
    flooding = false;
    flood.join();
}

TEST_F(OscReceiverTest, BadInputDoesNothingAndLogsNothing)
{
    LibloController controller;
    connect(controller);
    mixer.setPreviewByIndex(2);
    settled(controller, 0); // the flush of that change has arrived
    const size_t before = controller.received().size();
    const auto versionBefore = mixer.state().version;

    test::StderrCapture log;
    const std::vector<Bytes> datagrams = {
        {1, 2, 3},
        {'/', 'k', 'o', 'r', 'v', 'o'},
        {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
        encodeOscInt("/korvo/nosuch", 1),
        encodeOscInt("/KORVO/cut", 1),
        encodeOscInt("/korvo/play/0", 1),
        encodeOscInt("/korvo/play/x", 1),
        encodeOscInt("/korvo/scene/1", 1),
        encodeOscInt("/korvo/piptoggle/9", 1),
        encodeOscString("/korvo/play", "2"),
        encodeOscInt("/korvo/\xC0\xAF", 1),
    };
    for (const Bytes& datagram : datagrams)
        controller.send(port, datagram);
    lo_message nan = lo_message_new();
    lo_message_add_float(nan, std::numeric_limits<float>::quiet_NaN());
    controller.send(port, test::libloSerialise(nan, "/korvo/fader"));
    lo_message nanPreview = lo_message_new();
    lo_message_add_float(nanPreview, std::numeric_limits<float>::quiet_NaN());
    controller.send(port, test::libloSerialise(nanPreview, "/korvo/preview"));
    // Changes nothing either.
    controller.sendInt(port, "/korvo/preview", 2);
    // A controller of its own, sent to after the rest: once it is a subscriber, every datagram
    // before its own has run.
    LibloController marker;
    marker.sendEmpty(port, "/korvo/nothing");
    ASSERT_TRUE(runUiUntil([&] { return receiver.subscribers().size() == 2; }));

    EXPECT_EQ(preview(), 2);
    EXPECT_EQ(program(), 0);
    EXPECT_EQ(settled(controller, before).size(), 0u) << "no change, so no feedback";
    const std::string text = log.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(log.count(fmt::format("controller {} connected", marker.label())), 1) << "the marker's line alone: " << text;
    EXPECT_GE(mixer.state().version, versionBefore);
}

TEST_F(OscReceiverTest, StartWhileListeningBindsAgainAndForgetsControllers)
{
    LibloController controller;
    connect(controller);
    ASSERT_EQ(receiver.subscribers().size(), 1u);
    int changes = 0;
    receiver.changed.subscribe([&] { ++changes; });
    ASSERT_TRUE(receiver.start(false));
    EXPECT_GE(changes, 2);
    EXPECT_TRUE(receiver.subscribers().empty());
    port = receiver.boundPort();

    // The dual-stack socket names an IPv4 controller by its mapped address.
    LibloController again;
    again.send(port, {});
    ASSERT_TRUE(runUiUntil([&] { return receiver.subscribers().size() == 1; }));
    EXPECT_EQ(receiver.subscribers()[0].label, "::ffff:" + again.label());

    const double before = MonotonicClock::now();
    receiver.stop();
    EXPECT_LT(MonotonicClock::now() - before, 5.0) << "stop with no traffic returns at once";
    EXPECT_FALSE(receiver.isListening());
    EXPECT_EQ(receiver.boundPort(), 0);
    EXPECT_TRUE(receiver.subscribers().empty());
}

TEST(OscReceiverPort, ATakenPortIsReportedAndNothingListens)
{
    UiThread::shutdown();
    UiThread::attach();
    MixerState mixer{nullptr};
    // The one test with a fixed port: one this test holds itself.
    test::UdpPeer holder{"127.0.0.1", 0};
    ASSERT_TRUE(holder.bound());
    OscReceiver receiver(mixer, holder.port());
    int changes = 0;
    receiver.changed.subscribe([&] { ++changes; });
    test::StderrCapture log;
    EXPECT_FALSE(receiver.start(true));
    EXPECT_FALSE(receiver.isListening());
    EXPECT_EQ(receiver.boundPort(), 0);
    EXPECT_EQ(receiver.port(), holder.port());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(log.count(fmt::format("cannot listen on UDP {} (port in use?)", holder.port())), 1);
    UiThread::shutdown();
}

TEST_F(OscReceiverTest, StateValuesFollowTheStripAndTheBackends)
{
    auto stateValue = [&](const std::string& name) { 
        for (const auto& m : receiver.stateMessages()) {
            if (m.address == "/korvo/state/" + name)
                return m.value;
        }
        return -1;
    };
    EXPECT_EQ(stateValue("program"), 0);
    mixer.takeDirectAt(3);
    EXPECT_EQ(stateValue("program"), 3);
    mixer.moveInput(2, 0);
    EXPECT_EQ(stateValue("program"), 1) << "the same input at its new position";

    mixer.toggleDskAt(1, 5);
    EXPECT_EQ(stateValue("dsk1"), 5);
    mixer.removeInput(mixer.inputAt(5)->id);
    EXPECT_EQ(stateValue("dsk1"), 0) << "a key whose input is gone";

    for (const auto& [kind, reported] : {std::pair{StreamStatusKind::idle, 0}, {StreamStatusKind::connecting, 1},
                                         {StreamStatusKind::live, 2}, {StreamStatusKind::failed, 3},
                                         {StreamStatusKind::reconnecting, 0}}) {
        backends.stream.status = kind;
        EXPECT_EQ(stateValue("streamstatus"), reported);
    }
    receiver.setBackends({});
    EXPECT_EQ(stateValue("streamstatus"), 0);
    EXPECT_EQ(stateValue("recordprogram"), 0);
    EXPECT_TRUE(receiver.timerPresetMessages().empty());
    EXPECT_TRUE(receiver.musicTrackCountMessages().empty());
    EXPECT_TRUE(receiver.musicTrackNameMessages().empty());
}

} // namespace
} // namespace korvo
