#include "inputs/video_frame.h"

#include <cstddef>

namespace korvo {

FramePlane VideoFrame::chromaPlane() const
{
    if (planes[1].data || !planes[0].data)
        return planes[1];
    const auto offset = static_cast<std::ptrdiff_t>(height) * planes[0].stride;
    return {planes[0].data + offset, planes[0].stride};
}

} // namespace korvo
