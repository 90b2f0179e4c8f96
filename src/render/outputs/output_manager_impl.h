#pragma once
// The inside of OutputManager, shared by the files that implement its parts: the lifecycle and
// the outputs' settings (output_manager.cpp), the render thread (render_thread.cpp), the frame
// taps (frame_taps.cpp), the panes (pane_images.cpp) and the output-audio thread
// (output_audio.cpp). Which thread touches what is said beside each group.

#include "platform/deadline_timer.h"
#include "platform/event_fd.h"
#include "render/geometry.h"
#include "render/output_probe.h"
#include "render/outputs/frame_pacer.h"
#include "render/outputs/output_manager.h"
#include "render/outputs/render_stamp.h"
#include "render/readback_ring.h"
#include "render/render_target.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace korvo {

// One numbered output. The sender pointers are guarded by the senders mutex; everything else
// belongs to the render thread, except the probes, which lock themselves.
struct OutputSlot {
    OutputSlot(Gpu& gpu, int outputNumber) : number(outputNumber), ring(gpu), target(gpu) {}

    const int number;
    std::array<std::shared_ptr<IOutputSender>, 2> senders; // by SenderKind
    ReadbackRing ring;
    RenderTarget target; // the converted picture the ring copies from
    ReadbackFormat lastFormat = ReadbackFormat::uyvy;
    RenderStamp stamp;
    int64_t lastRender = 0;
    int64_t lastFresh = 0;     // the last render that was not a repeat
    int64_t newestSampled = 0; // the newest source arrival already measured
    std::array<OutputProbe, 2> probes;
    std::array<ProbeReport, 2> reports;
};

// A screen window as the render thread holds it.
struct RenderScreen {
    std::shared_ptr<IScreenOutput> window;
    bool ready = true;      // the window can take a frame
    bool presented = false; // it has taken one
    RenderStamp stamp;
    int64_t newestSampled = 0;
};

// One frame tap. The render thread renders into its ring and queues what completes; the tap's
// thread hands the queue to the callback.
struct Tap {
    explicit Tap(Gpu& gpu) : ring(gpu), target(gpu) {}

    uint64_t id = 0;
    OutputManager::TapRequest request;
    ReadbackRing ring;   // render thread
    RenderTarget target; // render thread
    int64_t startIndex = -1; // render thread: the tick index of the first frame
    std::thread thread;
    std::mutex joinMutex; // one joiner at a time

    std::mutex mutex; // guards queue and the setting of stopping
    std::condition_variable wake;
    std::deque<ReadbackHold> queue;
    std::atomic<bool> stopping{false}; // the thread is to end; no more callbacks
    std::atomic<bool> removed{false};  // removeTap finished: the list may drop it
    std::atomic<bool> threadDone{false};
    // Held around every callback made on the render thread; removal passes through it, so no
    // such call is under way once removeTap returns. Recursive: the callback may remove its tap.
    std::recursive_mutex callbackGate;
};

// A pane image: a texture the render thread draws and the UI shows, the fence after its drawing
// and the fence after the last presented UI frame that showed it. Fields under the pane mutex.
struct PaneTexture {
    explicit PaneTexture(Gpu& gpu) : target(gpu) {}
    RenderTarget target;
    GLsync drawn = nullptr; // made and deleted by the render thread, with the Gpu lock
    // Handed to the UI frame being built, which has not presented yet: not to be drawn over.
    bool inUiFrame = false;
    // Shared by the images one presented UI frame showed; replaced by the UI thread, waited on
    // (on the graphics card) by the render thread before it draws over the image.
    std::shared_ptr<std::remove_pointer_t<GLsync>> shown;
};

struct PaneKey {
    PaneKind kind = PaneKind::program;
    std::optional<Uuid> input;
    int output = 0;
    friend auto operator<=>(const PaneKey&, const PaneKey&) = default;
};

