#pragma once
// The pictures of a recording file: numbered frames encoded and handed to the file's muxer so
// that frame n is shown at n frame durations. A number that skips ahead fills the frames between
// with the previous picture (black before the first); a number already passed is dropped.
//
// A repeat either copies the last packet with a new time stamp (codecs whose every frame is a
// key frame) or encodes the last picture again.
//
// Set up on a writer's caller thread in open(), then used by its encode thread alone.

#include "ffmpeg/ffmpeg_handles.h"
#include "recording/media_file.h"

#include <cstdint>
#include <deque>
#include <string>

namespace korvo {

class VideoTrack {
public:
    enum class Repeat { copyPacket, encodeAgain };

    // Takes an opened encoder (time base one frame) and adds its stream to file.
    bool attach(MediaFile& file, AvCodecContextPtr encoder, Repeat repeat, std::string& error);

    AVStream* stream() const { return stream_; }

    // Writes frame number `number`: the picture, or the previous one again when picture is null.
    bool write(int64_t number, AvFramePtr picture, std::string& error);
    // Repeats the previous picture in every frame up to, not including, end.
    bool fillUpTo(int64_t end, std::string& error);
    // Drains the encoder and writes the repeats still waiting for its packets.
    bool finish(std::string& error);

private:
    struct PendingRepeat {
        int64_t source; // the frame whose packet is copied
        int64_t number;
    };

    bool repeatOrBlack(int64_t number, std::string& error);
    bool send(AvFramePtr picture, std::string& error);
    bool drain(std::string& error);
    bool writeCopyOfLastPacket(int64_t number, std::string& error);
    bool writePacket(AVPacket& packet, std::string& error);

    MediaFile* file_ = nullptr;
    AVStream* stream_ = nullptr;
    AvCodecContextPtr encoder_;
    Repeat repeat_ = Repeat::copyPacket;
    AvPacketPtr packet_;
    AvPacketPtr lastPacket_;  // copyPacket: the newest packet, in the encoder's time base
    AvFramePtr lastPicture_;  // encodeAgain: the newest picture sent
    int64_t next_ = 0;        // the frame number expected next
    int64_t lastSent_ = -1;   // the newest frame number sent to the encoder
    int64_t lastWritten_ = -1; // the frame number of the newest packet written
    std::deque<PendingRepeat> pendingRepeats_;
};

} // namespace korvo
