#include "streaming/rtmp_sink.h"

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "ffmpeg/encoder_picture.h"
#include "ffmpeg/ffmpeg_handles.h"
#include "ffmpeg/ffmpeg_libraries.h"
#include "streaming/secret_store.h"
#include "streaming/stream_settings.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace korvo {
namespace {

constexpr int sampleRate = 48000;
constexpr int channels = 2;
constexpr int aacFrameSamples = 1024;
// The longest a network call may wait for the server.
constexpr double networkWaitSeconds = 10.0;
// A gap in the sound is filled in pieces of this many frames, so that even a wild jump never asks
// for one huge allocation.
constexpr int64_t silenceChunkFrames = 4800;

struct FormatContextFree {
    void operator()(AVFormatContext* context) const
    {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;

bool isSoftwarePlanarEncoder(std::string_view name)
{
    return name == "libopenh264";
}

// NV12 where the encoder takes it (the feed delivers NV12 from 720 lines up), planar 4:2:0
// otherwise.
AVPixelFormat encoderPixelFormat(const AVCodec& codec)
{
    if (isSoftwarePlanarEncoder(codec.name))
        return AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat* format = codec.pix_fmts; format && *format != AV_PIX_FMT_NONE; ++format)
        if (*format == AV_PIX_FMT_NV12)
            return AV_PIX_FMT_NV12;
    return AV_PIX_FMT_YUV420P;
}

void setEncoderOptions(std::string_view name, AVDictionary** options)
{
    if (name == "h264_nvenc") {
        av_dict_set(options, "preset", "p4", 0);
        av_dict_set(options, "tune", "ll", 0);
        av_dict_set(options, "rc", "cbr", 0);
        av_dict_set(options, "zerolatency", "1", 0);
    } else if (name == "h264_amf") {
        av_dict_set(options, "usage", "lowlatency", 0);
        av_dict_set(options, "rc", "cbr", 0);
    } else if (name == "h264_qsv") {
        av_dict_set(options, "preset", "veryfast", 0);
        av_dict_set(options, "low_delay_brc", "1", 0);
    } else if (name == "libx264") {
        av_dict_set(options, "preset", "veryfast", 0);
        av_dict_set(options, "tune", "zerolatency", 0);
        av_dict_set(options, "profile", "high", 0);
        // Key frames exactly every GOP, as ingest servers expect, never early at a scene cut.
        av_dict_set(options, "sc_threshold", "0", 0);
    }
}

// An H.264 encoder for the Config, opened; null with the reason in error.
AvCodecContextPtr openH264Encoder(const AVCodec& codec, const StreamSink::Config& config, std::string& error)
{
    AvCodecContextPtr encoder =
        newVideoEncoder(codec, config.width, config.height, config.fpsNum, config.fpsDen, encoderPixelFormat(codec));
    if (!encoder) {
        error = "avcodec_alloc_context3 failed";
        return nullptr;
    }
    AVCodecContext& c = *encoder;
    c.bit_rate = config.videoBitsPerSecond;
    c.rc_max_rate = config.videoBitsPerSecond;
    c.rc_buffer_size = config.videoBitsPerSecond;
    const double fps = static_cast<double>(config.fpsNum) / std::max(1, config.fpsDen);
    c.gop_size = std::max(1, std::max(1, config.keyframeSeconds) * static_cast<int>(std::lround(fps)));
    c.keyint_min = c.gop_size;
    c.max_b_frames = 0;
    c.profile = FF_PROFILE_H264_HIGH;
    c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    setEncoderOptions(codec.name, &options);
    const int result = avcodec_open2(&c, &codec, &options);
    av_dict_free(&options);
    if (result < 0) {
        error = fmt::format("avcodec_open2({}): {}", codec.name, ffmpegErrorText(result));
        return nullptr;
    }
    return encoder;
}

// The first encoder of the table that opens for the Config; null with the first failure's reason.
AvCodecContextPtr openFirstH264Encoder(const StreamSink::Config& config, std::string& name, std::string& error)
{
    for (const std::string& candidate : streamEncoderNames()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(candidate.c_str());
        if (!codec)
            continue;
        std::string failure;
        if (AvCodecContextPtr encoder = openH264Encoder(*codec, config, failure)) {
            name = candidate;
            return encoder;
        }
        if (error.empty())
            error = failure;
    }
    if (error.empty())
        error = "no H.264 encoder in this FFmpeg build";
    return nullptr;
}

bool mentions(const std::vector<std::string>& lines, std::string_view text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

class RtmpSink final : public StreamSink {
public:
    ~RtmpSink() override { close(); }

    bool open(const Config& config) override
    {
        config_ = config;
        server_ = streamServerAddress(config.url);
        startFfmpeg();
        if (std::string reason = streamingUnavailableReason(); !reason.empty())
            return fail(reason);
        avformat_network_init();
        // The connection first: while a server is away, an attempt costs no encoder set-up.
        if (!connect() || !openVideoEncoder() || !openAudioEncoder() || !publish()) {
            release();
            return false;
        }
        open_ = true;
        log("streaming", "RTMP push open: {} {}x{} @ {}/{} {} kbps ({}), AAC {} kbps", server_, config_.width,
            config_.height, config_.fpsNum, config_.fpsDen, config_.videoBitsPerSecond / 1000, encoderName_,
            config_.audioBitsPerSecond / 1000);
        return true;
    }

    bool pushVideo(const VideoFrame& frame, int64_t pts) override
    {
        if (!open_ || !error_.empty())
            return false;
        int result = av_frame_make_writable(videoFrame_.get());
        if (result < 0)
            return failWith("av_frame_make_writable", result);
        if (!fillPicture(frame))
            return false;
        videoFrame_->pts = pts;
        return encode(*videoEncoder_, videoStream_, videoFrame_.get());
    }

    bool pushAudio(const float* samples, int frames, int64_t samplePos) override
    {
        if (!open_ || !error_.empty())
            return false;
        if (frames <= 0)
            return true;
        if (samplePos < 0) {
            const int dropped = static_cast<int>(std::min<int64_t>(frames, -samplePos));
            samples += static_cast<ptrdiff_t>(dropped) * channels;
            frames -= dropped;
            samplePos += dropped;
            if (frames == 0)
                return true;
        }
        if (fifo_.empty() && fifoPosition_ < 0)
            fifoPosition_ = samplePos;
        // Sound the tap skipped becomes silence and sound already taken in is dropped: closing
        // the gap up would make the sound lead the pictures for the rest of the stream.
        while (samplePos > fifoEnd()) {
            fifo_.insert(fifo_.end(), static_cast<size_t>(std::min(samplePos - fifoEnd(), silenceChunkFrames)) * channels,
                         0.0f);
            if (!encodeFifo())
                return false;
        }
        const int64_t overlap = std::min<int64_t>(fifoEnd() - samplePos, frames);
        if (overlap < frames)
            fifo_.insert(fifo_.end(), samples + overlap * channels, samples + static_cast<ptrdiff_t>(frames) * channels);
        return encodeFifo();
    }

    bool close() override
    {
        if (!open_) {
            release();
            return error_.empty();
        }
        open_ = false;
        closing_ = true;
        if (error_.empty()) {
            beginNetworkWait();
            if (videoEncoder_ && videoStream_)
                encode(*videoEncoder_, videoStream_, nullptr);
            if (audioEncoder_ && audioStream_ && error_.empty())
                encode(*audioEncoder_, audioStream_, nullptr);
            if (headerWritten_ && error_.empty())
                if (const int result = av_write_trailer(output_.get()); result < 0)
                    failWith("ending the stream", result);
        }
        release();
        return error_.empty();
    }

    std::string lastError() const override { return error_; }
    bool closedByServer() const override { return closedByServer_; }
    bool keyRejected() const override { return keyRejected_; }
    std::string encoderName() const override { return encoderName_; }
    int64_t bytesSent() const override { return bytesSent_; }

private:
    int64_t fifoEnd() const { return fifoPosition_ + static_cast<int64_t>(fifo_.size() / channels); }

    bool openVideoEncoder()
    {
        std::string error;
        videoEncoder_ = openFirstH264Encoder(config_, encoderName_, error);
        if (!videoEncoder_)
            return fail(error);
        videoFrame_.reset(av_frame_alloc());
        if (!videoFrame_)
            return fail("av_frame_alloc failed");
        videoFrame_->format = videoEncoder_->pix_fmt;
        videoFrame_->width = config_.width;
        videoFrame_->height = config_.height;
        if (const int result = av_frame_get_buffer(videoFrame_.get(), 32); result < 0)
            return failWith("av_frame_get_buffer", result);
        packet_.reset(av_packet_alloc());
        if (!packet_)
            return fail("av_packet_alloc failed");
        return true;
    }

    bool openAudioEncoder()
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec)
            return fail("no AAC encoder in this FFmpeg build");
        audioEncoder_.reset(avcodec_alloc_context3(codec));
        if (!audioEncoder_)
            return fail("avcodec_alloc_context3(aac) failed");
        AVCodecContext& c = *audioEncoder_;
        c.sample_fmt = AV_SAMPLE_FMT_FLTP;
        c.sample_rate = sampleRate;
        av_channel_layout_default(&c.ch_layout, channels);
        c.bit_rate = config_.audioBitsPerSecond;
        c.time_base = {1, sampleRate};
        c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (const int result = avcodec_open2(&c, codec, nullptr); result < 0)
            return failWith("avcodec_open2(aac)", result);
        audioFrame_.reset(av_frame_alloc());
        if (!audioFrame_)
            return fail("av_frame_alloc(audio) failed");
        audioFrame_->format = AV_SAMPLE_FMT_FLTP;
        audioFrame_->nb_samples = aacFrameSamples;
        audioFrame_->sample_rate = sampleRate;
        av_channel_layout_default(&audioFrame_->ch_layout, channels);
        if (const int result = av_frame_get_buffer(audioFrame_.get(), 0); result < 0)
            return failWith("av_frame_get_buffer(audio)", result);
        return true;
    }

