#include "inputs/capture/capture_format.h"
#include "inputs/io/cpu_buffer_pool.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

v4l2_pix_format pixFormat(uint32_t fourCc, uint32_t width, uint32_t height, uint32_t bytesPerLine = 0)
{
    v4l2_pix_format pix{};
    pix.pixelformat = fourCc;
    pix.width = width;
    pix.height = height;
    pix.bytesperline = bytesPerLine;
    return pix;
}

TEST(CaptureFormat, VisibleAreaIsTakenFromTheTopLeftAndMadeEven)
{
    CaptureFormat format;
    const v4l2_rect aperture{0, 0, 1920, 1080};
    ASSERT_TRUE(readCaptureFormat(pixFormat(V4L2_PIX_FMT_NV12, 1920, 1088, 1920), &aperture, format));
    EXPECT_EQ(format.codedHeight, 1088);
    EXPECT_EQ(format.width, 1920);
    EXPECT_EQ(format.height, 1080);
    EXPECT_EQ(format.pitch, 1920);

    const v4l2_rect odd{8, 8, 1279, 719};
    ASSERT_TRUE(readCaptureFormat(pixFormat(V4L2_PIX_FMT_YUYV, 1280, 720), &odd, format));
    EXPECT_EQ(format.width, 1278);
    EXPECT_EQ(format.height, 718);
    EXPECT_EQ(format.pitch, 2560) << "no pitch given: packed rows";
    EXPECT_EQ(format.format, PixelFormat::yuy2);

    const v4l2_rect larger{0, 0, 4000, 4000};
    ASSERT_TRUE(readCaptureFormat(pixFormat(V4L2_PIX_FMT_UYVY, 641, 481), &larger, format));
    EXPECT_EQ(format.width, 640);
    EXPECT_EQ(format.height, 480);
    EXPECT_EQ(format.format, PixelFormat::uyvy);
}

TEST(CaptureFormat, KnowsTheEncodingsCaptureCanUse)
{
    CaptureFormat format;
    ASSERT_TRUE(readCaptureFormat(pixFormat(V4L2_PIX_FMT_MJPEG, 1280, 720), nullptr, format));
    EXPECT_TRUE(format.mjpeg);
    ASSERT_TRUE(readCaptureFormat(pixFormat(V4L2_PIX_FMT_NV12, 1280, 720), nullptr, format));
    EXPECT_FALSE(format.mjpeg);
    EXPECT_FALSE(readCaptureFormat(pixFormat(V4L2_PIX_FMT_RGB24, 1280, 720), nullptr, format));
    EXPECT_FALSE(readCaptureFormat(pixFormat(V4L2_PIX_FMT_NV12, 0, 720), nullptr, format));
    EXPECT_FALSE(readCaptureFormat(pixFormat(V4L2_PIX_FMT_NV12, 1, 1), nullptr, format)) << "nothing left once even";
}

struct ColourCase {
    std::string name;
    uint32_t colourSpace;
    uint32_t encoding;
    uint32_t quantization;
    int height;
    ColorMatrix matrix;
    bool fullRange;
};

void PrintTo(const ColourCase& c, std::ostream* out)
{
    *out << c.name;
}

class CaptureColour : public testing::TestWithParam<ColourCase> {};

TEST_P(CaptureColour, ComesFromTheColourFields)
{
    const ColourCase& c = GetParam();
    v4l2_pix_format pix = pixFormat(V4L2_PIX_FMT_YUYV, 1920, static_cast<uint32_t>(c.height));
    pix.colorspace = c.colourSpace;
    pix.ycbcr_enc = c.encoding;
    pix.quantization = c.quantization;
    CaptureFormat format;
    ASSERT_TRUE(readCaptureFormat(pix, nullptr, format));
    EXPECT_EQ(format.matrix, c.matrix);
    EXPECT_EQ(format.fullRange, c.fullRange);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, CaptureColour,
    testing::Values(
        ColourCase{"Unspecified720Lines", V4L2_COLORSPACE_DEFAULT, 0, 0, 720, ColorMatrix::bt709, false},
        ColourCase{"Unspecified480Lines", V4L2_COLORSPACE_DEFAULT, 0, 0, 480, ColorMatrix::bt601, false},
        ColourCase{"Bt2020AtAnySize", V4L2_COLORSPACE_DEFAULT, V4L2_YCBCR_ENC_BT2020, 0, 480, ColorMatrix::bt2020, false},
        ColourCase{"Bt2020ConstantLuminance", V4L2_COLORSPACE_BT2020, V4L2_YCBCR_ENC_BT2020_CONST_LUM, 0, 2160,
                   ColorMatrix::bt2020, false},
        ColourCase{"EncodingBeatsColourSpace", V4L2_COLORSPACE_REC709, V4L2_YCBCR_ENC_601, 0, 1080, ColorMatrix::bt601,
                   false},
        ColourCase{"Rec709ColourSpaceAt480", V4L2_COLORSPACE_REC709, 0, 0, 480, ColorMatrix::bt709, false},
        ColourCase{"Smpte170mAt1080", V4L2_COLORSPACE_SMPTE170M, 0, 0, 1080, ColorMatrix::bt601, false},
        ColourCase{"JpegIsFullRange601", V4L2_COLORSPACE_JPEG, 0, 0, 1080, ColorMatrix::bt601, true},
        ColourCase{"SrgbIsLimited601", V4L2_COLORSPACE_SRGB, 0, 0, 1080, ColorMatrix::bt601, false},
        ColourCase{"FullRangeSaidSo", V4L2_COLORSPACE_REC709, 0, V4L2_QUANTIZATION_FULL_RANGE, 1080, ColorMatrix::bt709,
                   true},
        ColourCase{"LimitedRangeSaidSo", V4L2_COLORSPACE_JPEG, 0, V4L2_QUANTIZATION_LIM_RANGE, 1080, ColorMatrix::bt601,
                   false}),
    testing::PrintToStringParamName());

