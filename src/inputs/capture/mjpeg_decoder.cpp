#include "inputs/capture/mjpeg_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <limits>
#include <vector>

namespace korvo {

MjpegDecoder::~MjpegDecoder()
{
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    avcodec_free_context(&codec_);
}

bool MjpegDecoder::open(std::string& error)
{
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    codec_ = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    picture_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_ || !picture_ || !packet_ || avcodec_open2(codec_, decoder, nullptr) < 0) {
        error = "no JPEG decoder";
        return false;
    }
    return true;
}

std::shared_ptr<VideoFrame> MjpegDecoder::decode(const uint8_t* data, size_t bytes, io::CpuBufferPool& pool)
{
    if (!codec_ || bytes == 0 || bytes > static_cast<size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    // The decoder may read a little past the end of its input: a copy with zeroed padding keeps
    // it inside memory of ours.
    input_.assign(data, data + bytes);
    input_.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = input_.data();
    packet_->size = static_cast<int>(bytes);
    const int sent = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (sent < 0 || avcodec_receive_frame(codec_, picture_) < 0)
        return nullptr;
    std::shared_ptr<VideoFrame> frame = converter_.convert(*picture_, pool);
    av_frame_unref(picture_);
    return frame;
}

} // namespace korvo
