#pragma once
// The same picture in I420, decoders' three-plane 4:2:0, as in NV12: the tests of every reader of
// frames compare what each makes of the two.

#include "inputs/video_frame.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvo::test {

// An I420 frame of its own holding the picture of an NV12 frame: the luma copied, the chroma split
// into a Cb and a Cr plane. Strides are padded, as decoders pad them.
inline std::shared_ptr<VideoFrame> i420CopyOf(const VideoFrame& nv12)
{
    const int chromaWidth = (nv12.width + 1) / 2;
    const int chromaHeight = (nv12.height + 1) / 2;
    const int lumaStride = nv12.width + 32;
    const int chromaStride = chromaWidth + 16;
    const size_t lumaBytes = static_cast<size_t>(lumaStride) * static_cast<size_t>(nv12.height);
    const size_t chromaBytes = static_cast<size_t>(chromaStride) * static_cast<size_t>(chromaHeight);
    auto memory = std::make_shared<std::vector<uint8_t>>(lumaBytes + 2 * chromaBytes, 0);
    uint8_t* luma = memory->data();
    uint8_t* cb = luma + lumaBytes;
    uint8_t* cr = cb + chromaBytes;
    const FramePlane chroma = nv12.chromaPlane();
    for (int y = 0; y < nv12.height; ++y)
        for (int x = 0; x < nv12.width; ++x)
            luma[y * lumaStride + x] = nv12.planes[0].data[y * nv12.planes[0].stride + x];
    for (int y = 0; y < chromaHeight; ++y)
        for (int x = 0; x < chromaWidth; ++x) {
            cb[y * chromaStride + x] = chroma.data[y * chroma.stride + 2 * x];
            cr[y * chromaStride + x] = chroma.data[y * chroma.stride + 2 * x + 1];
        }
    auto frame = std::make_shared<VideoFrame>(nv12);
    frame->format = PixelFormat::i420;
    frame->planes[0] = {luma, lumaStride};
    frame->planes[1] = {cb, chromaStride};
    frame->planes[2] = {cr, chromaStride};
    frame->owner = memory;
    return frame;
}

} // namespace korvo::test
