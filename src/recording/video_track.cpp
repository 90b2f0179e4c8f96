#include "recording/video_track.h"

#include "ffmpeg/encoder_picture.h"
#include "ffmpeg/ffmpeg_libraries.h"

namespace korvo {

bool VideoTrack::attach(MediaFile& file, AvCodecContextPtr encoder, Repeat repeat, std::string& error)
{
    packet_.reset(av_packet_alloc());
    lastPacket_.reset(av_packet_alloc());
    if (!packet_ || !lastPacket_) {
        error = "out of memory (video packets)";
        return false;
    }
    stream_ = file.addStream(*encoder, error);
    if (!stream_)
        return false;
    stream_->avg_frame_rate = encoder->framerate;
    file_ = &file;
    encoder_ = std::move(encoder);
    repeat_ = repeat;
    return true;
}

bool VideoTrack::write(int64_t number, AvFramePtr picture, std::string& error)
{
    if (number < next_)
        return true;
    if (!fillUpTo(number, error))
        return false;
    next_ = number + 1;
    if (!picture)
        return repeatOrBlack(number, error);
    picture->pts = number;
    return send(std::move(picture), error);
}

bool VideoTrack::fillUpTo(int64_t end, std::string& error)
{
    for (; next_ < end; ++next_)
        if (!repeatOrBlack(next_, error))
            return false;
    return true;
}

bool VideoTrack::repeatOrBlack(int64_t number, std::string& error)
{
    if (lastSent_ < 0) {
        AvFramePtr black(av_frame_alloc());
        if (!black) {
            error = "out of memory (black picture)";
            return false;
        }
        black->format = encoder_->pix_fmt;
        black->width = encoder_->width;
        black->height = encoder_->height;
        const int result = av_frame_get_buffer(black.get(), 0);
        if (result < 0) {
            error = ffmpegFailure("av_frame_get_buffer", result);
            return false;
        }
        fillBlack(*black, {0, 0, black->width, black->height});
        black->pts = number;
        return send(std::move(black), error);
    }
    if (repeat_ == Repeat::encodeAgain) {
        AvFramePtr again(av_frame_clone(lastPicture_.get()));
        if (!again) {
            error = "out of memory (repeated picture)";
            return false;
        }
        again->pts = number;
        return send(std::move(again), error);
    }
    if (lastWritten_ == lastSent_ && pendingRepeats_.empty())
        return writeCopyOfLastPacket(number, error);
    pendingRepeats_.push_back({lastSent_, number});
    return true;
}

bool VideoTrack::send(AvFramePtr picture, std::string& error)
{
    for (;;) {
        const int result = avcodec_send_frame(encoder_.get(), picture.get());
        if (result == AVERROR(EAGAIN)) {
            if (!drain(error))
                return false;
            continue;
        }
        if (result < 0) {
            error = ffmpegFailure("avcodec_send_frame(video)", result);
            return false;
        }
        break;
    }
    lastSent_ = picture->pts;
    if (repeat_ == Repeat::encodeAgain)
        lastPicture_ = std::move(picture);
    return drain(error);
}

bool VideoTrack::drain(std::string& error)
{
    for (;;) {
        const int result = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            error = ffmpegFailure("avcodec_receive_packet(video)", result);
            return false;
        }
        const int64_t number = packet_->pts;
        if (repeat_ == Repeat::copyPacket) {
            av_packet_unref(lastPacket_.get());
            if (av_packet_ref(lastPacket_.get(), packet_.get()) < 0) {
                error = "out of memory (video packet)";
                return false;
            }
        }
        if (!writePacket(*packet_, error))
            return false;
        lastWritten_ = number;
        while (!pendingRepeats_.empty() && pendingRepeats_.front().source == number) {
            if (!writeCopyOfLastPacket(pendingRepeats_.front().number, error))
                return false;
            pendingRepeats_.pop_front();
        }
    }
}

bool VideoTrack::writeCopyOfLastPacket(int64_t number, std::string& error)
{
    AvPacketPtr copy(av_packet_clone(lastPacket_.get()));
    if (!copy) {
        error = "out of memory (repeated packet)";
        return false;
    }
    copy->pts = number;
    copy->dts = number;
    return writePacket(*copy, error);
}

bool VideoTrack::writePacket(AVPacket& packet, std::string& error)
{
    packet.duration = 1;
    av_packet_rescale_ts(&packet, encoder_->time_base, stream_->time_base);
    packet.stream_index = stream_->index;
    const int result = file_->writePacket(packet);
    if (result < 0) {
        error = ffmpegFailure("av_interleaved_write_frame", result);
        return false;
    }
    return true;
}

bool VideoTrack::finish(std::string& error)
{
    const int result = avcodec_send_frame(encoder_.get(), nullptr);
    if (result < 0 && result != AVERROR_EOF) {
        error = ffmpegFailure("avcodec_send_frame(video)", result);
        return false;
    }
    if (!drain(error))
        return false;
    while (!pendingRepeats_.empty()) {
        if (!writeCopyOfLastPacket(pendingRepeats_.front().number, error))
            return false;
        pendingRepeats_.pop_front();
    }
    return true;
}

} // namespace korvo
