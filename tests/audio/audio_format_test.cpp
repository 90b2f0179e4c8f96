/*
 * Checks the conversion between separate left and right float samples and the interleaved bytes of
 * an audio device, in both directions. Tables of one-frame cases pin the exact stored bytes and
 * the exact floats read back, and plain tests cover channel layout, unusable formats and a
 * write-then-read round trip. Two more tables check which formats count as supported and how
 * PulseAudio sample specs turn into the same format type. The tests share no state: each builds
 * its own format and buffers.
 */
#include "audio/audio_format.h"
#include "audio/pulse_sample_format.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>
#include <ostream>

namespace korvo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Gives a 48000 Hz integer format. Set lowAligned24 only together with 4 bytes: with 3 bytes the
// support table below expects the format to be refused.
AudioFormat integerFormat(int bytes, int channels = 1, bool lowAligned24 = false)
{
    return AudioFormat{48000, channels, bytes, false, lowAligned24};
}

// Writes one mono frame of value v (left = right = v) and returns the stored bytes.
std::vector<uint8_t> writeOne(float v, const AudioFormat& format)
{
    // The 0xAA fill makes a byte the conversion failed to write show up in the comparison. The
    // buffer holds a single sample, so the format must have one channel; with more, the write
    // would run past its end.
    std::vector<uint8_t> bytes(static_cast<size_t>(format.bytesPerSample), 0xAA);
    interleaveSamples(&v, &v, 1, format, bytes.data());
    return bytes;
}

