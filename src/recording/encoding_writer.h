#pragma once
// What the two file writers share once they know how to make a file: each picture is converted
// on the caller's thread into the encoder's format, then encoded and written on the writer's own
// encode thread, fed through a short first-in first-out queue together with the sound. When the
// queue holds its limit of pictures and no room appears within the wait, the frame is skipped and
// counted; the encode thread later fills its number with the previous picture, so the file keeps
// its length.
//
// The ChannelWriter calls come from one thread; the encode thread is internal and joined by
// finish(). The two share only the queue (with the counters and the error text); encoders and
// muxer belong to the encode thread from startFile() until it is joined.

#include "recording/audio_track.h"
#include "recording/channel_writer.h"
#include "recording/encode_queue.h"
#include "recording/frame_converter.h"
#include "recording/media_file.h"
#include "recording/video_track.h"

#include <chrono>
#include <memory>
#include <thread>

namespace korvo {

class EncodingWriter : public ChannelWriter {
public:
    ~EncodingWriter() override;

    bool writeVideo(const VideoFrame* frame, int64_t pts) override;
    bool repeatLastFrame(int64_t pts) override;
    bool writeAudio(const float* samples, int frames, int64_t samplePos) override;
    bool finish() override;
    std::string lastError() const override;
    int64_t droppedFrames() const override;
    std::string description() const override { return description_; }

protected:
    // How one file is made: the container, its encoders and their muxer settings.
    struct FileRecipe {
        const char* container = "mp4";
        bool flushEveryPacket = false;
        const char* movFlags = "+write_colr";
        bool appleVendorTag = false;    // QuickTime's "vendor_id" "appl" on the video stream
        AvCodecContextPtr videoEncoder; // opened
        VideoTrack::Repeat repeat = VideoTrack::Repeat::encodeAgain;
        const char* audioEncoder = "aac"; // used when the Config asks for sound
        int64_t audioBitRate = 0;
    };

    // The encoder's own settings, added before it opens.
    using EncoderTuning = void (*)(AVCodecContext& encoder, AVDictionary** options, const Config& config);

    // At most queuedPictures converted pictures wait for the encoder; a frame waits up to
    // roomWait for a place.
    EncodingWriter(size_t queuedPictures, std::chrono::milliseconds roomWait);

    // A video encoder for the Config's size and frame rate, BT.709 limited range, for the
    // container. Null on failure, with the reason in error.
    static AvCodecContextPtr openVideoEncoder(const char* name, const Config& config, AVPixelFormat format,
                                              const char* container, EncoderTuning tune, std::string& error);

    // Creates the file with its tracks and writes its header, then starts encoding into it. On
    // failure nothing is left behind (the file is removed) and error says why.
    bool startFile(const Config& config, FileRecipe recipe, std::string& error);

    bool isOpen() const { return encodeThread_.joinable(); }
    // True (and logged) while a file is open: a second open() leaves it, and its error, alone.
    bool refuseWhileOpen() const;
    // Keeps text as the writer's error unless one is kept already.
    void recordError(const std::string& text) { queue_.recordError(text); }

    std::string description_;

private:
    struct OpenFile {
        std::unique_ptr<MediaFile> file;
        std::unique_ptr<FrameConverter> converter;
        std::unique_ptr<VideoTrack> video;
        std::unique_ptr<AudioTrack> audio; // null for a file without sound
    };

    void encodeLoop();
    void finishFile(bool fileFailed);
    // Keeps an encode-thread failure, saying so when the file itself was deleted.
    void recordFileError(const std::string& failure);

    const size_t queuedPictures_;
    EncodeQueue queue_;
    OpenFile open_;
    std::thread encodeThread_;
};

} // namespace korvo
