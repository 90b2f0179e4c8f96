// Editing in place in the real window under a private Xvfb, with the demonstration inputs, the
// PIP window open and an ffmpeg-made clip in the strip, driven by synthetic mouse input through
// the X server: crop, the colour card, PIP 1 on Program, the transport and a scene from its
// button to its deletion. Screenshots kept as editing_*.png in this folder of the build.

#include "item_probe.h"
#include "main_window_peer.h"
#include "window_rig.h"
#include "x_pointer.h"

#include "core/ui_thread.h"
#include "inputs/media_transport.h"
#include "inputs/video_input_factory.h"
#include "support/ffmpeg_command.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace korvo::test {
namespace {

// Shared by the X server and the window. The fixed sample columns from x = 1100 in programPixels
// and the idle point (800, 30) in the scene check rely on this size, so a change here has to move
// them too.
constexpr int screenWidth = 1600, screenHeight = 900;

// Each channel is compared on its own and the limits are included: with a tolerance of 6, a red of
// 28 accepts 22 to 34. The counting loops add the result up as 0 or 1.
bool near(const Pixel& p, int red, int green, int blue, int tolerance = 8)
{
    return std::abs(p.red - red) <= tolerance && std::abs(p.green - green) <= tolerance &&
           std::abs(p.blue - blue) <= tolerance;
}

// One X server and one window for the suite, as in the demonstration window's test.
class EditingWindowTest : public testing::Test {
protected:
    // Failures are recorded in the statics and left for SetUp to report. The clip is made before
    // the server starts, and the window after both, because it needs the display and the clip is
    // opened through the window's factory.
    static void SetUpTestSuite()
    {
        UiThread::shutdown();
        UiThread::attach();
        folder = new TempDir;
        clipPath = folder->path() / "bars.mp4";
        // Four seconds at 25 frames a second give 100 frames, so the 0.2 second steps checked on
        // the transport are five frames long. If ffmpeg fails, rig->start is not reached and
        // cannot replace the message in startError.
        clipMade = runFfmpeg({"-f", "lavfi", "-i", "smptebars=size=640x360:rate=25:duration=4", "-c:v", "libx264",
                              "-pix_fmt", "yuv420p", clipPath.string()},
                             &startError);
        xvfb = new XvfbServer(screenWidth, screenHeight);
        // Leaving here keeps rig, pointer and factory null and started false. SetUp's assertions
        // stop each test before anything reaches them.
        if (!xvfb->running() || !clipMade)
            return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        ::setenv("KORVO_UI_DEMO", "pip", 1);
        rig = new WindowRig;
        // Must be set before start, because the factory needs the rig's Gpu and the window takes
        // it through its Deps. The static pointer keeps it at hand for opening the clip below, and
        // TearDownTestSuite deletes it.
        rig->setConfigure([](Gpu& gpu, ui::MainWindow::Deps& deps) {
            factory = new VideoInputFactory(gpu, nullptr);
            deps.inputFactory = factory;
        });
        started = rig->start(screenWidth, screenHeight, &startError);
        ::unsetenv("KORVO_UI_DEMO");
        pointer = new XPointer(xvfb->display());
        if (started) {
            clip = factory->openMediaFile(clipPath);
            rig->mixer().addInput(clip);
        }
    }

    // The order matters: the test's reference to the clip goes first, then the rig, whose window
    // was given a raw pointer to the factory, then the factory. The server outlives its clients,
    // and the folder with the clip's file goes last. After an early return the null pointers are
    // simply deleted.
    static void TearDownTestSuite()
    {
        clip.reset();
        delete pointer;
        delete rig;
        delete factory;
        delete xvfb;
        delete folder;
        UiThread::shutdown();
    }

    // The order of the assertions follows that of the set-up: pointer and rig exist once started
    // is true, so they are not touched before that has been checked.
    void SetUp() override
    {
        ASSERT_TRUE(clipMade) << startError;
        ASSERT_TRUE(xvfb->running()) << xvfb->error();
        ASSERT_TRUE(started) << startError;
        ASSERT_TRUE(pointer->ready());
        ASSERT_TRUE(clip) << "the clip opens";
        frames(3);
    }

