#include "render/outputs/output_feeds.h"

#include "inputs/input.h"
#include "render/outputs/output_manager.h"

#include <cstring>
#include <vector>

namespace korvo {
namespace {

// Frames are tagged with the matrix the compositor's NV12 pass uses from this height up.
constexpr int kNv12MinimumHeight = 720;

// Byte buffers that return to the pool when the last frame using one goes, up to a limit.
class FeedBufferPool : public std::enable_shared_from_this<FeedBufferPool> {
public:
    explicit FeedBufferPool(size_t spareLimit) : spareLimit_(spareLimit) {}

    std::shared_ptr<std::vector<uint8_t>> acquire(size_t size)
    {
        std::unique_ptr<std::vector<uint8_t>> buffer;
        {
            std::lock_guard lock(mutex_);
            if (!spares_.empty()) {
                buffer = std::move(spares_.back());
                spares_.pop_back();
            }
        }
        if (!buffer)
            buffer = std::make_unique<std::vector<uint8_t>>();
        buffer->resize(size);
        return {buffer.release(), [pool = weak_from_this()](std::vector<uint8_t>* returned) {
                    std::unique_ptr<std::vector<uint8_t>> owned(returned);
                    if (const auto live = pool.lock())
                        live->giveBack(std::move(owned));
                }};
    }

private:
    void giveBack(std::unique_ptr<std::vector<uint8_t>> buffer)
    {
        std::lock_guard lock(mutex_);
        if (spares_.size() < spareLimit_)
            spares_.push_back(std::move(buffer));
    }

    const size_t spareLimit_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> spares_;
};

// One copy of a tap frame into a pooled, tightly packed buffer, as a frame of its own.
std::shared_ptr<const VideoFrame> copyTapFrame(const OutputManager::TapFrame& tapFrame, FeedBufferPool& pool)
{
    const size_t rowBytes = static_cast<size_t>(tapFrame.width) * (tapFrame.nv12 ? 1 : 4);
    const size_t rows = static_cast<size_t>(tapFrame.nv12 ? tapFrame.height * 3 / 2 : tapFrame.height);
    auto buffer = pool.acquire(rowBytes * rows);
    for (size_t row = 0; row < rows; ++row)
        std::memcpy(buffer->data() + row * rowBytes, tapFrame.data + row * static_cast<size_t>(tapFrame.stride),
                    rowBytes);
    auto frame = std::make_shared<VideoFrame>();
    frame->width = tapFrame.width;
    frame->height = tapFrame.height;
    frame->format = tapFrame.nv12 ? PixelFormat::nv12 : PixelFormat::bgra;
    frame->matrix = ColorMatrix::bt709;
    frame->fullRange = false;
    frame->sequence = tapFrame.index;
    frame->timestamp = tapFrame.arrival;
    frame->planes[0] = {buffer->data(), static_cast<int>(rowBytes)};
    if (tapFrame.nv12)
        frame->planes[1] = {buffer->data() + rowBytes * static_cast<size_t>(tapFrame.height),
                            static_cast<int>(rowBytes)};
    frame->owner = std::move(buffer);
    return frame;
}

} // namespace

FeedSubscriptions::~FeedSubscriptions()
{
    std::map<uint64_t, uint64_t> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(taps_);
    }
    for (const auto& [id, tap] : left)
        outputs_->removeTap(tap);
}

uint64_t FeedSubscriptions::add(TapKind tapKind, std::optional<Uuid> input, int width, int height, bool nv12,
                                size_t spareBuffers, bool passThrough, VideoFeedCallback callback)
{
    OutputManager::TapRequest request;
    request.kind = tapKind;
    request.output = 1;
    request.input = input;
    request.width = evenFrameSide(width);
    request.height = evenFrameSide(height);
    request.nv12 = nv12;
    request.callback = [pool = std::make_shared<FeedBufferPool>(spareBuffers), passThrough,
                        callback = std::move(callback)](const OutputManager::TapFrame& frame) {
        if (frame.frame) {
            if (passThrough)
                callback(frame.frame, frame.frameTime);
            return;
        }
        if (frame.data)
            callback(copyTapFrame(frame, *pool), frame.frameTime);
    };
    const uint64_t tap = outputs_->addTap(std::move(request));
    std::lock_guard lock(mutex_);
    const uint64_t id = nextId_++;
    taps_.emplace(id, tap);
    return id;
}

void FeedSubscriptions::remove(uint64_t id)
{
    uint64_t tap = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = taps_.find(id);
        if (found == taps_.end())
            return;
        tap = found->second;
        taps_.erase(found);
    }
    outputs_->removeTap(tap);
}

OutputManagerRecordingFeed::OutputManagerRecordingFeed(OutputManager* outputs, SnapshotProvider snapshots)
    : snapshots_(std::move(snapshots)), subscriptions_(outputs)
{
}

uint64_t OutputManagerRecordingFeed::subscribe(const RecordingFeedRequest& request, VideoFeedCallback callback)
{
    int width = request.width;
    int height = request.height;
    if (request.source != 0 && (width <= 0 || height <= 0)) {
        width = 0;
        height = 0;
        if (const auto snapshot = snapshots_ ? snapshots_() : nullptr) {
            if (const auto input = snapshot->findInput(request.input))
                input->videoSize(width, height);
        }
        if (width <= 0 || height <= 0) {
            width = 1920;
            height = 1080;
        }
    }
    const bool nv12 = request.nv12 && evenFrameSide(height) >= kNv12MinimumHeight;
    if (request.source == 0)
        return subscriptions_.add(TapKind::program, std::nullopt, width, height, nv12,
                                  kSpareBuffers, true, std::move(callback));
    return subscriptions_.add(TapKind::input, request.input, width, height, nv12, kSpareBuffers,
                              true, std::move(callback));
}

void OutputManagerRecordingFeed::unsubscribe(uint64_t id)
{
    subscriptions_.remove(id);
}

OutputManagerStreamFeed::OutputManagerStreamFeed(OutputManager* outputs) : subscriptions_(outputs) {}

uint64_t OutputManagerStreamFeed::subscribe(const StreamFeedRequest& request, VideoFeedCallback callback)
{
    const bool nv12 = evenFrameSide(request.height) >= kNv12MinimumHeight;
    return subscriptions_.add(TapKind::program, std::nullopt, request.width, request.height, nv12,
                              kSpareBuffers, false, std::move(callback));
}

void OutputManagerStreamFeed::unsubscribe(uint64_t id)
{
    subscriptions_.remove(id);
}

} // namespace korvo
