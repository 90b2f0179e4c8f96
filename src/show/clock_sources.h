#pragma once
// The countdown clock's pictures as video sources. The compositor asks Sources for the size it
// draws the clock at (sourceForSize) and gets one of three size slots; a size no slot holds
// claims a free or idle slot and asks the timer, through the render-request callback, to draw
// it. Until then the slot with the nearest picture stands in.
//
// Threads: the render thread calls sourceForSize and latestFrame; the UI thread (the timer)
// prunes, publishes and sets the callback. The Sources mutex guards the slot table, the counters
// and current; each slot's own mutex guards its frame and is taken inside the Sources mutex.

#include "inputs/io/bgra_image.h"
#include "inputs/video_source.h"
#include "show/countdown_timer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace korvo {

class CountdownTimer::Source : public IVideoSource {
public:
    std::shared_ptr<const VideoFrame> latestFrame() override;

private:
    friend class CountdownTimer::Sources;

    std::mutex mutex_;
    std::shared_ptr<const VideoFrame> frame_;
    int64_t sequence_ = 0;
    // Under the Sources mutex.
    int requestedWidth_ = 0; // 0: the slot is free
    int requestedHeight_ = 0;
    int renderedWidth_ = 0; // 0: nothing rendered
    int renderedHeight_ = 0;
    double lastUsed_ = 0; // seconds of the Sources' clock
};

class CountdownTimer::Sources : public IResizableVideoSource {
public:
    static constexpr int kSlots = 3;
    static constexpr int kLargestWidth = 3840;
    static constexpr int kLargestHeight = 2160;
    // A size not asked for during this long is freed.
    static constexpr double kIdleSeconds = 1.0;

    // Slot 0 asks for 1920 x 1080. `now` (seconds) times the slots' use; it is read on the render
    // thread too.
    explicit Sources(std::function<double()> now);

    std::shared_ptr<const VideoFrame> latestFrame() override;
    // Never null.
    IVideoSource* sourceForSize(int width, int height) override;
    void setRenderRequest(std::function<void()> callback);

    // The picture size a request is served at: at most 3840 x 2160 and at least 1 x 1, aspect kept.
    static std::pair<int, int> servedSize(int width, int height);

    // UI thread. Frees unused slots and answers the requested size of each (0 x 0: free).
    std::array<std::pair<int, int>, kSlots> prune();
    // Every slot lets its picture go; the requested sizes stay.
    void dropPictures();
    // The slot's new picture; an empty one is discarded. Wakes the renderer.
    void publish(int slot, io::BgraImage picture);

private:
    // Under mutex_.
    void freeSlot(Source& slot, int index);

    std::mutex mutex_;
    std::array<Source, kSlots> slots_;
    int current_ = -1;
    uint64_t requests_ = 0;
    std::function<void()> renderRequest_;
    const std::function<double()> now_;
};

} // namespace korvo