    void frames(int count) { rig->frames(count); }
    bool framesUntil(const std::function<bool()>& condition) { return rig->framesUntil(condition); }
    void click(ImVec2 at) { rig->click(*pointer, at); }
    void rightClick(ImVec2 at) { rig->click(*pointer, at, 3); }
    // The pointer stops halfway before the target, so the button is held through two separate
    // moves: a drag of 100 pixels to the right is seen at +50 and then at +100. The halfway stop
    // is already at the target's height.
    void drag(ImVec2 from, ImVec2 to)
    {
        rig->moveTo(*pointer, from);
        rig->press(*pointer);
        rig->moveTo(*pointer, ImVec2((from.x + to.x) / 2, to.y));
        rig->moveTo(*pointer, to);
        rig->release(*pointer);
    }
    // Where the item lies on the line between the two points; fails the test when it is not found.
    ImVec2 find(ImGuiID id, ImVec2 from, ImVec2 to)
    {
        // The search moves the real pointer, so it hovers whatever lies on the line and does not
        // put the pointer back. A failed search is reported but still returns (0, 0), since a
        // fatal assertion cannot be used in a function that returns a value.
        const auto at = locateItem(id, from, to, [&](ImVec2 p) { rig->moveTo(*pointer, p); }, 6);
        EXPECT_TRUE(at.has_value());
        return at.value_or(ImVec2(0, 0));
    }
    // Down the middle of the window (or at that fraction of its width).
    ImVec2 findIn(const ImGuiWindow* where, ImGuiID id, float xFraction = 0.5f)
    {
        EXPECT_NE(where, nullptr);
        if (!where)
            return ImVec2(0, 0);
        const float x = where->Pos.x + where->Size.x * xFraction;
        // One pixel in from the top and bottom edges keeps both ends of the search inside the
        // window.
        return find(id, ImVec2(x, where->Pos.y + 1), ImVec2(x, where->Pos.y + where->Size.y - 1));
    }
    // Along the window's middle row, between those distances from its left edge (negative: from
    // its right edge).
    ImVec2 findInRow(const ImGuiWindow* where, ImGuiID id, float from = 1, float to = -1)
    {
        EXPECT_NE(where, nullptr);
        if (!where)
            return ImVec2(0, 0);
        const float y = where->Pos.y + where->Size.y / 2;
        // For a window 800 wide at x = 0, 60 gives 60 and -200 gives 600. Zero counts as the left
        // edge.
        const auto x = [&](float d) { return d >= 0 ? where->Pos.x + d : where->Pos.x + where->Size.x + d; };
        return find(id, ImVec2(x(from), y), ImVec2(x(to), y));
    }
    ImGuiWindow* popup()
    {
        frames(2); // a popup takes its content's size over its first frames
        return topPopup();
    }
    ImGuiWindow* region(const char* regionId, const char* childId = nullptr)
    {
        // ImGui hashes an ID with its parent's as the seed, so the inner child's ID can be built
        // only once the outer one is found. The result is null while a level does not exist, which
        // checkTransport uses to wait for its band.
        ImGuiWindow* main = windowNamed("##KorvoMain");
        ImGuiWindow* found = childWindow(main, idOf(main ? main->ID : 0, regionId));
        if (found && childId)
            found = childWindow(found, idOf(found->ID, childId));
        return found;
    }
    // Call it right after the click that opens the source list, since it takes the topmost popup.
    // Its fatal assertion ends this helper but not the caller.
    void chooseInput(const Input& input)
    {
        ImGuiWindow* list = popup();
        ASSERT_NE(list, nullptr);
        // The entry's ID is built from the input's id and then its name, so two inputs of the same
        // name still have separate entries.
        click(findIn(list, idOf(idOf(list->ID, input.id), input.name.c_str())));
    }

