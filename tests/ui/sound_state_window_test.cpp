// The main output's state in the window as the operator meets it, under a private Xvfb, over the
// program's whole engine room with a PulseAudio null sink as the speakers, at the production
// stall limit: a sound server that stops for a moment raises no alert and no outage, and one that
// stays frozen is shown in the Program pane's header with its reason while CUT and the T-bar go on
// working. Screenshots kept as sound_*.png in this folder.

#include "main_window_peer.h"
#include "window_rig.h"
#include "x_pointer.h"

#include "audio/audio_engine.h"
#include "audio/audio_engine_peer.h"
#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "support/pulse_server.h"
#include "support/stderr_capture.h"
#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;

constexpr int screenWidth = 1600, screenHeight = 900;

enum class Chip { none, red, green };

// One X server, one sound server and one window for the suite: Mesa's EGL does not survive a
// second X server in one process.
class SoundStateWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        UiThread::shutdown();
        UiThread::attach();
        pulse = new PulseServer;
        if (pulse->running() && pulse->loadNullSink("speakers") >= 0)
            pulse->setDefaultSink("speakers");
        xvfb = new XvfbServer(screenWidth, screenHeight);
        if (!xvfb->running())
            return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        rig = new WindowRig;
        rig->useCore({.inMemoryPreferences = true,
                      .oscPort = 0,
                      .loopbackOnly = true,
                      .advertiseTally = false,
                      .unloadNetworkRuntimes = false});
        started = rig->start(screenWidth, screenHeight, &startError);
        pointer = new XPointer(xvfb->display());
    }

    static void TearDownTestSuite()
    {
        delete pointer;
        delete rig;
        delete xvfb;
        delete pulse;
        UiThread::shutdown();
    }

    void SetUp() override
    {
        ASSERT_TRUE(pulse->running()) << pulse->error();
        ASSERT_TRUE(xvfb->running()) << xvfb->error();
        ASSERT_TRUE(started) << startError;
        ASSERT_TRUE(pointer->ready());
        first = std::make_shared<FakeInput>("Camera 1", InputKind::captureDevice, Sound::none, false);
        second = std::make_shared<FakeInput>("Camera 2", InputKind::captureDevice, Sound::none, false);
        rig->mixer().addInput(first);
        rig->mixer().addInput(second);
        rig->mixer().setProgram(first->id);
        rig->mixer().setPreview(second->id);
        // The speakers take sound (after a start that a loaded machine may make an outage).
        ASSERT_TRUE(rig->framesUntil([&] { return !peer().mainSound().silent && status().failure.empty(); }))
            << status().failure << "\n"
            << logs.text();
        ASSERT_TRUE(rig->framesUntil([&] { return window().cutRect.GetWidth() > 0; }));
    }

    void TearDown() override
    {
        pulse->thaw();
        rig->mixer().removeInput(first->id);
        rig->mixer().removeInput(second->id);
        rig->frames(2);
    }

    ui::MainWindow::Impl& window() { return ui::MainWindowTestPeer::impl(rig->mainWindow()); }
    AudioEngine& engine() { return *rig->core()->audioEngine(); }
    AudioEngineTestPeer peer() { return AudioEngineTestPeer(engine()); }
    AudioEngine::MainOutputStatus status() { return engine().mainOutputStatus(); }

    // Nothing holds the operator: no alert queued, no modal popup open.
    bool nothingHolds() { return window().alerts.empty() && ImGui::GetTopMostPopupModal() == nullptr; }

    // The colour of the main output's chip in the Program pane's header as the next frame shows
    // it; none where the window draws no chip.
    Chip chip()
    {
        rig->captureNextFrame();
        rig->frame();
        const auto found = window().controlRects.find("main output");
        if (found == window().controlRects.end())
            return Chip::none;
        const ImRect& at = found->second;
        const Pixel p = rig->pixel(static_cast<int>(at.Min.x) + 3, static_cast<int>(at.GetCenter().y));
        if (p.red > 180 && p.green < 100)
            return Chip::red;
        if (p.green > 160 && p.red < 100)
            return Chip::green;
        return Chip::none;
    }

    // The T-bar's pointer position for a handle fraction (0..1, and beyond its end for more).
    ImVec2 tbarAt(double fraction)
    {
        const ImRect& bar = window().tbarRect;
        const float c = bar.Min.x + 6;
        const float b = bar.Max.x - 6;
        return ImVec2(c + static_cast<float>(fraction) * (b - c), bar.GetCenter().y);
    }

    void keepPicture(const std::string& name)
    {
        rig->captureNextFrame();
        rig->frame();
        std::string error;
        EXPECT_TRUE(rig->savePng("sound_" + name + ".png", &error)) << error;
    }

    StderrCapture logs;
    std::shared_ptr<FakeInput> first;
    std::shared_ptr<FakeInput> second;

    static inline PulseServer* pulse = nullptr;
    static inline XvfbServer* xvfb = nullptr;
    static inline WindowRig* rig = nullptr;
    static inline XPointer* pointer = nullptr;
    static inline bool started = false;
    static inline std::string startError;
};

