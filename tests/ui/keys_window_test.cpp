// Keys in the real window under a private Xvfb while the UI thread stalls: presses and releases
// made through XTest faster than frames come each still act, once.

#include "item_probe.h"
#include "main_window_peer.h"
#include "window_rig.h"
#include "x_pointer.h"

#include "core/paths.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

#include <SDL2/SDL.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;

constexpr int screenWidth = 1600, screenHeight = 900;

// The key events SDL has taken from the X server and not yet handed out.
int queuedKeyEvents()
{
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP);
}

class KeysWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xvfb = new XvfbServer(screenWidth, screenHeight);
        if (!xvfb->running())
            return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        rig = new WindowRig;
        rig->setConfigure([](Gpu&, ui::MainWindow::Deps& deps) {
            projects = new ProjectManager(rig->mixer(), nullptr);
            deps.projects = projects;
        });
        started = rig->start(screenWidth, screenHeight, &startError);
        pointer = new XPointer(xvfb->display());
    }

    static void TearDownTestSuite()
    {
        delete pointer;
        delete projects; // it follows the mixer's signals
        delete rig;
        delete xvfb;
    }

    void SetUp() override
    {
        ASSERT_TRUE(xvfb->running()) << xvfb->error();
        ASSERT_TRUE(started) << startError;
        ASSERT_TRUE(pointer->ready());
        rig->frames(3);
    }

    ui::MainWindow::Impl& window() { return ui::MainWindowTestPeer::impl(rig->mainWindow()); }

    static inline XvfbServer* xvfb = nullptr;
    static inline WindowRig* rig = nullptr;
    static inline XPointer* pointer = nullptr;
    static inline ProjectManager* projects = nullptr;
    static inline bool started = false;
    static inline std::string startError;
};

TEST_F(KeysWindowTest, KeysPressedAndReleasedBetweenTwoFramesEachActOnce)
{
    TempDir shows;
    const std::filesystem::path show = shows / "show.json";
    window().currentShowPath = show; // Ctrl+S saves there without asking
    MixerState& mixer = rig->mixer();
    const Uuid scene = mixer.addScene();
    mixer.editScene(scene, [](MixerScene& s) { s.name = "Interview12345"; });
    window().sceneEditorTarget = scene;
    window().sceneEditorAnchor = ImVec2(400, 600); // where a gear would be
    window().sceneEditorOpening = true;
    const ImGuiWindow* editor = nullptr;
    ASSERT_TRUE(rig->settle([&] { return editor = topPopup(); }));
    const float x = editor->Pos.x + editor->Size.x * 0.9f;
    const auto field = locateItem(idOf(editor->ID, "##sceneName"), ImVec2(x, editor->Pos.y + 1),
                                  ImVec2(x, editor->Pos.y + editor->Size.y - 1),
                                  [&](ImVec2 at) { rig->moveTo(*pointer, at); }, 6);
    ASSERT_TRUE(field.has_value());
    rig->click(*pointer, *field);
    rig->tapKey(*pointer, XK_End);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the name is being edited";

    // No frame is drawn while every key goes down and up, the way a busy machine stalls. SDL takes
    // a key's release and press less than 2 ms apart for the keyboard's own repeat, which no
    // fingers could make: each event follows the one before by a few milliseconds.
    const auto stalled = std::chrono::steady_clock::now();
    const auto press = [&](unsigned long keysym, bool down) {
        pointer->key(keysym, down);
        std::this_thread::sleep_for(3ms);
    };
    const auto tap = [&](unsigned long keysym) {
        press(keysym, true);
        press(keysym, false);
    };
    for (int i = 0; i < 5; ++i)
        tap(XK_BackSpace);
    tap(XK_Return);
    press(XK_Control_L, true);
    tap(XK_s);
    press(XK_Control_L, false);
    ASSERT_TRUE(pollUntil([&] { return queuedKeyEvents() == 16 && std::chrono::steady_clock::now() - stalled >= 200ms; }))
        << queuedKeyEvents() << " key events queued";

    ASSERT_TRUE(rig->framesUntil([&] { return std::filesystem::exists(show); })) << "Ctrl+S saved the show";
    rig->frames(2);
    EXPECT_EQ(mixer.findScene(scene)->name, "Interview") << "exactly five characters went";
    EXPECT_FALSE(ImGui::GetIO().WantTextInput) << "Enter ended the edit";
    const std::string saved = readFileText(show).value_or("");
    EXPECT_NE(saved.find("\"Interview\""), std::string::npos) << saved;
    window().sceneEditorTarget.reset();
    mixer.removeScene(scene);
}

} // namespace
} // namespace korvo::test
