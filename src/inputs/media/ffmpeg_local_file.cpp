#include "inputs/media/ffmpeg_local_file.h"

#include "core/log.h"
#include "core/paths.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstring>
#include <string_view>

namespace korvo::media {
namespace {

// Demuxers whose files are lists of other files or network addresses.
constexpr const char* kRefusedFormats =
    "concat,dash,hls,image2,imf,rtp,rtsp,sap,sdp,vobsub,webm_dash_manifest";

// The demuxer FFmpeg picks by a picture extension alone (a TGA, or any file named .png that isn't
// one): a still for the still image input, never a clip. It also reads numbered sequences of other
// files, which is why it is refused at all.
bool isStillPictureFormat(const char* name)
{
    return std::string_view(name) == "image2";
}

// Damaged or foreign data reads as "not a media file"; anything else (permissions, a missing
// file) keeps the system's reason.
std::string notPlayable(const std::string& name, int code)
{
    if (code == AVERROR_INVALIDDATA || code == AVERROR_EOF || code == AVERROR_DECODER_NOT_FOUND ||
        code == AVERROR_DEMUXER_NOT_FOUND)
        return name + " isn't a video or sound file Korvo can play";
    return "can't open " + name + " (" + errorText(code) + ")";
}

// Options that keep every read on the local file protocol.
AVDictionary* localOnlyOptions()
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

} // namespace

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

bool LocalMediaFile::isAllowedFormat(const char* name)
{
    return name && !av_match_list(name, kRefusedFormats, ',');
}

LocalMediaFile::LocalMediaFile(std::string url)
    : url_(std::move(url))
{
}

LocalMediaFile::~LocalMediaFile()
{
    avformat_close_input(&context_);
}

int LocalMediaFile::openNested(AVFormatContext* context, AVIOContext** io, const char* url, int flags,
                               AVDictionary** options)
{
    // Nested contexts share the opaque pointer, so every open anywhere in the file lands here.
    const auto* file = static_cast<const LocalMediaFile*>(context->opaque);
    if (!file || !url || file->url_ != url) {
        log("media", "Refused to open {} from inside {}", url ? url : "(none)", file ? file->url_ : "a media file");
        return AVERROR(EPERM);
    }
    AVDictionary* localOnly = localOnlyOptions();
    if (options)
        av_dict_copy(&localOnly, *options, AV_DICT_DONT_OVERWRITE);
    const int result = avio_open2(io, url, flags, &context->interrupt_callback, &localOnly);
    av_dict_free(&localOnly);
    return result;
}

std::unique_ptr<LocalMediaFile> LocalMediaFile::open(const std::filesystem::path& path, std::string& error,
                                                     const std::atomic<bool>* interrupt)
{
    // The "file:" prefix keeps a name such as "http://x" or "concat:a|b" a plain file name.
    auto file = std::unique_ptr<LocalMediaFile>(new LocalMediaFile("file:" + path.string()));
    const char* url = file->url_.c_str();

    // Probe first, so that a refused format never gets to read its header.
    AVIOContext* probe = nullptr;
    AVDictionary* options = localOnlyOptions();
    int result = avio_open2(&probe, url, AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
        error = "can't open (" + errorText(result) + ")";
        return nullptr;
    }
    const std::string name = pathToUtf8(path.filename());
    if (avio_size(probe) == 0) {
        avio_closep(&probe);
        error = name + " is empty";
        return nullptr;
    }
    const AVInputFormat* format = nullptr;
    result = av_probe_input_buffer2(probe, &format, url, nullptr, 0, 0);
    avio_closep(&probe);
    if (result < 0 || !format || isStillPictureFormat(format->name)) {
        error = notPlayable(name, result < 0 ? result : AVERROR_INVALIDDATA);
        return nullptr;
    }
    if (!isAllowedFormat(format->name)) {
        error = name + " refers to other files, which Korvo doesn't follow";
        return nullptr;
    }

    file->context_ = avformat_alloc_context();
    if (!file->context_) {
        error = "can't open (" + errorText(AVERROR(ENOMEM)) + ")";
        return nullptr;
    }
    file->context_->opaque = file.get();
    file->context_->io_open = &LocalMediaFile::openNested;
    // Set before the file is opened: its reader copies the callback then.
    if (interrupt) {
        file->context_->interrupt_callback.callback = [](void* flag) {
            return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
        };
        file->context_->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(interrupt);
    }
    options = localOnlyOptions();
    result = avformat_open_input(&file->context_, url, format, &options);
    av_dict_free(&options);
    if (result < 0) {
        // avformat_open_input has freed the context.
        error = notPlayable(name, result);
        return nullptr;
    }
    result = avformat_find_stream_info(file->context_, nullptr);
    if (result < 0) {
        error = notPlayable(name, result);
        return nullptr;
    }
    return file;
}

} // namespace korvo::media
