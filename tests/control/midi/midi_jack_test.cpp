// End to end on RtMidi's JACK API: a JACK server of the test's own (dummy driver, real-time, 256
// frames at 48 kHz), a peer surface with virtual ports, and the controller on the real mixer with
// the panel profile applied. The tests wait for what they check: a light marks the end of the
// lights due before it, and a press the peer makes after its echoes marks their end.

#include "held_midi_clock.h"
#include "jack_midi_peer.h"

#include "control/midi/midi_controller.h"
#include "control/midi/midi_input_queue.h"
#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "mixer/manual_clock.h"
#include "mixer/mixer_state.h"
#include "support/jack_server.h"
#include "support/poll_until.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvo {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using test::HeldMidiClock;

// A light no binding uses, sent after the lights a test waits for.
const MidiTrigger markerLight{MidiTriggerKind::NoteOn, 15, 127};
const Bytes markerBytes{0x9F, 0x7F, 0x7F};
// A key no binding uses, pressed by the peer after its echoes, and the target it is learned for.
const Bytes probePress{0x9E, 0x10, 0x7F};
const MidiTrigger probeTrigger{MidiTriggerKind::NoteOn, 14, 0x10};
const MidiBindingTarget probeTarget{MidiBindingKind::PipToggle, Uuid{}, MidiAction::Cut, 5};

class MidiJackTest : public ::testing::Test {
protected:
    // One server for every test here: libjack keeps to the first server a process reaches.
    static void SetUpTestSuite() { jack = std::make_unique<test::JackServer>(); }
    static void TearDownTestSuite() { jack.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(jack->running()) << jack->error();
        UiThread::shutdown();
        UiThread::attach();
        HeldMidiClock::letGo();
        for (int i = 1; i <= 4; ++i) {
            auto camera = test::makeCamera(std::to_string(i));
            ids.push_back(camera->id);
            mixer.addInput(camera);
        }
        mixer.setProgram(ids[0]);
        mixer.setPreview(ids[1]);
        peer = std::make_unique<test::JackMidiPeer>();
        midi = std::make_unique<MidiController>(mixer, nullptr, nullptr, makeRtMidiDevices(MidiSystem::jack),
                                                &HeldMidiClock::now);
        midi->applyHardwareProfile();
        midi->start();
        ASSERT_TRUE(pump([&] { return openCount() == 2; })) << "the peer's two ports open";
        // The lights of Program 1 and Preview 2 that opening sent.
        ASSERT_TRUE(lightsOut());
        peer->clear();
    }
    void TearDown() override
    {
        midi.reset();
        peer.reset();
        UiThread::shutdown();
        HeldMidiClock::letGo();
    }

    int openCount()
    {
        int open = 0;
        for (const MidiDeviceInfo& device : midi->listDevices())
            open += device.open ? 1 : 0;
        return open;
    }
    // Runs the UI thread until the condition holds, stalled after every pass as in long frames.
    template <typename Condition>
    bool pump(Condition&& condition, std::chrono::milliseconds stall = 0ms)
    {
        return test::pollUntil(
            [&] {
                UiThread::runPending();
                if (condition())
                    return true;
                std::this_thread::sleep_for(stall);
                return false;
            },
            60s);
    }
    // Runs the UI thread until every light due so far has reached the peer: a light sent from a
    // timer due after their last sends arrives after them.
    bool lightsOut(std::chrono::milliseconds stall = 0ms)
    {
        const int before = peer->count(markerBytes);
        UiThread::after(0.15, [this] { midi->sendShortMessage(markerLight, true); });
        return pump([&] { return peer->count(markerBytes) > before; }, stall);
    }
    // Runs the UI thread until the echoes of every light due so far have been handled, and
    // returns what learn took from the press the peer makes after them: learn takes the first
    // trigger that is no echo, which is that press unless an echo got through.
    std::optional<MidiTrigger> afterTheEchoes(std::chrono::milliseconds stall = 0ms)
    {
        midi->beginLearn(probeTarget);
        if (!lightsOut(stall))
            return std::nullopt;
        peer->send(probePress);
        if (!pump([&] { return !midi->learnTarget(); }, stall))
            return std::nullopt;
        std::optional<MidiTrigger> learned = midi->bindingFor(probeTarget);
        midi->clearBinding(probeTarget);
        return learned;
    }
    // Holds the stamps' clock at a time of its own for what follows, far from every stamp before,
    // so that the echoes' round trip through the server, however long, takes no time on them.
    void holdClockAnew()
    {
        heldAt = std::max(heldAt, MonotonicClock::now()) + 10.0;
        HeldMidiClock::hold(heldAt);
    }

