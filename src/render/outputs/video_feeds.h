#pragma once
// How recording and streaming receive rendered pictures: they subscribe to a feed and get every
// frame as a self-contained VideoFrame they may keep as long as they like, with the time the
// frame stands for (MonotonicClock ticks of its render tick).
//
// Threads: subscribe and unsubscribe from any thread. Frames reach the callback on a thread of
// the feed's (a recording input's own frame passed through unchanged arrives on the render
// thread); the callback must return quickly. Frames can arrive before subscribe has returned.

#include "core/uuid.h"
#include "inputs/video_frame.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace korvo {

using VideoFeedCallback = std::function<void(std::shared_ptr<const VideoFrame> frame, int64_t frameTime)>;

struct RecordingFeedRequest {
    int32_t source = 0; // 0 Program; anything else: the input below
    Uuid input;
    int32_t width = 1920; // for an input, 0 or less: the input's own size
    int32_t height = 1080;
    int32_t fpsNum = 25; // the recording's rate, carried for the caller
    int32_t fpsDen = 1;
    bool nv12 = false; // NV12 instead of BGRA (given from 720 lines up)
};

class RecordingVideoFeed {
public:
    virtual ~RecordingVideoFeed() = default;
    // A subscription id counted from 1; never 0.
    virtual uint64_t subscribe(const RecordingFeedRequest& request, VideoFeedCallback callback) = 0;
    // When it returns no frame reaches the callback any more. Unknown ids are ignored.
    virtual void unsubscribe(uint64_t id) = 0;
};

struct StreamFeedRequest {
    int32_t width = 1920;
    int32_t height = 1080;
    int32_t fpsNum = 30;
    int32_t fpsDen = 1;
};

// Program only; NV12 from 720 lines up, else BGRA.
class StreamVideoFeed {
public:
    virtual ~StreamVideoFeed() = default;
    virtual uint64_t subscribe(const StreamFeedRequest& request, VideoFeedCallback callback) = 0;
    virtual void unsubscribe(uint64_t id) = 0;
};

} // namespace korvo
