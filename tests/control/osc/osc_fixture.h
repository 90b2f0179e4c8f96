#pragma once
// The OSC receiver on the real mixer with nine still inputs in the strip, small recording stand-ins
// for the control backends, and the UI thread's posted work run by the test itself.

#include "core/ui_thread.h"
#include "control/control_backends.h"
#include "control/osc/osc_receiver.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_state.h"
#include "support/run_ui_until.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace korvo::test {

// The stream control, noting its calls in the list it is given.
class FakeStream final : public IStreamControl {
public:
    explicit FakeStream(std::vector<std::string>& calls)
        : calls_(calls)
    {
    }
    StreamStatusKind state() override { return status; }
    bool start() override
    {
        calls_.push_back("stream start");
        return true;
    }
    void stop() override { calls_.push_back("stream stop"); }

    StreamStatusKind status = StreamStatusKind::idle;

private:
    std::vector<std::string>& calls_;
};

// The other backend interfaces at once, noting each call in one list.
class FakeBackends final : public IRecordingState, public ICountdownTimer, public IMusicPlaylist, public ILowerThirds {
public:
    std::vector<std::string> calls;
    FakeStream stream{calls};
    bool recording = false;
    bool recordProgram = true;
    bool timerRunning = false;
    std::vector<int> presets = {5, 10, 15, 20, 25, 30, 45, 60};
    std::vector<std::string> tracks = {"Walk-in", "Interval"};
    bool musicPlaying = false;
    int clips = 2;

    ControlBackends record(PtzCameraManager* ptz = nullptr)
    {
        return {this, this, this, ptz, &stream, this};
    }

    bool isRecording() override { return recording; }
    void toggleRecording() override { calls.push_back("toggleRecording"); }
    bool recordProgramEnabled() override { return recordProgram; }
    void toggleRecordProgram() override { calls.push_back("toggleRecordProgram"); }

    int presetCount() override { return static_cast<int>(presets.size()); }
    int presetMinutes(int index) override { return presets.at(static_cast<size_t>(index)); }
    void startPreset(int index) override { calls.push_back(fmt::format("startPreset {}", index)); }
    void start() override { calls.push_back("timer start"); }
    void stop() override { calls.push_back("timer stop"); }
    bool isRunning() override { return timerRunning; }
    void toggleOnDsk(int slot) override { calls.push_back(fmt::format("toggleOnDsk {}", slot)); }
    void setDisplayMode(int mode) override { calls.push_back(fmt::format("setDisplayMode {}", mode)); }

    int trackCount() override { return static_cast<int>(tracks.size()); }
    std::string trackName(int index) override { return tracks.at(static_cast<size_t>(index - 1)); }
    void play() override { calls.push_back("music play"); }
    void fadeOut(double seconds) override { calls.push_back(fmt::format("fadeOut {}", seconds)); }
    bool playIndex(int index) override
    {
        calls.push_back(fmt::format("playIndex {}", index));
        return true;
    }
    bool isPlaying() override { return musicPlaying; }

    int clipCount() override { return clips; }
    void show(int n) override { calls.push_back(fmt::format("show {}", n)); }
    void hide(int n) override { calls.push_back(fmt::format("hide {}", n)); }
};

class OscTest : public ::testing::Test {
protected:
    static constexpr int kInputs = 9;

    OscTest()
    {
        UiThread::shutdown();
        UiThread::attach();
        for (int i = 1; i <= kInputs; ++i)
            mixer.addInput(makeSilentStill("Camera " + std::to_string(i)));
    }
    ~OscTest() override
    {
        receiver.stop();
        UiThread::shutdown();
    }

    // Runs the UI thread's work until the condition holds.
    template <typename Condition>
    bool runUiUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return test::runUiUntil(std::forward<Condition>(condition), limit);
    }
    // Runs the UI thread's work for a while, for checks that something does not happen.
    void runUiFor(std::chrono::milliseconds span)
    {
        test::runUiUntil([] { return false; }, span);
    }

    int positionOf(const std::optional<Uuid>& id) const { return id ? mixer.indexOfInput(*id) + 1 : 0; }
    int program() const { return positionOf(mixer.state().program); }
    int preview() const { return positionOf(mixer.state().preview); }

    MixerState mixer{nullptr};
    OscReceiver receiver{mixer, 0};
};

} // namespace korvo::test
