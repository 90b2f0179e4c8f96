#include "render/senders/h264_encoder.h"

#include "core/log.h"
#include "ffmpeg/ffmpeg_handles.h"
#include "ffmpeg/ffmpeg_libraries.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

namespace korvo {
namespace {

constexpr const char* kEncoderName = "libx264";
constexpr int kTimeBase = 10'000'000; // 100 ns units, as the senders stamp their frames

} // namespace

H264Settings h264SettingsFor(int width, int height, int fpsNum, int fpsDen)
{
    H264Settings s;
    s.width = width & ~1;
    s.height = height & ~1;
    s.fpsNum = fpsNum;
    s.fpsDen = std::max(fpsDen, 1);
    const double scaled = static_cast<double>(s.width) * s.height / 2'073'600.0 * 11'000'000.0;
    s.bitRate = std::max<int64_t>(2'000'000, static_cast<int64_t>(scaled));
    s.gopFrames = std::max(1, 2 * s.fpsNum / s.fpsDen);
    return s;
}

void splitAnnexB(const uint8_t* bytes, size_t length, H264Output& out)
{
    static constexpr uint8_t startCode[4] = {0, 0, 0, 1};
    const auto emit = [&out](const uint8_t* unit, size_t size) {
        if (size == 0)
            return;
        const int type = unit[0] & 0x1F;
        if (type == 9)
            return;
        std::vector<uint8_t>& to = type == 7 || type == 8 ? out.extra : out.data;
        to.insert(to.end(), startCode, startCode + 4);
        to.insert(to.end(), unit, unit + size);
        if (type == 5)
            out.keyframe = true;
    };
    size_t unitStart = 0;
    bool inUnit = false;
    size_t i = 0;
    while (i + 2 < length) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) {
            ++i;
            continue;
        }
        if (inUnit) {
            size_t end = i;
            while (end > unitStart && bytes[end - 1] == 0)
                --end;
            emit(bytes + unitStart, end - unitStart);
        }
        i += 3;
        unitStart = i;
        inUnit = true;
    }
    if (inUnit && unitStart < length)
        emit(bytes + unitStart, length - unitStart);
}

struct H264Encoder::Codec {
    AvCodecContextPtr context;
    AvFramePtr frame;
    AvPacketPtr packet;
};

H264Encoder::H264Encoder() = default;
H264Encoder::~H264Encoder() = default;

bool H264Encoder::available()
{
    static const bool found = [] {
        startFfmpeg();
        return avcodec_find_encoder_by_name(kEncoderName) != nullptr;
    }();
    return found;
}

bool H264Encoder::isOpen() const
{
    return codec_ != nullptr;
}

void H264Encoder::close()
{
    codec_.reset();
}

bool H264Encoder::open(int width, int height, int fpsNum, int fpsDen)
{
    close();
    startFfmpeg();
    settings_ = h264SettingsFor(width, height, fpsNum, fpsDen);
    const H264Settings& s = settings_;
    const AVCodec* found = avcodec_find_encoder_by_name(kEncoderName);
    auto codec = std::make_unique<Codec>();
    if (found && s.width >= 2 && s.height >= 2 && s.fpsNum > 0) {
        codec->context.reset(avcodec_alloc_context3(found));
        codec->frame.reset(av_frame_alloc());
        codec->packet.reset(av_packet_alloc());
    }
    if (!codec->context || !codec->frame || !codec->packet) {
        log("hx", "No H.264 encoder could be opened for {}x{}", s.width, s.height);
        return false;
    }
    AVCodecContext& c = *codec->context;
    c.width = s.width;
    c.height = s.height;
    c.pix_fmt = AV_PIX_FMT_NV12;
    c.time_base = {1, kTimeBase};
    c.framerate = {s.fpsNum, s.fpsDen};
    c.sample_aspect_ratio = {1, 1};
    c.profile = FF_PROFILE_H264_MAIN;
    c.gop_size = s.gopFrames;
    c.keyint_min = s.gopFrames;
    c.max_b_frames = 0;
    // Constant bit rate: the mean is also the ceiling, over a one-second buffer.
    c.bit_rate = s.bitRate;
    c.rc_min_rate = s.bitRate;
    c.rc_max_rate = s.bitRate;
    c.rc_buffer_size = static_cast<int>(std::min<int64_t>(s.bitRate, INT32_MAX));
    c.color_range = AVCOL_RANGE_MPEG;
    c.colorspace = s.height < 720 ? AVCOL_SPC_SMPTE170M : AVCOL_SPC_BT709;
    // No global header: every keyframe carries its parameter sets, so a receiver may join at any
    // keyframe.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "profile", "main", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    // Keyframes come only from the GOP and from requests, never from scene cuts.
    av_dict_set(&options, "x264-params", "scenecut=0:nal-hrd=cbr:repeat-headers=1", 0);
    const int result = avcodec_open2(&c, found, &options);
    av_dict_free(&options);
    if (result < 0) {
        log("hx", "Encoder '{}' rejected the configuration ({})", kEncoderName, ffmpegErrorText(result));
        log("hx", "No H.264 encoder could be opened for {}x{}", s.width, s.height);
        return false;
    }
    codec_ = std::move(codec);
    log("hx", "H.264 encoder '{}' (software, sync) {}x{} @ {}/{}", kEncoderName, s.width, s.height, s.fpsNum,
        s.fpsDen);
    return true;
}

bool H264Encoder::encode(const uint8_t* luma, int lumaStride, const uint8_t* chroma, int chromaStride, int64_t time,
                         bool keyframe, H264Output& out)
{
    out = H264Output{};
    if (!codec_)
        return false;
    const H264Settings& s = settings_;
    // A fresh buffer per picture: the encoder may still hold the previous one.
    AVFrame& f = *codec_->frame;
    av_frame_unref(&f);
    f.format = AV_PIX_FMT_NV12;
    f.width = s.width;
    f.height = s.height;
    if (av_frame_get_buffer(&f, 0) < 0)
        return false;
    for (int row = 0; row < s.height; ++row)
        std::memcpy(f.data[0] + static_cast<ptrdiff_t>(row) * f.linesize[0],
                    luma + static_cast<ptrdiff_t>(row) * lumaStride, static_cast<size_t>(s.width));
    for (int row = 0; row < s.height / 2; ++row)
        std::memcpy(f.data[1] + static_cast<ptrdiff_t>(row) * f.linesize[1],
                    chroma + static_cast<ptrdiff_t>(row) * chromaStride, static_cast<size_t>(s.width));
    f.pts = time;
    f.pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(codec_->context.get(), &f) < 0)
        return false;
    AVPacket& packet = *codec_->packet;
    for (;;) {
        const int result = avcodec_receive_packet(codec_->context.get(), &packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            return false;
        splitAnnexB(packet.data, static_cast<size_t>(packet.size), out);
        if (packet.flags & AV_PKT_FLAG_KEY)
            out.keyframe = true;
        out.time = packet.pts == AV_NOPTS_VALUE ? 0 : packet.pts;
        av_packet_unref(&packet);
    }
}

} // namespace korvo
