// The media reader on FFmpeg: libavformat demuxes, libavcodec decodes (pictures with FFmpeg's own
// threads), libswscale and libswresample bring pictures and sound into Korvo's formats.

#include "inputs/media/media_reader.h"

#include "core/log.h"
#include "inputs/io/cpu_buffer_pool.h"
#include "inputs/media/ffmpeg_local_file.h"
#include "inputs/media/ffmpeg_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <thread>

namespace korvo {
namespace media {

// Owners of FFmpeg's objects (named, not anonymous: the reader's own types hold them).
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CodecFree {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct ResamplerFree {
    void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFree>;

} // namespace media

namespace {

constexpr size_t kPooledPictures = 6;
// Packets of one stream held while the other stream is read: beyond this span or size the other
// stream waits until they have been used (its packets lie that far behind in the file), so memory
// stays bounded and nothing held is ever dropped.
constexpr double kMaxHeldSeconds = 10.0;
constexpr size_t kMaxHeldBytes = size_t{64} << 20;
// After a jump, sound packets ending this long before the target are of no use to anyone.
constexpr double kSoundKeptBeforeTarget = 1.0;
// Errors in a row after which a stream is taken for unreadable rather than damaged in places.
constexpr int kMaxErrorsInARow = 64;
// Streams may end apart by this much before the file's declared duration without the file
// being taken for cut short.
constexpr double kEarlyEndTolerance = 1.0;

int64_t frameDurationOf(const AVFrame& frame)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return frame.duration;
#else
    return frame.pkt_duration;
#endif
}

// One decoding thread keeps up with 1080p at 30 pictures a second even on a small machine; each
// further multiple of that pixel rate gets a thread of its own, up to four. Every thread holds
// pictures of its own, so threads beyond the need cost memory (16 inputs play at once).
int decodeThreadsFor(const AVStream& stream, AVRational rate)
{
    constexpr double kOneThreadPixelRate = 1920.0 * 1088 * 30;
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 30;
    const double pixelRate = static_cast<double>(stream.codecpar->width) * stream.codecpar->height * fps;
    const int wanted = std::clamp(static_cast<int>(std::ceil(pixelRate / kOneThreadPixelRate - 0.01)), 1, 4);
    return std::min(wanted, std::max(static_cast<int>(std::thread::hardware_concurrency()), 1));
}

// The display matrix turns counter-clockwise; frames carry the clockwise turn.
int clockwiseRotation(const AVStream& stream)
{
    const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix)
        return 0;
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(counterClockwise))
        return 0;
    const long quarterTurns = std::lround(-counterClockwise / 90.0);
    return static_cast<int>(((quarterTurns % 4) + 4) % 4) * 90;
}

// The first stream of the kind; cover pictures of sound files are no video.
int firstStream(const AVFormatContext& format, AVMediaType type)
{
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& stream = *format.streams[i];
        if (stream.codecpar->codec_type == type && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return -1;
}

media::CodecPtr openDecoder(const AVStream& stream, int threads)
{
    const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!decoder)
        return nullptr;
    media::CodecPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream.codecpar) < 0)
        return nullptr;
    codec->pkt_timebase = stream.time_base;
    codec->thread_count = threads;
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return nullptr;
    return codec;
}

} // namespace

struct DecodedPicture {
    media::FramePtr frame;
};

// Packets read from the file but not yet handed to their decoder.
class PacketQueue {
public:
    // at: the packet's time in seconds.
    void push(media::PacketPtr packet, double at)
    {
        bytes_ += static_cast<size_t>(packet->size);
        packets_.push_back({std::move(packet), at});
    }
    media::PacketPtr pop()
    {
        media::PacketPtr packet = std::move(packets_.front().packet);
        packets_.pop_front();
        bytes_ -= static_cast<size_t>(packet->size);
        return packet;
    }
    bool empty() const { return packets_.empty(); }
    bool full() const
    {
        return !packets_.empty() &&
               (bytes_ > kMaxHeldBytes || packets_.back().at - packets_.front().at > kMaxHeldSeconds);
    }
    void clear()
    {
        packets_.clear();
        bytes_ = 0;
    }

private:
    struct Held {
        media::PacketPtr packet;
        double at = 0;
    };
    std::deque<Held> packets_;
    size_t bytes_ = 0;
};

