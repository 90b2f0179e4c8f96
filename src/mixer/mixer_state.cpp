#include "mixer/mixer_state.h"

#include "core/preferences.h"
#include "core/ui_release.h"
#include "inputs/input.h"

#include <utility>

namespace korvo {

MixerState::BatchScope::BatchScope(MixerState* mixer)
    : mixer_(mixer)
{
    mixer_->beginBatch();
}

MixerState::BatchScope::~BatchScope()
{
    mixer_->endBatch();
}

MixerState::MixerState(Preferences* preferences, MixerClock* clock)
    : preferences_(preferences)
    , clock_(clock ? clock : &systemMixerClock())
{
    if (preferences_)
        working_.ndiUseHX = preferences_->getBool("com.talvern.korvo.ndiUseHX", false);
    publish();
}

MixerState::~MixerState()
{
    *alive_ = false;
    // The snapshot hook waits here for a still grab that is still running; its result finds the
    // token false and is dropped.
    hooks = {};
}

std::shared_ptr<const MixerSnapshot> MixerState::snapshot() const
{
    return published_.load();
}

void MixerState::beginBatch()
{
    ++batchDepth_;
}

void MixerState::endBatch()
{
    if (--batchDepth_ > 0 || pendingChanges_ == 0)
        return;
    settleInputEntries();
    const unsigned mask = std::exchange(pendingChanges_, 0u);
    publish();
    // Listeners may change the mixer again: their batches publish and emit on their own, before
    // this emission moves on to the next listener.
    changed.emit(mask);
}

void MixerState::publish()
{
    working_.version = ++publishCount_;
    // The previous copy goes here unless a reader still holds it. A snapshot may be the last to
    // name a removed input, and the renderer often drops the last copy: it ends on the UI thread.
    published_.exchange(std::shared_ptr<const MixerSnapshot>(new MixerSnapshot(working_), [](const MixerSnapshot* ended) {
        releaseOnUiThread(std::shared_ptr<const MixerSnapshot>(ended));
    }));
}

void MixerState::after(double seconds, std::function<void()> fn)
{
    clock_->after(seconds, [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
        const auto token = alive.lock();
        if (token && *token)
            fn();
    });
}

} // namespace korvo
