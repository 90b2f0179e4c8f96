// Still snapshots of Preview: the request, its name and the new tile once the still is ready.

#include "mixer/mixer_state.h"

#include "core/ui_thread.h"
#include "inputs/input.h"
#include "mixer/still_grabber.h"

#include <ctime>
#include <string>
#include <utility>

namespace korvo {
namespace {

// "Snapshot " and the local time of the request.
std::string snapshotName()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return std::string("Snapshot ") + clock;
}

} // namespace

void MixerState::captureSnapshot(std::function<void(bool)> done)
{
    const std::shared_ptr<Input> source = findInput(working_.preview);
    if (!source || !hooks.makeSnapshotInput) {
        if (done)
            done(false);
        return;
    }
    auto deliver = [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](std::shared_ptr<Input> still) {
        const auto token = alive.lock();
        if (!token || !*token)
            return;
        const bool made = still != nullptr;
        if (made)
            addInput(std::move(still));
        if (done)
            done(made);
    };
    hooks.makeSnapshotInput(source, snapshotName(), [deliver = std::move(deliver)](std::shared_ptr<Input> still) {
        if (UiThread::isCurrent())
            deliver(std::move(still));
        else
            UiThread::post([deliver, still = std::move(still)]() mutable { deliver(std::move(still)); });
    });
}

decltype(MixerState::Hooks::makeSnapshotInput) MixerState::factorySnapshotHook(InputFactory& factory)
{
    auto grabber = std::make_shared<StillGrabber>(factory);
    return [grabber](std::shared_ptr<Input> source, std::string name, std::function<void(std::shared_ptr<Input>)> result) {
        grabber->grab(std::move(source), std::move(name), std::move(result));
    };
}

} // namespace korvo
