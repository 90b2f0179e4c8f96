// The sheets in the real window under a private Xvfb, driven by synthetic mouse input through the
// X server: a screenshot of each; the Add Input sheet over the input factory with the stand-in
// OMT runtime listing two sources; the Audio sheet over an engine playing to the null sinks A and
// B of a private PulseAudio daemon; an output card sending through the stand-in NDI runtime and
// put on the second monitor of a two-monitor desktop; the Sync Test sheet over a scripted camera
// and microphone.

#include "main_window_peer.h"
#include "window_rig.h"
#include "x_pointer.h"

#include "audio/audio_engine.h"
#include "audio/engine_test_channels.h"
#include "control/ptz/ptz_camera_manager.h"
#include "control/tally/tally_coordinator.h"
#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "inputs/missing_source_input.h"
#include "inputs/video_input_factory.h"
#include "mixer/fake_input.h"
#include "network_sources.h"
#include "standin/sent_records.h"
#include "render/geometry.h"
#include "render/screens/two_monitor_desktop.h"
#include "render/screens/x11_screen_host.h"
#include "render/senders/network_sender_factory.h"
#include "show/countdown_timer.h"
#include "support/pulse_server.h"
#include "support/tone_analysis.h"
#include "sync_test/sync_test_manager.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace korvo {

// Whether the sync test watches the flash now in a measured cycle.
class SyncTestManagerTestPeer {
public:
    explicit SyncTestManagerTestPeer(SyncTestManager& manager)
        : m_(manager)
    {
    }
    bool cycleOpen()
    {
        std::lock_guard lock(m_.mutex_);
        return m_.measurement_.measuring && m_.measurement_.cycleStart.has_value();
    }

private:
    SyncTestManager& m_;
};

} // namespace korvo

namespace korvo::test {
namespace {

constexpr int screenWidth = 1600, screenHeight = 900;

// Sound-device rows of the test's own; "broken" cannot be opened.
class ListedAudioDevices final : public AudioDeviceInputProvider {
public:
    std::vector<SourceCandidate> listSources() override
    {
        return {{InputKind::audioDevice, "Broken mic", "broken"}};
    }
    std::shared_ptr<Input> create(const SourceCandidate&) override { return nullptr; }
    std::shared_ptr<Input> createById(const std::string&, const std::string&) override { return nullptr; }
};

// One X server and one window for the suite, as in the demonstration window's test.
class SheetsWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        UiThread::shutdown();
        UiThread::attach();
        setSources(omtStandin(), {"omt://booth:6400", "omt://stage:6400"});
        setSources(ndiStandin(), {});
        // The sound cards before the engine that lists them.
        pulse = new PulseServer;
        if (!pulse->running() || pulse->loadNullSink("A") < 0 || pulse->loadNullSink("B") < 0)
            return;
        desktop = new TwoMonitorDesktop; // and $DISPLAY names it
        if (!desktop->error().empty())
            return;
        ::setenv("KORVO_UI_DEMO", "1", 1);
        rig = new WindowRig;
        rig->setConfigure([](Gpu& gpu, ui::MainWindow::Deps& deps) {
            engine = new AudioEngine(true);
            engine->setMainDevice("A");
            engine->start();
            deps.audioEngine = engine;
            syncTest = new SyncTestManager(engine);
            deps.syncTest = syncTest;
            senders = new NetworkSenderFactory;
            rig->outputs().setSenderFactory(senders);
            screenHost = new X11ScreenHost(gpu);
            rig->outputs().setScreenHost(screenHost);
            factory = new VideoInputFactory(gpu, &audioDevices);
            factory->startDiscovery();
            deps.inputFactory = factory;
            deps.outputControl = &rig->outputs();
            timer = new CountdownTimer(&gpu);
            timer->attach(*deps.mixer);
            deps.timer = timer;
            // The PTZ sheet's cameras (one address filled in) and tally switches.
            ptz = new PtzCameraManager(rig->mixer(), nullptr);
            ptz->setCameraAddress(1, "127.0.0.1:1259");
            tally = new TallyCoordinator(rig->mixer(), nullptr, {.advertise = false, .loopbackOnly = true});
            deps.ptz = ptz;
            deps.tally = tally;
        });
        started = rig->start(screenWidth, screenHeight, &startError);
        ::unsetenv("KORVO_UI_DEMO");
        pointer = new XPointer(desktop->display());
    }

