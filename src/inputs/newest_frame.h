#pragma once
// The newest published frame of one source, the count of frames it has published and the last
// picture size. publish: the source's producer thread (one at a time); clear: the owner, once
// the producer has stopped; latest and size: any thread. The lock guards only the pointer, the
// count and the size.

#include "inputs/video_frame.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace korvo {

class Input;

class NewestFrame {
public:
    // Stamps the frame's sequence, makes it the newest (the previous one lives on while anyone
    // holds it) and sets the frame-arrived event. When the size differs from the last picture,
    // the new size is stored and the owner's changed is posted to the UI thread first.
    void publish(std::shared_ptr<VideoFrame> frame, const std::weak_ptr<Input>& owner);

    // The same for a source that is no input (a media player, the countdown clock): true when
    // the size differs from the last picture, for the caller to announce.
    bool publish(std::shared_ptr<VideoFrame> frame);

    // There is no newest frame any more (a stopped source); holders keep theirs. The count goes
    // on, so the next frame is still seen as new.
    void clear();

    std::shared_ptr<const VideoFrame> latest() const;
    void size(int& width, int& height) const; // 0 x 0 before the first frame

private:
    bool storeSize(const VideoFrame& frame);
    void makeNewest(std::shared_ptr<VideoFrame> frame);

    mutable std::mutex lock_;
    std::shared_ptr<const VideoFrame> frame_;
    int64_t published_ = 0;
    int width_ = 0;
    int height_ = 0;
};

} // namespace korvo