// Three 300 ms stops of the sound server: each output lost for them is heard again within the
// hiccup bound, so there is no outage and no alert, only hiccups counted in the Program pane's
// header; and CUT cuts. (Each stop was an outage at once, and its modal alert took every click.)
TEST_F(SoundStateWindowTest, AServerStoppedForAMomentTakesNothingFromTheOperator)
{
    const AudioEngine::MainOutputStatus before = status();
    const int lostBefore = logs.count("[audio] main output lost: ");
    for (int stop = 1; stop <= 3; ++stop) {
        SCOPED_TRACE(stop);
        pulse->freeze();
        const auto frozen = std::chrono::steady_clock::now();
        // The window draws on while the server is stopped.
        ASSERT_TRUE(rig->framesUntil([&] { return std::chrono::steady_clock::now() - frozen >= 300ms; }));
        pulse->thaw();
        // A render thread held up through the stop gives the sink its time again instead of
        // giving it up: then nothing was lost.
        ASSERT_TRUE(rig->framesUntil([&] { return !peer().mainSound().silent; })) << logs.text();
        EXPECT_TRUE(nothingHolds()) << (window().alerts.empty() ? "a modal popup" : window().alerts.front().message);
    }
    // Every loss logged by now began a silence that has ended by the time sound is heard.
    const int losses = logs.count("[audio] main output lost: ") - lostBefore;
    ASSERT_TRUE(rig->framesUntil([&] { return !peer().mainSound().silent; }));
    const AudioEngine::MainOutputStatus after = status();
    EXPECT_EQ(after.outages, before.outages) << logs.text();
    if (losses > 0) {
        EXPECT_GT(after.hiccups, before.hiccups) << "the losses were hiccups\n" << logs.text();
    }
    if (after.hiccups > 0) {
        EXPECT_TRUE(window().controlRects.contains("main output")) << "the hiccups are counted where one looks";
        EXPECT_EQ(chip(), Chip::none) << "told quietly, without a chip";
        keepPicture("hiccups");
    }

    rig->click(*pointer, window().cutRect.GetCenter());
    EXPECT_EQ(rig->mixer().state().program, second->id);
    EXPECT_EQ(rig->mixer().state().preview, first->id);
}

// A sound server that stays frozen silences the room: the Program pane's header says so while it
// lasts, naming the speakers and the reason of the moment, and nothing takes the mouse: a T-bar
// dragged when the outage began goes on to take Preview to Program, and CUT cuts. Once the room
// hears sound again the header says so for a few seconds, then lets it go. (The outage opened a
// modal alert that let go of the T-bar, and stood after sound came back.)
TEST_F(SoundStateWindowTest, AFrozenServerIsShownWhileTheSwitcherKeepsWorking)
{
    const uint64_t outagesBefore = status().outages;
    rig->moveTo(*pointer, tbarAt(0.1));
    rig->press(*pointer);
    rig->moveTo(*pointer, tbarAt(0.4));
    ASSERT_TRUE(rig->mixer().state().tBarPosition.has_value()) << "the T-bar is under way";

    pulse->freeze();
    ASSERT_TRUE(rig->framesUntil([&] { return status().failure == "sound server not answering"; }))
        << status().failure << "\n"
        << logs.text();
    EXPECT_EQ(status().device, "speakers-output");
    EXPECT_EQ(chip(), Chip::red) << "shown in the Program pane's header";
    keepPicture("silent");
    EXPECT_TRUE(nothingHolds());

    rig->moveTo(*pointer, tbarAt(1.2));
    rig->release(*pointer);
    EXPECT_EQ(rig->mixer().state().program, second->id) << "the T-bar was not let go";
    rig->click(*pointer, window().cutRect.GetCenter());
    EXPECT_EQ(rig->mixer().state().program, first->id) << "CUT cuts during the outage";
    EXPECT_EQ(status().failure, "sound server not answering") << "still frozen";
    EXPECT_EQ(chip(), Chip::red);

    pulse->thaw();
    ASSERT_TRUE(rig->framesUntil([&] { return status().failure.empty(); })) << logs.text();
    EXPECT_EQ(status().outages, outagesBefore + 1);
    EXPECT_EQ(chip(), Chip::green) << "the room hears it again, and the header says so";
    keepPicture("back");
    Chip shown = Chip::green;
    ASSERT_TRUE(rig->framesUntil([&] { return (shown = chip()) != Chip::green; })) << "the notice lingers, then goes";
    EXPECT_EQ(shown, Chip::none);
    EXPECT_TRUE(nothingHolds());
}

} // namespace
} // namespace korvo::test
