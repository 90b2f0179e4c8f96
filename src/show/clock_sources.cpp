#include "show/clock_sources.h"

#include "core/monotonic_clock.h"
#include "inputs/frame_arrival.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvo {

std::shared_ptr<const VideoFrame> CountdownTimer::Source::latestFrame()
{
    std::lock_guard guard(mutex_);
    return frame_;
}

CountdownTimer::Sources::Sources(std::function<double()> now)
    : now_(std::move(now))
{
    slots_[0].requestedWidth_ = 1920;
    slots_[0].requestedHeight_ = 1080;
}

std::shared_ptr<const VideoFrame> CountdownTimer::Sources::latestFrame()
{
    std::lock_guard guard(mutex_);
    return current_ < 0 ? nullptr : slots_[static_cast<size_t>(current_)].latestFrame();
}

void CountdownTimer::Sources::setRenderRequest(std::function<void()> callback)
{
    std::lock_guard guard(mutex_);
    renderRequest_ = std::move(callback);
}

std::pair<int, int> CountdownTimer::Sources::servedSize(int width, int height)
{
    const double w = std::max(width, 1);
    const double h = std::max(height, 1);
    const double scale = std::min({1.0, kLargestWidth / w, kLargestHeight / h});
    return {std::max(static_cast<int>(std::lround(scale * w)), 1), std::max(static_cast<int>(std::lround(scale * h)), 1)};
}

IVideoSource* CountdownTimer::Sources::sourceForSize(int width, int height)
{
    const auto [targetWidth, targetHeight] = servedSize(width, height);
    const double now = now_();
    std::lock_guard guard(mutex_);
    ++requests_;
    Source* chosen = nullptr;
    for (Source& slot : slots_) {
        if (slot.requestedWidth_ == targetWidth && slot.requestedHeight_ == targetHeight) {
            chosen = &slot;
            break;
        }
    }
    if (!chosen) {
        for (Source& slot : slots_) {
            const bool claimable = slot.requestedWidth_ == 0 || now - slot.lastUsed_ > kIdleSeconds;
            if (claimable && (!chosen || slot.lastUsed_ < chosen->lastUsed_))
                chosen = &slot;
        }
        if (chosen) {
            chosen->requestedWidth_ = targetWidth;
            chosen->requestedHeight_ = targetHeight;
            if (renderRequest_)
                renderRequest_();
        }
    }
    if (chosen) {
        chosen->lastUsed_ = now;
        if (chosen->renderedWidth_ == targetWidth && chosen->renderedHeight_ == targetHeight)
            return chosen;
    }
    // The nearest picture in height stands in while the exact size is drawn.
    Source* nearest = nullptr;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (Source& slot : slots_) {
        if (slot.renderedHeight_ < 1)
            continue;
        const double distance = std::abs(std::log(static_cast<double>(slot.renderedHeight_) / targetHeight));
        if (distance < nearestDistance) {
            nearest = &slot;
            nearestDistance = distance;
        }
    }
    if (nearest)
        return nearest;
    return chosen ? chosen : &slots_[0];
}

void CountdownTimer::Sources::freeSlot(Source& slot, int index)
{
    if (slot.renderedWidth_ > 0) {
        {
            std::lock_guard frameGuard(slot.mutex_);
            slot.frame_.reset();
        }
        slot.renderedWidth_ = slot.renderedHeight_ = 0;
        if (current_ == index)
            current_ = -1;
    }
    slot.requestedWidth_ = slot.requestedHeight_ = 0;
}

std::array<std::pair<int, int>, CountdownTimer::Sources::kSlots> CountdownTimer::Sources::prune()
{
    const double now = now_();
    std::lock_guard guard(mutex_);
    std::array<std::pair<int, int>, kSlots> sizes{};
    for (int i = 0; i < kSlots; ++i) {
        Source& slot = slots_[static_cast<size_t>(i)];
        if (slot.requestedWidth_ == 0 || (requests_ > 0 && now - slot.lastUsed_ > kIdleSeconds))
            freeSlot(slot, i);
        sizes[static_cast<size_t>(i)] = {slot.requestedWidth_, slot.requestedHeight_};
    }
    return sizes;
}

void CountdownTimer::Sources::dropPictures()
{
    std::lock_guard guard(mutex_);
    for (Source& slot : slots_) {
        {
            std::lock_guard frameGuard(slot.mutex_);
            slot.frame_.reset();
        }
        slot.renderedWidth_ = slot.renderedHeight_ = 0;
    }
    current_ = -1;
}

void CountdownTimer::Sources::publish(int index, io::BgraImage picture)
{
    if (index < 0 || index >= kSlots || picture.isEmpty())
        return;
    auto image = std::make_shared<const io::BgraImage>(std::move(picture));
    auto frame = std::make_shared<VideoFrame>();
    frame->width = image->width;
    frame->height = image->height;
    frame->format = PixelFormat::bgra;
    frame->hasAlpha = image->hasAlpha;
    frame->premultiplied = true;
    frame->timestamp = MonotonicClock::ticks();
    frame->planes[0] = {image->pixels.data(), static_cast<int>(image->stride())};
    frame->owner = image;
    {
        std::lock_guard guard(mutex_);
        Source& slot = slots_[static_cast<size_t>(index)];
        {
            std::lock_guard frameGuard(slot.mutex_);
            frame->sequence = ++slot.sequence_;
            slot.frame_ = std::move(frame);
        }
        slot.renderedWidth_ = image->width;
        slot.renderedHeight_ = image->height;
        current_ = index;
    }
    signalFrameArrived();
}

} // namespace korvo
