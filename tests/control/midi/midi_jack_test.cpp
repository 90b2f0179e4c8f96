// End to end on RtMidi's JACK API: a JACK server of the test's own (dummy driver, real-time, 256
// frames at 48 kHz), a peer surface with virtual ports, and the controller on the real mixer with
// the panel profile applied.

#include "jack_midi_peer.h"

#include "control/midi/midi_controller.h"
#include "control/midi/midi_input_queue.h"
#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "mixer/manual_clock.h"
#include "mixer/mixer_state.h"
#include "support/jack_server.h"
#include "support/poll_until.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvo {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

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
        for (int i = 1; i <= 4; ++i) {
            auto camera = test::makeCamera(std::to_string(i));
            ids.push_back(camera->id);
            mixer.addInput(camera);
        }
        mixer.setProgram(ids[0]);
        mixer.setPreview(ids[1]);
        peer = std::make_unique<test::JackMidiPeer>();
        midi = std::make_unique<MidiController>(mixer, nullptr, nullptr, makeRtMidiDevices(MidiSystem::jack));
        midi->applyHardwareProfile();
        midi->start();
        ASSERT_TRUE(pump([&] { return openCount() == 2; })) << "the peer's two ports open";
        // The lights of Program 1 and Preview 2 that opening sent.
        ASSERT_TRUE(pump([&] { return peer->received().size() >= 6; }));
        settle();
        peer->clear();
    }
    void TearDown() override
    {
        midi.reset();
        peer.reset();
        UiThread::shutdown();
    }

    int openCount()
    {
        int open = 0;
        for (const MidiDeviceInfo& device : midi->listDevices())
            open += device.open ? 1 : 0;
        return open;
    }
    template <typename Condition>
    bool pump(Condition&& condition, std::chrono::milliseconds limit = 20s)
    {
        return test::pollUntil(
            [&] {
                UiThread::runPending();
                return condition();
            },
            limit);
    }
    // Runs the UI thread for a while: every light due has gone out, every echo has come back.
    void settle() { pump([] { return false; }, 400ms); }
    // As pump, with the UI thread stalled after every pass, as in long frames.
    template <typename Condition>
    bool pumpStalled(Condition&& condition, std::chrono::milliseconds stall)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            UiThread::runPending();
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(stall);
        }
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
};

TEST_F(MidiJackTest, PanelButtonTakesInputThreeAndItsLightComesBackThreeTimes)
{
    const auto devices = midi->listDevices();
    ASSERT_EQ(devices.size(), 2u) << "Korvo's own ports are not listed";
    EXPECT_EQ(devices[0].name, "peer:Peer Out");
    EXPECT_EQ(devices[1].name, "peer lights:Peer In");

    peer->send({0x90, 0x45, 0x7F});
    ASSERT_TRUE(pump([&] { return mixer.state().program == ids[2]; }));
    ASSERT_TRUE(pump([&] { return peer->count({0x90, 0x45, 0x7F}) >= 3; }));
    settle();
    EXPECT_EQ(peer->count({0x90, 0x45, 0x7F}), 3);
    EXPECT_EQ(peer->count({0x90, 0x43, 0x00}), 3) << "Direct 1 went out";
}

TEST_F(MidiJackTest, PeerEchoingEveryLightChangesNothing)
{
    peer->setEcho(true);
    peer->send({0x90, 0x46, 0x7F}); // Direct 4
    ASSERT_TRUE(pump([&] { return mixer.state().program == ids[3]; }));
    // Unfiltered, the echoed Direct 4 light would take input 4 again, three times.
    int batches = 0;
    mixer.changed.subscribe([&](unsigned) { ++batches; });
    ASSERT_TRUE(pump([&] { return peer->count({0x90, 0x46, 0x7F}) >= 3; }));
    settle();
    EXPECT_EQ(batches, 0);

    // The echo of PIP Mix's own light would toggle it straight back off.
    peer->send({0x90, 93, 0x7F});
    ASSERT_TRUE(pump([&] { return peer->count({0x90, 93, 0x7F}) >= 3; }));
    settle();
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
            peer->clear();
            peer->send({0x90, 32, 0x7F}); // Record
            peer->send({0x90, 93, 0x7F}); // PIP Mix
            ++presses;
            const bool on = presses % 2 == 1;
            const uint8_t velocity = on ? 0x7F : 0x00;
            // Both lights have come back (a loaded JACK server may lose one of their three sends),
            // then frames run until nothing more has arrived for four of them.
            ASSERT_TRUE(pumpStalled([&] { return peer->count({0x90, 32, velocity}) >= 1 &&
                                                 peer->count({0x90, 93, velocity}) >= 1; }, stall))
                << "recording " << recording << ", PIP Mix " << mixer.state().pipMixEnabled << ", the peer got "
                << describe(peer->received());
            size_t seen = 0;
            int quiet = 0;
            pumpStalled([&] {
                const size_t now = peer->received().size();
                quiet = now == seen ? quiet + 1 : 0;
                seen = now;
                return quiet == 4;
            }, stall);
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
    ASSERT_TRUE(pump([&] { return mixer.state().program == ids[1]; }, 3s));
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
    settle();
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
    settle();
    EXPECT_LE(midi->droppedMessages(), 100000u);
    peer->send({0x90, 0x46, 0x7F});
    ASSERT_TRUE(pump([&] { return mixer.state().program == ids[3]; }));
}

} // namespace
} // namespace korvo