// One decoded stream.
struct StreamDecoder {
    int index = -1;
    media::CodecPtr codec;
    AVRational timeBase{0, 1};
    PacketQueue held;
    bool drained = false; // the end of the stream has been sent to the decoder
    bool read = true;     // something reads this stream, so its packets are held for it
    bool damageLogged = false;
    const char* what = "";  // for messages: "video" or "sound"
};

struct MediaReader::Impl {
    std::unique_ptr<media::LocalMediaFile> file;
    AVFormatContext* format = nullptr;
    const std::atomic<bool>* interrupt = nullptr;
    double startOffset = 0; // seconds before the media's time line begins
    StreamDecoder video;
    StreamDecoder audio;
    double frameDuration = 1.0 / 30;
    double lastVideoEnd = 0;
    double furthestRead = 0; // seconds: the end of the latest packet read from the file
    double seekTarget = 0;
    bool endOfFileReached = false;
    std::string endNote; // why the file ended early; empty when it ended where it should

    media::PictureConverter converter;
    io::CpuBufferPool pool{kPooledPictures};

    media::FramePtr audioFrame{av_frame_alloc()};
    media::ResamplerPtr resampler;
    AVChannelLayout resamplerInput{};
    int resamplerFormat = -1;
    int resamplerRate = 0;
    int outputChannels = 0;
    int64_t nextAudioStart = 0;

    ~Impl() { av_channel_layout_uninit(&resamplerInput); }

    double seconds(int64_t timestamp, AVRational timeBase) const
    {
        return static_cast<double>(timestamp) * av_q2d(timeBase) - startOffset;
    }

    // Damage is concealed by the decoders; the operator's log hears of it once per stream.
    void noteDamage(StreamDecoder& stream, const std::string& what)
    {
        if (stream.damageLogged)
            return;
        stream.damageLogged = true;
        log("media", "{}; decoding on", what);
    }

    // The next packet of the stream; packets of the other decoded stream are held for it. later
    // when that stream holds so much that this one must wait until it has been read.
    Status nextPacket(StreamDecoder& wanted, media::PacketPtr& packet, std::string& error)
    {
        if (!wanted.held.empty()) {
            packet = wanted.held.pop();
            return Status::ok;
        }
        StreamDecoder& other = &wanted == &video ? audio : video;
        int errorsInARow = 0;
        for (;;) {
            if (endOfFileReached)
                return Status::ended;
            if (interrupt && interrupt->load())
                return Status::interrupted;
            if (other.held.full())
                return Status::later;
            media::PacketPtr read(av_packet_alloc());
            if (!read) {
                error = "Can't read the file: " + media::errorText(AVERROR(ENOMEM));
                return Status::failed;
            }
            const int result = av_read_frame(format, read.get());
            if (result == AVERROR_EOF) {
                endOfFileReached = true;
                endNote = endOfFile();
                return Status::ended;
            }
            if (result == AVERROR_EXIT)
                return Status::interrupted;
            if (result == AVERROR_INVALIDDATA && ++errorsInARow < kMaxErrorsInARow)
                continue; // the demuxer resynchronises on the data after
            if (result < 0) {
                error = "Can't read the file: " + media::errorText(result);
                return Status::failed;
            }
            errorsInARow = 0;
            const AVRational timeBase = format->streams[read->stream_index]->time_base;
            const int64_t stamp = read->pts != AV_NOPTS_VALUE ? read->pts : read->dts;
            const double at = stamp != AV_NOPTS_VALUE ? seconds(stamp, timeBase) : furthestRead;
            const double end = at + static_cast<double>(read->duration) * av_q2d(timeBase);
            furthestRead = std::max(furthestRead, end);
            StreamDecoder* owner = read->stream_index == wanted.index  ? &wanted
                                   : read->stream_index == other.index ? &other
                                                                       : nullptr;
            if (!owner)
                continue;
            if (read->flags & AV_PKT_FLAG_CORRUPT)
                noteDamage(*owner, fmt::format("The {} is damaged at {:.2f} s", owner->what, at));
            if (owner == &wanted) {
                packet = std::move(read);
                return Status::ok;
            }
            const bool useless = !other.read || (&other == &audio && end < seekTarget - kSoundKeptBeforeTarget);
            if (!useless)
                other.held.push(std::move(read), at);
        }
    }

