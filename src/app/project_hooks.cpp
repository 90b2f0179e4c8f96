#include "app/project_hooks.h"

#include "render/outputs/output_control.h"

namespace korvo {
namespace {

constexpr int outputCount = 5;

} // namespace

void setScreenHooks(ProjectManager::Hooks& hooks, IOutputControl& outputs)
{
    hooks.screenAssignments = [&outputs] {
        std::map<int, std::string> assigned;
        const std::vector<ScreenInfo> screens = outputs.screens();
        for (int output = 1; output <= outputCount; ++output) {
            const std::optional<std::string> display = outputs.screenForOutput(output);
            for (const ScreenInfo& screen : screens) {
                if (display && screen.id == *display)
                    assigned[output] = screen.label;
            }
        }
        return assigned;
    };
    hooks.restoreScreen = [&outputs](int output, const std::string& label) {
        for (const ScreenInfo& screen : outputs.screens()) {
            if (screen.label == label) {
                outputs.setScreen(output, screen.id);
                return;
            }
        }
    };
}

} // namespace korvo