    ui::MainWindow::Impl& window() { return ui::MainWindowTestPeer::impl(rig->mainWindow()); }
    const MixerSnapshot& state() { return rig->mixer().state(); }
    // The first input with that name wins; null when there is none.
    std::shared_ptr<Input> input(const std::string& name)
    {
        for (const auto& one : rig->mixer().inputs()) {
            if (one->name == name)
                return one;
        }
        return nullptr;
    }
    // Sampled 20 pixels up and left of the centre, away from the icon a tile shows there until its
    // picture arrives. The tile must have been drawn once, or at() throws.
    Pixel tileColour(const Input& one)
    {
        const ImVec2 centre = window().tileRects.at(one.id).GetCenter();
        return rig->pixel(static_cast<int>(centre.x) - 20, static_cast<int>(centre.y) - 20);
    }
    // The Program pane's right part, clear of the PIP window in the middle of the screen.
    std::vector<Pixel> programPixels()
    {
        // Reads the last captured frame, so call capture first. The grid has 80 columns, x = 1100
        // to 1574 in steps of 6, and as many rows as fit above the strip. While the strip stays
        // put, equal indexes mean equal places, which the crop check relies on.
        std::vector<Pixel> pixels;
        float stripTop = static_cast<float>(screenHeight);
        for (const auto& [id, rect] : window().tileRects)
            stripTop = std::min(stripTop, rect.Min.y);
        const int bottom = static_cast<int>(stripTop) - 60; // above the transport band
        for (int y = 90; y < bottom; y += 6) {
            for (int x = 1100; x < screenWidth - 20; x += 6)
                pixels.push_back(rig->pixel(x, y));
        }
        return pixels;
    }
    void capture()
    {
        // The request has to come before the frame it is meant for.
        rig->captureNextFrame();
        frames(1);
    }
    void keep(const char* name)
    {
        // Takes a fresh frame, so later pixel reads see this picture and not the one captured
        // before it.
        capture();
        std::string error;
        EXPECT_TRUE(rig->savePng(name, &error)) << error;
    }

    void checkPipOnProgramAndScrollingCards()
    {
        ImGuiWindow* pip = windowNamed("Picture in Picture");
        ASSERT_NE(pip, nullptr);
        ASSERT_TRUE(window().pipWindowOpen) << "the demonstration opens the PIP window";
        const auto camera = input("Stage wide");
        ASSERT_TRUE(camera);
        // On a loaded machine the tile can still be empty here, and an empty tile matches an empty
        // Program; so wait for the camera's own demonstration colour first.
        Pixel colour;
        ASSERT_TRUE(framesUntil([&] {
            capture();
            colour = tileColour(*camera);
            return near(colour, 0x2E, 0xA8, 0x6B, 16);
        })) << "the camera's tile shows its picture";
        // Counts grid points in the camera's colour. Under 20 is taken as stray matches; over 200
        // means at least two and a half full rows of 80 points, so a real picture.
        const auto shown = [&] {
            int count = 0;
            for (const Pixel& p : programPixels())
                count += near(p, colour.red, colour.green, colour.blue);
            return count;
        };
        ASSERT_LT(shown(), 20) << "the source is not on Program yet";

        ImGuiWindow* slots = childWindow(pip, idOf(pip->ID, "##pipSlots"));
        // A card's ID hangs on its slot number as well as its name, both under the scrolling list.
        ImGuiWindow* card = childWindow(slots, idOf(idOf(slots ? slots->ID : 0, 1), "##pip1"));
        ASSERT_NE(card, nullptr);
        // The switch and the source list share the card's header row.
        click(find(idOf(card->ID, "##enabled"), ImVec2(card->Pos.x + 20, card->Pos.y + 4), ImVec2(card->Pos.x + 20, card->Pos.y + 40)));
        const float listX = card->Pos.x + card->Size.x - 60;
        click(find(idOf(card->ID, "##source"), ImVec2(listX, card->Pos.y + 4), ImVec2(listX, card->Pos.y + 40)));
        chooseInput(*camera);
        // Slots count from 1 in editPip but from 0 in the snapshot, so PIP 1 is entry 0.
        EXPECT_EQ(state().pictureInPictures[0].inputKey, camera->id);
        const bool onProgram = framesUntil([&] {
            capture();
            return shown() > 200;
        });
        keep("editing_pip.png");
        EXPECT_TRUE(onProgram) << "PIP 1 shows its source over Program";

        // Slot 1 was switched on by the click above; the other four are set through the mixer,
        // just to make the list overflow.
        for (int slot = 2; slot <= 5; ++slot)
            rig->mixer().editPip(slot, [](PictureInPictureConfig& p) { p.isEnabled = true; });
        frames(4);
        ASSERT_GT(slots->ScrollMax.y, 0) << "five open cards are taller than the list";
        // Searched the same way before and after scrolling, so an equal y shows that the button
        // did not move with the cards.
        const auto findDone = [&] {
            const float x = pip->Pos.x + pip->Size.x - 50;
            return find(idOf(pip->ID, "DONE"), ImVec2(x, pip->Pos.y + pip->Size.y - 70), ImVec2(x, pip->Pos.y + pip->Size.y - 10));
        };
        const ImVec2 done = findDone();
        // ImGui sends the wheel to the window under the pointer, and the search for DONE has left
        // the pointer outside the list.
        rig->moveTo(*pointer, ImVec2(slots->Pos.x + slots->Size.x / 2, slots->Pos.y + slots->Size.y / 2));
        for (int turn = 0; turn < 5; ++turn)
            rig->turnWheel(*pointer, false);
        EXPECT_GT(slots->Scroll.y, 0) << "the wheel scrolls the cards";
        keep("editing_pip_scrolled.png");
        EXPECT_EQ(findDone().y, done.y) << "DONE stays in place";
        click(done);
        EXPECT_FALSE(window().pipWindowOpen);
        // Slot 1 is included this time: a PIP left on would cover part of the Program picture that
        // the crop check compares.
        for (int slot = 1; slot <= 5; ++slot)
            rig->mixer().editPip(slot, [](PictureInPictureConfig& p) { p.isEnabled = false; });
    }