    static void TearDownTestSuite()
    {
        delete pointer;
        delete timer; // it leaves the rig's mixer
        delete tally; // both follow the rig's mixer
        delete ptz;
        delete syncTest;
        delete rig; // its outputs let go of their senders and screens
        delete screenHost;
        delete senders;
        delete factory;
        if (engine)
            engine->stop();
        delete engine;
        delete desktop;
        delete pulse;
        UiThread::shutdown();
    }

    void SetUp() override
    {
        ASSERT_TRUE(pulse->running()) << pulse->error();
        ASSERT_NE(desktop, nullptr) << "the null sinks did not load";
        ASSERT_EQ(desktop->error(), "");
        ASSERT_TRUE(started) << startError;
        ASSERT_TRUE(pointer->ready());
        frames(3);
    }

    void TearDown() override
    {
        // Leaves no sheet or alert behind for the next test.
        window().alerts.clear();
        window().replaceTarget.reset();
        if (window().openSheet != ui::Sheet::None)
            clickDone(sheetWindow());
        frames(2);
    }

    void frames(int count) { rig->frames(count); }
    bool framesUntil(const std::function<bool()>& condition) { return rig->framesUntil(condition); }
    void click(ImVec2 at) { rig->click(*pointer, at); }

    void clickDone(const ImGuiWindow* popup)
    {
        ASSERT_NE(popup, nullptr);
        rig->clickDone(*pointer, popup);
    }

    bool settle()
    {
        return rig->settle([&] { return sheetWindow(); });
    }

    ImGuiWindow* sheetWindow()
    {
        static const std::pair<ui::Sheet, const char*> names[] = {{ui::Sheet::AddInput, "##sheetAddInput"},
                                                                  {ui::Sheet::Audio, "##sheetAudio"},
                                                                  {ui::Sheet::Outputs, "##sheetOutputs"},
                                                                  {ui::Sheet::SyncTest, "##sheetSyncTest"},
                                                                  {ui::Sheet::Midi, "##sheetMidi"},
                                                                  {ui::Sheet::Ptz, "##sheetPtz"}};
        for (const auto& [sheet, name] : names) {
            if (window().openSheet == sheet)
                return ImGui::FindWindowByName(name);
        }
        return nullptr;
    }

    ui::MainWindow::Impl& window() { return ui::MainWindowTestPeer::impl(rig->mainWindow()); }

    // Where the window noted the control, once it is drawn and an open sheet has stopped moving (a
    // sheet fitted to its content moves as a longer status line or a new row changes its height).
    std::optional<ImRect> controlRect(const std::string& name)
    {
        if (!framesUntil([&] { return window().controlRects.contains(name); }) ||
            (window().openSheet != ui::Sheet::None && !settle()))
            return std::nullopt;
        const auto found = window().controlRects.find(name);
        return found == window().controlRects.end() ? std::nullopt : std::optional<ImRect>(found->second);
    }
    ::testing::AssertionResult clickControl(const std::string& name)
    {
        const std::optional<ImRect> at = controlRect(name);
        if (!at)
            return ::testing::AssertionFailure() << "no control " << name;
        click(at->GetCenter());
        return ::testing::AssertionSuccess();
    }
    // Opens the combo and clicks its item.
    ::testing::AssertionResult pick(const std::string& combo, const std::string& item)
    {
        if (::testing::AssertionResult opened = clickControl(combo); !opened)
            return opened;
        return clickControl(item);
    }
    // A switch is clicked on its knob, left of its label.
    ::testing::AssertionResult clickSwitch(const std::string& name)
    {
        const std::optional<ImRect> at = controlRect(name);
        if (!at)
            return ::testing::AssertionFailure() << "no switch " << name;
        click(ImVec2(at->Min.x + 8, at->GetCenter().y));
        return ::testing::AssertionSuccess();
    }

