// Keys and clicks in the real window under a private Xvfb while the UI thread stalls: presses and
// releases made through XTest faster than frames come each still act, once. The window has a
// stream manager with no Secret Service, for the Stream sheet's fields.

#include "item_probe.h"
#include "main_window_peer.h"
#include "window_rig.h"
#include "x_pointer.h"

#include "core/paths.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "streaming/rtmp_stream_manager.h"
#include "support/poll_until.h"
#include "support/secret_service_session.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

#include <SDL2/SDL.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;

constexpr int screenWidth = 1600, screenHeight = 900;

// A key going down or up; between frames, `at` after the frame before.
struct Change {
    unsigned long keysym;
    bool down;
    std::chrono::milliseconds at{};
};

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
        noBus = new NoSessionBus;
        rig = new WindowRig;
        rig->setConfigure([](Gpu&, ui::MainWindow::Deps& deps) {
            projects = new ProjectManager(rig->mixer(), nullptr);
            deps.projects = projects;
            stream = new RtmpStreamManager({});
            deps.stream = stream;
        });
        started = rig->start(screenWidth, screenHeight, &startError);
        pointer = new XPointer(xvfb->display());
    }

    static void TearDownTestSuite()
    {
        delete pointer;
        delete projects; // it follows the mixer's signals
        delete rig;
        delete stream;
        delete noBus;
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

    // Two keys tapped and a click, all while one slow frame is drawn: the frame starts once SDL
    // has the button down with the keys' events still queued before the press, and the button is
    // up in SDL before the next one.
    void clickAfterTwoKeyTapsInOneStall(ImVec2 at)
    {
        rig->moveTo(*pointer, at);
        for (const unsigned long keysym : {XK_q, XK_w}) {
            pointer->key(keysym, true);
            pointer->key(keysym, false);
        }
        pointer->press();
        ASSERT_TRUE(pollUntil([] { return sdlHasTheButtonDown(); }));
        rig->frame();
        pointer->release();
        ASSERT_TRUE(pollUntil([] { return !sdlHasTheButtonDown(); }));
        ASSERT_TRUE(rig->framesUntilInputTaken());
        rig->frames(2);
    }
    // What SDL holds for the left button, once it has read what the X server sent.
    static bool sdlHasTheButtonDown()
    {
        SDL_PumpEvents();
        return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
    }
    // Opens the scene's editor with the name given and puts the text cursor at the name's end.
    void editSceneName(const Uuid& scene, const std::string& name)
    {
        rig->mixer().editScene(scene, [&](MixerScene& s) { s.name = name; });
        window().sceneEditorTarget = scene;
        window().sceneEditorAnchor = ImVec2(400, 600); // where a gear would be
        window().sceneEditorOpening = true;
        const ImGuiWindow* editor = nullptr;
        ASSERT_TRUE(rig->settle([&] { return editor = topPopup(); }));
        const float x = editor->Pos.x + editor->Size.x * 0.9f;
        const auto field = locateItem(
            idOf(editor->ID, "##sceneName"), ImVec2(x, editor->Pos.y + 1),
            ImVec2(x, editor->Pos.y + editor->Size.y - 1), [&](ImVec2 at) { rig->moveTo(*pointer, at); }, 6);
        ASSERT_TRUE(field.has_value());
        rig->click(*pointer, *field);
        rig->tapKey(*pointer, XK_End);
        ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the name is being edited";
    }
    // Where Play is on the transport bar.
    std::optional<ImVec2> findPlay()
    {
        const ImGuiWindow* bar = nullptr;
        if (!rig->framesUntil([&] {
                const ImGuiWindow* main = windowNamed("##KorvoMain");
                return (bar = childWindow(main, idOf(main ? main->ID : 0, "##transport"))) != nullptr;
            }))
            return std::nullopt;
        const float y = bar->Pos.y + bar->Size.y / 2;
        return locateItem(idOf(bar->ID, "##playpause"), ImVec2(bar->Pos.x + 10, y), ImVec2(bar->Pos.x + 60, y),
                          [&](ImVec2 at) { rig->moveTo(*pointer, at); });
    }
    // A frame drawn as the program's loop draws it, with what the X server has sent read just
    // before; when it began.
    std::chrono::steady_clock::time_point slowFrame()
    {
        const auto drawn = std::chrono::steady_clock::now();
        SDL_PumpEvents();
        rig->frame();
        return drawn;
    }
    // Key changes made between frames drawn `apart` from each other, as a typist's reach a slow
    // window: each gap's changes at their moments after a frame (at once when the frame ran past
    // them); then frames as far apart until the window has taken them all.
    void typeBetweenFrames(std::chrono::milliseconds apart, const std::vector<std::vector<Change>>& gaps)
    {
        for (const std::vector<Change>& gap : gaps) {
            const auto drawn = slowFrame();
            for (const Change& change : gap) {
                std::this_thread::sleep_until(drawn + change.at);
                pointer->key(change.keysym, change.down);
            }
            std::this_thread::sleep_until(drawn + apart);
        }
        ASSERT_TRUE(rig->framesUntilInputTaken(apart));
    }
    static const ImGuiWindow* streamSheet() { return ImGui::FindWindowByName("##sheetStream"); }
    // The Stream sheet open with both fields empty, the server field taking the keyboard. No field
    // has it before: a field that has the keyboard keeps its own text.
    void editEmptyStreamServer()
    {
        window().requestedSheet = ui::Sheet::Stream;
        ASSERT_TRUE(rig->settle(streamSheet));
        stream->setUrl("");
        window().streamUrlEdit.clear();
        window().streamKeyEdit.clear();
        ASSERT_NO_FATAL_FAILURE(rig->clickControl(*pointer, "url"));
        ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the server field has the keyboard";
    }
    // A click beside the fields takes the keyboard from them.
    void leaveStreamFields()
    {
        ASSERT_TRUE(rig->settle(streamSheet));
        rig->click(*pointer, ImVec2(streamSheet()->Pos.x + 8, streamSheet()->Pos.y + 8));
        ASSERT_FALSE(ImGui::GetIO().WantTextInput);
    }
    void closeStreamSheet()
    {
        rig->clickDone(*pointer, streamSheet());
        ASSERT_TRUE(rig->framesUntil([&] { return window().openSheet == ui::Sheet::None; }));
    }
    // Play on Preview and a camera on Program.
    std::shared_ptr<FakeInput> clipOnPreview()
    {
        MixerState& mixer = rig->mixer();
        for (const auto& input : std::vector(mixer.inputs()))
            mixer.removeInput(input->id);
        const auto clip = std::make_shared<FakeInput>("Clip", InputKind::mediaFile, Sound::none, true);
        const auto camera = std::make_shared<FakeInput>("Cam", InputKind::captureDevice, Sound::none, false);
        mixer.addInput(clip);
        mixer.addInput(camera);
        mixer.setPreview(clip->id);
        mixer.setProgram(camera->id);
        return clip;
    }

    static inline XvfbServer* xvfb = nullptr;
    static inline WindowRig* rig = nullptr;
    static inline XPointer* pointer = nullptr;
    static inline ProjectManager* projects = nullptr;
    static inline NoSessionBus* noBus = nullptr;
    static inline RtmpStreamManager* stream = nullptr;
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
    ASSERT_NO_FATAL_FAILURE(editSceneName(scene, "Interview12345"));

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

// Text typed while no frame is drawn, with keys going down before the one before came up, as
// quick fingers do: each key acts on the text typed before it, and only on that. The frames then
// come 0.4 s apart, as on a loaded machine, longer than Dear ImGui's key repeat delay: a key
// whose release waits behind it is not repeated.
TEST_F(KeysWindowTest, TextTypedInOneStallKeepsItsOrderWithTheKeys)
{
    struct Case {
        const char* what;
        std::vector<Change> changes;
        int characters;
        const char* name;
    };
    const Case cases[] = {
        {"Backspace takes the \"b\" of \"ab\", not the \"c\" typed after it",
         {{XK_a, true},
          {XK_a, false},
          {XK_b, true},
          {XK_b, false},
          {XK_BackSpace, true},
          {XK_c, true},
          {XK_BackSpace, false},
          {XK_c, false}},
         3,
         "Takeac"},
        {"a \"d\" typed as Ctrl goes down is kept",
         {{XK_d, true}, {XK_Control_L, true}, {XK_d, false}, {XK_Control_L, false}},
         1,
         "Taked"},
    };
    MixerState& mixer = rig->mixer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Uuid scene = mixer.addScene();
        ASSERT_NO_FATAL_FAILURE(editSceneName(scene, "Take"));
        for (const Change& change : c.changes)
            pointer->key(change.keysym, change.down);
        ASSERT_TRUE(pollUntil([&] {
            SDL_PumpEvents();
            return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == c.characters &&
                   queuedKeyEvents() == static_cast<int>(c.changes.size());
        })) << queuedKeyEvents()
            << " key events queued";
        ASSERT_TRUE(rig->framesUntilInputTaken(std::chrono::milliseconds(400)));
        EXPECT_EQ(mixer.findScene(scene)->name, c.name);
        rig->tapKey(*pointer, XK_Return);
        window().sceneEditorTarget.reset();
        mixer.removeScene(scene);
        rig->frames(2);
    }
}