    void checkCropChangesProgram()
    {
        // Set directly, because a fatal assertion in the previous check ends that check alone and
        // could leave the window open over the sheets used here.
        window().pipWindowOpen = false;
        rig->mixer().setProgram(clip->id);
        std::vector<Pixel> before;
        ASSERT_TRUE(framesUntil([&] {
            capture();
            before = programPixels();
            int bars = 0;
            // Counts the points that differ from the empty pane's colour. More than half must do
            // so before the samples are kept as the reference for the crop.
            for (const Pixel& p : before)
                bars += !near(p, 22, 18, 32, 4);
            return bars > static_cast<int>(before.size()) / 2;
        })) << "the clip's bars show on Program";

        rightClick(window().tileRects.at(clip->id).GetCenter());
        ImGuiWindow* menu = popup();
        ASSERT_NE(menu, nullptr);
        click(findIn(menu, idOf(menu->ID, "Crop\u2026")));
        ImGuiWindow* crop = popup();
        ASSERT_NE(crop, nullptr);
        const ImVec2 left = findIn(crop, idOf(idOf(crop->ID, "Left"), "##slider"));
        // 300 pixels is meant to run past the slider's end, so the result is its limit of 0.49
        // wherever along the slider the drag began.
        drag(left, ImVec2(left.x + 300, left.y));
        EXPECT_DOUBLE_EQ(state().cropFor(clip->id).left, 0.49);
        const auto changed = [&] {
            const std::vector<Pixel> now = programPixels();
            int differ = 0;
            // Compares point by point with the uncropped picture. The tolerance of 12 absorbs
            // small differences, and a tenth of the points must change.
            for (size_t i = 0; i < now.size(); ++i)
                differ += !near(now[i], before[i].red, before[i].green, before[i].blue, 12);
            return differ;
        };
        EXPECT_TRUE(framesUntil([&] {
            capture();
            return changed() > static_cast<int>(before.size()) / 10;
        })) << "the Program picture is cropped";
        keep("editing_crop.png");
        // Puts the whole picture back, so the crop does not carry over to later uses of the clip.
        rig->mixer().setInputCrop({}, clip->id);
    }

    void checkColourCardAddsARedCard()
    {
        window().pipWindowOpen = false;
        const size_t tiles = rig->mixer().inputs().size();
        // The colour goes straight into the window's state before the sheet opens, bypassing the
        // picker. Channels run from 0 to 1 here, so 1, 0, 0 has to appear as 255, 0, 0 on the
        // tile.
        window().colorCardColor[0] = 1;
        window().colorCardColor[1] = window().colorCardColor[2] = 0;
        rig->mainWindow().openSheet("colorcard");
        ImGuiWindow* popover = popup();
        ASSERT_NE(popover, nullptr);
        keep("editing_color_card.png");
        click(findIn(popover, idOf(popover->ID, "ADD COLOR CARD")));
        ASSERT_EQ(rig->mixer().inputs().size(), tiles + 1);
        const auto card = rig->mixer().inputs().back();
        EXPECT_EQ(card->name, "Color Card");
        // Each try draws a frame before reading the tile, which also gives the new card its entry
        // in tileRects.
        EXPECT_TRUE(framesUntil([&] {
            capture();
            return near(tileColour(*card), 255, 0, 0);
        })) << "its tile is red";
    }

