#pragma once
// The numbered outputs as the user interface sees them: which display each is shown on, whether
// NDI and OMT can be sent, each output's delivery figures and the pacing mode. Implemented by
// the output manager.
//
// Threads: every call on the UI thread.

#include <optional>
#include <string>
#include <vector>

namespace korvo {

struct ScreenInfo {
    std::string id;    // the display's id
    std::string label; // its name
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool hostsMainWindow = false;
};

// The last closed one-second window of an output's first delivery path that saw frames (NDI,
// else OMT, else its screen); all zero when none did.
struct OutputStats {
    double p50 = 0; // milliseconds from source arrival to the frame's delivery
    double p95 = 0;
    double p99 = 0;
    double fps = 0;
    int drops = 0;
};

class IOutputControl {
public:
    virtual ~IOutputControl() = default;

    virtual std::vector<ScreenInfo> screens() = 0;
    // The display chosen for the output (1 to 5), also while that display is not attached.
    virtual std::optional<std::string> screenForOutput(int output) = 0;
    // Shows the output full screen on the display, or on none. Numbers outside 1 to 5 are ignored.
    virtual void setScreen(int output, std::optional<std::string> displayId) = 0;
    virtual void clearScreens() = 0;
    // An output window covers the display the main window is on.
    virtual bool isWindowOnOutputScreen() = 0;

    virtual bool ndiAvailable() = 0;
    virtual bool ndiHxAvailable() = 0;
    virtual bool omtAvailable() = 0;

    virtual OutputStats outputStats(int output) = 0;

    // Low latency (the default): a sender frame as soon as a source delivers something new, at
    // most twice a period, repeated while nothing changes. Off: exactly one frame per period.
    virtual bool lowLatency() = 0;
    virtual void setLowLatency(bool on) = 0;
};

} // namespace korvo