struct Pane {
    PaneRequest request;
    std::array<std::unique_ptr<PaneTexture>, 2> images;
    std::array<int64_t, 2> imageArrival{};
    int current = -1; // the image the UI gets, -1 before the first
    double requestTime = 0;
    uint64_t requestFrame = 0; // the UI frames presented before the one that last asked for it
    // When the pane was last rendered (ticks; its first request before that): a picture older
    // than this is not new to the pane, so its latency counts from the render that shows it.
    int64_t renderedSince = 0;
    RenderStamp stamp; // render thread
};

struct RetiredPaneImage {
    double since = 0;
    std::unique_ptr<PaneTexture> image;
};

struct OutputManager::Impl {
    Impl(OutputManager& owner, Gpu* gpu, OutputCompositor* compositor);
    ~Impl();

    std::shared_ptr<const MixerSnapshot> snapshot();

    // Render thread (render_thread.cpp).
    void renderThread();
    void renderTick();
    void processScreenCommands();
    void syncSenders(const MixerSnapshot& snapshot);
    void deliverSenderFrame(OutputSlot& slot, ReadbackHold picture);
    void renderSenderOutput(OutputSlot& slot, const MixerSnapshot& snapshot, int64_t now, bool repeat,
                            int64_t frameTime);
    ProbeSample renderScreen(RenderScreen& screen, RenderTarget& backBuffer, const MixerSnapshot& snapshot);
    void logProbes(int64_t now);
    void drain();
    void waitForWork(bool pollCopies);

    // Frame taps (frame_taps.cpp).
    void tapThread(Tap& tap);
    void renderTap(Tap& tap, const MixerSnapshot& snapshot, int64_t tickTime, int64_t frameIndex);
    bool passThrough(Tap& tap, const MixerSnapshot& snapshot, int64_t tickTime, int64_t frameIndex);
    static void handOver(Tap& tap, ReadbackHold picture);
    static void stopTap(Tap& tap);
    static void joinTapThread(Tap& tap);
    void stopAllTaps(); // joins every tap's thread and drops the list
    void dropRemovedTaps();

    // Panes (pane_images.cpp).
    // Whether a pane needs drawing; `active` when any pane is asked for at all.
    bool panesNeedRender(const MixerSnapshot& snapshot, double now, bool& anyAnimating, bool& active);
    void renderPanes(const MixerSnapshot& snapshot);
    void releasePanes(); // stop: every image and fence, with the Gpu lock

    // Sender thread (sender_keeper.cpp): makes and drops the senders the render thread wishes
    // for, so that neither holds up a tick.
    using SenderWishes = std::array<std::array<bool, 2>, kOutputCount>; // by output, then SenderKind
    void wishSenders(const SenderWishes& wishes); // render thread, every tick
    void senderThread();
    void startSenderThread(); // UI thread
    void stopSenderThread();  // UI thread, after the render and output-audio threads: drops every sender

    // Output-audio thread (output_audio.cpp).
    void audioThread();

    // Screens, UI thread (output_manager.cpp).
    void onDisplayChanged();

    OutputManager& owner;
    Gpu* gpu;
    OutputCompositor* compositor;
    MixerState* mixer = nullptr;
    uint64_t mixerSubscription = 0;

    std::mutex sourceMutex;
    OutputManager::SnapshotSource snapshotSource;
    OutputManager::OpenAudioTap openAudioTap;   // set before start
    OutputManager::CloseAudioTap closeAudioTap; // set before start
    ISenderFactory* senderFactory = nullptr;    // set before start
    IScreenHost* screenHost = nullptr;          // UI thread