    void checkTransport()
    {
        window().pipWindowOpen = false;
        // The transport band is looked for once the clip is on Preview, and it takes some frames
        // to appear, hence the wait below.
        rig->mixer().setPreview(clip->id);
        IMediaTransport* media = clip->mediaTransport();
        ASSERT_NE(media, nullptr);
        ASSERT_TRUE(framesUntil([&] { return region("##transport") != nullptr; }));
        ImGuiWindow* bar = region("##transport");

        // Play, IN and the scrub bar from the left; OUT left of the remaining time at the right.
        const ImVec2 play = findInRow(bar, idOf(bar->ID, "##playpause"), 10, 60);
        // Looping, the clip plays until paused: however slowly frames come, only the second
        // click can stop it (one that reached the end would stop and be started again).
        media->setLooping(true);
        click(play);
        EXPECT_TRUE(framesUntil([&] { return media->isPlaying(); }));
        click(play);
        // Checked without waiting: the pause must have taken effect by the time the click returns,
        // whereas the start may take further frames.
        EXPECT_FALSE(media->isPlaying());
        media->setLooping(false);

        // IN and OUT share the label ##mark and are told apart by the parent ID.
        const ImVec2 in = findInRow(bar, idOf(idOf(bar->ID, "in"), "##mark"), 60, 120);
        // findInRow takes distances from the bar's left edge, so the screen position is converted
        // first. With the bar at x = 200 and IN at 280, the search runs from 100 to 180.
        const ImVec2 scrub = findInRow(bar, idOf(bar->ID, "##scrub"), in.x - bar->Pos.x + 20, in.x - bar->Pos.x + 100);
        const ImVec2 out = findInRow(bar, idOf(idOf(bar->ID, "out"), "##mark"), -200, -90);
        drag(scrub, ImVec2(scrub.x + 100, scrub.y));
        EXPECT_TRUE(framesUntil([&] { return media->position() > 0.2; })) << "scrubbed forward";
        click(in);
        ASSERT_TRUE(media->inPoint());
        // Picks up where the last drag let go and stops 200 pixels short of OUT, so the out point
        // lands clearly after the in point and both ticks can be seen.
        drag(ImVec2(scrub.x + 100, scrub.y), ImVec2(out.x - 200, scrub.y));
        EXPECT_TRUE(framesUntil([&] { return media->position() > *media->inPoint() + 0.2; }));
        click(out);
        ASSERT_TRUE(media->outPoint());

        capture();
        int green = 0, red = 0;
        for (int y = static_cast<int>(bar->Pos.y); y < static_cast<int>(bar->Pos.y + bar->Size.y); ++y) {
            // From 20 pixels left of the scrub point to 20 short of OUT, to look for the ticks
            // along the scrub bar.
            for (int x = static_cast<int>(scrub.x) - 20; x < static_cast<int>(out.x) - 20; ++x) {
                const Pixel p = rig->pixel(x, y);
                green += near(p, 48, 209, 88, 10);
                red += near(p, 255, 69, 58, 10);
            }
        }
        EXPECT_GT(green, 8) << "the in mark's tick";
        EXPECT_GT(red, 8) << "the out mark's tick";
        keep("editing_transport.png");

        rightClick(in);
        ImGuiWindow* menu = popup();
        ASSERT_NE(menu, nullptr);
        click(findIn(menu, idOf(menu->ID, "Clear")));
        EXPECT_FALSE(media->inPoint());
        EXPECT_TRUE(media->outPoint());
        // The menu cleared the in point alone, so the out point is removed here to leave the clip
        // unmarked.
        media->setOutPoint(std::nullopt);
    }

