#pragma once
// The countdown clock as the control surfaces reach it: forwards to the timer and the mixer and
// turns the timer's changes into presetsChanged and runningChanged. UI thread only.

#include "control/control_backends.h"
#include "show/countdown_timer.h"

#include <array>
#include <cstdint>

namespace korvo {

class MixerState;

class CountdownTimerControl : public ICountdownTimer {
public:
    CountdownTimerControl(CountdownTimer& timer, MixerState& mixer);
    ~CountdownTimerControl() override;
    CountdownTimerControl(const CountdownTimerControl&) = delete;
    CountdownTimerControl& operator=(const CountdownTimerControl&) = delete;

    int presetCount() override { return CountdownTimer::kPresetCount; }
    int presetMinutes(int index) override;
    void startPreset(int index) override;
    void start() override;
    void stop() override;
    bool isRunning() override;
    void toggleOnDsk(int slot) override;
    void setDisplayMode(int mode) override;

private:
    void onTimerChanged();

    CountdownTimer& timer_;
    MixerState& mixer_;
    std::array<int, CountdownTimer::kPresetCount> presets_{};
    bool running_ = false;
    uint64_t subscription_ = 0;
};

} // namespace korvo
