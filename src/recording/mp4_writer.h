#pragma once
// The writer of the two MP4 formats: H.264 or H.265 video with AAC sound (48 kHz stereo,
// 192 kbit/s) in a fragmented or plain MP4 file. A hardware encoder is tried first, fed NV12
// pictures from memory; the software encoders (libx264 "veryfast", libx265 "ultrafast") follow,
// fed NV12 too where they take it.
// Up to 16 pictures wait for the encoder; a frame that finds no room within 50 ms is skipped and
// counted.

#include "recording/channel_writer.h"

#include <memory>
#include <string>
#include <vector>

namespace korvo {

// The encoders the MP4 writer tries, by FFmpeg name, per codec and kind.
struct Mp4Encoders {
    std::vector<std::string> hardwareH264{"h264_nvenc", "h264_qsv"};
    std::vector<std::string> hardwareH265{"hevc_nvenc", "hevc_qsv"};
    std::vector<std::string> softwareH264{"libx264"};
    std::vector<std::string> softwareH265{"libx265"};
};

std::unique_ptr<ChannelWriter> createMp4Writer(Mp4Encoders encoders = {});

// Whether any encoder for the format's codec exists; false for the ProRes formats.
bool probeMp4VideoEncoder(RecordingFormat format, const Mp4Encoders& encoders = {});

} // namespace korvo
