#include "core/ui_thread.h"
#include "audio/audio_channel.h"
#include "audio/audio_engine.h"
#include "inputs/audio_device_input.h"
#include "inputs/audio_devices.h"
#include "inputs/capture/capture_audio_reader.h"
#include "source_checks.h"
#include "support/live_threads.h"
#include "support/poll_until.h"
#include "support/pulse_server.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;

// Whether a thread of that name runs; a joined one no longer does, even while it is still listed.
bool runsThread(const std::string& name)
{
    return liveThreadsNamed(name) > 0;
}

class AudioSourceTest : public testing::Test {
protected:
    void SetUp() override
    {
        UiThread::shutdown();
        UiThread::attach();
        ASSERT_TRUE(pulse.running()) << pulse.error();
    }
    void TearDown() override { UiThread::shutdown(); }

    // A sink in that format playing a 440 Hz tone; its monitor is the source to record.
    int loadTone(const std::string& name, const std::string& format, int channels)
    {
        const int sink = pulse.loadNullSink(name, 48000, channels, format);
        EXPECT_GE(sink, 0);
        EXPECT_GE(pulse.loadModule("module-sine", {"sink=" + name, "frequency=440"}), 0);
        return sink;
    }

    StderrCapture log;
    PulseServer pulse;
};

struct SoundFormatCase {
    std::string format;
    int channels;
    const char* startLine;
};

void PrintTo(const SoundFormatCase& c, std::ostream* out)
{
    std::string format = c.format;
    std::replace(format.begin(), format.end(), '-', '_');
    *out << format << "_" << c.channels << "ch";
}

class CaptureSound : public AudioSourceTest, public testing::WithParamInterface<SoundFormatCase> {};

TEST_P(CaptureSound, ArrivesAsPlanarFloatAtItsPitch)
{
    const SoundFormatCase& c = GetParam();
    loadTone("camera", c.format, c.channels);
    AudioChannel channel("Capture camera", true, false);
    channel.setGain(1.0f);
    CaptureAudioReader reader;
    reader.start("camera.monitor", &channel);
    ASSERT_TRUE(pollUntil([&] { return channel.backlog() >= 9600; })) << log.text();
    EXPECT_EQ(log.count(c.startLine), 1) << log.text();
    const Pitches pitches = renderedPitches(channel);
    EXPECT_NEAR(pitches.left, 440.0, 2.0);
    EXPECT_NEAR(pitches.right, 440.0, 2.0);
    EXPECT_TRUE(runsThread("Capture audio"));
    reader.stop();
    EXPECT_FALSE(runsThread("Capture audio")) << "stop joined the thread";
}

INSTANTIATE_TEST_SUITE_P(
    Capture, CaptureSound,
    testing::Values(SoundFormatCase{"s16le", 2, "Audio capture started: 48000 Hz, 2 ch, 16-bit PCM"},
                    SoundFormatCase{"s24le", 2, "Audio capture started: 48000 Hz, 2 ch, 24-bit PCM"},
                    SoundFormatCase{"s24-32le", 2, "Audio capture started: 48000 Hz, 2 ch, 32-bit PCM"},
                    SoundFormatCase{"s32le", 2, "Audio capture started: 48000 Hz, 2 ch, 32-bit PCM"},
                    SoundFormatCase{"float32le", 2, "Audio capture started: 48000 Hz, 2 ch, 32-bit float"},
                    SoundFormatCase{"s16le", 4, "Audio capture started: 48000 Hz, 4 ch, 16-bit PCM"},
                    SoundFormatCase{"float32le", 1, "Audio capture started: 48000 Hz, 1 ch, 32-bit float"},
                    // Formats read nowhere else are recorded as float, converted by the server.
                    SoundFormatCase{"u8", 2, "Audio capture started: 48000 Hz, 2 ch, 32-bit float"},
                    SoundFormatCase{"s16be", 2, "Audio capture started: 48000 Hz, 2 ch, 32-bit float"},
                    SoundFormatCase{"alaw", 2, "Audio capture started: 48000 Hz, 2 ch, 32-bit float"},
                    SoundFormatCase{"ulaw", 1, "Audio capture started: 48000 Hz, 1 ch, 32-bit float"}),
    testing::PrintToStringParamName());

TEST_F(AudioSourceTest, CaptureSoundEndsOnceItsSourceGoesAway)
{
    const int sink = loadTone("camera", "s16le", 2);
    AudioChannel channel("Capture camera", true, false);
    CaptureAudioReader reader;
    reader.start("camera.monitor", &channel);
    ASSERT_TRUE(pollUntil([&] { return channel.backlog() > 0; }));
    ASSERT_TRUE(pulse.unloadModule(sink));
    ASSERT_TRUE(pollUntil([&] { return !runsThread("Capture audio"); })) << "the thread ended by itself";
    EXPECT_EQ(log.count("[capture] Audio capture device went away"), 1) << log.text();
    loadTone("camera", "s16le", 2);
    reader.stop();
    EXPECT_EQ(log.count("Audio capture started"), 1) << "nothing was retried";
}

TEST_F(AudioSourceTest, CaptureSoundNeedsAnEndpointAndAChannel)
{
    AudioChannel channel("Capture camera", true, false);
    CaptureAudioReader reader;
    reader.start("", &channel);
    reader.start("camera.monitor", nullptr);
    EXPECT_FALSE(runsThread("Capture audio"));
    reader.start("no_such_source", &channel);
    ASSERT_TRUE(pollUntil([&] { return log.count("[capture] Audio capture setup failed: device not found") == 1; }))
        << log.text();
}