    // Pixels of the last captured frame inside the rectangle that pass the test.
    int countPixels(const ImRect& area, const std::function<bool(const Pixel&)>& test)
    {
        int count = 0;
        for (int y = static_cast<int>(area.Min.y); y < static_cast<int>(area.Max.y); ++y)
            for (int x = static_cast<int>(area.Min.x); x < static_cast<int>(area.Max.x); ++x)
                count += test(rig->pixel(x, y)) ? 1 : 0;
        return count;
    }

    std::vector<std::string> tileNames()
    {
        std::vector<std::string> names;
        for (const auto& input : rig->mixer().inputs())
            names.push_back(input->name);
        return names;
    }

    static inline PulseServer* pulse = nullptr;
    static inline TwoMonitorDesktop* desktop = nullptr;
    static inline AudioEngine* engine = nullptr;
    static inline SyncTestManager* syncTest = nullptr;
    static inline NetworkSenderFactory* senders = nullptr;
    static inline X11ScreenHost* screenHost = nullptr;
    static inline WindowRig* rig = nullptr;
    static inline XPointer* pointer = nullptr;
    static inline VideoInputFactory* factory = nullptr;
    static inline CountdownTimer* timer = nullptr;
    static inline PtzCameraManager* ptz = nullptr;
    static inline TallyCoordinator* tally = nullptr;
    static inline ListedAudioDevices audioDevices;
    static inline bool started = false;
    static inline std::string startError;
};

TEST_F(SheetsWindowTest, EachSheetIsKeptAsAPicture)
{
    for (const char* name : {"add", "audio", "outputs", "sync", "midi", "ptz"}) {
        rig->mainWindow().openSheet(name);
        ASSERT_TRUE(settle()) << name;
        ImGuiWindow* sheet = sheetWindow();
        EXPECT_TRUE(sheet->Active) << name;
        EXPECT_LE(sheet->Size.y, static_cast<float>(screenHeight)) << name;
        rig->captureNextFrame();
        frames(1);
        std::string error;
        ASSERT_TRUE(rig->savePng(std::string("sheet_") + name + ".png", &error)) << error;
        // The sheet covers the window's middle in its own dark background.
        const Pixel middle = rig->pixel(static_cast<int>(sheet->Pos.x + 4), static_cast<int>(sheet->Pos.y + sheet->Size.y / 2));
        EXPECT_LE(middle.red, 30) << name;
        clickDone(sheet);
        EXPECT_EQ(window().openSheet, ui::Sheet::None) << name << ": DONE closes the sheet";
    }
}

TEST_F(SheetsWindowTest, ARowAddsATileAndReplacingPutsTheSourceInTheTilesPlace)
{
    const std::vector<std::string> before = tileNames();
    ASSERT_GE(before.size(), 2u);
    rig->mainWindow().openSheet("add");
    ASSERT_TRUE(framesUntil([&] { return window().sourceRowRects.contains("omt://stage:6400"); }));
    ASSERT_TRUE(window().sourceRowRects.contains("omt://booth:6400"));
    ASSERT_TRUE(settle());

    click(window().sourceRowRects.at("omt://booth:6400").GetCenter());
    ASSERT_TRUE(framesUntil([&] { return tileNames().size() == before.size() + 1; }));
    EXPECT_EQ(window().openSheet, ui::Sheet::AddInput) << "the sheet stays for more";
    ASSERT_TRUE(settle());
    EXPECT_TRUE(window().sourceRowRects.contains("omt://booth:6400")) << "a network source stays listed";

    // As the tile menu's "Replace Source: Camera…" asks for it.
    const Uuid second = rig->mixer().inputs()[1]->id;
    window().replaceTarget = second;
    ASSERT_TRUE(settle());
    click(window().sourceRowRects.at("omt://stage:6400").GetCenter());
    ASSERT_TRUE(framesUntil([&] { return window().openSheet == ui::Sheet::None; }));
    const std::vector<std::string> after = tileNames();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_NE(rig->mixer().inputs()[1]->id, second);
    EXPECT_EQ(rig->mixer().inputs()[1]->kind(), InputKind::omt) << "replaced in place";
    EXPECT_FALSE(window().replaceTarget);
}

