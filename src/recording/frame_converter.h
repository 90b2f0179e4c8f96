#pragma once
// Turns any VideoFrame into a writer's encoder picture: the frame is scaled to fit the file's
// size with black bars, its matrix and range become BT.709 limited range, and it lands straight
// in the encoder's pixel format. Frames in memory are read in place; a frame that is only on the
// graphics card is read back once. Each picture is made in horizontal slices that run in
// parallel, each with a scaler of its own; the matrix change follows the scaler a few rows at a
// time, while they are still in the cache.
//
// Owned by one writer and used on its caller's thread only; the pictures it returns may be let go
// on any thread.

#include "inputs/video_frame.h"
#include "recording/bt709_matrix.h"
#include "ffmpeg/encoder_picture.h"
#include "ffmpeg/ffmpeg_handles.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvo {

// How many slices a picture of `height` rows is scaled in on a machine with that many hardware
// threads: one per 128 rows, at most half the threads, 1 to 8.
int conversionSliceCount(int height, int hardwareThreads);

class FrameConverter {
public:
    // Pictures of width x height in format (yuv420p, nv12, yuv422p10le or yuv444p10le). At most
    // maxPooled pictures' memory is kept for reuse.
    FrameConverter(int width, int height, AVPixelFormat format, size_t maxPooled);
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // The frame fitted into a new picture; a null frame gives black. Null on failure, with the
    // reason in lastError().
    AvFramePtr convert(const VideoFrame* frame);

    const std::string& lastError() const { return error_; }

private:
    // The frame's planes in memory, read back from its textures when it has no others.
    struct SourcePlanes {
        int width = 0;
        int height = 0;
        PixelFormat format = PixelFormat::bgra;
        FramePlane planes[3];
    };
    struct ScalerShape {
        AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
        int sourceWidth = 0;
        int sourceHeight = 0;
        bool fullRange = false;
        int pictureWidth = 0;
        int pictureHeight = 0;
        friend bool operator==(const ScalerShape&, const ScalerShape&) = default;
    };

    int sliceCount() const;
    bool sourcePlanes(const VideoFrame& frame, SourcePlanes& source);
    bool isPlainCopy(const ScalerShape& shape) const;
    void copy(const SourcePlanes& source, AVFrame& picture);
    bool ensureScalers(const ScalerShape& shape);
    bool scale(const SourcePlanes& source, AVFrame& picture, const PictureRect& rect, const MatrixToBt709& matrix);
    // Calls work(slice, first, end) for each slice's rows [first, end) of a picture `rows` high, the
    // slices at multiples of `align` rows; the first slice on the caller's thread, the others on
    // threads of their own, all joined on return.
    void inSlices(int rows, int align, const std::function<void(int, int, int)>& work) const;
    AvFramePtr fail(std::string reason);

    EncoderPicturePool pictures_;
    std::vector<SwsContextPtr> scalers_; // one per slice
    ScalerShape scalerShape_;
    std::vector<uint8_t> readBack_[2];
    std::string error_;
};

} // namespace korvo
