#include "inputs/video_frame.h"

#include <cstddef>

namespace korvo {

FramePlane chromaPlaneOf(const FramePlane planes[2], int height)
{
    if (planes[1].data || !planes[0].data)
        return planes[1];
    const auto offset = static_cast<std::ptrdiff_t>(height) * planes[0].stride;
    return {planes[0].data + offset, planes[0].stride};
}

FramePlane VideoFrame::chromaPlane() const
{
    return chromaPlaneOf(planes, height);
}

} // namespace korvo