    void checkSceneFromButtonToDeletion()
    {
        window().pipWindowOpen = false;
        const auto camera = input("Intro.mp4");
        ASSERT_TRUE(camera);
        // If the camera were on Program already, the wait after the recall would pass without the
        // recall doing anything.
        ASSERT_NE(state().program, camera->id);
        ImGuiWindow* row = region("##scenesRegion", "##scenes");
        ASSERT_NE(row, nullptr);
        const size_t scenes = state().scenes.size();
        click(findInRow(row, idOf(row->ID, "##addScene"), 1, 600));
        ASSERT_EQ(state().scenes.size(), scenes + 1);
        // A copy, as the scene is looked up by it again after it has been deleted.
        const Uuid id = state().scenes.back().id;

        click(findInRow(row, idOf(idOf(row->ID, id), "##gear"), 1, 700));
        ImGuiWindow* editor = popup();
        ASSERT_NE(editor, nullptr);
        // ImGui puts the caret where the field is clicked, so a click far to the right lands after
        // a short name and the text is added to it.
        click(findIn(editor, idOf(editor->ID, "##sceneName"), 0.9f));
        for (const char c : std::string(" wide"))
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c)); // as the SDL back-end hands typed text on
        // Typed characters wait in ImGui's queue until a frame hands them to the active field.
        frames(2);
        EXPECT_EQ(rig->mixer().findScene(id)->name, state().scenes.back().name);
        EXPECT_NE(rig->mixer().findScene(id)->name.find(" wide"), std::string::npos);
        click(findIn(editor, idOf(editor->ID, "##sceneSource")));
        chooseInput(*camera);
        const ImVec2 fade = findIn(editor, idOf(idOf(editor->ID, "Fade"), "##slider"));
        // Far enough left to reach the slider's end, giving exactly 0. That makes the recall below
        // a cut and not a fade.
        drag(fade, ImVec2(fade.x - 300, fade.y));
        EXPECT_EQ(rig->mixer().findScene(id)->fadeDuration, 0.0);
        keep("editing_scene_editor.png");

        // A click outside the editor closes it, so that the row's buttons can be reached again.
        click(ImVec2(800, 30));
        const ImVec2 recall = findInRow(row, idOf(idOf(row->ID, id), "##recall"), 1, 700);
        click(recall);
        EXPECT_TRUE(framesUntil([&] { return state().program == camera->id; })) << "recalled with a cut";
        EXPECT_EQ(state().activeScene, id);
        // Moves the pointer off the button, so that a hover colour is not what gets measured.
        rig->moveTo(*pointer, ImVec2(800, 30));
        capture();
        int green = 0;
        const int middle = static_cast<int>(row->Pos.y + row->Size.y / 2);
        // A square of 21 by 21 points, 441 in all. Just over 100 need to be green, which leaves
        // room for the label drawn on the button.
        for (int y = middle - 10; y <= middle + 10; ++y) {
            for (int x = static_cast<int>(recall.x) - 10; x <= static_cast<int>(recall.x) + 10; ++x)
                green += near(rig->pixel(x, y), 28, 198, 138, 6);
        }
        EXPECT_GT(green, 100) << "the active scene's button is green";
        keep("editing_scene_recalled.png");

        click(findInRow(row, idOf(idOf(row->ID, id), "##gear"), 1, 700));
        editor = popup();
        ASSERT_NE(editor, nullptr);
        click(findIn(editor, idOf(editor->ID, "##trash"), 0.95f));
        EXPECT_EQ(rig->mixer().findScene(id), nullptr);
        // ImGui's own stack is checked because the editor must not stay open for a scene that no
        // longer exists.
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "the editor closed with its scene";
    }

    // Plain pointers, so that TearDownTestSuite decides the order of destruction; at program exit
    // it would follow from the order of these declarations.
    static inline TempDir* folder = nullptr;
    static inline std::filesystem::path clipPath;
    static inline bool clipMade = false;
    static inline XvfbServer* xvfb = nullptr;
    static inline WindowRig* rig = nullptr;
    static inline XPointer* pointer = nullptr;
    static inline VideoInputFactory* factory = nullptr;
    static inline std::shared_ptr<Input> clip;
    static inline bool started = false;
    static inline std::string startError;
};

// Two processes, each with its own X server and window: the pictures first, then the bars.
TEST_F(EditingWindowTest, PipCropAndColourCardChangeWhatIsShown)
{
    {
        SCOPED_TRACE("PIP window");
        checkPipOnProgramAndScrollingCards();
    }
    {
        SCOPED_TRACE("crop");
        checkCropChangesProgram();
    }
    {
        SCOPED_TRACE("colour card");
        checkColourCardAddsARedCard();
    }
}

// A fatal assertion leaves just the check it is in, so the scene check runs even after a failed
// transport check. The traces name the part that failed.
TEST_F(EditingWindowTest, TransportAndScenesDriveTheMediaAndProgram)
{
    {
        SCOPED_TRACE("transport");
        checkTransport();
    }
    {
        SCOPED_TRACE("scene");
        checkSceneFromButtonToDeletion();
    }
}

} // namespace
} // namespace korvo::test
