// An output's card in the Outputs sheet in a Dear ImGui context without a window, over a live
// mixer, driven by pointing at its controls: its source menu and its NDI switch.

#include "headless_window.h"

#include "mixer/mixer_types.h"
#include "render/outputs/output_control_stub.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace korvo::ui {
namespace {

using test::childWindow;
using test::idOf;
using test::topPopup;
using test::windowNamed;

class NdiOutputs final : public test::OutputControlStub {
public:
    bool ndiAvailable() override { return installed; }
    bool installed = true;
};

class OutputCardTest : public test::HeadlessWindowTest {
protected:
    OutputCardTest()
    {
        MainWindow::Deps deps;
        deps.mixer = &mixer;
        deps.inputFactory = &factory;
        deps.outputControl = &outputs;
        window = std::make_unique<MainWindow>(deps);
    }

    // Output n's card in the open Outputs sheet.
    ImGuiWindow* card(int output)
    {
        ImGuiWindow* sheet = windowNamed("##sheetOutputs");
        ImGuiWindow* list = childWindow(sheet, idOf(sheet ? sheet->ID : 0, "##outputsList"));
        const std::string id = "##out" + std::to_string(output);
        ImGuiWindow* found = childWindow(list, idOf(idOf(list ? list->ID : 0, output), id.c_str()));
        EXPECT_NE(found, nullptr) << id;
        return found;
    }
    void openOutputs()
    {
        window->openSheet("outputs");
        frames(8); // the sheet fits its cards' heights over its first frames, moving them
    }

    NdiOutputs outputs;
};

TEST_F(OutputCardTest, ChoosingABusForAnOutputShowingAnInputRoutesTheBus)
{
    const auto camera = test::makeCamera("Cam");
    mixer.addInput(camera);
    mixer.setOutputInput(1, camera->id);
    openOutputs();
    ImGuiWindow* one = card(1);
    ASSERT_NE(one, nullptr);

    click(find(one, idOf(one->ID, "##source"), 0.1f));
    ImGuiWindow* menu = topPopup();
    ASSERT_NE(menu, nullptr) << "the source menu opens";
    // The bus entry's row erases the output's direct input while the rows below it are drawn.
    click(find(menu, idOf(idOf(menu->ID, 1), std::string(outputBusLabel(OutputBus::preview)).c_str())));
    EXPECT_EQ(mixer.state().outputInputs.count(1), 0u);
    EXPECT_EQ(mixer.state().outputBuses.at(1), OutputBus::preview);
    frames(2);
}

// The highest alpha of the card's drawing, its background's and its content's.
int strongestAlpha(const ImGuiWindow& card)
{
    ImU32 alpha = 0;
    for (const ImDrawVert& v : card.DrawList->VtxBuffer)
        alpha = std::max(alpha, (v.col >> IM_COL32_A_SHIFT) & 0xFF);
    return static_cast<int>(alpha);
}

TEST_F(OutputCardTest, SwitchingNdiOnBringsTheCardToFullStrengthInTheClicksFrame)
{
    openOutputs();
    ImGuiWindow* one = card(1);
    ASSERT_NE(one, nullptr);
    EXPECT_LE(strongestAlpha(*one), 128) << "an output that sends nowhere is drawn at half strength";
    const ImRect ndi = impl().controlRects.at("NDI 1");
    click(ImVec2(ndi.Min.x + pts(13), ndi.GetCenter().y)); // its last frame is the click's
    ASSERT_TRUE(mixer.state().outputNdiEnabled.at(1));
    EXPECT_EQ(strongestAlpha(*one), 255);
    EXPECT_EQ(one->DrawList->VtxBuffer[0].col >> IM_COL32_A_SHIFT, 255u) << "the background too";
}

TEST_F(OutputCardTest, WithoutTheNdiRuntimeTheSwitchAndItsLabelSayWhy)
{
    outputs.installed = false;
    openOutputs();
    const ImRect ndi = impl().controlRects.at("NDI 1");
    for (const float x : {ndi.Min.x + pts(13), ndi.Max.x - pts(4)}) {
        for (int i = 0; i < 60; ++i) // past the tooltip's delay
            pointAt(ImVec2(x, ndi.GetCenter().y));
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        ASSERT_TRUE(tip && tip->Active) << "no tooltip at x " << x - ndi.Min.x;
        EXPECT_TRUE(test::ImGuiFrame::drewText(*tip->DrawList, "The NDI runtime isn't installed on this PC"));
        pointAt(ImVec2(5, 5));
    }
    EXPECT_FALSE(mixer.state().outputNdiEnabled.count(1));
}

} // namespace
} // namespace korvo::ui