// The expected bytes must be exactly bytesPerSample long, since the comparison covers the length
// as well as the contents.
struct WriteCase {
    const char* what;
    AudioFormat format;
    float value;
    std::vector<uint8_t> bytes; // little-endian
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// namespace as the case type.
void PrintTo(const WriteCase& c, std::ostream* out)
{
    *out << c.what;
}

class InterleaveValues : public ::testing::TestWithParam<WriteCase> {};

TEST_P(InterleaveValues, StoresClampedRoundedSamples)
{
    EXPECT_EQ(writeOne(GetParam().value, GetParam().format), GetParam().bytes) << GetParam().what;
}

// Positive full scale is one step too large for an integer: 1.0 * 32768 is stored as 32767 (FF
// 7F), while -1.0 fits as -32768 (00 80). At -1.5 steps the result is -2 (FE FF), where truncation
// would give -1. In 32 bits the largest integer, 2147483647, has no float of its own; the nearest
// is 2147483648, which no longer fits. A low-aligned 24-bit sample carries its sign into the
// fourth byte, hence the FF after 00 00 80.
INSTANTIATE_TEST_SUITE_P(
    Formats, InterleaveValues,
    ::testing::Values(
        WriteCase{"16-bit full scale", integerFormat(2), 1.0f, {0xFF, 0x7F}},
        WriteCase{"16-bit negative full scale", integerFormat(2), -1.0f, {0x00, 0x80}},
        WriteCase{"16-bit half", integerFormat(2), 0.5f, {0x00, 0x40}},
        WriteCase{"16-bit rounds half away from zero", integerFormat(2), -1.5f / 32768.0f, {0xFE, 0xFF}},
        WriteCase{"16-bit over range", integerFormat(2), 3.0f, {0xFF, 0x7F}},
        WriteCase{"24-bit full scale", integerFormat(3), 1.0f, {0xFF, 0xFF, 0x7F}},
        WriteCase{"24-bit negative full scale", integerFormat(3), -1.0f, {0x00, 0x00, 0x80}},
        WriteCase{"24-bit one step", integerFormat(3), 1.0f / 8388608.0f, {0x01, 0x00, 0x00}},
        WriteCase{"24-in-32 low-aligned full scale", integerFormat(4, 1, true), 1.0f, {0xFF, 0xFF, 0x7F, 0x00}},
        WriteCase{"24-in-32 low-aligned negative", integerFormat(4, 1, true), -1.0f, {0x00, 0x00, 0x80, 0xFF}},
        WriteCase{"32-bit full scale", integerFormat(4), 1.0f, {0xFF, 0xFF, 0xFF, 0x7F}},
        WriteCase{"32-bit negative full scale", integerFormat(4), -1.0f, {0x00, 0x00, 0x00, 0x80}},
        WriteCase{"float over range", AudioFormat{48000, 1, 4, true}, 2.0f, {0x00, 0x00, 0x80, 0x3F}},
        // A broken source must not reach the float-to-integer conversion unclamped.
        WriteCase{"16-bit NaN", integerFormat(2), kNaN, {0x00, 0x00}},
        WriteCase{"16-bit +inf", integerFormat(2), kInf, {0xFF, 0x7F}},
        WriteCase{"24-bit -inf", integerFormat(3), -kInf, {0x00, 0x00, 0x80}},
        WriteCase{"32-bit NaN", integerFormat(4), kNaN, {0x00, 0x00, 0x00, 0x00}},
        WriteCase{"32-bit +inf", integerFormat(4), kInf, {0xFF, 0xFF, 0xFF, 0x7F}},
        WriteCase{"float NaN", AudioFormat{48000, 1, 4, true}, kNaN, {0x00, 0x00, 0x00, 0x00}},
        WriteCase{"float -inf", AudioFormat{48000, 1, 4, true}, -kInf, {0x00, 0x00, 0x80, 0xBF}}),
    test::NameByPrintTo{});

TEST(ClampSample, KeepsTheUnitRangeAndStopsNaN)
{
    // NaN fails every ordered comparison, so two plain range checks would let it through; it has
    // to come out as silence, whichever sign it carries. The expected value can be compared with
    // == because it is 0, not NaN.
    const std::pair<float, float> cases[] = {{0.25f, 0.25f}, {-1.0f, -1.0f}, {1.0f, 1.0f}, {1.5f, 1.0f},
                                             {-7.0f, -1.0f}, {kInf, 1.0f}, {-kInf, -1.0f}, {kNaN, 0.0f},
                                             {-kNaN, 0.0f}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(clampSample(in), out) << in;
}

TEST(InterleaveSamples, MonoDevicesGetTheAverage)
{
    const AudioFormat mono{48000, 1, 4, true};
    // The third frame is what tells an average from a clamped sum: (0.5 + 0.0) / 2 is 0.25, while
    // a sum would give 0.5. The first frame gives 1.0 either way.
    const float left[] = {1.0f, 1.0f, 0.5f};
    const float right[] = {1.0f, -1.0f, 0.0f};
    float out[3] = {};
    interleaveSamples(left, right, 3, mono, out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.25f);
}

TEST(InterleaveSamples, ExtraDeviceChannelsGetSilence)
{
    const AudioFormat quad{48000, 4, 2, false};
    const float left[] = {0.5f, -0.5f};
    const float right[] = {0.25f, -0.25f};
    int16_t out[8];
    // Filled with a non-zero pattern so that channels 2 and 3 must be written as zeros, not merely
    // skipped. With zeros here the test would pass even if they were left untouched.
    std::memset(out, 0x55, sizeof out);
    interleaveSamples(left, right, 2, quad, out);
    const int16_t expected[] = {16384, 8192, 0, 0, -16384, -8192, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(InterleaveSamples, UnsupportedFormatWritesNothing)
{
    const float v = 0.5f;
    std::vector<uint8_t> bytes(4, 0xAA);
    // One byte per sample is not a usable encoding. The buffer must keep its fill, unlike the
    // reading direction, where an unsupported format gives silence.
    interleaveSamples(&v, &v, 1, AudioFormat{48000, 1, 1, false}, bytes.data());
    EXPECT_EQ(bytes, std::vector<uint8_t>(4, 0xAA));
}

struct ReadCase {
    const char* what;
    AudioFormat format;
    std::vector<uint8_t> bytes;
    float value;
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.what;
}

class DeinterleaveValues : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DeinterleaveValues, ScalesToUnitRange)
{
    // Starts at a value no case expects, so a conversion that leaves the output alone fails. The
    // unsupported case relies on this: it must store 0.0 rather than return early.
    float out = 123.0f;
    // One pointer per device channel; a single plane is enough because every case in the table is
    // mono.
    float* planes[] = {&out};
    deinterleaveSamples(GetParam().bytes.data(), GetParam().format, 1, planes);
    EXPECT_EQ(out, GetParam().value) << GetParam().what;
}

// Integers are divided by a power of two, so results can be compared exactly: 00 00 40 is 4194304,
// and 4194304 / 8388608 is 0.5. The low-aligned case with 0x12 on top still reads -1.0, so the
// sign comes from bit 23 and not from the fourth byte. 2147483647.0f already rounds to
// 2147483648.0f, which makes the expected value of that case exactly 1.0. Float input is not
// clamped on reading: 1.5 stays 1.5.
INSTANTIATE_TEST_SUITE_P(
    Formats, DeinterleaveValues,
    ::testing::Values(
        ReadCase{"16-bit negative full scale", integerFormat(2), {0x00, 0x80}, -1.0f},
        ReadCase{"16-bit half", integerFormat(2), {0x00, 0x40}, 0.5f},
        ReadCase{"24-bit negative full scale", integerFormat(3), {0x00, 0x00, 0x80}, -1.0f},
        ReadCase{"24-bit positive", integerFormat(3), {0x00, 0x00, 0x40}, 0.5f},
        ReadCase{"24-bit smallest step", integerFormat(3), {0x01, 0x00, 0x00}, 1.0f / 8388608.0f},
        ReadCase{"24-in-32 low-aligned ignores the top byte", integerFormat(4, 1, true), {0x00, 0x00, 0x80, 0x12}, -1.0f},
        ReadCase{"24-in-32 low-aligned positive", integerFormat(4, 1, true), {0x00, 0x00, 0x40, 0x00}, 0.5f},
        ReadCase{"32-bit just under full scale", integerFormat(4), {0xFF, 0xFF, 0xFF, 0x7F}, 2147483647.0f / 2147483648.0f},
        ReadCase{"32-bit negative full scale", integerFormat(4), {0x00, 0x00, 0x00, 0x80}, -1.0f},
        ReadCase{"float unchanged", AudioFormat{48000, 1, 4, true}, {0x00, 0x00, 0xC0, 0x3F}, 1.5f},
        ReadCase{"unsupported", AudioFormat{48000, 1, 1, false}, {0x7F}, 0.0f}),
    test::NameByPrintTo{});

TEST(DeinterleaveSamples, SplitsChannelsIntoPlanes)
{
    const AudioFormat stereo24{48000, 2, 3, false};
    // Two packed frames of three bytes per sample, left before right: 0x400000 is 0.5, 0xC00000 is
    // -0.5 once sign-extended, 0x800000 is -1.0, and the last sample is zero.
    const uint8_t bytes[] = {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00};
    float left[2], right[2];
    float* planes[] = {left, right};
    deinterleaveSamples(bytes, stereo24, 2, planes);
    EXPECT_EQ(left[0], 0.5f);
    EXPECT_EQ(right[0], -0.5f);
    EXPECT_EQ(left[1], -1.0f);
    EXPECT_EQ(right[1], 0.0f);
}

TEST(SampleConversions, IntegerRoundTripIsExactForEveryFormat)
{
    for (const AudioFormat& format : {integerFormat(2, 2), integerFormat(3, 2), integerFormat(4, 2, true)}) {
        // The 4-byte format in this list is the low-aligned one, so it shares the 24-bit scale of
        // 8388608.
        const double fullScale = format.bytesPerSample == 2 ? 32768.0 : 8388608.0;
        std::vector<float> left, right;
        for (int i = -50; i <= 50; ++i) {
            // Each value is a whole number of steps, so rounding loses nothing and the copies can
            // be compared with ==. The largest, 50 * 601 = 30050, stays below 32768 and so also
            // fits 16 bits. The right channel uses another factor and the opposite sign, so
            // swapped channels would be noticed.
            left.push_back(static_cast<float>(i * 601 / fullScale));
            right.push_back(static_cast<float>(-i * 7 / fullScale));
        }
        const int frames = static_cast<int>(left.size());
        std::vector<uint8_t> buffer(static_cast<size_t>(frames * 2 * format.bytesPerSample));
        interleaveSamples(left.data(), right.data(), frames, format, buffer.data());
        std::vector<float> l2(left.size()), r2(right.size());
        float* planes[] = {l2.data(), r2.data()};
        deinterleaveSamples(buffer.data(), format, frames, planes);
        EXPECT_EQ(l2, left) << format.bytesPerSample;
        EXPECT_EQ(r2, right) << format.bytesPerSample;
    }
}

struct SupportCase {
    AudioFormat format;
    bool supported;
};

void PrintTo(const SupportCase& c, std::ostream* out)
{
    // The cases have no label, so the text is built from the fields. The low-aligned suffix is
    // needed: two of the 4-byte integer cases differ in nothing else.
    const AudioFormat& f = c.format;
    *out << f.sampleRate << " Hz " << f.channels << " ch " << f.bytesPerSample << "-byte "
         << (f.isFloat ? "float" : "integer") << (f.lowAligned24 ? " low-aligned" : "");
}

class FormatSupport : public ::testing::TestWithParam<SupportCase> {};

TEST_P(FormatSupport, OnlyUsableEncodings)
{
    EXPECT_EQ(GetParam().format.isSupported(), GetParam().supported);
}

// The low-aligned flag is accepted only for 4-byte integers; the same flag on 3 bytes or on float
// makes the format unusable. A zero rate or zero channel count is refused even when the encoding
// itself is fine.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatSupport,
    ::testing::Values(SupportCase{{48000, 2, 4, true}, true}, SupportCase{{48000, 2, 2, false}, true},
                      SupportCase{{48000, 2, 3, false}, true}, SupportCase{{48000, 2, 4, false}, true},
                      SupportCase{{48000, 2, 4, false, true}, true}, SupportCase{{48000, 2, 3, false, true}, false},
                      SupportCase{{48000, 2, 4, true, true}, false}, SupportCase{{48000, 2, 8, true}, false},
                      SupportCase{{48000, 2, 1, false}, false}, SupportCase{{48000, 2, 0, false}, false},
                      SupportCase{{0, 2, 4, true}, false}, SupportCase{{48000, 0, 4, true}, false}),
    test::NameByPrintTo{});

// An encoding that cannot be used is expected as bytes 0 with both flags false, and that zero size
// is what a caller sees as unsupported.
struct PulseCase {
    const char* name;
    pa_sample_format_t format;
    int bytes;
    bool isFloat;
    bool lowAligned24;
    bool supported;
};

void PrintTo(const PulseCase& c, std::ostream* out)
{
    *out << c.name;
}

class PulseFormats : public ::testing::TestWithParam<PulseCase> {};

TEST_P(PulseFormats, ReadFromTheSampleSpec)
{
    // 44100 Hz and 6 channels differ from the 48000 Hz used elsewhere here, so the values must
    // come from the spec. They are expected even for encodings that are not supported, such as u8.
    const pa_sample_spec spec{GetParam().format, 44100, 6};
    const AudioFormat format = audioFormatFromPulse(&spec);
    EXPECT_EQ(format.sampleRate, 44100);
    EXPECT_EQ(format.channels, 6);
    EXPECT_EQ(format.bytesPerSample, GetParam().bytes);
    EXPECT_EQ(format.isFloat, GetParam().isFloat);
    EXPECT_EQ(format.lowAligned24, GetParam().lowAligned24);
    EXPECT_EQ(format.isSupported(), GetParam().supported);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, PulseFormats,
    ::testing::Values(PulseCase{"s16le", PA_SAMPLE_S16LE, 2, false, false, true},
                      PulseCase{"s24le", PA_SAMPLE_S24LE, 3, false, false, true},
                      PulseCase{"s24-32le", PA_SAMPLE_S24_32LE, 4, false, true, true},
                      PulseCase{"s32le", PA_SAMPLE_S32LE, 4, false, false, true},
                      PulseCase{"float32le", PA_SAMPLE_FLOAT32LE, 4, true, false, true},
                      PulseCase{"u8", PA_SAMPLE_U8, 0, false, false, false},
                      PulseCase{"ulaw", PA_SAMPLE_ULAW, 0, false, false, false},
                      PulseCase{"s16be", PA_SAMPLE_S16BE, 0, false, false, false},
                      PulseCase{"float32be", PA_SAMPLE_FLOAT32BE, 0, false, false, false}),
    test::NameByPrintTo{});

TEST(PulseFormats, NoSpecGivesAllZeros)
{
    // A null spec is valid input and gives a format that reports itself unsupported, so the caller
    // needs only that one check.
    const AudioFormat format = audioFormatFromPulse(nullptr);
    EXPECT_EQ(format.sampleRate, 0);
    EXPECT_EQ(format.channels, 0);
    EXPECT_EQ(format.bytesPerSample, 0);
    EXPECT_FALSE(format.isSupported());
}

} // namespace
} // namespace korvo