// Typed into the Stream sheet's server and key fields while the window draws slowly, by a quick
// typist whose keys each go down and up in a tenth of a second or so, each change at its own moment
// between frames: a key repeats only when it was held past Dear ImGui's repeat delay (frames 0.4 s
// apart are longer), Tab moves one field, and no character is lost (frames 150 ms apart too).
TEST_F(KeysWindowTest, StreamFieldsTypedOnASlowWindowTakeEachKeyOnce)
{
    struct Case {
        const char* what;
        std::chrono::milliseconds apart;
        std::vector<std::vector<Change>> gaps; // the changes made after each frame
        const char* url;
        const char* key;
    };
    const Case cases[] = {
        {"\"ab\", Backspace, \"c\": Backspace let go just after the next frame is not repeated",
         400ms,
         {{{XK_a, true, 40ms}, {XK_a, false, 110ms}, {XK_b, true, 190ms}, {XK_b, false, 260ms}},
          {{XK_BackSpace, true, 330ms}, {XK_c, true, 370ms}},
          {{XK_BackSpace, false, 30ms}, {XK_c, false, 90ms}}},
         "ac",
         ""},
        {"\"x\", Tab, \"z\": Tab let go just after the next frame moves one field",
         400ms,
         {{{XK_x, true, 40ms}, {XK_x, false, 110ms}},
          {{XK_Tab, true, 330ms}, {XK_z, true, 370ms}},
          {{XK_Tab, false, 30ms}, {XK_z, false, 90ms}}},
         "x",
         "z"},
        {"\"x\", Tab, \"yz\": the \"y\" typed as Tab moves the focus reaches the key field",
         150ms,
         {{{XK_x, true, 20ms}, {XK_x, false, 60ms}},
          {{XK_Tab, true, 80ms}, {XK_y, true, 120ms}},
          {{XK_Tab, false, 20ms}, {XK_y, false, 50ms}, {XK_z, true, 90ms}, {XK_z, false, 130ms}}},
         "x",
         "yz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(editEmptyStreamServer());
        ASSERT_NO_FATAL_FAILURE(typeBetweenFrames(c.apart, c.gaps));
        EXPECT_EQ(window().streamUrlEdit, c.url);
        EXPECT_EQ(window().streamKeyEdit, c.key);
        ASSERT_NO_FATAL_FAILURE(leaveStreamFields());
    }
    closeStreamSheet();
}

// Backspace held through a whole frame 0.4 s long, past Dear ImGui's repeat delay, is repeated once
// for it, and a repeat of the window system's own, read after its release was taken ahead, presses
// nothing: it comes behind a click on the field's empty end, whose pointer move waits for the next
// frame, and ahead of a "c" typed as Backspace goes up, whose text keeps the release waiting again.
TEST_F(KeysWindowTest, BackspaceHeldThroughASlowFrameRepeatsOnce)
{
    ASSERT_NO_FATAL_FAILURE(editEmptyStreamServer());
    rig->type(*pointer, "abcdef");
    // The sheet grows as it finds the server's address wrong, moving the field.
    ImRect field;
    ASSERT_TRUE(rig->settleRect([&] { return std::optional<ImRect>(window().controlRects.at("url")); }, &field));
    const ImVec2 end = field.GetCenter(); // right of the text
    rig->moveTo(*pointer, end);
    int x = 0, y = 0;
    rig->windowOrigin(x, y);
    // The X server repeats no key of XTest's keyboard: its repeat is queued as SDL makes one.
    SDL_Event repeat{};
    repeat.key.type = SDL_KEYDOWN;
    repeat.key.state = SDL_PRESSED;
    repeat.key.repeat = 1;
    repeat.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
    repeat.key.keysym.sym = SDLK_BACKSPACE;

    // Each key change is read before the next frame, however late the X server sends it.
    const auto queued = [](Uint32 type) {
        return pollUntil([&] {
            SDL_PumpEvents();
            return SDL_HasEvent(type);
        });
    };
    auto drawn = slowFrame();
    std::this_thread::sleep_until(drawn + 300ms);
    pointer->key(XK_BackSpace, true);
    ASSERT_TRUE(queued(SDL_KEYDOWN));
    std::this_thread::sleep_until(drawn + 400ms);
    drawn = slowFrame();
    std::this_thread::sleep_until(drawn + 400ms);
    drawn = slowFrame();
    std::this_thread::sleep_until(drawn + 40ms);
    pointer->press();
    std::this_thread::sleep_until(drawn + 80ms);
    pointer->moveTo(x + static_cast<int>(end.x) + 1, y + static_cast<int>(end.y));
    ASSERT_TRUE(queued(SDL_MOUSEMOTION));
    ASSERT_EQ(SDL_PushEvent(&repeat), 1) << SDL_GetError();
    std::this_thread::sleep_until(drawn + 200ms);
    pointer->key(XK_c, true);
    std::this_thread::sleep_until(drawn + 350ms);
    pointer->key(XK_BackSpace, false);
    ASSERT_TRUE(queued(SDL_KEYUP));
    pointer->key(XK_c, false);
    std::this_thread::sleep_until(drawn + 400ms);
    ASSERT_TRUE(rig->framesUntilInputTaken(400ms));
    rig->release(*pointer);
    EXPECT_EQ(window().streamUrlEdit, "abcdc") << "pressed, and repeated for the frame it was held through";

    ASSERT_NO_FATAL_FAILURE(leaveStreamFields());
    closeStreamSheet();
}

TEST_F(KeysWindowTest, PlayClickedAfterTwoKeyTapsInOneStallTogglesOnce)
{
    const auto clip = clipOnPreview();
    const std::optional<ImVec2> play = findPlay();
    ASSERT_TRUE(play.has_value());

    clickAfterTwoKeyTapsInOneStall(*play);
    EXPECT_EQ(clip->transport->plays, 1);
    EXPECT_EQ(clip->transport->pauses, 0);
    EXPECT_TRUE(clip->transport->isPlaying());
}

TEST_F(KeysWindowTest, CutClickedAfterTwoKeyTapsInOneStallCutsOnce)
{
    const auto clip = clipOnPreview();
    const std::optional<Uuid> camera = rig->mixer().state().program;
    ASSERT_TRUE(rig->framesUntil([&] { return window().cutRect.GetWidth() > 0; }));

    clickAfterTwoKeyTapsInOneStall(window().cutRect.GetCenter());
    EXPECT_EQ(rig->mixer().state().program, clip->id);
    EXPECT_EQ(rig->mixer().state().preview, camera);
}

// Pressed on Play, moved onto CUT and let go there while no frame is drawn: a person's press
// that slipped off its button, which acts nowhere.
TEST_F(KeysWindowTest, APressMovedOntoCutWithinOneStallActsNowhere)
{
    const auto clip = clipOnPreview();
    const std::optional<Uuid> camera = rig->mixer().state().program;
    const std::optional<ImVec2> play = findPlay();
    ASSERT_TRUE(play.has_value());
    const ImVec2 cut = window().cutRect.GetCenter();
    int x = 0, y = 0;
    rig->windowOrigin(x, y);

    pointer->press();
    pointer->moveTo(x + static_cast<int>(cut.x), y + static_cast<int>(cut.y));
    pointer->release();
    ASSERT_TRUE(pollUntil([] {
        SDL_PumpEvents();
        return SDL_HasEvent(SDL_MOUSEBUTTONUP);
    })) << "SDL has the release";
    ASSERT_TRUE(rig->framesUntilInputTaken());
    rig->frames(2);
    EXPECT_EQ(rig->mixer().state().program, camera);
    EXPECT_EQ(clip->transport->plays, 0);
}

} // namespace
} // namespace korvo::test