    std::atomic<bool> started{false};
    std::atomic<bool> lowLatency{true};
    std::atomic<bool> gpuKeepWarm{false};
    std::atomic<bool> stopping{false};
    std::thread renderWorker;
    std::thread audioWorker;
    EventFd wake;      // set when anything changes the render thread should see at once
    EventFd paneReady; // set when a pane image was finished
    DeadlineTimer timer;
    std::unique_ptr<ReadbackFence> fence;
    int maxTextureSide = 0; // the graphics card's limit, read at start
    // Tasks posted to the UI thread hold a weak reference and do nothing once stop cleared it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    std::mutex sendersMutex;
    std::array<std::unique_ptr<OutputSlot>, kOutputCount> slots;
    std::thread senderWorker;
    std::mutex wishMutex; // guards senderWishes and sendersStopping
    std::condition_variable wishChanged;
    SenderWishes senderWishes{};
    bool sendersStopping = false;

    // Render thread: pacing and housekeeping.
    FramePacer pacer;
    int64_t lastProbeLog = 0;
    int64_t lastGpuWork = 0;
    std::unique_ptr<RenderTarget> keepWarmTarget;

    // Screens: assignments, windows and retired windows on the UI thread; the render thread's
    // own list; the commands between them under commandMutex; the figures under statsMutex.
    std::map<int, std::string> assignments;
    std::map<int, std::shared_ptr<IScreenOutput>> outputWindows;
    std::vector<std::shared_ptr<IScreenOutput>> retiredScreens;
    std::mutex commandMutex;
    std::vector<std::shared_ptr<IScreenOutput>> pendingAdds;
    // Windows to let go of, by identity: a window queued for adding and removed before the
    // render thread took it is never drawn.
    std::vector<IScreenOutput*> pendingRemoves;
    std::vector<RenderScreen> renderScreens;
    std::mutex statsMutex;
    std::map<int, ProbeReport> screenStats;

    // Panes, under paneMutex.
    std::mutex paneMutex;
    std::map<PaneKey, Pane> panes;
    std::vector<RetiredPaneImage> retiredPaneImages;
    // The render thread skipped an image an unpresented UI frame holds: wake it after the present.
    bool paneWaitsForUi = false;
    uint64_t presentedUiFrames = 0;
    // UI thread only: how long pane pictures take from arrival to the screen.
    int64_t newestPaneArrival = 0;
    int64_t lastCountedArrival = 0;
    std::vector<double> paneLatencies;
    double paneWindowStart = 0;

    // Taps, under tapMutex (each tap's own fields under its own mutex).
    std::mutex tapMutex;
    std::vector<std::shared_ptr<Tap>> taps;
    uint64_t nextTapId = 1;
};

// Where a picture lies in a window or pane, in whole pixels: each edge at the nearest pixel.
struct WholeRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
WholeRect wholePixels(const Rect& rect);

// Makes the ring hold `count` buffers for pictures of that size and format, and the target the
// ring copies from the size and GL format that format reads (NV12 in R8 rows, UYVY pairs and
// BGRA in RGBA8). False when either cannot be made. Gpu lock held.
bool prepareReadback(ReadbackRing& ring, RenderTarget& target, int width, int height, ReadbackFormat format,
                     int count);
// Converts a composed picture into that target for its read-back format and describes it in the
// slot as a fresh frame standing for `frameTime`, its sample cleared; the target the ring reads
// from: the picture itself when it needs no conversion (opaque BGRA). Gpu lock held.
const RenderTarget& convertForReadback(OutputCompositor& compositor, const RenderedContent& rendered, RenderTarget& target,
                        ReadbackSlot& slot, ReadbackFormat format, int64_t frameTime);

// A picture side as outputs send it: the nearest whole number, the lowest bit cleared, at least 2.
int evenFrameSide(double side);

// A slot's sender of that kind in its two-sender array.
inline size_t senderIndex(SenderKind kind)
{
    return static_cast<size_t>(kind);
}

// The sender whose probe counts a frame the output could not make: NDI, else OMT; null without one.
OutputProbe* dropProbe(OutputSlot& slot, const std::array<std::shared_ptr<IOutputSender>, 2>& senders);

} // namespace korvo
