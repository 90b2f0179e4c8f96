#pragma once
// Works out which inputs are on air and which is on Preview, and passes it on: to the cameras'
// tally lights (Input::setTally, which NDI and OMT receivers forward to their source) and to the
// network through the tally feed. Both can be switched off; the switches live in the preferences
// ("korvo.tally.cameraLights", "korvo.tally.publish").
//
// Threads: UI thread only. The feed's server runs on a thread of its own (tally_broadcaster.h).

#include "control/tally/tally_broadcaster.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvo {

class MixerState;
class Preferences;
struct MixerSnapshot;
struct Uuid;

class TallyCoordinator {
public:
    struct Options {
        bool advertise = true;     // register the feed with DNS-SD
        bool loopbackOnly = false; // listen on 127.0.0.1 only
    };

    // Preferences may be null (nothing read or stored). Starts the feed when publishing and
    // schedules the first update.
    TallyCoordinator(MixerState& mixer, Preferences* preferences, Options options);
    ~TallyCoordinator();
    TallyCoordinator(const TallyCoordinator&) = delete;
    TallyCoordinator& operator=(const TallyCoordinator&) = delete;

    void setCameraLights(bool on);
    void setPublish(bool on);
    bool cameraLightsEnabled() const { return cameraLights_; }
    bool publishEnabled() const { return publish_; }

    // Turns every light off and stops the feed; later updates do nothing. Call while the inputs
    // still exist.
    void shutdown();

    // The feed's port while it runs, else 0.
    uint16_t feedPort() const { return broadcaster_.port(); }

    // The inputs on air at `now` (MonotonicClock seconds), without duplicates: Program, the
    // outgoing input of a mix still under way, enabled PIPs, then the DSKs.
    static std::vector<Uuid> onAirInputs(const MixerSnapshot& snapshot, double now);
    static TallySnapshot tallySnapshot(const MixerSnapshot& snapshot, double now);

private:
    void scheduleApply();
    void apply();
    void scheduleFadeCompletionRecheck(const MixerSnapshot& snapshot, double now);

    MixerState& mixer_;
    Preferences* preferences_;
    Options options_;
    bool cameraLights_ = true;
    bool publish_ = true;
    bool applyQueued_ = false;
    bool shutDown_ = false;
    std::optional<double> recheckFadeStart_;
    TallyBroadcaster broadcaster_;
    uint64_t mixerSubscription_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvo
