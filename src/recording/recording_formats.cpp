/*
 * Maps recording formats and quality tiers to their stored words, labels, extensions and encoder
 * numbers through two constant tables, and holds the arithmetic for bit rate and split length.
 * Lookups scan the rows: the label and key functions fall back to a default row, while the parse
 * functions return nothing, so a caller can tell an unknown word from a real choice.
 */
#include "recording/recording_formats.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvo {
namespace {

struct RecordingFormatInfo {
    RecordingFormat id;
    std::string_view word;
    std::string_view label;
    std::string_view extension;
    // Zero or above marks a ProRes row, which is all that isProResFormat tests, so a row for
    // another codec must stay negative.
    int proResProfile;
};

constexpr std::array<RecordingFormatInfo, 7> formatRows{{
    {RecordingFormat::proResProxy, "proResProxy", "ProRes 422 Proxy", "mov", 0},
    {RecordingFormat::proResLT, "proResLT", "ProRes 422 LT", "mov", 1},
    {RecordingFormat::proRes422, "proRes422", "ProRes 422", "mov", 2},
    {RecordingFormat::proResHQ, "proResHQ", "ProRes 422 HQ", "mov", 3},
    {RecordingFormat::proRes4444, "proRes4444", "ProRes 4444", "mov", 4},
    {RecordingFormat::h264, "h264", "H.264 (MP4)", "mp4", -1},
    {RecordingFormat::h265, "h265", "H.265 (MP4)", "mp4", -1},
}};

struct RecordingQualityInfo {
    RecordingQuality id;
    std::string_view word;
    std::string_view label;
    double bitsPerPixel;
};

constexpr std::array<RecordingQualityInfo, 3> qualityRows{{
    {RecordingQuality::low, "low", "Low (smaller files)", 0.07},
    {RecordingQuality::standard, "standard", "Standard", 0.12},
    {RecordingQuality::high, "high", "High (larger files)", 0.2},
}};

const RecordingFormatInfo* findFormat(RecordingFormat format)
{
    for (const auto& row : formatRows)
        if (row.id == format)
            return &row;
    return nullptr;
}

const RecordingFormatInfo& formatOrH264(RecordingFormat format)
{
    const RecordingFormatInfo* row = findFormat(format);
    // The second lookup is dereferenced unchecked: the h264 row must stay in formatRows.
    return row ? *row : *findFormat(RecordingFormat::h264);
}

const RecordingQualityInfo& qualityOrStandard(RecordingQuality quality)
{
    for (const auto& row : qualityRows)
        if (row.id == quality)
            return row;
    // Picked by position: standard must stay the second row of qualityRows.
    return qualityRows[1];
}

} // namespace

std::string_view recordingFormatLabel(RecordingFormat format) { return formatOrH264(format).label; }
std::string_view recordingFormatKey(RecordingFormat format) { return formatOrH264(format).word; }
std::string_view recordingFormatExtension(RecordingFormat format) { return formatOrH264(format).extension; }
bool isProResFormat(RecordingFormat format) { return formatOrH264(format).proResProfile >= 0; }

int proResProfileFor(RecordingFormat format)
{
    const RecordingFormatInfo* row = findFormat(format);
    return row ? row->proResProfile : -1;
}

std::optional<RecordingFormat> parseRecordingFormat(std::string_view word)
{
    for (const auto& row : formatRows)
        if (row.word == word)
            return row.id;
    return std::nullopt;
}

std::string_view recordingQualityKey(RecordingQuality quality) { return qualityOrStandard(quality).word; }
std::string_view recordingQualityLabel(RecordingQuality quality) { return qualityOrStandard(quality).label; }

std::optional<RecordingQuality> parseRecordingQuality(std::string_view word)
{
    for (const auto& row : qualityRows)
        if (row.word == word)
            return row.id;
    return std::nullopt;
}

int64_t recordingDefaultBitrate(int width, int height, RecordingQuality quality)
{
    // Multiplied as doubles, so a large picture can't overflow int. 1920 x 1080 at standard gives
    // 2,073,600 x 0.12 x 30 = 7,464,960 bit/s.
    const double bits = static_cast<double>(width) * static_cast<double>(height) *
                        qualityOrStandard(quality).bitsPerPixel * 30.0;
    return static_cast<int64_t>(std::min(bits, 4e9));
}

int64_t recordingFramesPerPart(bool splitEnabled, int splitMinutes, int fpsNum, int fpsDen)
{
    if (!splitEnabled)
        return 0;
    // The 60.0 turns the whole product into a double, so a fractional rate keeps its precision
    // until the rounding: 30 minutes at 30000/1001 is 53,946.05, so 53,946 frames. Minutes or a
    // denominator below 1 count as 1.
    const double frames = std::max(splitMinutes, 1) * 60.0 * fpsNum / std::max(fpsDen, 1);
    return std::max<int64_t>(1, std::llround(frames));
}

} // namespace korvo
