#include "recording/media_file.h"

#include "core/paths.h"
#include "ffmpeg/ffmpeg_libraries.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo {
namespace {

constexpr int ioBufferBytes = 256 * 1024;

// Writes all the bytes; the system's error as FFmpeg's on failure.
int writeAll(int fd, const uint8_t* bytes, int size)
{
    int written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, static_cast<size_t>(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return AVERROR(n < 0 ? errno : EIO);
        written += static_cast<int>(n);
    }
    // Writes into a file whose folder was deleted still succeed, into nothing anyone can open.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_nlink == 0)
        return AVERROR(ENOENT);
    return written;
}

bool startsFragment(AVIODataMarkerType type)
{
    return type == AVIO_DATA_MARKER_SYNC_POINT || type == AVIO_DATA_MARKER_BOUNDARY_POINT;
}

} // namespace

std::unique_ptr<MediaFile> MediaFile::create(const std::filesystem::path& path, const char* container,
                                             bool flushEveryPacket, std::string& error)
{
    std::unique_ptr<MediaFile> file(new MediaFile);
    const int result = avformat_alloc_output_context2(&file->context_, nullptr, container, nullptr);
    if (result < 0 || !file->context_) {
        error = ffmpegFailure("avformat_alloc_output_context2", result);
        return nullptr;
    }
    file->fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file->fd_ < 0) {
        const int code = AVERROR(errno);
        error = ffmpegFailure(fmt::format("creating {}", pathToUtf8(path)), code);
        return nullptr;
    }
    file->path_ = path;
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferBytes));
    // Without a plain write callback FFmpeg hands the bytes over in pieces it marks, a fragment
    // starting a piece of its own.
    file->io_ = buffer ? avio_alloc_context(buffer, ioBufferBytes, 1, file.get(), nullptr, nullptr, seekInFile)
                       : nullptr;
    if (!file->io_) {
        av_free(buffer);
        file->discard();
        error = "out of memory (file output)";
        return nullptr;
    }
    file->io_->write_data_type = writeMarkedPiece;
    file->context_->pb = file->io_;
    file->context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (flushEveryPacket)
        file->context_->flush_packets = 1;
    return file;
}

MediaFile::~MediaFile() { close(); }

int MediaFile::writeMarkedPiece(void* opaque, uint8_t* bytes, int size, AVIODataMarkerType type, int64_t time)
{
    MediaFile& file = *static_cast<MediaFile*>(opaque);
    if (file.writeError_ < 0)
        return file.writeError_;
    if (type != file.pieceType_ || time != file.pieceTime_) {
        file.pieceType_ = type;
        file.pieceTime_ = time;
        file.pieceStart_ = ::lseek(file.fd_, 0, SEEK_CUR);
        file.fragmented_ = file.fragmented_ || startsFragment(type);
    }
    const int result = writeAll(file.fd_, bytes, size);
    if (result >= 0)
        return result;
    // A fragment cut short in its index makes FFmpeg refuse the whole file: the file ends with
    // the last whole fragment instead.
    const bool cutPiece = file.fragmented_ && (startsFragment(type) || type == AVIO_DATA_MARKER_TRAILER);
    if (cutPiece && file.pieceStart_ > 0 && ::ftruncate(file.fd_, file.pieceStart_) == 0)
        ::lseek(file.fd_, file.pieceStart_, SEEK_SET);
    file.writeError_ = result;
    return result;
}

int64_t MediaFile::seekInFile(void* opaque, int64_t offset, int whence)
{
    const int fd = static_cast<MediaFile*>(opaque)->fd_;
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : AVERROR(errno);
    }
    const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
}

bool MediaFile::wasDeleted() const
{
    struct stat status {};
    return fd_ >= 0 && ::fstat(fd_, &status) == 0 && status.st_nlink == 0;
}

bool MediaFile::wantsGlobalHeader() const { return context_->oformat->flags & AVFMT_GLOBALHEADER; }

AVStream* MediaFile::addStream(const AVCodecContext& encoder, std::string& error)
{
    AVStream* stream = avformat_new_stream(context_, nullptr);
    if (!stream) {
        error = "out of memory (stream)";
        return nullptr;
    }
    const int result = avcodec_parameters_from_context(stream->codecpar, &encoder);
    if (result < 0) {
        error = ffmpegFailure("avcodec_parameters_from_context", result);
        return nullptr;
    }
    stream->time_base = encoder.time_base;
    return stream;
}

bool MediaFile::writeHeader(AVDictionary** options, std::string& error)
{
    const int result = avformat_write_header(context_, options);
    if (result < 0) {
        error = ffmpegFailure("avformat_write_header", result);
        return false;
    }
    headerWritten_ = true;
    return true;
}

int MediaFile::writePacket(AVPacket& packet) { return av_interleaved_write_frame(context_, &packet); }

int MediaFile::finish()
{
    int result = 0;
    if (headerWritten_) {
        result = av_write_trailer(context_);
        headerWritten_ = false;
    }
    if (io_) {
        avio_flush(io_);
        if (result >= 0 && io_->error < 0)
            result = io_->error;
    }
    if (fd_ >= 0 && ::close(fd_) != 0 && result >= 0)
        result = AVERROR(errno);
    fd_ = -1;
    close();
    return result;
}

void MediaFile::discard()
{
    close();
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        path_.clear();
    }
}

void MediaFile::close()
{
    if (context_) {
        avformat_free_context(context_);
        context_ = nullptr;
    }
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace korvo
