// An output's card in the Outputs sheet in a Dear ImGui context without a window, over a live
// mixer, driven by pointing at its controls: its source menu and its NDI switch.

#include "headless_window.h"

#include "mixer/mixer_types.h"
#include "render/outputs/output_control_stub.h"

#include <gtest/gtest.h>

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
        frames(3);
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

} // namespace
} // namespace korvo::ui
