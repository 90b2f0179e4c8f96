#pragma once
// The operator's window over a live mixer and a listing factory in a Dear ImGui context without
// a window, with the pointer moved, pressed and dragged frame by frame as a person would, and
// the window's controls found by pointing at them (item_probe.h).

#include "main_window_peer.h"
#include "imgui_frame.h"
#include "item_probe.h"

#include "mixer/fake_input.h"
#include "mixer/listed_sources.h"
#include "mixer/mixer_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace korvo::test {

using ui::MainWindow;
using ui::MainWindowTestPeer;

class HeadlessWindowTest : public testing::Test {
protected:
    HeadlessWindowTest()
    {
        MainWindow::Deps deps;
        deps.mixer = &mixer;
        deps.inputFactory = &factory;
        window = std::make_unique<MainWindow>(deps);
        mixer.changed.subscribe([this](unsigned mask) { changes.push_back(mask); });
    }
    ~HeadlessWindowTest() override
    {
        window.reset();
        mixer.stopAllInputs();
    }

    MainWindow::Impl& impl() { return MainWindowTestPeer::impl(*window); }
    void frame() { ui.runBare([&] { window->draw(); }); }
    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            frame();
    }
    void pointAt(ImVec2 at)
    {
        ImGuiFrame::mouse(at, false);
        frame();
    }
    void click(ImVec2 at, int button = 0)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[button] = true;
        frame();
        io.MouseDown[button] = false;
        frame();
    }
    // Presses at one point, moves to another with the button held, releases there.
    void drag(ImVec2 from, ImVec2 to)
    {
        ImGuiFrame::mouse(from, false);
        frame();
        ImGuiFrame::mouse(from, true);
        frame();
        ImGuiFrame::mouse(to, true);
        frames(2);
        ImGuiFrame::mouse(to, false);
        frame();
    }
    // Where the item of that id lies in the window, pointing down the line at that fraction of
    // its width; fails the test when it is not found.
    ImVec2 find(ImGuiWindow* where, ImGuiID id, float xFraction = 0.5f)
    {
        EXPECT_NE(where, nullptr);
        if (!where)
            return ImVec2(-1, -1);
        frames(2); // a window just opened takes its content's size over its first frames
        const ImRect area = where->Rect();
        const float x = area.Min.x + area.GetWidth() * xFraction;
        return found(locateItem(id, ImVec2(x, area.Min.y + 1), ImVec2(x, area.Max.y - 1), [&](ImVec2 p) { pointAt(p); }),
                     where);
    }
    // The same along a row of the window at that fraction of its height.
    ImVec2 findInRow(ImGuiWindow* where, ImGuiID id, float yFraction = 0.5f)
    {
        EXPECT_NE(where, nullptr);
        if (!where)
            return ImVec2(-1, -1);
        const ImRect area = where->Rect();
        const float y = area.Min.y + area.GetHeight() * yFraction;
        return found(locateItem(id, ImVec2(area.Min.x + 1, y), ImVec2(area.Max.x - 1, y), [&](ImVec2 p) { pointAt(p); }),
                     where);
    }
    static ImVec2 found(std::optional<ImVec2> at, const ImGuiWindow* where)
    {
        EXPECT_TRUE(at.has_value()) << "item not found in " << where->Name;
        return at.value_or(ImVec2(-1, -1));
    }
    // A point on a labelled slider's track in the window.
    ImVec2 sliderAt(ImGuiWindow* where, ImGuiID seed, const char* label)
    {
        return find(where, idOf(idOf(seed, label), "##slider"));
    }
    bool popupOpen() const { return GImGui->OpenPopupStack.Size > 0; }
    // Some popup was drawn in the last frame.
    bool menuShown() const
    {
        for (const ImGuiPopupData& popup : GImGui->OpenPopupStack) {
            if (popup.Window && popup.Window->Active)
                return true;
        }
        return false;
    }

    // Right-clicks the tile and chooses the menu entry.
    void tileMenu(const std::shared_ptr<Input>& input, const char* entry)
    {
        click(impl().tileRects.at(input->id).GetCenter(), 1);
        ImGuiWindow* menu = topPopup();
        ASSERT_NE(menu, nullptr) << "the tile menu opens";
        click(find(menu, idOf(menu->ID, entry)));
    }

    ImGuiFrame ui{ImVec2(1600, 900)};
    MixerState mixer{nullptr};
    ListedSources factory;
    std::unique_ptr<MainWindow> window;
    std::vector<unsigned> changes; // the masks of the mixer's published batches
};

} // namespace korvo::test
