// The scenes row and its editor, the transport and the PIP window in a Dear ImGui context without
// a window, driven by pointing at their controls: what each hands to the mixer or the media file.

#include "headless_window.h"

#include "ui/logic/layout.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace korvo::ui {
namespace {

using test::childWindow;
using test::idOf;
using test::topPopup;
using test::windowNamed;

// Clicks, drags and types at drawn controls, then reads what changed in the mixer, the fake clip
// or the window's own state. A test draws frames, takes the child window or popup that holds a
// control, rebuilds the control's ImGui ID from that window's ID and the labels nested under it,
// and turns the ID into a point to click. Positions come from drawn frames, so a change made
// directly in the mixer needs a frame before the next lookup.
class EditingInPlaceTest : public test::HeadlessWindowTest {
protected:
    ImGuiWindow* region(const char* regionId, const char* childId = nullptr)
    {
        ImGuiWindow* main = windowNamed("##KorvoMain");
        ImGuiWindow* found = childWindow(main, idOf(main ? main->ID : 0, regionId));
        if (found && childId)
            found = childWindow(found, idOf(found->ID, childId));
        // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. A
        // miss still returns null, so callers assert the result before they use it.
        EXPECT_NE(found, nullptr) << regionId;
        return found;
    }
    void type(const char* text)
    {
        // Each byte goes in as one character, so the text has to be plain ASCII; a UTF-8 sequence
        // would arrive as several wrong characters.
        for (const char* c = text; *c; ++c)
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
        frame();
    }
    // Chooses the entry of the open combo list under the input's id.
    void chooseInput(const Input& input)
    {
        ImGuiWindow* list = topPopup();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(list, nullptr) << "the list is open";
        // Two IDs deep: the input's id is the outer scope and its name the label inside, so inputs
        // that share a name stay distinct.
        click(find(list, idOf(idOf(list->ID, input.id), input.name.c_str())));
    }
    size_t publicationsDuring(const std::function<void()>& act)
    {
        // Starts from zero, so that changes from the setup or an earlier step are not counted.
        changes.clear();
        act();
        return changes.size();
    }
};

TEST_F(EditingInPlaceTest, AddedSceneIsNamedGivenASourceCapturedRecalledAndDeleted)
{
    const auto camera = test::makeCamera("Cam A");
    const auto other = test::makeCamera("Cam B");
    mixer.addInput(camera);
    mixer.addInput(other);
    // Program holds the other input, so the source captured later cannot be confused with the
    // camera chosen by hand.
    mixer.setProgram(other->id);
    frames(2);
    ImGuiWindow* row = region("##scenesRegion", "##scenes");
    ASSERT_NE(row, nullptr);
    click(findInRow(row, idOf(row->ID, "##addScene")));
    ASSERT_EQ(mixer.state().scenes.size(), 1u);
    // A copy, so the id and first name stay put while the mixer's own scene is edited; current
    // values are read back through findScene.
    const MixerScene added = mixer.state().scenes.front();
    EXPECT_EQ(added.name, "Scene 1");
    EXPECT_FALSE(added.sourceInputKey);

    // Its recall part is disabled without a source; the gear still opens the editor above it.
    click(findInRow(row, idOf(idOf(row->ID, added.id), "##gear")));
    ImGuiWindow* editor = topPopup();
    ASSERT_NE(editor, nullptr);
    // ImGui knows the size of a window's content only after drawing it, so the bottom edge is
    // measured after further frames.
    frames(2);
    EXPECT_NEAR(editor->Pos.y + editor->Size.y, impl().sceneEditorAnchor.y, 1) << "its bottom sits on the gear";

    // The name is written back while typing, and kept through "Record current output".
    const ImVec2 name = find(editor, idOf(editor->ID, "##sceneName"), 0.9f);
    // The point lies near the field's right end, past the short name, so the caret lands after
    // "Scene 1" and the typing is appended.
    click(name);
    type(" live");
    EXPECT_EQ(mixer.findScene(added.id)->name, "Scene 1 live");
    // Gives the recording a layout that differs from the default. Slots count from 1 here and from
    // 0 in the stored list, so slot 1 is read back as at(0).
    mixer.editPip(1, [](PictureInPictureConfig& pip) { pip.isEnabled = true; });
    click(find(editor, idOf(editor->ID, "##recordCurrent")));
    const MixerScene* recorded = mixer.findScene(added.id);
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(recorded->name, "Scene 1 live");
    EXPECT_EQ(recorded->sourceInputKey, other->id) << "Program captured";
    // Has to stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(recorded->pictureInPictures);
    EXPECT_TRUE(recorded->pictureInPictures->at(0).isEnabled) << "the PIP layout captured";

    click(find(editor, idOf(editor->ID, "##sceneSource")));
    chooseInput(*camera);
    EXPECT_EQ(mixer.findScene(added.id)->sourceInputKey, camera->id);
    const ImVec2 fade = find(editor, idOf(idOf(editor->ID, "Fade"), "##slider"));
    // Going 400 pixels left is meant to overshoot the slider's start, so the value is held at its
    // minimum of 0.
    drag(fade, ImVec2(fade.x - 400, fade.y));
    EXPECT_EQ(mixer.findScene(added.id)->fadeDuration, 0.0) << "a cut";

    // A click outside closes the editor; the recall part now takes the scene to Program at once.
    click(ImVec2(800, 5));
    EXPECT_FALSE(popupOpen());
    // With the fade at 0 the recall is a cut, which is why Program can be checked without waiting
    // out a transition.
    click(findInRow(row, idOf(idOf(row->ID, added.id), "##recall")));
    EXPECT_EQ(mixer.state().program, camera->id);
    EXPECT_EQ(mixer.state().activeScene, added.id);

    click(findInRow(row, idOf(idOf(row->ID, added.id), "##gear")));
    editor = topPopup();
    ASSERT_NE(editor, nullptr);
    click(find(editor, idOf(editor->ID, "##trash"), 0.95f));
    EXPECT_TRUE(mixer.state().scenes.empty());
    EXPECT_FALSE(popupOpen()) << "the editor closes with its scene";
}

TEST_F(EditingInPlaceTest, EditingALongSceneNameKeepsItsTail)
{
    // Names from a show file or OSC may be longer than a typed one; "é" straddles byte 255.
    std::string original;
    while (original.size() < 254)
        original += "word ";
    // The loop stops at 51 words, 255 bytes; cutting to 254 puts the two bytes of "é" at 255 and
    // 256, counted from one. A cut after 255 bytes would split the character.
    original.resize(254);
    original += "\u00E9 tail of the name";
    const Uuid scene = mixer.addScene(original);
    frames(2);
    // Its gear lies past the row's right edge: the editor opens as the gear opens it.
    impl().sceneEditorTarget = scene;
    impl().sceneEditorAnchor = ImVec2(400, 800);
    impl().sceneEditorOpening = true;
    frames(2);
    ImGuiWindow* editor = topPopup();
    ASSERT_NE(editor, nullptr);

    // A double click selects the word under the pointer, which typing replaces.
    const ImVec2 name = find(editor, idOf(editor->ID, "##sceneName"), 0.3f);
    click(name);
    click(name);
    type("x");
    const std::string edited = mixer.findScene(scene)->name;
    EXPECT_NE(edited, original) << "a word was replaced";
    // The original has 254 + 2 + 17 = 273 bytes, so replacing one short word must still leave more
    // than 255.
    EXPECT_GT(edited.size(), 255u);
    // 19 bytes: two for "é" and 17 for the rest. A split character or a lost tail would change
    // them.
    EXPECT_EQ(edited.substr(edited.size() - 19), "\u00E9 tail of the name") << edited;
}

TEST_F(EditingInPlaceTest, TheTransportPlaysScrubsAndSetsAndClearsMarks)
{
    const auto camera = test::makeCamera("Cam");
    const auto clip = test::makeFakeClip("Clip");
    mixer.addInput(camera);
    mixer.addInput(clip);
    // A camera has no media to play, so the transport has to stay collapsed although Preview is in
    // use.
    mixer.setPreview(camera->id);
    frame();
    EXPECT_EQ(impl().transportHeight(), pixel()) << "one hairline without media on a bus";
    ImGuiWindow* main = windowNamed("##KorvoMain");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(childWindow(main, idOf(main->ID, "##transport")), nullptr) << "nothing drawn";

    mixer.setPreview(clip->id);
    frames(2);
    EXPECT_EQ(impl().transportHeight(), pts(44));
    ImGuiWindow* bar = region("##transport");
    ASSERT_NE(bar, nullptr);
    test::FakeTransport& media = *clip->transport;

    click(findInRow(bar, idOf(bar->ID, "##playpause")));
    EXPECT_TRUE(media.playing);
    const ImVec2 scrub = findInRow(bar, idOf(bar->ID, "##scrub"));
    drag(scrub, ImVec2(scrub.x + 150, scrub.y));
    ASSERT_FALSE(media.seeks.empty());
    // Read once and compared exactly with both marks below, so the position must hold still
    // between the scrub and the two clicks.
    const double position = media.position();
    EXPECT_GT(position, 0);
    EXPECT_LE(position, media.duration());

    const ImVec2 in = findInRow(bar, idOf(idOf(bar->ID, "in"), "##mark"));
    const ImVec2 out = findInRow(bar, idOf(idOf(bar->ID, "out"), "##mark"));
    click(in);
    click(out);
    EXPECT_EQ(media.in, position);
    EXPECT_EQ(media.out, position);

    // Button 1 is the right mouse button in ImGui; the plain clicks above set the marks.
    click(in, 1);
    ImGuiWindow* menu = topPopup();
    ASSERT_NE(menu, nullptr) << "a set mark offers its menu";
    click(find(menu, idOf(menu->ID, "Clear")));
    EXPECT_FALSE(media.in) << "cleared";
    EXPECT_EQ(media.out, position) << "the other mark stays";
    click(in, 1);
    EXPECT_FALSE(menuShown()) << "no menu for an unset mark";
}

TEST_F(EditingInPlaceTest, ThePipWindowSendsOneEditPerSlotAndFrame)
{
    const auto camera = test::makeCamera("Cam");
    mixer.addInput(camera);
    // Two 4K pictures side by side are 7680 x 2160, or 32:9. Sizes are fractions of the canvas, so
    // a 16:9 picture needs a height fraction twice its width fraction.
    mixer.setCanvasMode(CanvasMode::dual4k);
    window->openSheet("pip");
    frames(3);
    ImGuiWindow* pip = windowNamed("Picture in Picture");
    ASSERT_NE(pip, nullptr);
    ImGuiWindow* slots = childWindow(pip, idOf(pip->ID, "##pipSlots"));
    ImGuiWindow* card = childWindow(slots, idOf(idOf(slots ? slots->ID : 0, 1), "##pip1"));
    ASSERT_NE(card, nullptr);

    // The horizontal place is a fraction of the card's width; dividing 20 points by that width
    // keeps the click at a fixed distance from the left edge.
    const ImVec2 onSwitch = find(card, idOf(card->ID, "##enabled"), pts(20) / card->Size.x);
    EXPECT_EQ(publicationsDuring([&] { click(onSwitch); }), 1u);
    const PictureInPictureConfig& first = mixer.state().pictureInPictures[0];
    EXPECT_TRUE(first.isEnabled);

    click(find(card, idOf(card->ID, "##source"), 0.8f));
    // The list is opened before counting starts, so the count covers the choice alone. Separate
    // edits for source and height would give 2.
    EXPECT_EQ(publicationsDuring([&] { chooseInput(*camera); }), 1u) << "source and height in one edit";
    const PictureInPictureConfig& chosen = mixer.state().pictureInPictures[0];
    EXPECT_EQ(chosen.inputKey, camera->id);
    EXPECT_DOUBLE_EQ(chosen.height, 2 * chosen.width) << "16:9 on the 2 x 4K canvas";

    // At width 0.7 the doubled height would be 1.4, more than the canvas holds; choosing the same
    // camera again makes the window work the height out anew.
    mixer.editPip(1, [](PictureInPictureConfig& p) { p.width = 0.7; });
    frames(2);
    click(find(card, idOf(card->ID, "##source"), 0.8f));
    chooseInput(*camera);
    EXPECT_DOUBLE_EQ(mixer.state().pictureInPictures[0].height, 1.0) << "capped at the canvas";

    click(find(pip, idOf(pip->ID, "DONE"), 0.9f));
    EXPECT_FALSE(impl().pipWindowOpen);
}

TEST_F(EditingInPlaceTest, PipOnTheToolbarGivesAnOpenPipWindowTheFocusBack)
{
    // The toolbar's rectangles are noted while drawing, and at() throws for a button that has not
    // been drawn yet.
    frames(2);
    const ImVec2 pipButton = impl().toolbarRects.at("PIP").GetCenter();
    click(pipButton);
    ImGuiWindow* pip = windowNamed("Picture in Picture");
    ASSERT_NE(pip, nullptr);
    EXPECT_EQ(GImGui->NavWindow, pip) << "a new window comes up focused";

    click(ImVec2(pts(20), pts(30))); // the toolbar's title: the operator works in the main window
    // Without this the last focus check could pass merely because the window had never lost the
    // focus.
    ASSERT_NE(GImGui->NavWindow, pip);
    click(pipButton);
    EXPECT_TRUE(impl().pipWindowOpen);
    EXPECT_EQ(GImGui->NavWindow, pip) << "PIP brings the open window to the front";
    // The request must be used up by the frame that serves it; left set, it would keep pulling the
    // focus back to this window.
    EXPECT_FALSE(impl().pipWindowFocus) << "once";
}

} // namespace
} // namespace korvo::ui
