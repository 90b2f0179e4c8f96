// The sheets in the real window under a private Xvfb, driven by synthetic mouse input through the
// X server: a screenshot of each, and the Add Input sheet over the input factory with the stand-in
// OMT runtime listing two sources.

#include "main_window_peer.h"
#include "window_rig.h"
#include "x_pointer.h"

#include "control/ptz/ptz_camera_manager.h"
#include "control/tally/tally_coordinator.h"
#include "core/ui_thread.h"
#include "inputs/missing_source_input.h"
#include "inputs/video_input_factory.h"
#include "network_sources.h"
#include "show/countdown_timer.h"
#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cstdlib>
#include <functional>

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
        xvfb = new XvfbServer(screenWidth, screenHeight);
        if (!xvfb->running())
            return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        ::setenv("KORVO_UI_DEMO", "1", 1);
        rig = new WindowRig;
        rig->setConfigure([](Gpu& gpu, ui::MainWindow::Deps& deps) {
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
        pointer = new XPointer(xvfb->display());
    }

    static void TearDownTestSuite()
    {
        delete pointer;
        delete timer; // it leaves the rig's mixer
        delete tally; // both follow the rig's mixer
        delete ptz;
        delete rig;
        delete factory;
        delete xvfb;
        UiThread::shutdown();
    }

    void SetUp() override
    {
        ASSERT_TRUE(xvfb->running()) << xvfb->error();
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

    std::vector<std::string> tileNames()
    {
        std::vector<std::string> names;
        for (const auto& input : rig->mixer().inputs())
            names.push_back(input->name);
        return names;
    }

    static inline XvfbServer* xvfb = nullptr;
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
    pointer->press();
    frames(2);
    rig->moveTo(*pointer, ImVec2(from.x - 60, from.y - 30));
    pointer->release();
    frames(2);
    EXPECT_LT(timer->pipX(), x - 0.05) << "the clock's centre follows the pointer";
    EXPECT_LT(timer->pipY(), y - 0.05);

    timer->stop();
    timer->setDisplayMode(0);
    frames(2);
    EXPECT_FALSE(rig->mixer().isTimerOnDsk(1)) << "STOP takes it off both DSK buses";
}

} // namespace
} // namespace korvo::test
