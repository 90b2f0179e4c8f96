#pragma once
// The numbered outputs as the user interface sees them, with nothing behind them: no display,
// no sender, no figures. Tests override what they watch. UI thread.

#include "render/outputs/output_control.h"

namespace korvo::test {

class OutputControlStub : public IOutputControl {
public:
    std::vector<ScreenInfo> screens() override { return {}; }
    std::optional<std::string> screenForOutput(int) override { return std::nullopt; }
    void setScreen(int, std::optional<std::string>) override {}
    void clearScreens() override {}
    bool isWindowOnOutputScreen() override { return false; }
    bool ndiAvailable() override { return false; }
    bool ndiHxAvailable() override { return false; }
    bool omtAvailable() override { return false; }
    OutputStats outputStats(int) override { return {}; }
    bool lowLatency() override { return true; }
    void setLowLatency(bool) override {}
};

} // namespace korvo::test
