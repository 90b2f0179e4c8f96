#pragma once
// What the show file holds of the screen outputs, the music bed and the countdown clock, lent to
// the project manager as its hooks.
// UI thread, like the project manager that calls them.

#include "project/project_manager.h"

namespace korvo {

class CountdownTimer;
class IOutputControl;
class MusicPlaylist;

// screenAssignments: output number to the label of its attached display; restoreScreen: the
// first attached display of that label, byte for byte, or nothing when none is attached.
void setScreenHooks(ProjectManager::Hooks& hooks, IOutputControl& outputs);

// The bed's mode, tracks and volume, and the clock's presets, armed preset, display mode and
// picture-in-picture place, read when a show is saved and restored when one is loaded.
void setShowElementHooks(ProjectManager::Hooks& hooks, MusicPlaylist& music, CountdownTimer& timer);

} // namespace korvo
