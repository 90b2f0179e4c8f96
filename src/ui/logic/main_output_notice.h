#pragma once
// What the Program monitor's frame says of the main output, the sound the room hears, from the
// engine's status: nothing while all is well, a count of its hiccups once there were any, and while
// an outage lasts (and for a while after sound came back) the device, why it is silent and that
// the room alone is affected. Pure functions; UI thread.

#include "audio/audio_engine.h"

#include <cstdint>
#include <string>

namespace korvo::ui::logic {

// How long the notice stays once sound came back: long enough to catch the eye of an operator who
// looks at Program every few seconds, so that even a short outage is seen.
constexpr double kMainOutputLingerSeconds = 5.0;

enum class MainOutputLook { none, hiccups, silent, back };

struct MainOutputNotice {
    MainOutputLook look = MainOutputLook::none;
    std::string label;   // in bold: "MAIN OUTPUT SILENT", "MAIN OUTPUT BACK" or "MAIN OUTPUT"
    std::string detail;  // after it: the device and the reason, the device, or the hiccups
    std::string tooltip; // the whole story
};

// At nowTicks (MonotonicClock).
MainOutputNotice mainOutputNotice(const AudioEngine::MainOutputStatus& status, int64_t nowTicks);

} // namespace korvo::ui::logic
