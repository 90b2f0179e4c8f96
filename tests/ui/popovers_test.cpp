// The popovers, the scenes row and its editor, the transport and the PIP window in a Dear ImGui
// context without a window, driven by pointing at their controls: what each writes to the mixer,
// the input or the factory, and that a popover whose input or scene goes closes without writing.

#include "headless_window.h"

#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "mixer/listed_sources.h"
#include "mixer/mixer_state.h"
#include "ui/imgui_compat.h"
#include "ui/logic/ui_texts.h"
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>

namespace korvo::ui {
namespace {

using test::idOf;
using test::ImGuiFrame;
using test::topPopup;

using PopoversTest = test::HeadlessWindowTest;

TEST_F(PopoversTest, ASecondCropRequestMovesThePopoverAndEachSideStopsShortOfHalf)
{
    const auto first = test::makeCamera("First");
    const auto second = test::makeCamera("Second");
    mixer.addInput(first);
    mixer.addInput(second);
    frames(2);

    tileMenu(first, "Crop\u2026");
    ImGuiWindow* popover = topPopup();
    ASSERT_NE(popover, nullptr);
    const ImRect firstTile = impl().tileRects.at(first->id);
    EXPECT_FLOAT_EQ(popover->Pos.x, firstTile.Min.x) << "anchored at the picture's bottom-left";
    EXPECT_FLOAT_EQ(popover->Pos.y, firstTile.Max.y);

    tileMenu(second, "Crop\u2026");
    popover = topPopup();
    ASSERT_NE(popover, nullptr);
    EXPECT_FLOAT_EQ(popover->Pos.x, impl().tileRects.at(second->id).Min.x) << "the popover moved to the second tile";

    const ImVec2 left = sliderAt(popover, popover->ID, "Left");
    drag(left, ImVec2(left.x + 400, left.y));
    EXPECT_DOUBLE_EQ(mixer.state().cropFor(second->id).left, 0.49) << "capped short of half the picture";
    EXPECT_FALSE(mixer.state().hasCrop(first->id)) << "the first input is left alone";
    EXPECT_EQ(logic::cropMenuLabel(mixer.state().cropFor(second->id)), "Crop\u2026 (adjusted)");

    popover = topPopup();
    ASSERT_NE(popover, nullptr) << "still open after the drag";
    const ImVec2 again = sliderAt(popover, popover->ID, "Left");
    drag(again, ImVec2(again.x - 400, again.y));
    EXPECT_EQ(mixer.state().inputCrops.count(second->id), 0u) << "four zeros remove the crop";
    EXPECT_EQ(logic::cropMenuLabel(mixer.state().cropFor(second->id)), "Crop\u2026");
}

TEST_F(PopoversTest, TheAudioPopoverStoresWholeMillisecondsAndTheExclusion)
{
    const auto mic = test::makeMicrophone("Lectern");
    mixer.addInput(mic);
    frames(2);
    tileMenu(mic, "Audio Settings\u2026");
    ImGuiWindow* popover = topPopup();
    ASSERT_NE(popover, nullptr);

    const ImVec2 delay = sliderAt(popover, popover->ID, "Delay");
    for (const float dx : {-37.0f, 13.0f, 29.0f}) {
        drag(delay, ImVec2(delay.x + dx, delay.y));
        const float stored = mic->channel->delayMs.load();
        EXPECT_GT(stored, 0.0f);
        EXPECT_LE(stored, 500.0f);
        EXPECT_EQ(stored, std::round(stored)) << "whole milliseconds";
    }
    const ImVec2 toggle = find(popover, idOf(idOf(popover->ID, "Exclude from Main Output"), "##sw"), 0.05f);
    click(toggle);
    EXPECT_TRUE(mic->channel->excludedFromMain.load());
}

TEST_F(PopoversTest, TheColourCardPopoverAddsACardOrAlertsAndAddsNothing)
{
    frame();
    impl().colorCardColor[0] = impl().colorCardColor[1] = impl().colorCardColor[2] = 1;
    window->openSheet("colorcard");
    frame();
    ImGuiWindow* popover = topPopup();
    ASSERT_NE(popover, nullptr);
    click(find(popover, idOf(popover->ID, "ADD COLOR CARD")));
    ASSERT_EQ(factory.colorCards, std::vector<int>{0xFFFFFF});
    ASSERT_EQ(mixer.inputs().size(), 1u);
    EXPECT_EQ(mixer.inputs().back()->name, "Color Card");
    EXPECT_FALSE(popupOpen()) << "the popover closes once the card is added";

    factory.colorCardsFail = true;
    window->openSheet("colorcard");
    frame();
    popover = topPopup();
    ASSERT_NE(popover, nullptr);
    click(find(popover, idOf(popover->ID, "ADD COLOR CARD")));
    EXPECT_EQ(factory.colorCards.size(), 2u);
    EXPECT_EQ(mixer.inputs().size(), 1u) << "nothing added";
    ASSERT_EQ(impl().alerts.size(), 1u);
    EXPECT_EQ(impl().alerts.front().title, "Color Card");
    EXPECT_EQ(impl().alerts.front().message, "Couldn't create the color card.");
}

TEST_F(PopoversTest, APopoverWhoseTargetGoesClosesInThatFrameAndWritesNothing)
{
    const auto mic = test::makeMicrophone("Mic");
    for (const int which : {0, 1, 2}) {
        mixer.addInput(mic);
        const Uuid scene = mixer.addScene();
        frames(2);
        if (which == 0) {
            impl().cropTarget = mic->id;
            impl().cropOpening = true;
        } else if (which == 1) {
            impl().audioTarget = mic->id;
            impl().audioOpening = true;
        } else {
            impl().sceneEditorTarget = scene;
            impl().sceneEditorOpening = true;
        }
        frame();
        ASSERT_TRUE(popupOpen()) << which;
        changes.clear();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        io.KeysDown[static_cast<int>(compat::Key::n)] = true;
        frame();
        io.KeysDown[static_cast<int>(compat::Key::n)] = false;
        io.KeyCtrl = false;
        EXPECT_FALSE(popupOpen()) << "closed in the frame of the new show: " << which;
        EXPECT_EQ(changes.size(), 1u) << "only the new show's own publication: " << which;
        frame();
        EXPECT_EQ(changes.size(), 1u) << which;
    }
}

// Hands out one fixed block for every allocation, so that an input made after another has gone
// lives at the address the first one had.
template <class T>
struct OneBlock {
    using value_type = T;
    OneBlock() = default;
    template <class U>
    OneBlock(const OneBlock<U>&) // NOLINT: rebinding, as allocators do
    {
    }
    T* allocate(size_t count)
    {
        EXPECT_LE(count * sizeof(T), sizeof(arena));
        return reinterpret_cast<T*>(arena);
    }
    void deallocate(T*, size_t) {}
    friend bool operator==(const OneBlock&, const OneBlock&) { return true; }
    alignas(std::max_align_t) static inline unsigned char arena[4096];
};

TEST_F(PopoversTest, ATileAtAReusedAddressOpensNoMenu)
{
    const auto makeAtTheBlock = [](const char* name) {
        return std::allocate_shared<test::FakeInput>(OneBlock<test::FakeInput>(), name, InputKind::captureDevice,
                                                     test::Sound::followsProgram, false);
    };
    auto removed = makeAtTheBlock("Removed");
    const void* address = removed.get();
    mixer.addInput(removed);
    frames(2);
    click(impl().tileRects.at(removed->id).GetCenter(), 1);
    ASSERT_TRUE(menuShown()) << "the removed tile's menu was open";

    mixer.removeInput(removed->id);
    UiThread::runPending(); // the last snapshot naming it ends on the UI thread
    const std::weak_ptr<test::FakeInput> gone = removed;
    removed.reset();
    ASSERT_TRUE(gone.expired()) << "nothing else holds the removed input";
    const auto successor = makeAtTheBlock("Successor");
    ASSERT_EQ(successor.get(), address);
    mixer.addInput(successor);
    frames(2);
    EXPECT_FALSE(menuShown()) << "the new tile inherits no open menu";
}

TEST_F(PopoversTest, TypedKeyColourValuesAreHeldToOne)
{
    double red = 0.2, green = 0.5, blue = 0.7;
    bool changed = false;
    const auto body = [&] { changed = colorWell("##key", red, green, blue, 40) || changed; };
    const auto run = [&] { ui.run(body); };
    ImGuiIO& io = ImGui::GetIO();
    // The swatch lies at the window's first cursor position.
    const ImVec2 swatch(ImGui::GetStyle().WindowPadding.x + 10, ImGui::GetStyle().WindowPadding.y + 5);
    for (const bool down : {false, true, false}) {
        ImGuiFrame::mouse(swatch, down);
        run();
    }
    ImGuiWindow* picker = topPopup();
    ASSERT_NE(picker, nullptr) << "the picker opens";
    run();
    run();
    // Ctrl+click edits a number field as text; the first row that takes text is red's field.
    bool typing = false;
    const ImRect area = picker->Rect();
    io.KeyCtrl = true;
    for (float y = area.Min.y + 4; y < area.Max.y && !typing; y += 4) {
        const ImVec2 at(area.Min.x + picker->WindowPadding.x + 6, y);
        for (const bool down : {false, true, false}) {
            ImGuiFrame::mouse(at, down);
            run();
        }
        typing = io.WantTextInput;
    }
    io.KeyCtrl = false;
    ASSERT_TRUE(typing) << "a number field took text";
    for (const char c : {'9', '9', '9'}) {
        io.AddInputCharacter(static_cast<unsigned>(c));
        run();
    }
    EXPECT_TRUE(changed);
    EXPECT_DOUBLE_EQ(red, 1.0) << "999 of 255 is held to 1";
    EXPECT_GE(green, 0.0);
    EXPECT_LE(green, 1.0);
    EXPECT_GE(blue, 0.0);
    EXPECT_LE(blue, 1.0);
}

} // namespace
} // namespace korvo::ui
