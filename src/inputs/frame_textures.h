#pragma once
// A frame's picture on the graphics card. OpenGL has no NV12, P010 or packed 4:2:2 textures, so
// each memory plane gets a texture of its own, holding the plane's bytes unchanged:
//   bgra        unsized RGBA (uploaded as BGRA, so it samples as colour) at the picture size
//   uyvy, yuy2  RGBA8 holding one pixel pair per texel, half the width (rounded up)
//   nv12        R8 luma, and RG8 chroma at half width and half height (rounded up)
//   p010        R16 luma, and RG16 chroma at half width and half height (rounded up)
// Created, filled and deleted under the Gpu's context lock (taken here) on any thread; the
// textures must go before the Gpu does. Immutable once its frame is published.

#include "inputs/video_frame.h"

#include <epoxy/gl.h>

#include <memory>

namespace korvo {

class Gpu;

class FrameTextures {
public:
    struct PlaneShape {
        int width = 0;
        int height = 0;
        GLenum internalFormat = 0;
        GLenum dataFormat = 0; // the layout of the plane's bytes in memory
        GLenum dataType = 0;
        int bytesPerTexel = 0;
    };

    // Null when the picture is empty, the Gpu has no context or the textures cannot be made.
    static std::shared_ptr<FrameTextures> create(Gpu& gpu, int width, int height, PixelFormat format);
    ~FrameTextures();
    FrameTextures(const FrameTextures&) = delete;
    FrameTextures& operator=(const FrameTextures&) = delete;

    // Copies the picture's planes (as a VideoFrame holds them in memory) into the textures. A
    // null plane 1 of nv12 or p010 means the chroma rows follow plane 0. Each row copies
    // min(stride, row bytes); a shorter row leaves the rest of its texels zero. False when plane 0
    // is missing or a stride is not positive.
    bool upload(const FramePlane planes[2]);

    // Reads plane i back into tightly packed rows of width x bytesPerTexel bytes.
    bool download(int plane, uint8_t* bytes) const;

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    int planeCount() const { return planeCount_; }
    GLuint texture(int plane) const { return textures_[plane]; }
    PlaneShape planeShape(int plane) const;

private:
    FrameTextures(Gpu& gpu, int width, int height, PixelFormat format);
    bool uploadPlane(int plane, const FramePlane& source);

    Gpu& gpu_;
    int width_;
    int height_;
    PixelFormat format_;
    int planeCount_;
    GLuint textures_[2] = {0, 0};
};

} // namespace korvo