TEST_F(SheetsWindowTest, ASourceThatCannotOpenAlertsOnceAndTheSheetStillReplaces)
{
    window().replaceTarget = rig->mixer().inputs()[0]->id;
    rig->mainWindow().openSheet("add");
    ASSERT_TRUE(framesUntil([&] { return window().sourceRowRects.contains("broken"); }));
    ASSERT_TRUE(settle());
    const size_t tiles = tileNames().size();
    click(window().sourceRowRects.at("broken").GetCenter());
    frames(3);
    ASSERT_EQ(window().alerts.size(), 1u);
    EXPECT_EQ(window().alerts.front().message, "Couldn't open \u201CBroken mic\u201D.");
    ImGuiWindow* alert = ImGui::FindWindowByName("##alert");
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(alert->Active);
    rig->captureNextFrame();
    frames(1);
    std::string error;
    ASSERT_TRUE(rig->savePng("sheet_add_alert.png", &error)) << error;

    clickDone(alert);
    frames(2);
    EXPECT_TRUE(window().alerts.empty());
    EXPECT_EQ(window().openSheet, ui::Sheet::AddInput);
    EXPECT_TRUE(window().replaceTarget) << "the sheet still reads REPLACE SOURCE";
    EXPECT_EQ(tileNames().size(), tiles);
}

TEST_F(SheetsWindowTest, TheTimerGoesOnDsk1AndItsHandleDragsTheFloatingClock)
{
    ui::MainWindow::Impl& w = window();
    ASSERT_TRUE(framesUntil([&] { return w.controlRects.contains("timer start"); }));
    click(w.controlRects.at("preset 2").GetCenter());
    EXPECT_EQ(timer->armedPreset(), 2);
    click(w.controlRects.at("timer start").GetCenter());
    EXPECT_TRUE(timer->running());
    click(w.controlRects.at("timer dsk 1").GetCenter());
    EXPECT_TRUE(rig->mixer().isTimerOnDsk(1));
    const ImRect mode = w.controlRects.at("timer mode");
    click(ImVec2(mode.Max.x - mode.GetWidth() / 4, mode.GetCenter().y));
    ASSERT_EQ(timer->displayMode(), 1) << "PIP";

    // The floating clock is drawn once before its handle shows on the pane.
    ASSERT_TRUE(framesUntil([&] { return w.controlRects.contains("timer drag"); }));
    rig->captureNextFrame();
    frames(1);
    std::string error;
    ASSERT_TRUE(rig->savePng("timer_dsk1.png", &error)) << error;

    const double x = timer->pipX(), y = timer->pipY();
    const ImVec2 from = w.controlRects.at("timer drag").GetCenter();
    rig->moveTo(*pointer, from);
    rig->press(*pointer);
    rig->moveTo(*pointer, ImVec2(from.x - 60, from.y - 30));
    rig->release(*pointer);
    EXPECT_LT(timer->pipX(), x - 0.05) << "the clock's centre follows the pointer";
    EXPECT_LT(timer->pipY(), y - 0.05);

    timer->stop();
    timer->setDisplayMode(0);
    frames(2);
    EXPECT_FALSE(rig->mixer().isTimerOnDsk(1)) << "STOP takes it off both DSK buses";
}

// The palette's orange, also where text antialiasing blends it into the sheet's dark background.
bool orange(const Pixel& p)
{
    return p.red > 120 && p.green > p.red * 45 / 100 && p.green < p.red * 75 / 100 && p.blue < p.red / 4;
}

// What a sink's monitor plays over half a second: the level of a 1 kHz tone on its left side, or 0
// when no such tone is there.
double toneOn(const PulseServer& server, const std::string& sink)
{
    const std::vector<float> left = channelOf(server.record(sink + ".monitor", 48000, 2, 0.5), 2, 0);
    return std::abs(toneFrequency(left, 48000) - 1000) < 20 ? toneLevel(left, 48000) : 0.0;
}

