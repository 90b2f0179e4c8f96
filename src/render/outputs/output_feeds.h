#pragma once
// The recording and stream feeds over the output manager's frame taps: each subscription is a
// tap, and every frame it hands over is copied once into a pooled buffer and delivered as a
// VideoFrame (BT.709, limited range) the subscriber may keep. The feeds hold a plain pointer to
// the output manager, which outlives them.
//
// Threads: any thread subscribes and unsubscribes; the feed's lock guards only its id table and
// is never held while the output manager is called. Delivery runs on the tap's thread.

#include "mixer/mixer_snapshot.h"
#include "render/outputs/video_feeds.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace korvo {

class OutputManager;
enum class TapKind : int;

// Subscription ids to tap ids, shared by both feeds.
class FeedSubscriptions {
public:
    explicit FeedSubscriptions(OutputManager* outputs) : outputs_(outputs) {}
    ~FeedSubscriptions(); // removes the taps of the subscriptions left
    FeedSubscriptions(const FeedSubscriptions&) = delete;
    FeedSubscriptions& operator=(const FeedSubscriptions&) = delete;

    // Starts a tap of that kind at that size (made even, at least 2 x 2); its frames are copied
    // into buffers of a pool that keeps up to `spareBuffers` for reuse. With passThrough an
    // input's own frame reaches the callback unchanged; without, such frames are left out.
    uint64_t add(TapKind tapKind, std::optional<Uuid> input, int width, int height, bool nv12, size_t spareBuffers,
                 bool passThrough, VideoFeedCallback callback);
    void remove(uint64_t id);

private:
    OutputManager* outputs_;
    std::mutex mutex_;
    std::map<uint64_t, uint64_t> taps_;
    uint64_t nextId_ = 1;
};

class OutputManagerRecordingFeed final : public RecordingVideoFeed {
public:
    using SnapshotProvider = std::function<std::shared_ptr<const MixerSnapshot>()>;
    static constexpr size_t kSpareBuffers = 8;

    // The provider finds an input's own size; it may be empty.
    OutputManagerRecordingFeed(OutputManager* outputs, SnapshotProvider snapshots);

    // Program, or one input (passed through unchanged when the tap can).
    uint64_t subscribe(const RecordingFeedRequest& request, VideoFeedCallback callback) override;
    void unsubscribe(uint64_t id) override;

private:
    SnapshotProvider snapshots_;
    FeedSubscriptions subscriptions_;
};

class OutputManagerStreamFeed final : public StreamVideoFeed {
public:
    static constexpr size_t kSpareBuffers = 6;

    explicit OutputManagerStreamFeed(OutputManager* outputs);

    uint64_t subscribe(const StreamFeedRequest& request, VideoFeedCallback callback) override;
    void unsubscribe(uint64_t id) override;

private:
    FeedSubscriptions subscriptions_;
};

} // namespace korvo