    // The end of the file, which comes too soon when the file was cut short: containers that
    // tell their duration up front are then known to be incomplete.
    // The reason when it did; empty otherwise.
    std::string endOfFile() const
    {
        // A duration guessed from the bit rate says nothing about where the file should end.
        if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return {};
        // Only the streams read count where the file tells their lengths (a longer stream left
        // alone does not make the file short); otherwise the file's own duration.
        double declared = 0;
        for (const StreamDecoder* stream : {&video, &audio}) {
            const AVStream* read = stream->index >= 0 ? format->streams[stream->index] : nullptr;
            if (read && read->duration != AV_NOPTS_VALUE) {
                const int64_t start = read->start_time != AV_NOPTS_VALUE ? read->start_time : 0;
                declared = std::max(declared, seconds(start + read->duration, read->time_base));
            }
        }
        if (declared == 0 && format->duration != AV_NOPTS_VALUE)
            declared = static_cast<double>(format->duration) / AV_TIME_BASE;
        if (declared > 0 && furthestRead > 0 && furthestRead < declared - kEarlyEndTolerance)
            return fmt::format("The file ends early, at {:.2f} s of {:.2f} s", furthestRead, declared);
        return {};
    }

    // Runs the decoder until it gives a frame, the stream ends or something fails. Damaged data
    // is decoded on (the decoders hide it); only a stream that can't go on fails. A file that
    // ends early still gives every picture and sound decoded before its end, then fails.
    Status decode(StreamDecoder& stream, AVFrame* frame, std::string& error)
    {
        int errorsInARow = 0;
        for (;;) {
            int result = avcodec_receive_frame(stream.codec.get(), frame);
            if (result >= 0)
                return Status::ok;
            if (result == AVERROR_EOF) {
                if (endNote.empty())
                    return Status::ended;
                error = endNote;
                return Status::failed;
            }
            if (result != AVERROR(EAGAIN)) {
                if (!decodeCanGoOn(stream, result, ++errorsInARow, error))
                    return Status::failed;
                continue;
            }
            if (stream.drained)
                return Status::ended;
            media::PacketPtr packet;
            const Status status = nextPacket(stream, packet, error);
            if (status == Status::failed || status == Status::later || status == Status::interrupted)
                return status;
            if (status == Status::ended) {
                stream.drained = true;
                avcodec_send_packet(stream.codec.get(), nullptr);
                continue;
            }
            result = avcodec_send_packet(stream.codec.get(), packet.get());
            if (result < 0 && result != AVERROR(EAGAIN) &&
                !decodeCanGoOn(stream, result, ++errorsInARow, error, seconds(packet->pts, stream.timeBase)))
                return Status::failed;
        }
    }

    // Logs a decoding error once; false (with the reason) when the stream can't go on: out of
    // memory, or nothing but errors for a long run of packets.
    bool decodeCanGoOn(StreamDecoder& stream, int result, int errorsInARow, std::string& error,
                       double at = -1)
    {
        const std::string where = at >= 0 ? fmt::format(" at {:.2f} s", at) : std::string();
        const std::string what =
            fmt::format("Can't decode the {}{}: {}", stream.what, where, media::errorText(result));
        if (result == AVERROR(ENOMEM) || errorsInARow >= kMaxErrorsInARow) {
            error = what;
            return false;
        }
        noteDamage(stream, what);
        return true;
    }

    bool prepareResampler(const AVFrame& frame)
    {
        if (resampler && frame.format == resamplerFormat && frame.sample_rate == resamplerRate &&
            !av_channel_layout_compare(&frame.ch_layout, &resamplerInput))
            return true;
        AVChannelLayout input{};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame.ch_layout) != 1)
            av_channel_layout_default(&input, frame.ch_layout.nb_channels);
        else if (av_channel_layout_copy(&input, &frame.ch_layout) < 0)
            return false;
        AVChannelLayout output{};
        av_channel_layout_default(&output, outputChannels);
        // libswresample's own matrix downmixes surround to stereo with the standard levels.
        SwrContext* made = nullptr;
        const int result = swr_alloc_set_opts2(&made, &output, AV_SAMPLE_FMT_FLT, kSampleRate, &input,
                                               static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                               nullptr);
        av_channel_layout_uninit(&output);
        resampler.reset(made);
        av_channel_layout_uninit(&resamplerInput);
        if (result < 0 || swr_init(made) < 0) {
            resampler.reset();
            av_channel_layout_uninit(&input);
            return false;
        }
        resamplerInput = input;
        resamplerFormat = frame.format;
        resamplerRate = frame.sample_rate;
        return true;
    }
};

