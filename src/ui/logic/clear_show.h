#pragma once
// A new, empty show in the live mixer (Ctrl+N). UI thread.

namespace korvo {
class MixerState;
}

namespace korvo::ui::logic {

// Removes every tile and resets PIP Mix, the scenes, the PIP slots, the downstream keys, the
// output routing, multiviewers and network sends and the background loop, as one change. The
// canvas, frame rate, default fade and the lower-third clips stay.
void clearShow(MixerState& mixer);

} // namespace korvo::ui::logic
