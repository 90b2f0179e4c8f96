// Reading a frame back from the graphics card, then converting it like a frame in memory.

#include "core/gpu.h"
#include "inputs/frame_textures.h"
#include "inputs/io/frame_to_bgra.h"
#include "inputs/io/image_orientation.h"

#include <algorithm>
#include <new>
#include <vector>

namespace korvo::io {
namespace {

bool readTextures(Gpu* gpu, const VideoFrame& frame, BgraImage& out)
{
    if (!gpu || gpu->context() == EGL_NO_CONTEXT)
        return false;
    const FrameTextures& textures = *frame.texture;
    std::vector<uint8_t> planeBytes[2];
    PictureView view;
    for (int plane = 0; plane < textures.planeCount(); ++plane) {
        const FrameTextures::PlaneShape shape = textures.planeShape(plane);
        const size_t stride = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.bytesPerTexel);
        try {
            planeBytes[plane].resize(stride * static_cast<size_t>(shape.height));
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Each download holds the Gpu's lock only while it copies.
        if (!textures.download(plane, planeBytes[plane].data()))
            return false;
        view.planes[plane] = {planeBytes[plane].data(), static_cast<int>(stride)};
    }
    view.width = std::min(frame.width, textures.width());
    view.height = std::min(frame.height, textures.height());
    view.format = textures.format();
    view.matrix = frame.matrix;
    view.fullRange = frame.fullRange;
    view.hasAlpha = frame.hasAlpha;
    view.premultiplied = frame.premultiplied;
    return convertToBgra(view, out);
}

} // namespace

bool frameToBgra(Gpu* gpu, const VideoFrame& frame, BgraImage& out, bool applyRotation)
{
    const bool converted = frame.texture ? readTextures(gpu, frame, out) : cpuFrameToBgra(frame, out);
    if (converted && applyRotation && frame.rotation % 360 != 0)
        out = rotateBgra(out, frame.rotation);
    return converted;
}

} // namespace korvo::io