TEST(CaptureFormat, FrameRateIsTheInverseOfTheTimePerFrame)
{
    CaptureFormat format;
    readFrameInterval({0, 0}, format);
    EXPECT_EQ(format.fpsNum, 0);
    EXPECT_EQ(format.fpsDen, 1);
    readFrameInterval({1001, 30000}, format);
    EXPECT_EQ(format.fpsNum, 30000);
    EXPECT_EQ(format.fpsDen, 1001);
    readFrameInterval({1, 0}, format);
    EXPECT_EQ(format.fpsNum, 30000) << "an interval without a term keeps the rate";
}

// A buffer whose byte at (row, column) is row * 16 + column, rows `pitch` bytes apart.
std::vector<uint8_t> numberedRows(int rows, int pitch)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(rows * pitch));
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < pitch; ++column)
            bytes[static_cast<size_t>(row * pitch + column)] = static_cast<uint8_t>(row * 16 + column);
    return bytes;
}

uint8_t numbered(int row, int column)
{
    return static_cast<uint8_t>(row * 16 + column);
}

CaptureFormat layout(PixelFormat pixelFormat, int width, int height, int codedHeight, int pitch)
{
    CaptureFormat format;
    format.format = pixelFormat;
    format.codedWidth = width;
    format.codedHeight = codedHeight;
    format.width = width;
    format.height = height;
    format.pitch = pitch;
    format.fpsNum = 25;
    return format;
}

TEST(CapturedPicture, Nv12ChromaIsReadFromTheCodedHeight)
{
    io::CpuBufferPool pool(2);
    // 4 visible rows of a buffer coded 6 rows high, 12 bytes a row of which 8 are the picture.
    const CaptureFormat format = layout(PixelFormat::nv12, 8, 4, 6, 12);
    const std::vector<uint8_t> bytes = numberedRows(6 + 3, 12);
    const auto frame = copyCapturedPicture(format, bytes.data(), bytes.size(), pool, 77);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 8);
    EXPECT_EQ(frame->height, 4);
    EXPECT_EQ(frame->timestamp, 77);
    EXPECT_EQ(frame->fpsNum, 25);
    ASSERT_EQ(frame->planes[0].stride, 8);
    ASSERT_EQ(frame->planes[1].stride, 8);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 8; ++column)
            ASSERT_EQ(frame->planes[0].data[row * 8 + column], numbered(row, column)) << row << "," << column;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 8; ++column)
            ASSERT_EQ(frame->planes[1].data[row * 8 + column], numbered(6 + row, column)) << row << "," << column;
}

struct ShortCase {
    std::string name;
    CaptureFormat format;
    size_t bytes;
    bool published;
};

void PrintTo(const ShortCase& c, std::ostream* out)
{
    *out << c.name;
}

class ShortBuffers : public testing::TestWithParam<ShortCase> {};

TEST_P(ShortBuffers, AreDroppedNeverOverRead)
{
    const ShortCase& c = GetParam();
    io::CpuBufferPool pool(2);
    // Exactly the bytes given, in memory of their own, so the address sanitizer sees any
    // read past them.
    std::vector<uint8_t> bytes(c.bytes, 0x5A);
    const auto frame = copyCapturedPicture(c.format, bytes.data(), bytes.size(), pool, 0);
    EXPECT_EQ(frame != nullptr, c.published);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, ShortBuffers,
    testing::Values(
        // Luma 6 rows of pitch 12, then 2 chroma rows from row 6: the last byte read is 7 * 12 + 8.
        ShortCase{"Nv12Exact", layout(PixelFormat::nv12, 8, 4, 6, 12), 7 * 12 + 8, true},
        ShortCase{"Nv12OneByteShort", layout(PixelFormat::nv12, 8, 4, 6, 12), 7 * 12 + 7, false},
        ShortCase{"Nv12WithoutChroma", layout(PixelFormat::nv12, 8, 4, 6, 12), 6 * 12, false},
        ShortCase{"PackedExact", layout(PixelFormat::uyvy, 4, 3, 3, 10), 2 * 10 + 8, true},
        ShortCase{"PackedShort", layout(PixelFormat::uyvy, 4, 3, 3, 10), 2 * 10 + 7, false},
        ShortCase{"EmptyBuffer", layout(PixelFormat::yuy2, 4, 3, 3, 8), 0, false},
        ShortCase{"PitchNarrowerThanARow", layout(PixelFormat::yuy2, 4, 3, 3, 6), 100, false}),
    testing::PrintToStringParamName());

} // namespace
} // namespace korvo::test
