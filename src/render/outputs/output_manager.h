#pragma once
// The one way out for everything the compositor draws. OutputManager owns the five numbered
// outputs (each shown full screen on a display and sent as NDI and OMT), the frame taps that
// recording and streaming subscribe to, and the UI's pane images. Its render thread composes
// and delivers every frame, paced by the show's frame rate (fixed clock) or by the sources (low
// latency); its output-audio thread sends the program sound to the senders in blocks of one
// frame period.
//
// Threads: made, set up, started, stopped and destroyed on the UI thread, which also makes every
// IOutputControl and IPaneRenderer call. addTap, removeTap and senderStatus may come from any
// thread. The render thread, the output-audio thread and one thread per tap are its own.

#include "mixer/mixer_snapshot.h"
#include "render/outputs/output_control.h"
#include "render/outputs/output_sender.h"
#include "render/outputs/pane_renderer.h"
#include "render/outputs/screen_output.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvo {

class AudioTapReader;
class Gpu;
class MixerState;
class OutputCompositor;
struct VideoFrame;

// What a frame tap shows.
enum class TapKind : int { output = 0, program = 1, input = 2 };

// A picture side as taps and outputs render it: the lowest bit cleared, at least 2.
int evenFrameSide(int side);

class OutputManager final : public IOutputControl, public IPaneRenderer {
public:
    static constexpr int kOutputCount = 5;

    // One frame of a tap. `data` is valid only during the callback: copy what you keep.
    struct TapFrame {
        const uint8_t* data = nullptr; // null when `frame` is an input's own frame passed through
        int stride = 0;                // bytes per row of data
        int width = 0;
        int height = 0;     // for NV12 the luma height: data holds height * 3 / 2 rows
        bool nv12 = false;  // luma rows, then interleaved Cb Cr rows; else B G R A
        int64_t frameTime = 0; // ticks of the render tick the frame belongs to
        int64_t arrival = 0;   // ticks when the newest source frame in the picture arrived
        int64_t index = 0;     // the tick's number since the tap's first frame (gaps: skipped ticks)
        std::shared_ptr<const VideoFrame> frame; // an input's own frame, unchanged
    };

    // What a frame tap subscriber asks for.
    struct TapRequest {
        TapKind kind = TapKind::program;
        int output = 1;            // for kind output: 1 to 5
        std::optional<Uuid> input; // for kind input
        int width = 1920;          // rendered with the lowest bit cleared, at least 2
        int height = 1080;
        bool nv12 = false; // NV12 instead of BGRA with straight alpha
        std::function<void(const TapFrame&)> callback;
    };

    using SnapshotSource = std::function<std::shared_ptr<const MixerSnapshot>()>;
    using OpenAudioTap = std::function<std::shared_ptr<AudioTapReader>()>;
    using CloseAudioTap = std::function<void(const std::shared_ptr<AudioTapReader>&)>;

    OutputManager(Gpu* gpu, OutputCompositor* compositor);
    ~OutputManager() override;
    OutputManager(const OutputManager&) = delete;
    OutputManager& operator=(const OutputManager&) = delete;

    // Renders the mixer's published snapshots and names the multiviewer's tiles after its inputs.
    void attachMixer(MixerState& mixer);
    // Renders what `source` answers instead (null: nothing to render). Any thread may call it.
    void setSnapshotSource(SnapshotSource source);
    // Opens and closes the program-mix tap that an output's senders are fed sound from.
    void setAudioTapHooks(OpenAudioTap open, CloseAudioTap close);
    // Before start: who makes the NDI and OMT senders and the screen windows (null: none).
    void setSenderFactory(ISenderFactory* factory);
    void setScreenHost(IScreenHost* host);
    // Keeps the graphics card busy (an 8 x 8 clear every 2 ms) while anything is delivered, so
    // that it does not clock down between frames.
    void setGpuKeepWarm(bool on);

    // Starts the render and output-audio threads; true at once when running. False, with the
    // reason in error (which may be null), when the compositor cannot start or nothing gives
    // snapshots. Start after stop starts afresh; the screens must then be chosen again.
    bool start(std::string* error = nullptr);
    // Stops the senders, the taps and the screens and joins every thread. Idempotent.
    void stop();
    bool isStarted() const;

    // The status text of the output's sender of that kind; empty when it has none.
    std::string senderStatus(int output, SenderKind kind);

    // Starts a tap; its first frame comes with the next due tick of the show's frame rate.
    // Rendered frames reach the callback on the tap's own thread; an input's own frame passed
    // through (kind input, no crop, a plain frame) on the render thread, which the callback
    // must not block.
    uint64_t addTap(TapRequest request);
    // Ends the tap. When it returns, no frame reaches its callback any more. Unknown ids are
    // ignored; the tap's own callback may remove it.
    void removeTap(uint64_t id);

    // IOutputControl
    std::vector<ScreenInfo> screens() override;
    std::optional<std::string> screenForOutput(int output) override;
    void setScreen(int output, std::optional<std::string> displayId) override;
    void clearScreens() override;
    bool isWindowOnOutputScreen() override;
    bool ndiAvailable() override;
    bool ndiHxAvailable() override;
    bool omtAvailable() override;
    OutputStats outputStats(int output) override;
    bool lowLatency() override;
    void setLowLatency(bool on) override;

    // IPaneRenderer
    PaneImage requestPane(const PaneRequest& request) override;
    int paneReadyEvent() override;
    void notePanesPresented() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace korvo
