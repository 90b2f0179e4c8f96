#pragma once
// The newest picture of a source. latestFrame: any thread.

#include "inputs/video_frame.h"

#include <memory>

namespace korvo {

class IVideoSource {
public:
    virtual ~IVideoSource() = default;
    // The newest published frame, null before the first. The caller may keep it as long as
    // it needs; the source never changes a published frame.
    virtual std::shared_ptr<const VideoFrame> latestFrame() = 0;
};

// A source that renders its pictures at the size its consumer draws them.
class IResizableVideoSource : public IVideoSource {
public:
    virtual IVideoSource* sourceForSize(int width, int height) = 0;
};

} // namespace korvo
