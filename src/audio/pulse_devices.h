#pragma once
// Questions to the PulseAudio server about its sinks and sources, over a connected context.
// Every function is called with the loop's Lock held and waits for the answer (with the loop's
// time-out).

#include "audio/audio_endpoints.h"
#include "audio/pulse_loop.h"

#include <optional>
#include <string>
#include <vector>

namespace korvo {

struct PulseDevice {
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    pa_channel_map channels{};
    pa_usec_t latency = 0; // the configured latency of the sink or source, 0 when unknown
    std::string sysfsPath; // the hardware device's path below /sys; empty when none
};

// The server's default sink or source name; empty when there is none or no answer.
std::string pulseDefaultDevice(const PulseLoop& loop, pa_context* context, AudioDirection direction);

// The sink or source of that name; none when it is absent or the server does not answer.
std::optional<PulseDevice> findPulseDevice(const PulseLoop& loop, pa_context* context,
                                           AudioDirection direction, const std::string& name);

// The sinks, or the sources that are not monitors, in the server's order, the default marked;
// none when the server did not answer (a server that pauses has said nothing of its devices).
std::optional<std::vector<AudioDeviceInfo>> listPulseDevices(const PulseLoop& loop, pa_context* context,
                                                             AudioDirection direction);

} // namespace korvo
