#pragma once
// A media file opened for demuxing by FFmpeg such that nothing but that one local file is read:
// the only protocol is "file", formats whose data names other files or addresses (playlists,
// file lists, image sequences, session descriptions) are refused before their header is read,
// and any further file a demuxer tries to open is refused too. One thread at a time.

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace korvo::media {

class LocalMediaFile {
public:
    // Null with the reason in error when the file can't be read or is refused. Reads give up
    // as soon as interrupt (may be null; read from the reading thread) is set.
    static std::unique_ptr<LocalMediaFile> open(const std::filesystem::path& path, std::string& error,
                                                const std::atomic<bool>* interrupt = nullptr);
    ~LocalMediaFile();
    LocalMediaFile(const LocalMediaFile&) = delete;
    LocalMediaFile& operator=(const LocalMediaFile&) = delete;

    AVFormatContext* context() const { return context_; }

    // Whether files of that demuxer (FFmpeg's short name) may be played.
    static bool isAllowedFormat(const char* name);

private:
    explicit LocalMediaFile(std::string url);
    static int openNested(AVFormatContext* context, AVIOContext** io, const char* url, int flags,
                          AVDictionary** options);

    std::string url_;
    AVFormatContext* context_ = nullptr;
};

// FFmpeg's text for an error code.
std::string errorText(int code);

} // namespace korvo::media
