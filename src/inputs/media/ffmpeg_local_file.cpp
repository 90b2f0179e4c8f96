#include "inputs/media/ffmpeg_local_file.h"

#include "core/log.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstring>

namespace korvo::media {
namespace {

// Demuxers whose files are lists of other files or network addresses.
constexpr const char* kRefusedFormats =
    "concat,dash,hls,image2,imf,rtp,rtsp,sap,sdp,vobsub,webm_dash_manifest";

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

std::unique_ptr<LocalMediaFile> LocalMediaFile::open(const std::filesystem::path& path, std::string& error)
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
    const AVInputFormat* format = nullptr;
    result = av_probe_input_buffer2(probe, &format, url, nullptr, 0, 0);
    avio_closep(&probe);
    if (result < 0 || !format) {
        error = "can't open (" + errorText(result < 0 ? result : AVERROR_INVALIDDATA) + ")";
        return nullptr;
    }
    if (!isAllowedFormat(format->name)) {
        error = std::string("can't open (a ") + format->name +
                " file names other files or addresses; only single media files are played)";
        return nullptr;
    }

    file->context_ = avformat_alloc_context();
    if (!file->context_) {
        error = "can't open (" + errorText(AVERROR(ENOMEM)) + ")";
        return nullptr;
    }
    file->context_->opaque = file.get();
    file->context_->io_open = &LocalMediaFile::openNested;
    options = localOnlyOptions();
    result = avformat_open_input(&file->context_, url, format, &options);
    av_dict_free(&options);
    if (result < 0) {
        // avformat_open_input has freed the context.
        error = "can't open (" + errorText(result) + ")";
        return nullptr;
    }
    result = avformat_find_stream_info(file->context_, nullptr);
    if (result < 0) {
        error = "can't open (" + errorText(result) + ")";
        return nullptr;
    }
    return file;
}

} // namespace korvo::media
