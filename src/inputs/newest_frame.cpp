#include "inputs/newest_frame.h"

#include "inputs/frame_arrival.h"
#include "inputs/source_thread.h"

#include <utility>

namespace korvo {

void NewestFrame::publish(std::shared_ptr<VideoFrame> frame, const std::weak_ptr<Input>& owner)
{
    if (storeSize(*frame))
        io::postChanged(owner);
    makeNewest(std::move(frame));
}

bool NewestFrame::publish(std::shared_ptr<VideoFrame> frame)
{
    const bool resized = storeSize(*frame);
    makeNewest(std::move(frame));
    return resized;
}

void NewestFrame::clear()
{
    std::shared_ptr<const VideoFrame> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(frame_, nullptr);
    }
}

bool NewestFrame::storeSize(const VideoFrame& frame)
{
    std::lock_guard guard(lock_);
    if (frame.width == width_ && frame.height == height_)
        return false;
    width_ = frame.width;
    height_ = frame.height;
    return true;
}

void NewestFrame::makeNewest(std::shared_ptr<VideoFrame> frame)
{
    std::shared_ptr<const VideoFrame> previous;
    {
        std::lock_guard guard(lock_);
        frame->sequence = ++published_;
        previous = std::exchange(frame_, std::move(frame));
    }
    // previous may be the last reference: it is released here, outside the lock.
    previous.reset();
    signalFrameArrived();
}

std::shared_ptr<const VideoFrame> NewestFrame::latest() const
{
    std::lock_guard guard(lock_);
    return frame_;
}

void NewestFrame::size(int& width, int& height) const
{
    std::lock_guard guard(lock_);
    width = width_;
    height = height_;
}

} // namespace korvo