    // What the peer received, with the milliseconds from the first message, for a failure's text.
    static std::string describe(const std::vector<test::JackMidiPeer::Received>& received)
    {
        std::string text;
        for (const auto& message : received) {
            text += fmt::format("\n  +{} ms:", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     message.at - received.front().at).count());
            for (const uint8_t byte : message.bytes)
                text += fmt::format(" {:02X}", byte);
        }
        return text.empty() ? "nothing" : text;
    }

    static inline std::unique_ptr<test::JackServer> jack;
    test::ManualClock clock;
    MixerState mixer{nullptr, &clock};
    std::vector<Uuid> ids;
    std::unique_ptr<test::JackMidiPeer> peer;
    std::unique_ptr<MidiController> midi;
    double heldAt = 0;
};

TEST_F(MidiJackTest, PanelButtonTakesInputThreeAndItsLightComesBackThreeTimes)
{
    const auto devices = midi->listDevices();
    ASSERT_EQ(devices.size(), 2u) << "Korvo's own ports are not listed";
    EXPECT_EQ(devices[0].name, "peer:Peer Out");
    EXPECT_EQ(devices[1].name, "peer lights:Peer In");

    peer->send({0x90, 0x45, 0x7F});
    ASSERT_TRUE(pump([&] { return mixer.state().program == ids[2]; }));
    ASSERT_TRUE(lightsOut());
    EXPECT_EQ(peer->count({0x90, 0x45, 0x7F}), 3) << describe(peer->received());
    EXPECT_EQ(peer->count({0x90, 0x43, 0x00}), 3) << "Direct 1 went out";
}

TEST_F(MidiJackTest, PeerEchoingEveryLightChangesNothing)
{
    holdClockAnew();
    peer->setEcho(true);
    peer->send({0x90, 0x46, 0x7F}); // Direct 4
    ASSERT_TRUE(pump([&] { return mixer.state().program == ids[3]; }));
    // Unfiltered, the echoed Direct 4 light would take input 4 again, three times.
    int batches = 0;
    mixer.changed.subscribe([&](unsigned) { ++batches; });
    EXPECT_EQ(afterTheEchoes(), probeTrigger) << "an echo was learned; the peer got " << describe(peer->received());
    EXPECT_EQ(batches, 0);
    EXPECT_EQ(peer->count({0x90, 0x46, 0x7F}), 3);

    // The echo of PIP Mix's own light would toggle it straight back off.
    holdClockAnew();
    peer->send({0x90, 93, 0x7F});
    ASSERT_TRUE(pump([&] { return mixer.state().pipMixEnabled; }));
    EXPECT_EQ(afterTheEchoes(), probeTrigger) << "an echo was learned; the peer got " << describe(peer->received());
    EXPECT_EQ(peer->count({0x90, 93, 0x7F}), 3);
    EXPECT_TRUE(mixer.state().pipMixEnabled);
}

