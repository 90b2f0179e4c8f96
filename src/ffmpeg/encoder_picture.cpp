#include "ffmpeg/encoder_picture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace korvo {
namespace {

constexpr int pictureAlignment = 64;

int64_t evenDown(int64_t value) { return value - value % 2; }

void releasePooledBlock(void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<uint8_t>*>(opaque); }

void fillComponent(AVFrame& picture, const ComponentLayout& layout, const PictureRect& rect, int value)
{
    const int left = rect.left >> layout.shiftX;
    const int right = (rect.left + rect.width) >> layout.shiftX;
    const int top = rect.top >> layout.shiftY;
    const int bottom = (rect.top + rect.height) >> layout.shiftY;
    const auto sample = static_cast<uint16_t>(value);
    for (int y = top; y < bottom; ++y) {
        uint8_t* row = picture.data[layout.plane] + static_cast<ptrdiff_t>(y) * picture.linesize[layout.plane] +
                       layout.offset;
        for (int x = left; x < right; ++x) {
            uint8_t* at = row + static_cast<ptrdiff_t>(x) * layout.step;
            if (layout.bytes == 2)
                std::memcpy(at, &sample, 2);
            else
                *at = static_cast<uint8_t>(sample);
        }
    }
}

} // namespace

PictureRect fitPicture(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight)
{
    const int64_t sw = sourceWidth;
    const int64_t sh = sourceHeight;
    const int64_t w = outputWidth;
    const int64_t h = outputHeight;
    if (sw < 1 || sh < 1 || h * sw == w * sh)
        return {0, 0, outputWidth, outputHeight};
    if (h * sw > w * sh) { // wider than the output: bars above and below
        const int64_t pictureHeight = evenDown(w * sh / sw);
        const int64_t top = evenDown((h - pictureHeight) / 2);
        return {0, static_cast<int>(top), outputWidth, static_cast<int>(pictureHeight)};
    }
    const int64_t pictureWidth = evenDown(h * sw / sh);
    const int64_t left = evenDown((w - pictureWidth) / 2);
    return {static_cast<int>(left), 0, static_cast<int>(pictureWidth), outputHeight};
}

ComponentLayout componentLayout(AVPixelFormat format, int component)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const AVComponentDescriptor& c = descriptor->comp[component];
    ComponentLayout layout;
    layout.plane = c.plane;
    layout.step = c.step;
    layout.offset = c.offset;
    layout.depth = c.depth;
    layout.bytes = c.depth > 8 ? 2 : 1;
    if (component > 0) {
        layout.shiftX = descriptor->log2_chroma_w;
        layout.shiftY = descriptor->log2_chroma_h;
    }
    return layout;
}

void fillBlack(AVFrame& picture, const PictureRect& rect)
{
    const auto format = static_cast<AVPixelFormat>(picture.format);
    for (int component = 0; component < 3; ++component) {
        const ComponentLayout layout = componentLayout(format, component);
        const int level = component == 0 ? 16 : 128;
        fillComponent(picture, layout, rect, level << (layout.depth - 8));
    }
}

EncoderPicturePool::EncoderPicturePool(int width, int height, AVPixelFormat format, size_t maxPooled)
    : width_(width)
    , height_(height)
    , format_(format)
    , pool_(maxPooled)
{
}

AvFramePtr EncoderPicturePool::acquire()
{
    const int size = av_image_get_buffer_size(format_, width_, height_, pictureAlignment);
    if (size <= 0)
        return nullptr;
    std::shared_ptr<uint8_t> block = pool_.acquire(static_cast<size_t>(size));
    AvFramePtr picture(av_frame_alloc());
    if (!block || !picture)
        return nullptr;
    auto* holder = new std::shared_ptr<uint8_t>(block);
    picture->buf[0] = av_buffer_create(block.get(), static_cast<size_t>(size), releasePooledBlock, holder, 0);
    if (!picture->buf[0]) {
        delete holder;
        return nullptr;
    }
    av_image_fill_arrays(picture->data, picture->linesize, block.get(), format_, width_, height_, pictureAlignment);
    picture->format = format_;
    picture->width = width_;
    picture->height = height_;
    picture->color_range = AVCOL_RANGE_MPEG;
    picture->color_primaries = AVCOL_PRI_BT709;
    picture->color_trc = AVCOL_TRC_BT709;
    picture->colorspace = AVCOL_SPC_BT709;
    picture->sample_aspect_ratio = {1, 1};
    return picture;
}

AvCodecContextPtr newVideoEncoder(const AVCodec& codec, int width, int height, int fpsNum, int fpsDen,
                                  AVPixelFormat format)
{
    AvCodecContextPtr encoder(avcodec_alloc_context3(&codec));
    if (!encoder)
        return nullptr;
    AVCodecContext& c = *encoder;
    c.width = width;
    c.height = height;
    c.time_base = {fpsDen, fpsNum};
    c.framerate = {fpsNum, fpsDen};
    c.sample_aspect_ratio = {1, 1};
    c.pix_fmt = format;
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_BT709;
    c.colorspace = AVCOL_SPC_BT709;
    c.color_range = AVCOL_RANGE_MPEG;
    return encoder;
}

} // namespace korvo
