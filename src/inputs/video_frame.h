#pragma once
// One picture handed from a source to whoever shows, records or samples it. A frame is filled
// completely by its producer, then published as a pointer to const and never written again, so
// every thread reads it without a lock.

#include <cstdint>
#include <memory>

namespace korvo {

class FrameTextures;

// Memory layouts; each is the standard layout of the FOURCC of the same name.
enum class PixelFormat : int {
    bgra = 0, // one plane, B G R A
    uyvy = 1, // one plane, 4:2:2, U Y0 V Y1 per pixel pair
    yuy2 = 2, // one plane, 4:2:2, Y0 U Y1 V per pixel pair
    nv12 = 3, // 8-bit Y plane, then interleaved U V at half width and half height
    p010 = 4, // as nv12 with 16-bit samples holding 10 significant high bits
    i420 = 5, // 8-bit Y plane, then Cb and Cr planes of their own at half width and half height
};

enum class ColorMatrix : int { bt601 = 0, bt709 = 1, bt2020 = 2 };

struct FramePlane {
    const uint8_t* data = nullptr;
    int stride = 0; // bytes per row
};

struct VideoFrame {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::bgra;
    ColorMatrix matrix = ColorMatrix::bt709;
    bool fullRange = false;     // Y'CbCr uses 0..255 (0..1023) instead of the limited range
    bool hasAlpha = false;      // the alpha of a bgra picture is meaningful; false: opaque
    bool premultiplied = false; // colour already multiplied by alpha
    int rotation = 0;           // degrees clockwise the picture must be turned when shown
    int64_t sequence = 0;       // counted from 1 among the frames its source has published
    int64_t timestamp = 0;      // MonotonicClock ticks when the picture reached its producer
    int fpsNum = 0;             // 0 when unknown
    int fpsDen = 1;             // never below 1
    // Plane 0 for any picture in memory; plane 1 as well for nv12 and p010, planes 1 (Cb) and 2
    // (Cr) for i420. All null when the picture is only on the graphics card.
    FramePlane planes[3];
    // The picture on the graphics card instead of, or besides, memory.
    std::shared_ptr<const FrameTextures> texture;
    // Keeps the memory of the planes (a pooled buffer, a received frame, a decoded image) or
    // the texture's source alive until the last holder of the frame lets go.
    std::shared_ptr<const void> owner;

    // The interleaved CbCr plane of nv12 and p010: plane 1, or, when a producer leaves it
    // null, the rows that follow plane 0 directly with plane 0's stride.
    FramePlane chromaPlane() const;
};

// The interleaved CbCr plane of an nv12 or p010 picture `height` rows high, from its planes as a
// VideoFrame holds them: plane 1, or the rows that follow plane 0 when plane 1 is null.
FramePlane chromaPlaneOf(const FramePlane planes[2], int height);

// The Cb and Cr planes of an i420 frame interleaved as NV12's chroma plane: its first `rows` rows,
// (width + 1) / 2 pairs each, written `stride` bytes apart from out.
void interleaveI420Chroma(const VideoFrame& frame, int rows, uint8_t* out, int stride);

// Senders may announce a denominator of 0; frames never carry one.
inline int sanitizedFpsDen(int fpsDen) { return fpsDen < 1 ? 1 : fpsDen; }

} // namespace korvo
