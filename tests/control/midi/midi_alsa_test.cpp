// The controller on RtMidi's ALSA API where the machine has no sequencer, or one that cannot be
// opened, as in many virtual machines and containers: the log says so once, nothing else reaches
// standard error however often the poll looks, and a sequencer that appears is asked for at the
// next poll.

#include "held_midi_clock.h"

#include "control/midi/midi_controller.h"
#include "core/ui_thread.h"
#include "mixer/manual_clock.h"
#include "mixer/mixer_state.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace korvo {
namespace {

class MidiWithoutSequencer : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiThread::shutdown();
        UiThread::attach();
    }
    void TearDown() override { UiThread::shutdown(); }

    // Started over the sequencer device at `sequencer`, once the start's listing is done.
    std::unique_ptr<MidiController> startedController()
    {
        auto midi = std::make_unique<MidiController>(
            mixer, nullptr, nullptr, makeRtMidiDevices(MidiSystem::alsa, sequencer), &test::HeldMidiClock::now);
        midi->changed.subscribe([this] { ++changes; });
        midi->start();
        EXPECT_TRUE(test::pollUntil([&] {
            UiThread::runPending();
            return changes > 0;
        })) << "the start's refresh, which opens nothing";
        return midi;
    }

    // Lines of standard error that are not the log's: the log's begin "HH:MM:SS.mmm [".
    std::vector<std::string> foreignLines() const
    {
        std::vector<std::string> lines;
        std::istringstream text(written.text());
        for (std::string line; std::getline(text, line);) {
            const bool logLine = line.size() > 14 && line[2] == ':' && line[5] == ':' && line[8] == '.' &&
                                 line.compare(12, 2, " [") == 0;
            if (!logLine)
                lines.push_back(line);
        }
        return lines;
    }

    test::ManualClock clock;
    MixerState mixer{nullptr, &clock};
    int changes = 0;
    test::TempDir dir;
    const std::filesystem::path sequencer = dir / "seq";
    test::StderrCapture written;
};

// A node that exists but will not open stands for a container's device rules, which refuse the
// open whatever the node's permissions say; a socket refuses it as a device without its driver does.
bool makeUnopenableNode(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path)
        return false;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd); // the node stays
    return bound;
}

TEST_F(MidiWithoutSequencer, ThePollWritesNothingButTheLogsOneLine)
{
    struct Case {
        const char* what;
        bool nodeExists;
        const char* reason;
    };
    const Case cases[] = {
        {"no device node", false, "No such file or directory"},
        {"a node that cannot be opened", true, "No such device or address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(sequencer);
        if (c.nodeExists) {
            ASSERT_TRUE(makeUnopenableNode(sequencer)) << sequencer;
        }
        changes = 0;
        std::unique_ptr<MidiController> midi = startedController();
        for (int poll = 0; poll < 5; ++poll)
            midi->refreshDevices(false);
        midi.reset(); // returns once the device worker has done every poll asked of it

        EXPECT_EQ(foreignLines(), std::vector<std::string>{}) << written.text();
        EXPECT_EQ(written.count("[MIDI] ALSA MIDI is not available: " + sequencer.string() + ": " + c.reason), 1)
            << written.text();
    }
}

TEST_F(MidiWithoutSequencer, ASequencerThatAppearsIsAskedForAtTheNextPoll)
{
    if (std::filesystem::exists("/dev/snd/seq"))
        GTEST_SKIP() << "tells only where the system's sequencer is missing: RtMidi's failure shows it was asked";
    std::unique_ptr<MidiController> midi = startedController();
    test::writeFile(sequencer, "");
    midi->refreshDevices(false);
    midi.reset();

    EXPECT_EQ(written.count("[MIDI] ALSA MIDI is not available: "), 2)
        << "the missing device, then why RtMidi could not reach the sequencer\n"
        << written.text();
}

} // namespace
} // namespace korvo
