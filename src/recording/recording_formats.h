#pragma once
// What the operator picks for a recording: the container and codec of its files and their video
// bit rate, with the words stored in preferences and the labels shown and logged. Constant
// tables and pure functions: any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvo {

// Numbers are stored through their words.
enum class RecordingFormat : int {
    proResProxy = 0,
    proResLT = 1,
    proRes422 = 2,
    proResHQ = 3,
    proRes4444 = 4,
    h264 = 5,
    h265 = 6,
};

enum class RecordingQuality : int { low = 0, standard = 1, high = 2 };

// A format in no table row (a number read from elsewhere) answers as h264 in these four.
std::string_view recordingFormatLabel(RecordingFormat format);
std::string_view recordingFormatKey(RecordingFormat format);
std::string_view recordingFormatExtension(RecordingFormat format); // without the dot
bool isProResFormat(RecordingFormat format);

// 0 (Proxy) to 4 (4444); -1 for the MP4 formats and for a format in no row.
int proResProfileFor(RecordingFormat format);

// The row whose word equals the text exactly (case and length included).
std::optional<RecordingFormat> parseRecordingFormat(std::string_view word);

// A tier in no row answers as standard.
std::string_view recordingQualityKey(RecordingQuality quality);
std::string_view recordingQualityLabel(RecordingQuality quality);
std::optional<RecordingQuality> parseRecordingQuality(std::string_view word);

// Video bits per second for a picture size: the tier's bits per pixel at 30 frames a second,
// whatever the show's frame rate, at most 4 Gbit/s.
int64_t recordingDefaultBitrate(int width, int height, RecordingQuality quality);

// Frames in one part of a split recording (at least one); 0 when splitting is off.
int64_t recordingFramesPerPart(bool splitEnabled, int splitMinutes, int fpsNum, int fpsDen);

} // namespace korvo