// Program's sound is a 1 kHz tone at 0.5 (a level of 0.35) that the engine plays to the main card.
TEST_F(SheetsWindowTest, TheAudioSheetMovesProgramToTheChosenCardAndWarnsOfACueOnTheSameCard)
{
    AudioChannel tone("tone", false, false);
    tone.setImmediate(true);
    tone.setGain(1.0f);
    ChannelFeeder feeder(tone, ChannelFeeder::sine(1000, 0.5));
    // The engine lets go of the channel before it goes, however the test ends.
    struct OnProgram {
        explicit OnProgram(AudioChannel& channel)
        {
            engine->addSource(id, &channel);
            engine->setProgramSources({id});
        }
        ~OnProgram()
        {
            engine->setProgramSources({});
            engine->removeSource(id);
            engine->setCueDevice("");
            engine->setMainDevice("A");
        }
        const Uuid id = Uuid::generate();
    } onProgram(tone);
    EXPECT_TRUE(framesUntil([&] { return toneOn(*pulse, "A") > 0.25; })) << "the tone starts on A";

    rig->mainWindow().openSheet("audio");
    ASSERT_TRUE(settle());
    const auto orangeInSheet = [&] {
        rig->captureNextFrame();
        frames(1);
        const ImGuiWindow* sheet = sheetWindow();
        return countPixels(ImRect(sheet->Pos, ImVec2(sheet->Pos.x + sheet->Size.x, sheet->Pos.y + sheet->Size.y)),
                           orange);
    };
    EXPECT_LT(orangeInSheet(), 5);

    // A as cue while A is main: the sheet says why the cue stays silent.
    ASSERT_TRUE(pick("cue", "cue A"));
    ASSERT_TRUE(framesUntil([&] { return engine->cueSharesMainDevice(); })) << engine->cueDevice();
    ASSERT_TRUE(settle());
    EXPECT_GT(orangeInSheet(), 40) << "the orange notice";
    std::string error;
    ASSERT_TRUE(rig->savePng("sheet_audio_shared_cue.png", &error)) << error;
    ASSERT_TRUE(pick("cue", "cue Off"));
    EXPECT_EQ(engine->cueDevice(), "");
    ASSERT_TRUE(settle());
    EXPECT_LT(orangeInSheet(), 5) << "the notice goes with the shared cue";

    ASSERT_TRUE(pick("main", "main B"));
    EXPECT_EQ(engine->mainDevice(), "B");
    EXPECT_TRUE(framesUntil([&] { return toneOn(*pulse, "B") > 0.25; })) << "the tone moves to B";
    EXPECT_TRUE(framesUntil([&] { return rmsLevel(pulse->record("A.monitor", 48000, 2, 0.3)) < 0.001; }))
        << "and leaves A";
}