// The panel echoes its own Record and PIP Mix lights while every UI frame runs long: the echo
// must not flip either back, however late the UI thread gets to it.
TEST_F(MidiJackTest, EchoedRecordAndPipMixLightsFlipNothingWhileTheUiThreadStalls)
{
    bool recording = false;
    int recordToggles = 0;
    midi->isRecording = [&] { return recording; };
    midi->toggleRecording = [&] {
        recording = !recording;
        ++recordToggles;
        midi->setRecording(recording);
    };
    peer->setEcho(true);
    int presses = 0;
    for (const auto stall : {80ms, 200ms}) {
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(testing::Message() << stall.count() << " ms frames, run " << run);
            holdClockAnew(); // the presses are no echoes of the last round's lights
            peer->clear();
            peer->send({0x90, 32, 0x7F}); // Record
            peer->send({0x90, 93, 0x7F}); // PIP Mix
            ++presses;
            const bool on = presses % 2 == 1;
            const uint8_t velocity = on ? 0x7F : 0x00;
            ASSERT_TRUE(pump([&] { return recordToggles == presses && mixer.state().pipMixEnabled == on; }, stall))
                << "the presses act; the peer got " << describe(peer->received());
            EXPECT_EQ(afterTheEchoes(stall), probeTrigger)
                << "an echo was learned; the peer got " << describe(peer->received());
            EXPECT_EQ(peer->count({0x90, 32, velocity}), 3) << describe(peer->received());
            EXPECT_EQ(peer->count({0x90, 93, velocity}), 3);
            EXPECT_EQ(recording, on) << describe(peer->received());
            EXPECT_EQ(recordToggles, presses);
            EXPECT_EQ(mixer.state().pipMixEnabled, on);
        }
    }
}

TEST_F(MidiJackTest, APortThatAppearsIsOpenedByThePoll)
{
    auto second = std::make_unique<test::JackMidiPeer>("second");
    ASSERT_TRUE(pump([&] { return openCount() == 4; })) << "the poll runs every two seconds";
    second->send({0x90, 0x44, 0x7F}); // Direct 2
    ASSERT_TRUE(pump([&] { return mixer.state().program == ids[1]; }));
    second.reset();
    ASSERT_TRUE(pump([&] { return openCount() == 2; }));
}

TEST_F(MidiJackTest, BadInputIsIgnoredAndAFloodStaysBounded)
{
    peer->send({0x90, 0x45});          // cut short
    peer->send({0x45, 0x7F});          // lone data bytes
    peer->send({0x7F});
    peer->send({0xF7});                // a stray end of exclusive
    // A 60,000-byte system-exclusive message, in pieces as a surface's driver delivers it.
    peer->send([] {
        Bytes head(1000, 0x11);
        head[0] = 0xF0;
        return head;
    }());
    for (int i = 0; i < 58; ++i) {
        peer->send(Bytes(1000, 0x22));
        std::this_thread::sleep_for(2ms);
    }
    peer->send([] {
        Bytes tail(1000, 0x33);
        tail.back() = 0xF7;
        return tail;
    }());
    peer->send({0x90, 0x45, 0x7F});
    ASSERT_TRUE(pump([&] { return mixer.state().program == ids[2]; }));

    // One that never ends. RtMidi 5.0's JACK input then drops this port's messages until one ends
    // in F7 (its ALSA input keeps no such state), so the stray F7 below is what lets the panel
    // through again.
    peer->send({0xF0, 0x01, 0x02});
    peer->send({0x90, 0x43, 0x7F}); // lost under JACK
    peer->send({0xF7});
    peer->send({0x90, 0x44, 0x7F});
    ASSERT_TRUE(pump([&] { return mixer.state().program == ids[1]; }));

    // 100,000 messages while the UI thread is busy elsewhere: the queue keeps its size and counts
    // what it had to drop; the panel works afterwards.
    for (int burst = 0; burst < 100; ++burst) {
        for (int i = 0; i < 1000; ++i)
            peer->send({0xB0, 20, static_cast<uint8_t>(i % 128)});
        std::this_thread::sleep_for(6ms); // one JACK cycle carries about a thousand messages
    }
    // The flood may still be coming through the server, and a press that finds the queue full is
    // dropped with it: the key is pressed on every pass until the panel takes it.
    ASSERT_TRUE(pump([&] {
        if (mixer.state().program == ids[3])
            return true;
        peer->send({0x90, 0x46, 0x7F});
        return false;
    }));
    EXPECT_LE(midi->droppedMessages(), 100000u);
}

} // namespace
} // namespace korvo
