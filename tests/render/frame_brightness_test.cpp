// The brightness of pictures in memory, in every pixel format: the table the sync test relies on
// (white 1, black 0, limited-range Y 16 and 235 at 0 and 1) and the fixed sampling grid.

#include "render/frame_brightness.h"
#include "support/three_plane_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace korvo {
namespace {

// A frame of one Y'CbCr or BGRA value everywhere; it keeps its bytes.
struct UniformFrame {
    UniformFrame(PixelFormat format, int width, int height, int y, int cb, int cr, bool fullRange = false)
    {
        frame.width = width;
        frame.height = height;
        frame.format = format;
        frame.fullRange = fullRange;
        const int pairs = (width + 1) / 2;
        switch (format) {
        case PixelFormat::bgra:
            for (int i = 0; i < width * height; ++i)
                bytes.insert(bytes.end(), {static_cast<uint8_t>(y), static_cast<uint8_t>(cb),
                                           static_cast<uint8_t>(cr), 255});
            frame.planes[0] = {nullptr, width * 4};
            break;
        case PixelFormat::uyvy:
        case PixelFormat::yuy2:
            for (int i = 0; i < pairs * height; ++i) {
                const auto Y = static_cast<uint8_t>(y), U = static_cast<uint8_t>(cb), V = static_cast<uint8_t>(cr);
                if (format == PixelFormat::uyvy)
                    bytes.insert(bytes.end(), {U, Y, V, Y});
                else
                    bytes.insert(bytes.end(), {Y, U, Y, V});
            }
            frame.planes[0] = {nullptr, pairs * 4};
            break;
        case PixelFormat::nv12:
            bytes.assign(static_cast<size_t>(width) * height, static_cast<uint8_t>(y));
            for (int i = 0; i < pairs * ((height + 1) / 2); ++i)
                bytes.insert(bytes.end(), {static_cast<uint8_t>(cb), static_cast<uint8_t>(cr)});
            frame.planes[0] = {nullptr, width};
            break;
        case PixelFormat::p010: {
            // Ten significant bits at the top of little-endian 16-bit words.
            const auto word = [&](int code) {
                const auto value = static_cast<uint16_t>(code << 6);
                bytes.push_back(static_cast<uint8_t>(value & 0xFF));
                bytes.push_back(static_cast<uint8_t>(value >> 8));
            };
            for (int i = 0; i < width * height; ++i)
                word(y);
            for (int i = 0; i < pairs * ((height + 1) / 2); ++i) {
                word(cb);
                word(cr);
            }
            frame.planes[0] = {nullptr, width * 2};
            break;
        }
        case PixelFormat::i420: break; // made with i420CopyOf
        }
        frame.planes[0].data = bytes.data();
    }
    std::vector<uint8_t> bytes;
    VideoFrame frame;
};

struct BrightnessCase {
    const char* name;
    PixelFormat format;
    int y, cb, cr; // for bgra: B, G, R
    bool fullRange;
    double expected;
};

TEST(FrameBrightness, TableOfFormatsAndLevels)
{
    const BrightnessCase cases[] = {
        {"white BGRA", PixelFormat::bgra, 255, 255, 255, false, 1.0},
        {"black BGRA", PixelFormat::bgra, 0, 0, 0, false, 0.0},
        {"pure green BGRA", PixelFormat::bgra, 0, 255, 0, false, 0.7152},
        {"UYVY Y 16", PixelFormat::uyvy, 16, 128, 128, false, 0.0},
        {"UYVY Y 235", PixelFormat::uyvy, 235, 128, 128, false, 1.0},
        {"YUY2 Y 16", PixelFormat::yuy2, 16, 128, 128, false, 0.0},
        {"YUY2 Y 235", PixelFormat::yuy2, 235, 128, 128, false, 1.0},
        {"NV12 Y 16", PixelFormat::nv12, 16, 128, 128, false, 0.0},
        {"NV12 Y 235", PixelFormat::nv12, 235, 128, 128, false, 1.0},
        {"NV12 full range Y 255", PixelFormat::nv12, 255, 128, 128, true, 1.0},
        {"NV12 below black clamps", PixelFormat::nv12, 4, 128, 128, false, 0.0},
        {"P010 Y 64", PixelFormat::p010, 64, 512, 512, false, 0.0},
        {"P010 Y 940", PixelFormat::p010, 940, 512, 512, false, 1.0},
    };
    for (const BrightnessCase& c : cases) {
        // Odd sizes exercise the clamped last column and row.
        const UniformFrame uniform(c.format, 37, 23, c.y, c.cb, c.cr, c.fullRange);
        const std::optional<double> measured = measureFrameBrightness(uniform.frame);
        ASSERT_TRUE(measured) << c.name;
        EXPECT_NEAR(*measured, c.expected, 1e-4) << c.name;
    }
}

// A decoder's three-plane picture measures as its NV12 copy does; in colour, so that a swapped Cb
// and Cr would show.
TEST(FrameBrightness, AThreePlanePictureMeasuresAsItsNv12Copy)
{
    const UniformFrame colour(PixelFormat::nv12, 36, 22, 100, 200, 60);
    const UniformFrame swapped(PixelFormat::nv12, 36, 22, 100, 60, 200);
    const std::optional<double> expected = measureFrameBrightness(colour.frame);
    ASSERT_TRUE(expected);
    ASSERT_GT(std::abs(*measureFrameBrightness(swapped.frame) - *expected), 1e-3) << "the colour tells Cb from Cr";
    const std::optional<double> measured = measureFrameBrightness(*test::i420CopyOf(colour.frame));
    ASSERT_TRUE(measured);
    EXPECT_DOUBLE_EQ(*measured, *expected);
}

TEST(FrameBrightness, SamplesAFixedGrid)
{
    // Left half white, right half black: half the grid's columns fall on each.
    UniformFrame split(PixelFormat::bgra, 640, 360, 0, 0, 0);
    for (int y = 0; y < 360; ++y)
        std::memset(split.bytes.data() + static_cast<size_t>(y) * 640 * 4, 255, 320 * 4);
    EXPECT_NEAR(*measureFrameBrightness(split.frame), 0.5, 1e-9);

    // One pixel wide: every column samples x = 0, so only the rows count.
    UniformFrame column(PixelFormat::bgra, 1, 36, 0, 0, 0);
    for (int y = 0; y < 9; ++y)
        std::memset(column.bytes.data() + static_cast<size_t>(y) * 4, 255, 4);
    EXPECT_NEAR(*measureFrameBrightness(column.frame), 0.25, 1e-9);
}

TEST(FrameBrightness, NothingWithoutPixels)
{
    UniformFrame frame(PixelFormat::bgra, 8, 8, 255, 255, 255);
    VideoFrame empty = frame.frame;
    empty.width = 0;
    EXPECT_FALSE(measureFrameBrightness(empty));
    VideoFrame noData = frame.frame;
    noData.planes[0].data = nullptr;
    EXPECT_FALSE(measureFrameBrightness(noData));
}

} // namespace
} // namespace korvo
