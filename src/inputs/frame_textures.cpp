#include "inputs/frame_textures.h"

#include "core/gpu.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace korvo {
namespace {

int halfRoundedUp(int side) { return side / 2 + side % 2; }

void clearGlErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

// The context is shared by every thread that draws or copies, so a copy sets every pixel-store
// value it relies on instead of trusting what the last user left: a bound pixel buffer turns the
// memory pointer into an offset, and a row length or skip makes GL read or write past the plane.
void plainUnpacking()
{
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

void plainPacking()
{
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
}

} // namespace

FrameTextures::FrameTextures(Gpu& gpu, int width, int height, PixelFormat format)
    : gpu_(gpu)
    , width_(width)
    , height_(height)
    , format_(format)
    , planeCount_(format == PixelFormat::nv12 || format == PixelFormat::p010 ? 2 : 1)
{
}

FrameTextures::PlaneShape FrameTextures::planeShape(int plane) const
{
    switch (format_) {
    // Unsized, so that the driver may keep the bytes in their BGRA order and copy them as they
    // lie; a sized RGBA8 makes Mesa reorder every pixel on the CPU, several times a memcpy.
    case PixelFormat::bgra: return {width_, height_, GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, 4};
    case PixelFormat::uyvy:
    case PixelFormat::yuy2: return {halfRoundedUp(width_), height_, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
    case PixelFormat::nv12:
        if (plane == 0)
            return {width_, height_, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1};
        return {halfRoundedUp(width_), halfRoundedUp(height_), GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2};
    case PixelFormat::p010:
        if (plane == 0)
            return {width_, height_, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2};
        return {halfRoundedUp(width_), halfRoundedUp(height_), GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4};
    case PixelFormat::i420: break; // drawn in nv12 textures, its chroma interleaved on the way
    }
    return {};
}

std::shared_ptr<FrameTextures> FrameTextures::create(Gpu& gpu, int width, int height, PixelFormat format)
{
    const bool knownFormat = format == PixelFormat::bgra || format == PixelFormat::uyvy ||
                             format == PixelFormat::yuy2 || format == PixelFormat::nv12 || format == PixelFormat::p010;
    if (width < 1 || height < 1 || !knownFormat || gpu.context() == EGL_NO_CONTEXT)
        return nullptr;
    std::shared_ptr<FrameTextures> textures(new FrameTextures(gpu, width, height, format));

    std::lock_guard lock(gpu.contextLock);
    clearGlErrors();
    glGenTextures(textures->planeCount_, textures->textures_);
    for (int plane = 0; plane < textures->planeCount_; ++plane) {
        const PlaneShape shape = textures->planeShape(plane);
        glBindTexture(GL_TEXTURE_2D, textures->textures_[plane]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(shape.internalFormat), shape.width, shape.height, 0,
                     shape.dataFormat, shape.dataType, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR)
        return nullptr; // deleting the textures takes the lock again
    return textures;
}

FrameTextures::~FrameTextures()
{
    std::lock_guard lock(gpu_.contextLock);
    glDeleteTextures(planeCount_, textures_);
}

bool FrameTextures::upload(const FramePlane planes[2])
{
    const FramePlane sources[2] = {planes[0], planeCount_ == 2 ? chromaPlaneOf(planes, height_) : FramePlane{}};
    for (int plane = 0; plane < planeCount_; ++plane) {
        if (!sources[plane].data || sources[plane].stride <= 0)
            return false;
    }
    std::lock_guard lock(gpu_.contextLock);
    clearGlErrors();
    plainUnpacking();
    GLint unpackAlignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    bool copied = true;
    for (int plane = 0; plane < planeCount_ && copied; ++plane)
        copied = uploadPlane(plane, sources[plane]);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
    return copied && glGetError() == GL_NO_ERROR;
}

bool FrameTextures::uploadPlane(int plane, const FramePlane& source)
{
    const PlaneShape shape = planeShape(plane);
    const int rowBytes = shape.width * shape.bytesPerTexel;
    glBindTexture(GL_TEXTURE_2D, textures_[plane]);
    if (source.stride >= rowBytes && source.stride % shape.bytesPerTexel == 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, source.stride / shape.bytesPerTexel);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, shape.width, shape.height, shape.dataFormat, shape.dataType,
                        source.data);
        return true;
    }
    // GL counts rows in whole texels and reads whole rows, so a short or ragged stride (an odd-width
    // row of packed pixels, say) is first gathered into tight rows.
    std::vector<uint8_t> rows;
    try {
        rows.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(shape.height), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t copyBytes = static_cast<size_t>(std::min(source.stride, rowBytes));
    for (int row = 0; row < shape.height; ++row)
        std::memcpy(rows.data() + static_cast<size_t>(row) * static_cast<size_t>(rowBytes),
                    source.data + static_cast<std::ptrdiff_t>(row) * source.stride, copyBytes);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, shape.width, shape.height, shape.dataFormat, shape.dataType,
                    rows.data());
    return true;
}

bool FrameTextures::download(int plane, uint8_t* bytes) const
{
    if (plane < 0 || plane >= planeCount_)
        return false;
    const PlaneShape shape = planeShape(plane);
    std::lock_guard lock(gpu_.contextLock);
    clearGlErrors();
    plainPacking();
    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, textures_[plane]);
    glGetTexImage(GL_TEXTURE_2D, 0, shape.dataFormat, shape.dataType, bytes);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    return glGetError() == GL_NO_ERROR;
}

} // namespace korvo