MediaReader::MediaReader(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

MediaReader::~MediaReader() = default;

std::unique_ptr<MediaReader> MediaReader::open(const std::filesystem::path& path, bool decodeAudio,
                                               const std::atomic<bool>* interrupt, std::string* error)
{
    std::string reason;
    auto impl = std::make_unique<Impl>();
    impl->file = media::LocalMediaFile::open(path, reason, interrupt);
    if (!impl->file) {
        if (error)
            *error = reason;
        return nullptr;
    }
    AVFormatContext* format = impl->file->context();
    impl->format = format;
    impl->interrupt = interrupt;
    // Files such as MPEG transport streams start their clock later than 0; negative starts are
    // the priming of sound and stay before the time line.
    if (format->start_time != AV_NOPTS_VALUE && format->start_time > 0)
        impl->startOffset = static_cast<double>(format->start_time) / AV_TIME_BASE;

    Info info;
    if (const int index = firstStream(*format, AVMEDIA_TYPE_VIDEO); index >= 0) {
        const AVStream& stream = *format->streams[index];
        const AVRational rate = stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0 ? stream.avg_frame_rate
                                                                                               : stream.r_frame_rate;
        impl->video.codec = openDecoder(stream, decodeThreadsFor(stream, rate));
        if (impl->video.codec) {
            const AVCodecContext& codec = *impl->video.codec;
            const std::optional<PixelFormat> shown = media::nearestPixelFormat(codec.pix_fmt);
            const bool even = !shown || media::isSubsampled(*shown);
            info.width = even ? codec.width & ~1 : codec.width;
            info.height = even ? codec.height & ~1 : codec.height;
            info.hasVideo = info.width >= 1 && info.height >= 1;
            info.decodeThreads = codec.thread_count;
        }
        if (info.hasVideo) {
            impl->video.index = index;
            impl->video.timeBase = stream.time_base;
            impl->video.what = "video";
            info.rotation = clockwiseRotation(stream);
            if (rate.num > 0 && rate.den > 0) {
                info.fpsNum = rate.num;
                info.fpsDen = rate.den;
                impl->frameDuration = av_q2d(av_inv_q(rate));
            }
        } else {
            impl->video.codec.reset();
        }
    }
    if (const int index = decodeAudio ? firstStream(*format, AVMEDIA_TYPE_AUDIO) : -1; index >= 0) {
        const AVStream& stream = *format->streams[index];
        impl->audio.codec = openDecoder(stream, 1);
        if (impl->audio.codec && impl->audio.codec->ch_layout.nb_channels >= 1 && impl->audio.codec->sample_rate > 0) {
            impl->audio.index = index;
            impl->audio.timeBase = stream.time_base;
            impl->audio.what = "sound";
            info.hasAudio = true;
            info.sourceChannels = impl->audio.codec->ch_layout.nb_channels;
            info.sourceSampleRate = impl->audio.codec->sample_rate;
            // Mono stays one channel, which the audio channel plays on both sides at full level.
            info.channels = info.sourceChannels == 1 ? 1 : 2;
            impl->outputChannels = info.channels;
        } else {
            impl->audio.codec.reset();
        }
    }
    if (!info.hasVideo && !info.hasAudio) {
        if (error)
            *error = "no playable video or audio";
        return nullptr;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const bool used = static_cast<int>(i) == impl->video.index || static_cast<int>(i) == impl->audio.index;
        format->streams[i]->discard = used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        info.duration = static_cast<double>(format->duration) / AV_TIME_BASE;

    auto reader = std::unique_ptr<MediaReader>(new MediaReader(std::move(impl)));
    reader->info_ = info;
    return reader;
}

std::string MediaReader::describe() const
{
    std::string text;
    if (impl_->video.codec) {
        const AVCodecContext& codec = *impl_->video.codec;
        const char* pixels = av_get_pix_fmt_name(codec.pix_fmt);
        text = fmt::format("{} {}x{} {}, {} decode threads", avcodec_get_name(codec.codec_id), codec.width,
                           codec.height, pixels ? pixels : "?", codec.thread_count);
    }
    if (impl_->audio.codec) {
        const AVCodecContext& codec = *impl_->audio.codec;
        text += fmt::format("{}{} {} Hz {} ch", text.empty() ? "" : "; ", avcodec_get_name(codec.codec_id),
                            codec.sample_rate, codec.ch_layout.nb_channels);
    }
    return text;
}

bool MediaReader::seek(double seconds)
{
    Impl& impl = *impl_;
    const auto target = static_cast<int64_t>(std::llround((seconds + impl.startOffset) * AV_TIME_BASE));
    int result = avformat_seek_file(impl.format, -1, INT64_MIN, target, target, 0);
    if (result < 0)
        result = av_seek_frame(impl.format, -1, target, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        error_ = fmt::format("Can't go to {:.2f} s: {}", seconds, media::errorText(result));
        return false;
    }
    for (StreamDecoder* stream : {&impl.video, &impl.audio}) {
        if (!stream->codec)
            continue;
        avcodec_flush_buffers(stream->codec.get());
        stream->held.clear();
        stream->drained = false;
    }
    if (impl.resampler)
        swr_init(impl.resampler.get());
    impl.lastVideoEnd = seconds;
    impl.furthestRead = 0;
    impl.seekTarget = seconds;
    impl.endOfFileReached = false;
    impl.endNote.clear();
    impl.nextAudioStart = std::llround(seconds * kSampleRate);
    return true;
}

void MediaReader::setSoundRead(bool read)
{
    impl_->audio.read = read;
    if (!read)
        impl_->audio.held.clear();
}

MediaReader::Status MediaReader::readVideo(VideoSample& sample)
{
    Impl& impl = *impl_;
    if (!impl.video.codec)
        return Status::ended;
    media::FramePtr frame(av_frame_alloc());
    if (!frame) {
        error_ = "Can't decode the video: " + media::errorText(AVERROR(ENOMEM));
        return Status::failed;
    }
    const Status status = impl.decode(impl.video, frame.get(), error_);
    if (status != Status::ok)
        return status;
    const int64_t duration = frameDurationOf(*frame);
    sample.pts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                     ? impl.seconds(frame->best_effort_timestamp, impl.video.timeBase)
                     : impl.lastVideoEnd;
    sample.duration = duration > 0 ? static_cast<double>(duration) * av_q2d(impl.video.timeBase) : impl.frameDuration;
    impl.lastVideoEnd = sample.pts + sample.duration;
    sample.picture = std::make_shared<DecodedPicture>(DecodedPicture{std::move(frame)});
    return Status::ok;
}

std::shared_ptr<VideoFrame> MediaReader::makeFrame(const DecodedPicture& picture)
{
    auto frame = impl_->converter.convert(*picture.frame, impl_->pool);
    if (!frame)
        return nullptr;
    frame->rotation = info_.rotation;
    frame->fpsNum = info_.fpsNum;
    frame->fpsDen = sanitizedFpsDen(info_.fpsDen);
    return frame;
}

MediaReader::Status MediaReader::readAudio(std::vector<float>& samples, int64_t& start)
{
    Impl& impl = *impl_;
    samples.clear();
    if (!impl.audio.codec)
        return Status::ended;
    AVFrame* frame = impl.audioFrame.get();
    const Status status = impl.decode(impl.audio, frame, error_);
    if (status != Status::ok)
        return status;
    if (!impl.prepareResampler(*frame)) {
        av_frame_unref(frame);
        error_ = "Can't convert the sound to 48 kHz";
        return Status::failed;
    }
    // What the resampler still holds comes out first, so the output starts that much earlier.
    const int64_t held = swr_get_delay(impl.resampler.get(), kSampleRate);
    const int64_t stamped = frame->best_effort_timestamp != AV_NOPTS_VALUE
                                ? std::llround(impl.seconds(frame->best_effort_timestamp, impl.audio.timeBase) *
                                               kSampleRate) - held
                                : impl.nextAudioStart;
    const int capacity = swr_get_out_samples(impl.resampler.get(), frame->nb_samples);
    samples.resize(static_cast<size_t>(std::max(capacity, 0)) * impl.outputChannels);
    auto* output = reinterpret_cast<uint8_t*>(samples.data());
    const int frames = swr_convert(impl.resampler.get(), &output, capacity,
                                   const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    av_frame_unref(frame);
    if (frames < 0) {
        error_ = "Can't convert the sound: " + media::errorText(frames);
        samples.clear();
        return Status::failed;
    }
    samples.resize(static_cast<size_t>(frames) * impl.outputChannels);
    start = stamped;
    impl.nextAudioStart = stamped + frames;
    return Status::ok;
}

} // namespace korvo
