#pragma once
// What the show file holds of the screen outputs, lent to the project manager as its hooks.
// UI thread, like the project manager that calls them.

#include "project/project_manager.h"

namespace korvo {

class IOutputControl;

// screenAssignments: output number to the label of its attached display; restoreScreen: the
// first attached display of that label, byte for byte, or nothing when none is attached.
void setScreenHooks(ProjectManager::Hooks& hooks, IOutputControl& outputs);

} // namespace korvo
