/*
 * Turns positioned blocks of sound into encoded packets in a MediaFile. write() lines a block up
 * with nextPosition_ and appends it to pending_; encodePending() cuts that into encoder frames,
 * sendFrame() encodes each one, and drain() passes the finished packets to the file. open() must
 * succeed first, and finish() comes last because it flushes the encoder, which then takes no more
 * frames. Failures return false with the reason in error.
 */
#include "recording/audio_track.h"

#include "ffmpeg/ffmpeg_libraries.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace korvo {
namespace {

// A gap is filled in pieces of this many frames, so that even a wild jump never asks for one
// huge allocation.
constexpr int silenceChunkFrames = 4800;

// NaN becomes silence; everything else, infinity included, is held to full scale.
float safeSample(float sample)
{
    // NaN needs its own test, since std::clamp would pass it through.
    return std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
}

} // namespace

bool AudioTrack::open(MediaFile& file, const char* encoderName, int64_t bitRate, std::string& error)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec) {
        error = fmt::format("this FFmpeg build has no {} encoder", encoderName);
        return false;
    }
    encoder_.reset(avcodec_alloc_context3(codec));
    packet_.reset(av_packet_alloc());
    if (!encoder_ || !packet_) {
        error = "out of memory (audio stream)";
        return false;
    }
    AVCodecContext& c = *encoder_;
    // PCM takes interleaved samples and AAC one plane per channel; sendFrame() picks its copy loop
    // by this format.
    c.sample_fmt = codec->id == AV_CODEC_ID_PCM_F32LE ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    c.sample_rate = sampleRate;
    av_channel_layout_default(&c.ch_layout, channels);
    // One tick is one sample, so sample positions serve directly as timestamps.
    c.time_base = {1, sampleRate};
    if (codec->id != AV_CODEC_ID_PCM_F32LE)
        c.bit_rate = bitRate;
    // This must be set before avcodec_open2, which is when the encoder prepares its header data.
    if (file.wantsGlobalHeader())
        c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int result = avcodec_open2(&c, codec, nullptr);
    if (result < 0) {
        error = fmt::format("avcodec_open2({}) failed: {}", encoderName, ffmpegErrorText(result));
        return false;
    }
    stream_ = file.addStream(c, error);
    if (!stream_)
        return false;
    // The file is borrowed, not owned, and must outlive the last write() or finish().
    file_ = &file;
    encoderName_ = encoderName;
    return true;
}

void AudioTrack::append(const float* samples, int frames)
{
    // Null samples mean silence. Between successful calls, pending_ holds exactly the frames from
    // encodedPosition_ to nextPosition_.
    if (samples)
        pending_.insert(pending_.end(), samples, samples + static_cast<ptrdiff_t>(frames) * channels);
    else
        pending_.insert(pending_.end(), static_cast<size_t>(frames) * channels, 0.0f);
    nextPosition_ += frames;
}

bool AudioTrack::write(const float* samples, int frames, int64_t position, std::string& error)
{
    // With nextPosition_ at 1000 and position at 11000, the gap is filled with 4800, 4800 and 400
    // frames, each piece encoded before the next is added.
    while (position > nextPosition_) {
        append(nullptr, static_cast<int>(std::min<int64_t>(position - nextPosition_, silenceChunkFrames)));
        if (!encodePending(false, error))
            return false;
    }
    // The loop leaves position at or before nextPosition_, so this is never negative. With
    // nextPosition_ 1000, position 900 and 480 frames, the first 100 are skipped and 380 appended;
    // a block wholly in the past is dropped without an error.
    const int64_t overlap = std::min<int64_t>(nextPosition_ - position, frames);
    if (overlap >= frames)
        return true;
    append(samples + overlap * channels, frames - static_cast<int>(overlap));
    return encodePending(false, error);
}

bool AudioTrack::finish(std::string& error)
{
    if (!encodePending(true, error))
        return false;
    // A null frame tells the encoder that input has ended; AVERROR_EOF only means it was told
    // before.
    const int result = avcodec_send_frame(encoder_.get(), nullptr);
    if (result < 0 && result != AVERROR_EOF) {
        error = ffmpegFailure("avcodec_send_frame(audio)", result);
        return false;
    }
    return drain(error);
}

// AAC takes frames of exactly its frame size (a smaller one only at the end); PCM takes any.
bool AudioTrack::encodePending(bool all, std::string& error)
{
    const int frameSize = encoder_->frame_size;
    size_t used = 0;
    for (;;) {
        const int available = static_cast<int>((pending_.size() - used) / channels);
        const int frames = frameSize > 0 ? std::min(available, frameSize) : available;
        // With a frame size of 1024 and 2500 frames waiting, two frames go out and 452 stay for
        // the next call, unless all is set. PCM reports a frame size of 0 and sends everything at
        // once.
        if (frames < 1 || (frameSize > 0 && frames < frameSize && !all))
            break;
        if (!sendFrame(pending_.data() + used, frames, error))
            return false;
        used += static_cast<size_t>(frames) * channels;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(used));
    return true;
}

bool AudioTrack::sendFrame(const float* samples, int frames, std::string& error)
{
    AvFramePtr frame(av_frame_alloc());
    if (!frame) {
        error = "out of memory (audio frame)";
        return false;
    }
    frame->format = encoder_->sample_fmt;
    frame->sample_rate = sampleRate;
    av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout);
    frame->nb_samples = frames;
    frame->pts = encodedPosition_;
    // The format, channel layout and sample count set above decide how much is allocated, so they
    // must come first.
    int result = av_frame_get_buffer(frame.get(), 0);
    if (result < 0) {
        error = ffmpegFailure("av_frame_get_buffer(audio)", result);
        return false;
    }
    // Nothing beyond full scale reaches any file, and no NaN or infinity: AAC refuses a frame
    // holding one (which would end the file), and a float PCM track would carry it to every
    // editor that opens the file.
    if (encoder_->sample_fmt == AV_SAMPLE_FMT_FLT) {
        auto* out = reinterpret_cast<float*>(frame->data[0]);
        for (size_t i = 0; i < static_cast<size_t>(frames) * channels; ++i)
            out[i] = safeSample(samples[i]);
    } else {
        for (int channel = 0; channel < channels; ++channel) {
            auto* out = reinterpret_cast<float*>(frame->data[channel]);
            for (int i = 0; i < frames; ++i)
                out[i] = safeSample(samples[i * channels + channel]);
        }
    }
    encodedPosition_ += frames;
    result = avcodec_send_frame(encoder_.get(), frame.get());
    if (result < 0) {
        error = ffmpegFailure("avcodec_send_frame(audio)", result);
        return false;
    }
    // Emptying the encoder after every frame keeps it ready to accept the next one.
    return drain(error);
}

bool AudioTrack::drain(std::string& error)
{
    for (;;) {
        int result = avcodec_receive_packet(encoder_.get(), packet_.get());
        // Either the encoder wants more input or it is fully flushed; both are normal ends.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            error = ffmpegFailure("avcodec_receive_packet(audio)", result);
            return false;
        }
        // The encoder counts in samples, but the muxer may have chosen another time base for the
        // stream.
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        result = file_->writePacket(*packet_);
        if (result < 0) {
            error = ffmpegFailure("av_interleaved_write_frame", result);
            return false;
        }
    }
}

} // namespace korvo
