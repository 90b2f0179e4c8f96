#include "inputs/video_frame.h"

#include <cstddef>
#include <cstdint>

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

void interleaveI420Chroma(const VideoFrame& frame, int rows, uint8_t* out, int stride)
{
    const int pairs = (frame.width + 1) / 2;
    for (int row = 0; row < rows; ++row) {
        const uint8_t* cb = frame.planes[1].data + static_cast<std::ptrdiff_t>(row) * frame.planes[1].stride;
        const uint8_t* cr = frame.planes[2].data + static_cast<std::ptrdiff_t>(row) * frame.planes[2].stride;
        uint8_t* target = out + static_cast<std::ptrdiff_t>(row) * stride;
        for (int i = 0; i < pairs; ++i) {
            target[2 * i] = cb[i];
            target[2 * i + 1] = cr[i];
        }
    }
}

} // namespace korvo