// Output 2 sends NDI, goes full screen on the second monitor and shows a 16-tile multiviewer whose
// first tile, moved one place down, shows in the second cell; its timing goes over Program.
TEST_F(SheetsWindowTest, OutputTwoSendsShowsOnTheSecondMonitorAndTimesOnProgram)
{
    MixerState& mixer = rig->mixer();
    rig->mainWindow().openSheet("outputs");
    ASSERT_TRUE(settle());

    ASSERT_TRUE(clickSwitch("NDI 2"));
    ASSERT_TRUE(framesUntil([&] { return mixer.state().outputNdiEnabled.count(2) && mixer.state().outputNdiEnabled.at(2); }));
    EXPECT_TRUE(framesUntil([&] { return !sentRecords(ndiStandin(), "Korvo Output 2").empty(); }))
        << "the NDI runtime never saw Korvo Output 2";
    EXPECT_TRUE(framesUntil(
        [&] { return window().controlRects.contains("Broadcasting as NDI source \u201CKorvo Output 2\u201D"); }));

    ASSERT_TRUE(pick("screen 2", "screen 2 Right"));
    EXPECT_EQ(rig->outputs().screenForOutput(2), "Right");
    X11Probe probe(desktop->display());
    const unsigned long screen = probe.waitForWindow("Korvo Output 2", std::chrono::seconds(20));
    ASSERT_NE(screen, 0u);
    EXPECT_TRUE(coversRightMonitor(probe.geometry(screen)));

    // Multiviewer: the right half of the mode switch, 16 tiles, a clip in tile 1 moved down.
    const std::optional<ImRect> mode = controlRect("mode 2");
    ASSERT_TRUE(mode);
    click(ImVec2(mode->Max.x - mode->GetWidth() / 4, mode->GetCenter().y));
    ASSERT_TRUE(framesUntil([&] { return mixer.state().outputContentModes.count(2) &&
                                         mixer.state().outputContentModes.at(2) == OutputContentMode::multiviewer; }));
    ASSERT_TRUE(pick("tiles 2", "tiles 2 16"));
    ASSERT_EQ(mixer.state().multiviewerConfig(2).tileCount, 16);
    ASSERT_TRUE(settle());
    const std::shared_ptr<Input> clip = mixer.inputAt(4);
    ASSERT_EQ(clip->name, "Intro.mp4");
    ASSERT_TRUE(pick("tile 2.1", "tile 2.1 Intro.mp4"));
    ASSERT_EQ(mixer.state().multiviewerConfig(2).tileInputKeys[0], clip->id);
    ASSERT_TRUE(clickControl("down 2.1"));
    const MultiviewerConfig tiles = mixer.state().multiviewerConfig(2);
    ASSERT_EQ(tiles.tileInputKeys.size(), 16u);
    EXPECT_FALSE(tiles.tileInputKeys[0]);
    EXPECT_EQ(tiles.tileInputKeys[1], clip->id);
    rig->captureNextFrame();
    frames(1);
    std::string error;
    ASSERT_TRUE(rig->savePng("sheet_outputs_multiviewer.png", &error)) << error;

    // The clip's colour card (0xC9A227) a third of the way into the second cell, not the first.
    const MultiviewerLayout layout = multiviewerLayout(1920, 1080, 16, 16.0 / 9.0, 1.0);
    const auto inside = [&](int cell) {
        const Rect& r = layout.cells[static_cast<size_t>(cell)];
        return probe.screenPixel(kRightMonitor.x + static_cast<int>(r.x + r.width / 3),
                                 static_cast<int>(r.y + r.height / 3));
    };
    const auto isClip = [](const Rgb& p) {
        return std::abs(p.red - 0xC9) <= 6 && std::abs(p.green - 0xA2) <= 6 && std::abs(p.blue - 0x27) <= 6;
    };
    EXPECT_TRUE(framesUntil([&] { return isClip(inside(1)); })) << "the moved tile never showed in cell 2";
    EXPECT_FALSE(isClip(inside(0)));

    ASSERT_TRUE(clickSwitch("Show timing stats"));
    EXPECT_TRUE(window().showOutputTiming);
    ASSERT_TRUE(settle()) << "the cards grew by their timing lines";
    clickDone(sheetWindow());
    EXPECT_EQ(window().openSheet, ui::Sheet::None);
    ASSERT_TRUE(framesUntil([&] { return window().controlRects.contains("OUT 2"); }));
    rig->captureNextFrame();
    frames(1);
    ASSERT_TRUE(rig->savePng("program_timing.png", &error)) << error;
    EXPECT_FALSE(window().controlRects.contains("OUT 1")) << "only active outputs have a line";
    const int white = countPixels(window().controlRects.at("OUT 2"), [](const Pixel& p) {
        return p.red > 200 && p.green > 200 && p.blue > 200;
    });
    EXPECT_GT(white, 30) << "the line's text in white on its backing";

    window().showOutputTiming = false;
    rig->outputs().setScreen(2, std::nullopt);
    mixer.setOutputContentMode(2, OutputContentMode::program);
    mixer.setOutputNdiEnabled(2, false);
}

