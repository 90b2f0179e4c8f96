// What AppCore wires of the show files: the project manager over its mixer and factory, handed
// to the window; placeholders re-matched when the stand-in network lists their source, with the
// log line; and the screen hooks over the outputs' displays.

#include "app/app_core.h"
#include "app/project_hooks.h"

#include "core/gpu.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "render/outputs/output_control_stub.h"

#include "network_sources.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

class ProjectWiring : public test::NetworkSourceTest {};

TEST_F(ProjectWiring, AMissingNetworkSourceIsReMatchedWhenItAppears)
{
    Gpu gpu;
    ASSERT_TRUE(gpu.initialize()) << gpu.error();
    const StandinControl& ndi = test::ndiStandin();
    AppCore core(&gpu, {.inMemoryPreferences = true, .audioDevices = false, .unloadNetworkRuntimes = false});
    ASSERT_TRUE(core.start(nullptr, nullptr));
    ASSERT_NE(core.projects(), nullptr);
    EXPECT_EQ(core.uiDeps().projects, core.projects());

    test::TempDir dir;
    test::writeFile(dir / "show.json", R"json({"inputs": [
        {"key": "a", "kind": "ndi", "name": "Stage", "ndiSourceName": "HOST (Stage)"}], "programKey": "a"})json");
    ASSERT_TRUE(core.projects()->load(dir / "show.json").ok);
    ASSERT_EQ(core.mixer()->inputs().size(), 1u);
    ASSERT_EQ(core.mixer()->inputs()[0]->kind(), InputKind::missing);

    test::StderrCapture log;
    test::setSources(ndi, {"HOST (Stage)"});
    core.afterUiCreated();
    ASSERT_TRUE(test::pumpUntil([&] { return log.count("[app] Re-matched 1 missing source(s)\n") == 1; }))
        << log.text();
    EXPECT_EQ(core.mixer()->inputs()[0]->kind(), InputKind::ndi);
    EXPECT_EQ(core.mixer()->state().program, core.mixer()->inputs()[0]->id);
    core.shutdown();
}

// Displays as the outputs list them, and which one each output is on.
class Displays final : public test::OutputControlStub {
public:
    std::vector<ScreenInfo> screens() override { return attached; }
    std::optional<std::string> screenForOutput(int output) override
    {
        auto found = chosen.find(output);
        return found == chosen.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    void setScreen(int output, std::optional<std::string> displayId) override
    {
        if (displayId)
            chosen[output] = *displayId;
        else
            chosen.erase(output);
    }

    std::vector<ScreenInfo> attached{{.id = "DP-1", .label = "Left"}, {.id = "HDMI-1", .label = "Stage TV"}};
    std::map<int, std::string> chosen;
};

TEST(ScreenHooks, SaveLabelsOfAttachedDisplaysAndRestoreByLabel)
{
    Displays displays;
    ProjectManager::Hooks hooks;
    setScreenHooks(hooks, displays);

    displays.chosen = {{3, "HDMI-1"}, {4, "DP-9"}}; // DP-9 is not attached
    EXPECT_EQ(hooks.screenAssignments(), (std::map<int, std::string>{{3, "Stage TV"}}));

    displays.chosen.clear();
    hooks.restoreScreen(2, "Stage TV");
    hooks.restoreScreen(5, "Projector"); // no such display: the output stays as it was
    hooks.restoreScreen(1, "stage tv");  // labels match byte for byte
    EXPECT_EQ(displays.chosen, (std::map<int, std::string>{{2, "HDMI-1"}}));
}

} // namespace
} // namespace korvo