    bool connect()
    {
        std::string address = streamPublishUrl(config_.url, config_.key);
        FfmpegMessageScope messages(config_.key);
        AVFormatContext* context = nullptr;
        int result = avformat_alloc_output_context2(&context, nullptr, "flv", address.c_str());
        if (result < 0 || !context) {
            wipeSecret(address);
            return failWith("avformat_alloc_output_context2(flv)", result < 0 ? result : AVERROR(ENOMEM));
        }
        output_.reset(context);
        output_->interrupt_callback = {interrupted, this};
        AVDictionary* options = nullptr;
        av_dict_set(&options, "rw_timeout", "10000000", 0);
        av_dict_set(&options, "rtmp_live", "live", 0);
        // FFmpeg checks no certificate unless asked: the key would go to whoever answers.
        av_dict_set(&options, "tls_verify", "1", 0);
        if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile)
            av_dict_set(&options, "ca_file", caFile, 0);
        beginNetworkWait();
        result = avio_open2(&output_->pb, address.c_str(), AVIO_FLAG_WRITE, &output_->interrupt_callback, &options);
        av_dict_free(&options);
        wipeSecret(address);
        if (result < 0)
            return connectFailed(result, messages.lines());
        return true;
    }

    bool publish()
    {
        videoStream_ = avformat_new_stream(output_.get(), nullptr);
        audioStream_ = avformat_new_stream(output_.get(), nullptr);
        if (!videoStream_ || !audioStream_)
            return fail("avformat_new_stream failed");
        int result = avcodec_parameters_from_context(videoStream_->codecpar, videoEncoder_.get());
        if (result < 0)
            return failWith("avcodec_parameters_from_context", result);
        if ((result = avcodec_parameters_from_context(audioStream_->codecpar, audioEncoder_.get())) < 0)
            return failWith("avcodec_parameters_from_context(audio)", result);
        videoStream_->time_base = videoEncoder_->time_base;
        audioStream_->time_base = audioEncoder_->time_base;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "flvflags", "no_duration_filesize", 0);
        beginNetworkWait();
        result = avformat_write_header(output_.get(), &options);
        av_dict_free(&options);
        if (result < 0) {
            keyRejected_ = result == AVERROR_UNKNOWN;
            return failWith("publishing the stream", result);
        }
        headerWritten_ = true;
        return true;
    }

    // Only a server's _error reply (an unknown error) is a refused key. An error status (EPERM:
    // nginx-rtmp's "Already publishing" while it still holds a session that just dropped) and a
    // hang-up after the handshake (EIO: a server going down, a wrong application name) pass once
    // the server is back or lets the session go, so they are retried like any lost connection.
    bool connectFailed(int result, const std::vector<std::string>& lines)
    {
        const std::string step = "connecting to " + server_;
        if (result == AVERROR_EXIT)
            return fail(step + ": " +
                        (config_.stop.stop_requested() ? std::string("stopped")
                                                       : fmt::format("no answer within {:.0f} s", networkWaitSeconds)));
        if (mentions(lines, "certificate") || mentions(lines, "Certificate"))
            return fail(step + ": the server's certificate could not be verified (" + ffmpegErrorText(result) + ")");
        if (mentions(lines, "Cannot open connection") || result == AVERROR(ETIMEDOUT))
            return failWith(step, result);
        if (result == AVERROR_UNKNOWN) {
            keyRejected_ = true;
            return fail(step + ": the server refused the stream key (" + ffmpegErrorText(result) + ")");
        }
        return failWith(step, result);
    }

    bool fillPicture(const VideoFrame& frame)
    {
        if (frame.format == PixelFormat::nv12 && frame.planes[0].data && frame.planes[1].data) {
            if (videoEncoder_->pix_fmt == AV_PIX_FMT_NV12 && frame.width == config_.width &&
                frame.height == config_.height) {
                av_image_copy_plane(videoFrame_->data[0], videoFrame_->linesize[0], frame.planes[0].data,
                                    frame.planes[0].stride, config_.width, config_.height);
                av_image_copy_plane(videoFrame_->data[1], videoFrame_->linesize[1], frame.planes[1].data,
                                    frame.planes[1].stride, config_.width, config_.height / 2);
                return true;
            }
            return scale(frame, AV_PIX_FMT_NV12);
        }
        if (frame.format == PixelFormat::bgra && frame.planes[0].data)
            return scale(frame, AV_PIX_FMT_BGRA);
        return fail("unsupported stream frame format");
    }

    bool scale(const VideoFrame& frame, AVPixelFormat format)
    {
        if (!scaler_ || scalerWidth_ != frame.width || scalerHeight_ != frame.height || scalerFormat_ != format) {
            scaler_.reset(sws_getContext(frame.width, frame.height, format, config_.width, config_.height,
                                         videoEncoder_->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!scaler_)
                return fail("sws_getContext failed");
            scalerWidth_ = frame.width;
            scalerHeight_ = frame.height;
            scalerFormat_ = format;
        }
        const uint8_t* planes[2] = {frame.planes[0].data, frame.planes[1].data};
        const int strides[2] = {frame.planes[0].stride, frame.planes[1].stride};
        sws_scale(scaler_.get(), planes, strides, 0, frame.height, videoFrame_->data, videoFrame_->linesize);
        return true;
    }

    bool encodeFifo()
    {
        while (fifo_.size() >= static_cast<size_t>(aacFrameSamples) * channels) {
            if (const int result = av_frame_make_writable(audioFrame_.get()); result < 0)
                return failWith("av_frame_make_writable(audio)", result);
            auto* left = reinterpret_cast<float*>(audioFrame_->data[0]);
            auto* right = reinterpret_cast<float*>(audioFrame_->data[1]);
            for (int i = 0; i < aacFrameSamples; ++i) {
                left[i] = std::clamp(fifo_[static_cast<size_t>(i) * 2], -1.0f, 1.0f);
                right[i] = std::clamp(fifo_[static_cast<size_t>(i) * 2 + 1], -1.0f, 1.0f);
            }
            audioFrame_->pts = fifoPosition_;
            if (!encode(*audioEncoder_, audioStream_, audioFrame_.get()))
                return false;
            fifo_.erase(fifo_.begin(), fifo_.begin() + aacFrameSamples * channels);
            fifoPosition_ += aacFrameSamples;
        }
        return true;
    }

    bool encode(AVCodecContext& encoder, AVStream* stream, AVFrame* frame)
    {
        if (const int result = avcodec_send_frame(&encoder, frame); result < 0)
            return failWith("avcodec_send_frame", result);
        return drain(encoder, stream);
    }

    bool drain(AVCodecContext& encoder, AVStream* stream)
    {
        for (;;) {
            int result = avcodec_receive_packet(&encoder, packet_.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0)
                return failWith("avcodec_receive_packet", result);
            packet_->stream_index = stream->index;
            av_packet_rescale_ts(packet_.get(), encoder.time_base, stream->time_base);
            if (packet_->size > 0)
                bytesSent_ += packet_->size;
            beginNetworkWait();
            result = av_interleaved_write_frame(output_.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (result < 0) {
                closedByServer_ = result == AVERROR_EOF;
                return failWith("sending to the server", result);
            }
        }
    }

    // Every network call may wait up to networkWaitSeconds. A stop ends a wait to connect at once;
    // once connected, it leaves the write under way and close() the stop's drain from when it was
    // first seen to end the stream cleanly.
    void beginNetworkWait()
    {
        networkDeadline_.store(MonotonicClock::ticks() + MonotonicClock::secondsToTicks(networkWaitSeconds));
    }

    static int interrupted(void* opaque)
    {
        auto* sink = static_cast<RtmpSink*>(opaque);
        const int64_t now = MonotonicClock::ticks();
        if (now > sink->networkDeadline_.load())
            return 1;
        if (!sink->config_.stop.stop_requested())
            return 0;
        if (!sink->open_ && !sink->closing_)
            return 1;
        if (sink->stopDeadline_ == 0)
            sink->stopDeadline_ = now + MonotonicClock::secondsToTicks(sink->config_.stopDrainSeconds);
        return now > sink->stopDeadline_;
    }

    void release()
    {
        videoFrame_.reset();
        audioFrame_.reset();
        packet_.reset();
        videoEncoder_.reset();
        audioEncoder_.reset();
        scaler_.reset();
        scalerFormat_ = AV_PIX_FMT_NONE;
        output_.reset();
        videoStream_ = nullptr;
        audioStream_ = nullptr;
        headerWritten_ = false;
        fifo_.clear();
        fifoPosition_ = -1;
    }

    bool fail(const std::string& text)
    {
        if (error_.empty())
            error_ = text;
        log("streaming", "RTMP push failed: {}", error_);
        return false;
    }

    bool failWith(std::string_view step, int code) { return fail(fmt::format("{}: {}", step, ffmpegErrorText(code))); }

    Config config_;
    std::string server_;
    AvCodecContextPtr videoEncoder_;
    AvCodecContextPtr audioEncoder_;
    FormatContextPtr output_;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    AvFramePtr videoFrame_;
    AvFramePtr audioFrame_;
    AvPacketPtr packet_;
    SwsContextPtr scaler_;
    int scalerWidth_ = 0;
    int scalerHeight_ = 0;
    AVPixelFormat scalerFormat_ = AV_PIX_FMT_NONE;
    std::vector<float> fifo_; // interleaved
    int64_t fifoPosition_ = -1;
    std::string encoderName_;
    std::string error_;
    int64_t bytesSent_ = 0;
    std::atomic<int64_t> networkDeadline_{0};
    int64_t stopDeadline_ = 0; // 0 until the stop is first seen
    bool closing_ = false;
    bool open_ = false;
    bool headerWritten_ = false;
    bool closedByServer_ = false;
    bool keyRejected_ = false;
};

// The first encoder of the table that opens at a modest size; empty when none does.
std::string probeOpeningEncoder()
{
    StreamSink::Config config;
    config.width = 1280;
    config.height = 720;
    std::string name;
    std::string error;
    if (!openFirstH264Encoder(config, name, error))
        log("streaming", "no H.264 encoder opens for streaming: {}", error);
    return name;
}

} // namespace

const std::vector<std::string>& streamEncoderNames()
{
    // Never destroyed: a probe still running on the stream manager's key worker may read it while
    // the process exits.
    static const auto* names =
        new std::vector<std::string>{"h264_nvenc", "h264_amf", "h264_qsv", "libx264", "libopenh264"};
    return *names;
}

std::unique_ptr<StreamSink> createRtmpSink()
{
    return std::make_unique<RtmpSink>();
}

std::string streamingUnavailableReason()
{
    startFfmpeg();
    if (std::string error = ffmpegLoadError(); !error.empty())
        return error;
    if (!av_guess_format("flv", nullptr, nullptr))
        return "this FFmpeg build has no FLV muxer";
    const char* protocol = avio_find_protocol_name("rtmp://127.0.0.1/live");
    if (!protocol || std::strcmp(protocol, "rtmp") != 0)
        return "this FFmpeg build has no rtmp protocol";
    static const std::string encoder = probeOpeningEncoder();
    if (encoder.empty())
        return "this PC has no H.264 encoder Korvo can use for streaming";
    return {};
}

} // namespace korvo
