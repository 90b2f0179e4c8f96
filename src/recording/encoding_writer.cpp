#include "recording/encoding_writer.h"

#include "core/log.h"
#include "ffmpeg/encoder_picture.h"
#include "ffmpeg/ffmpeg_libraries.h"

#include <fmt/format.h>

#include <pthread.h>

#include <cerrno>
#include <utility>

namespace korvo {
namespace {

// Pictures beyond the queue's: one being converted and those the encoder still holds.
constexpr size_t extraPooledPictures = 4;

bool containerWantsGlobalHeader(const char* container)
{
    const AVOutputFormat* format = av_guess_format(container, nullptr, nullptr);
    return format && (format->flags & AVFMT_GLOBALHEADER);
}

} // namespace

DriveLimit driveLimitIn(std::string_view writerError)
{
    for (const auto& [code, limit] : {std::pair{ENOSPC, DriveLimit::full}, std::pair{EDQUOT, DriveLimit::quota},
                                      std::pair{EFBIG, DriveLimit::fileSize}})
        if (writerError.find(ffmpegErrorText(AVERROR(code))) != std::string_view::npos)
            return limit;
    return DriveLimit::none;
}

EncodingWriter::EncodingWriter(size_t queuedPictures, std::chrono::milliseconds roomWait)
    : queuedPictures_(queuedPictures)
    , queue_(queuedPictures, roomWait)
{
}

EncodingWriter::~EncodingWriter() { finish(); }

AvCodecContextPtr EncodingWriter::openVideoEncoder(const char* name, const Config& config, AVPixelFormat format,
                                                   const char* container, EncoderTuning tune, std::string& error)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        error = fmt::format("this FFmpeg build has no {} encoder", name);
        return nullptr;
    }
    AvCodecContextPtr encoder = newVideoEncoder(*codec, config.width, config.height, config.fpsNum, config.fpsDen, format);
    if (!encoder) {
        error = "out of memory (video encoder)";
        return nullptr;
    }
    AVCodecContext& c = *encoder;
    if (containerWantsGlobalHeader(container))
        c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    tune(c, &options, config);
    const int result = avcodec_open2(&c, codec, &options);
    av_dict_free(&options);
    if (result < 0) {
        error = ffmpegFailure(fmt::format("avcodec_open2({})", name), result);
        return nullptr;
    }
    return encoder;
}

bool EncodingWriter::startFile(const Config& config, FileRecipe recipe, std::string& error)
{
    OpenFile open;
    open.file = MediaFile::create(config.path, recipe.container, recipe.flushEveryPacket, error);
    if (!open.file)
        return false;
    const AVPixelFormat format = recipe.videoEncoder->pix_fmt;
    open.video = std::make_unique<VideoTrack>();
    if (!open.video->attach(*open.file, std::move(recipe.videoEncoder), recipe.repeat, error)) {
        open.file->discard();
        return false;
    }
    if (recipe.appleVendorTag)
        av_dict_set(&open.video->stream()->metadata, "vendor_id", "appl", 0);
    if (config.withAudio) {
        open.audio = std::make_unique<AudioTrack>();
        if (!open.audio->open(*open.file, recipe.audioEncoder, recipe.audioBitRate, error)) {
            open.file->discard();
            return false;
        }
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", recipe.movFlags, 0);
    const bool headerWritten = open.file->writeHeader(&options, error);
    av_dict_free(&options);
    if (!headerWritten) {
        open.file->discard();
        return false;
    }
    open.converter =
        std::make_unique<FrameConverter>(config.width, config.height, format, queuedPictures_ + extraPooledPictures);
    queue_.reset();
    open_ = std::move(open);
    encodeThread_ = std::thread([this] { encodeLoop(); });
    return true;
}

bool EncodingWriter::refuseWhileOpen() const
{
    if (isOpen())
        log("recording", "open refused: the writer is writing a file already");
    return isOpen();
}

std::string EncodingWriter::lastError() const { return queue_.error(); }

int64_t EncodingWriter::droppedFrames() const { return queue_.skippedFrames(); }

bool EncodingWriter::writeVideo(const VideoFrame* frame, int64_t pts)
{
    if (!isOpen() || queue_.failed())
        return false;
    if (!queue_.reservePicture(pts))
        return true; // skipped; the encode thread repeats the previous picture in its place
    FrameConverter& converter = *open_.converter;
    AvFramePtr picture = converter.convert(frame);
    if (!picture && frame) {
        log("recording", "frame conversion failed: {}", converter.lastError());
        picture = converter.convert(nullptr);
    }
    if (!picture) {
        queue_.cancelPicture();
        queue_.recordError(converter.lastError());
        return false;
    }
    queue_.pushPicture(std::move(picture), pts);
    return true;
}

bool EncodingWriter::repeatLastFrame(int64_t pts)
{
    if (!isOpen() || queue_.failed())
        return false;
    queue_.pushRepeat(pts);
    return true;
}

bool EncodingWriter::writeAudio(const float* samples, int frames, int64_t samplePos)
{
    if (!isOpen())
        return false;
    if (!open_.audio || frames < 1)
        return true;
    if (queue_.failed())
        return false;
    queue_.pushSound(std::vector<float>(samples, samples + static_cast<ptrdiff_t>(frames) * AudioTrack::channels),
                     samplePos);
    return true;
}

bool EncodingWriter::finish()
{
    if (encodeThread_.joinable()) {
        queue_.stop();
        encodeThread_.join();
        open_ = OpenFile{};
    }
    return !queue_.failed();
}

void EncodingWriter::encodeLoop()
{
    pthread_setname_np(pthread_self(), "Rec encoder");
    std::string failure;
    bool fileFailed = false;
    while (std::optional<EncodeQueue::Item> item = queue_.take()) {
        // A file that refused a write takes nothing more: what is queued is dropped, not
        // encoded into a muxer that can only refuse it again.
        if (fileFailed)
            continue;
        const bool written =
            item->frameNumber < 0
                ? open_.audio->write(item->samples.data(), static_cast<int>(item->samples.size() / AudioTrack::channels),
                                     item->samplePosition, failure)
                : open_.video->write(item->frameNumber, std::move(item->picture), failure);
        if (!written) {
            recordFileError(failure);
            fileFailed = true;
        }
    }
    finishFile(fileFailed);
}

void EncodingWriter::recordFileError(const std::string& failure)
{
    if (open_.file->wasDeleted())
        queue_.recordError("the file was deleted while it was recorded (" + failure + ")");
    else
        queue_.recordError(failure);
}

// Everything asked for is in the file: skipped frames at the end are repeats too. A file that
// failed a write gets only its closing attempt, which ends what reached the drive as a file.
void EncodingWriter::finishFile(bool fileFailed)
{
    std::string failure;
    if (!fileFailed && (!open_.video->fillUpTo(queue_.frameEnd(), failure) || !open_.video->finish(failure)))
        recordFileError(failure);
    if (!fileFailed && open_.audio && !open_.audio->finish(failure))
        recordFileError(failure);
    if (open_.file->wasDeleted())
        recordFileError(ffmpegFailure("writing", AVERROR(ENOENT)));
    const int result = open_.file->finish();
    if (result < 0)
        queue_.recordError(ffmpegFailure("av_write_trailer", result));
}

} // namespace korvo
