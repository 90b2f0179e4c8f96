#include "app/countdown_timer_control.h"

#include "mixer/mixer_state.h"

namespace korvo {

CountdownTimerControl::CountdownTimerControl(CountdownTimer& timer, MixerState& mixer)
    : timer_(timer)
    , mixer_(mixer)
    , presets_(timer.presets())
    , running_(timer.running())
{
    subscription_ = timer_.changed.subscribe([this] { onTimerChanged(); });
}

CountdownTimerControl::~CountdownTimerControl()
{
    timer_.changed.unsubscribe(subscription_);
}

void CountdownTimerControl::onTimerChanged()
{
    if (timer_.running() != running_) {
        running_ = timer_.running();
        runningChanged.emit();
    }
    if (timer_.presets() != presets_) {
        presets_ = timer_.presets();
        presetsChanged.emit();
    }
}

int CountdownTimerControl::presetMinutes(int index)
{
    return timer_.presetMinutes(index);
}

void CountdownTimerControl::startPreset(int index)
{
    timer_.startPreset(index);
}

void CountdownTimerControl::start()
{
    timer_.start();
}

void CountdownTimerControl::stop()
{
    timer_.stop();
}

bool CountdownTimerControl::isRunning()
{
    return timer_.running();
}

void CountdownTimerControl::toggleOnDsk(int slot)
{
    mixer_.toggleTimerOnDsk(slot);
}

void CountdownTimerControl::setDisplayMode(int mode)
{
    timer_.setDisplayMode(mode);
}

} // namespace korvo