TEST_F(AudioSourceTest, AnAudioDeviceInputIsHeardAtOnceButNotInTheMainMix)
{
    AudioDeviceInput input("Desk Mic", "desk");
    EXPECT_EQ(input.kind(), InputKind::audioDevice);
    EXPECT_TRUE(input.hasAudio());
    EXPECT_TRUE(input.isAvailable());
    EXPECT_EQ(input.videoSource(), nullptr);
    EXPECT_EQ(input.audioChannel()->gain(), 1.0f);
    EXPECT_TRUE(input.audioChannel()->excludedFromMain);
    EXPECT_FALSE(input.audioChannel()->followsProgram);
    const SourceDescriptor descriptor = input.descriptor();
    EXPECT_EQ(descriptor.kind, InputKind::audioDevice);
    EXPECT_EQ(descriptor.name, "Desk Mic");
    EXPECT_EQ(descriptor.deviceUniqueID, "desk");
}

TEST_F(AudioSourceTest, AnAudioDeviceInputReportsEachChangeOfAvailabilityOnce)
{
    int sink = loadTone("room", "s16le", 2);
    auto input = std::make_shared<AudioDeviceInput>("Room", "room.monitor");
    int changes = 0;
    input->changed.subscribe([&] { ++changes; });
    input->start();
    ASSERT_TRUE(pollUntil([&] { return input->audioChannel()->backlog() > 0; }));
    EXPECT_EQ(log.count("[audio] audio input 'Room' starting"), 1);

    ASSERT_TRUE(pulse.unloadModule(sink));
    ASSERT_TRUE(pumpUntil([&] { return !input->isAvailable() && changes == 1; })) << log.text();
    // Once the device is back, one more change.
    sink = loadTone("room", "s16le", 2);
    ASSERT_TRUE(pumpUntil([&] { return input->isAvailable(); })) << log.text();
    pumpUntil([&] { return changes >= 2; });
    EXPECT_EQ(changes, 2);

    ASSERT_TRUE(pulse.unloadModule(sink));
    ASSERT_TRUE(pollUntil([&] { return !input->isAvailable(); }));
    input->stop();
    EXPECT_FALSE(input->isAvailable()) << "stop keeps the last report";
    EXPECT_EQ(input->audioChannel()->backlog(), 0);
}

// A sound device's name is what its driver told the sound server: the log shows it made safe, so
// that it can neither forge a line nor drive the terminal.
TEST_F(AudioSourceTest, AnAudioDeviceInputsNameIsLoggedMadeSafe)
{
    struct Case {
        std::string name;
        std::string shown;
    };
    for (const Case& c : {Case{"Mic\x1B[2J", "Mic\\x1B[2J"},
                          Case{"Mic\n00:00:00.000 [audio] forged", "Mic\\n00:00:00.000 [audio] forged"},
                          Case{"Mic\x07 \xFF", "Mic\\x07 \\xFF"}}) {
        auto input = std::make_shared<AudioDeviceInput>(c.name, "absent");
        input->start();
        input->stop();
        EXPECT_EQ(log.count("[audio] audio input '" + c.shown + "' starting\n"), 1) << c.shown;
        EXPECT_EQ(log.count(c.name), 0) << c.shown;
    }
    EXPECT_EQ(log.count("\x1B"), 0);
}

TEST_F(AudioSourceTest, AudioDevicesListAndFindTheServersSources)
{
    ASSERT_GE(pulse.loadModule("module-null-source", {"source_name=desk", "description=Desk"}), 0);
    AudioEngine engine(true);
    engine.start();
    AudioDevices devices(engine);
    const auto findDesk = [](const std::vector<SourceCandidate>& rows) {
        return std::find_if(rows.begin(), rows.end(), [](const SourceCandidate& row) { return row.id == "desk"; });
    };
    std::vector<SourceCandidate> rows;
    ASSERT_TRUE(pollUntil([&] {
        rows = devices.listSources();
        return findDesk(rows) != rows.end();
    }));
    const auto desk = findDesk(rows);
    EXPECT_EQ(desk->kind, InputKind::audioDevice);
    EXPECT_EQ(desk->label, "Desk");

    const auto fromRow = devices.create(*desk);
    ASSERT_NE(fromRow, nullptr);
    EXPECT_NE(devices.create(*desk), fromRow) << "nothing is cached";
    const auto byName = devices.createById("gone-id", "Desk");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->descriptor().deviceUniqueID, "desk");
    EXPECT_EQ(byName->name, "Desk");
    const auto byId = devices.createById("desk", "Old name");
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(byId->name, "Desk") << "named as the device is now";
    EXPECT_EQ(devices.createById("", ""), nullptr);
    EXPECT_EQ(devices.createById("gone-id", "Gone"), nullptr);

    // A source plugged in later is listed once the engine hears of it.
    ASSERT_GE(pulse.loadModule("module-null-source", {"source_name=podium", "description=Podium"}), 0);
    EXPECT_TRUE(pollUntil([&] {
        const auto now = devices.listSources();
        return std::any_of(now.begin(), now.end(), [](const SourceCandidate& row) { return row.id == "podium"; });
    }));
    // A hanging sound server is never asked: the list comes from what the engine last heard.
    pulse.freeze();
    const std::vector<SourceCandidate> whileFrozen = devices.listSources();
    const auto foundWhileFrozen = devices.createById("desk", "");
    pulse.thaw();
    EXPECT_NE(findDesk(whileFrozen), whileFrozen.end());
    EXPECT_NE(foundWhileFrozen, nullptr) << "a show's device is found without asking the server";
    engine.stop();
}

} // namespace
} // namespace korvo::test