// The camera sees the card's flash 40 ms after the microphone hears its beep.
TEST_F(SheetsWindowTest, SyncTestByClicksLeavesTheMicrophoneFortyMillisecondsLate)
{
    const auto camera = std::make_shared<FakeInput>("Booth cam", InputKind::captureDevice, Sound::none, false);
    const auto microphone = makeMicrophone("Booth mic");
    rig->mixer().addInput(camera);
    rig->mixer().addInput(microphone);
    AudioChannel& heard = *microphone->audioChannel();
    // The sync test's worker asks for the camera's brightness, then reads the microphone's level,
    // on each of its passes. The microphone hears the beep on the first pass in its flash; the
    // camera shows the flash on the next one, 40 ms after the microphone's pass at the earliest
    // (the pass waits for that moment), later when a loaded machine runs it late. The lag each
    // flash of a measured cycle was shown with is kept: the measurement is judged against what the
    // camera really showed. What the detector uses is its own: a pass may still run it after the
    // test has taken it back.
    struct Camera {
        std::optional<double> heardAt; // the worker's own, as is `showing`
        bool showing = false;
        std::mutex mutex;
        std::vector<double> measuredLags; // seconds
    };
    const auto shown = std::make_shared<Camera>();
    constexpr double lag = 0.040;
    syncTest->setFlashDetector([microphone, shown](Input&) -> std::optional<double> {
        double now = MonotonicClock::now();
        const bool beeping = syncTest->flashLevel(MonotonicClock::secondsToTicks(now)) > 0;
        microphone->audioChannel()->level = beeping ? 0.6f : 0.005f;
        if (!shown->heardAt) {
            if (beeping)
                shown->heardAt = now;
            return 0.1;
        }
        if (const double early = *shown->heardAt + lag - now; early > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(early));
            now = MonotonicClock::now();
        }
        if (now - *shown->heardAt < lag + SyncTestManager::kFlashSeconds) {
            if (!shown->showing && SyncTestManagerTestPeer(*syncTest).cycleOpen()) {
                std::lock_guard lock(shown->mutex);
                shown->measuredLags.push_back(now - *shown->heardAt);
            }
            shown->showing = true;
            return 0.9;
        }
        if (!beeping) {
            shown->heardAt.reset();
            shown->showing = false;
        }
        return 0.1;
    });

    rig->mainWindow().openSheet("sync");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(clickSwitch("Sync test pattern is live"));
    EXPECT_TRUE(framesUntil([&] { return syncTest->isPatternLive(); }));
    // The camera strip runs past the sheet's edge (the tests before added network cameras): it
    // scrolls sideways by Shift and the wheel until the tile is in view.
    const auto cameraInView = [&] {
        const std::optional<ImRect> tile = controlRect("camera Booth cam");
        const ImGuiWindow* sheet = sheetWindow();
        return tile && tile->Max.x <= sheet->Pos.x + sheet->Size.x - 16;
    };
    for (int turn = 0; turn < 40 && !cameraInView(); ++turn) {
        const ImRect tile = window().controlRects.at("camera Booth cam");
        rig->moveTo(*pointer, ImVec2(sheetWindow()->Pos.x + 100, tile.GetCenter().y));
        rig->key(*pointer, XK_Shift_L, true);
        rig->turnWheel(*pointer, false);
        rig->key(*pointer, XK_Shift_L, false);
    }
    EXPECT_TRUE(clickControl("camera Booth cam"));
    EXPECT_EQ(syncTest->camera(), camera);
    EXPECT_TRUE(clickControl("microphone Booth mic"));
    EXPECT_EQ(syncTest->microphone(), microphone);
    EXPECT_TRUE(clickControl("measure"));
    EXPECT_TRUE(syncTest->isMeasuring()) << syncTest->statusText();
    const bool ended = framesUntil([&] { return !syncTest->isMeasuring(); });
    EXPECT_TRUE(ended) << syncTest->statusText();
    ASSERT_TRUE(syncTest->measuredDelay()) << syncTest->statusText();
    std::vector<double> lags;
    {
        std::lock_guard lock(shown->mutex);
        lags = shown->measuredLags;
    }
    ASSERT_EQ(lags.size(), static_cast<size_t>(SyncTestManager::kGoodCyclesWanted));
    std::sort(lags.begin(), lags.end());
    EXPECT_GE(lags.front(), lag);
    EXPECT_NEAR(*syncTest->measuredDelay(), lags[lags.size() / 2] * 1000, 10.0)
        << "the median lag the camera showed, " << lags[lags.size() / 2] * 1000 << " ms";
    EXPECT_TRUE(clickControl("APPLY DELAY"));
    EXPECT_FLOAT_EQ(heard.delayMs.load(), static_cast<float>(*syncTest->measuredDelay())) << syncTest->statusText();
    rig->captureNextFrame();
    frames(1);
    std::string error;
    EXPECT_TRUE(rig->savePng("sheet_sync_applied.png", &error)) << error;

    syncTest->setPatternLive(false);
    syncTest->setFlashDetector({});
    syncTest->setCamera(nullptr);
    syncTest->setMicrophone(nullptr);
    rig->mixer().removeInput(camera->id);
    rig->mixer().removeInput(microphone->id);
}

} // namespace
} // namespace korvo::test
