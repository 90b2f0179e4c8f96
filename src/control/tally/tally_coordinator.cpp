#include "control/tally/tally_coordinator.h"

#include "core/monotonic_clock.h"
#include "core/preferences.h"
#include "core/ui_thread.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"

#include <algorithm>

namespace korvo {
namespace {

constexpr const char* kCameraLightsKey = "korvo.tally.cameraLights";
constexpr const char* kPublishKey = "korvo.tally.publish";
// Inputs, Preview and Program, the fade and T-bar, the PIPs and the DSKs.
constexpr unsigned kTallyChanges =
    MixerChange::Inputs | MixerChange::Buses | MixerChange::Transition | MixerChange::Pips | MixerChange::Dsk;

bool contains(const std::vector<Uuid>& list, const Uuid& id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

} // namespace

TallyCoordinator::TallyCoordinator(MixerState& mixer, Preferences* preferences, Options options)
    : mixer_(mixer)
    , preferences_(preferences)
    , options_(options)
{
    if (preferences_) {
        cameraLights_ = preferences_->getBool(kCameraLightsKey, true);
        publish_ = preferences_->getBool(kPublishKey, true);
    }
    mixerSubscription_ = mixer_.changed.subscribe([this](unsigned mask) {
        if (mask & kTallyChanges)
            scheduleApply();
    });
    if (publish_)
        broadcaster_.start(options_.advertise, options_.loopbackOnly);
    scheduleApply();
}

TallyCoordinator::~TallyCoordinator()
{
    *alive_ = false;
    mixer_.changed.unsubscribe(mixerSubscription_);
    broadcaster_.stop();
}

void TallyCoordinator::setCameraLights(bool on)
{
    cameraLights_ = on;
    if (preferences_)
        preferences_->set(kCameraLightsKey, on);
    apply();
}

void TallyCoordinator::setPublish(bool on)
{
    publish_ = on;
    if (preferences_)
        preferences_->set(kPublishKey, on);
    if (on) {
        broadcaster_.start(options_.advertise, options_.loopbackOnly);
        apply();
    } else {
        broadcaster_.stop();
    }
}

void TallyCoordinator::shutdown()
{
    if (shutDown_)
        return;
    for (const std::shared_ptr<Input>& input : mixer_.inputs())
        input->setTally(false, false);
    shutDown_ = true;
    broadcaster_.stop();
}

void TallyCoordinator::scheduleApply()
{
    if (applyQueued_ || shutDown_)
        return;
    applyQueued_ = true;
    UiThread::post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (const auto live = alive.lock(); !live || !*live)
            return;
        applyQueued_ = false;
        apply();
    });
}

void TallyCoordinator::scheduleFadeCompletionRecheck(const MixerSnapshot& snapshot, double now)
{
    if (snapshot.tBarPosition || !snapshot.fadeSource || !snapshot.fadeStart || snapshot.fadeDuration <= 0)
        return;
    if (recheckFadeStart_ == snapshot.fadeStart)
        return;
    recheckFadeStart_ = snapshot.fadeStart;
    // The outgoing camera's light goes off when the mix ends, even when no change comes then.
    const double wait = std::max(0.0, *snapshot.fadeStart + snapshot.fadeDuration - now);
    UiThread::after(wait, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (const auto live = alive.lock(); live && *live)
            apply();
    });
}

void TallyCoordinator::apply()
{
    if (shutDown_)
        return;
    const double now = MonotonicClock::now();
    const MixerSnapshot& state = mixer_.state();
    scheduleFadeCompletionRecheck(state, now);
    const std::vector<Uuid> onAir = onAirInputs(state, now);
    for (const std::shared_ptr<Input>& input : mixer_.inputs()) {
        const bool program = cameraLights_ && contains(onAir, input->id);
        const bool preview = cameraLights_ && state.preview == input->id;
        input->setTally(program, preview);
    }
    if (publish_)
        broadcaster_.publish(tallySnapshot(state, now));
}

std::vector<Uuid> TallyCoordinator::onAirInputs(const MixerSnapshot& snapshot, double now)
{
    std::vector<Uuid> onAir;
    const auto add = [&](const std::optional<Uuid>& id) {
        if (id && snapshot.findEntry(id) && !contains(onAir, *id))
            onAir.push_back(*id);
    };
    add(snapshot.program);
    if (snapshot.fadeSource) {
        std::optional<double> progress;
        if (snapshot.tBarPosition)
            progress = *snapshot.tBarPosition;
        else if (snapshot.fadeStart && snapshot.fadeDuration > 0)
            progress = std::clamp((now - *snapshot.fadeStart) / snapshot.fadeDuration, 0.0, 1.0);
        if (progress && *progress < 1)
            add(snapshot.fadeSource);
    }
    for (const PictureInPictureConfig& pip : snapshot.pictureInPictures) {
        if (pip.isEnabled)
            add(pip.inputKey);
    }
    for (const std::optional<Uuid>& dsk : snapshot.dskInputKeys)
        add(dsk);
    return onAir;
}

TallySnapshot TallyCoordinator::tallySnapshot(const MixerSnapshot& snapshot, double now)
{
    const std::vector<Uuid> onAir = onAirInputs(snapshot, now);
    TallySnapshot tally;
    for (const InputEntry& entry : snapshot.inputs) {
        const std::string name = entry.input ? entry.input->name : std::string();
        tally.inputs.push_back(name);
        if (contains(onAir, entry.id))
            tally.program.push_back(name);
        if (snapshot.preview == entry.id)
            tally.preview.push_back(name);
    }
    return tally;
}

} // namespace korvo
