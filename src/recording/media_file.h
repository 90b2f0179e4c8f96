#pragma once
// One new media file written by FFmpeg's muxer through a file descriptor of our own, so that the
// file is created exclusively (an existing file is never replaced) and write errors keep their
// system error (a full disk stays recognisable). A file deleted while it is written fails its
// next write instead of swallowing the rest of the recording. A fragmented file whose write fails
// is cut back to its last whole fragment, and takes no more writes.
//
// Built on a writer's caller thread in open(), then used by its encode thread alone.

#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace korvo {

class MediaFile {
public:
    // Creates path and a muxer for the container ("mp4", "mov"). With flushEveryPacket each
    // packet reaches the file as soon as the muxer lets go of it, so a killed process leaves
    // everything written before. Null on failure, with the reason in error.
    static std::unique_ptr<MediaFile> create(const std::filesystem::path& path, const char* container,
                                             bool flushEveryPacket, std::string& error);
    ~MediaFile(); // closes the file without finishing it
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    AVFormatContext* context() const { return context_; }
    // Whether the file, still open, has been removed from its folder (or the folder with it).
    // Writing to it then fails with "No such file or directory".
    bool wasDeleted() const;
    // Whether encoders must put their headers in the stream's extradata.
    bool wantsGlobalHeader() const;

    // A stream carrying the encoder's packets; null on failure, with the reason in error.
    AVStream* addStream(const AVCodecContext& encoder, std::string& error);
    bool writeHeader(AVDictionary** options, std::string& error);
    // Takes the packet's contents; FFmpeg's result.
    int writePacket(AVPacket& packet);
    // Writes the trailer and closes the file; FFmpeg's result (0 when all went well).
    int finish();
    // Closes the file and removes it.
    void discard();

private:
    MediaFile() = default;
    void close();
    static int writeMarkedPiece(void* opaque, uint8_t* bytes, int size, AVIODataMarkerType type, int64_t time);
    static int64_t seekInFile(void* opaque, int64_t offset, int whence);

    std::filesystem::path path_;
    int fd_ = -1;
    AVFormatContext* context_ = nullptr;
    AVIOContext* io_ = nullptr;
    bool headerWritten_ = false;
    // The piece of bytes being written, as FFmpeg marked it, and where it began in the file.
    AVIODataMarkerType pieceType_ = AVIO_DATA_MARKER_UNKNOWN;
    int64_t pieceTime_ = AV_NOPTS_VALUE;
    int64_t pieceStart_ = 0;
    bool fragmented_ = false;
    int writeError_ = 0; // the first failed write's; every later write gets it too
};

} // namespace korvo
