// The fast frame conversion gives, byte for byte, what ycbcrToRgb gives for every pixel: noise
// pictures of every Y'CbCr layout, matrix and range (odd sizes, so that row ends and bands of
// rows are exercised), and pictures made only of values that round at a half.

#include "inputs/io/frame_to_bgra.h"
#include "inputs/io/ycbcr.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace korvo::io {
namespace {

struct ConversionLayout {
    const char* name;
    PixelFormat format;
};

struct ExactCase {
    std::string name;
    PixelFormat format;
    ColorMatrix matrix;
    bool fullRange;
};

std::string exactName(const ::testing::TestParamInfo<ExactCase>& info)
{
    return info.param.name;
}

std::vector<ExactCase> exactCases()
{
    const ConversionLayout layouts[] = {{"Uyvy", PixelFormat::uyvy}, {"Yuy2", PixelFormat::yuy2}, {"Nv12", PixelFormat::nv12},
                              {"P010", PixelFormat::p010}};
    const std::pair<const char*, ColorMatrix> matrices[] = {
        {"Bt601", ColorMatrix::bt601}, {"Bt709", ColorMatrix::bt709}, {"Bt2020", ColorMatrix::bt2020}};
    std::vector<ExactCase> cases;
    for (const auto& layout : layouts)
        for (const auto& [matrixName, matrix] : matrices)
            for (bool full : {false, true})
                cases.push_back({std::string(layout.name) + matrixName + (full ? "Full" : "Limited"), layout.format, matrix, full});
    return cases;
}

bool semiPlanar(PixelFormat format)
{
    return format == PixelFormat::nv12 || format == PixelFormat::p010;
}

// A picture of the format whose bytes come from fill, with its memory.
struct Picture {
    std::vector<uint8_t> bytes;
    VideoFrame frame;
};

template <typename Fill>
Picture makePicture(PixelFormat format, ColorMatrix matrix, bool fullRange, int width, int height, Fill fill)
{
    Picture p;
    const int pairs = (width + 1) / 2;
    int stride = pairs * 4; // uyvy, yuy2
    if (format == PixelFormat::nv12)
        stride = pairs * 2;
    else if (format == PixelFormat::p010)
        stride = pairs * 4;
    const int rows = semiPlanar(format) ? height + (height + 1) / 2 : height;
    p.bytes.resize(static_cast<size_t>(stride) * static_cast<size_t>(rows));
    fill(p.bytes);
    p.frame.width = width;
    p.frame.height = height;
    p.frame.format = format;
    p.frame.matrix = matrix;
    p.frame.fullRange = fullRange;
    p.frame.planes[0] = {p.bytes.data(), stride};
    if (semiPlanar(format))
        p.frame.planes[1] = {p.bytes.data() + static_cast<size_t>(stride) * static_cast<size_t>(height), stride};
    return p;
}

int sampleAt(const uint8_t* at, bool tenBit)
{
    return tenBit ? (at[0] | (at[1] << 8)) >> 6 : at[0];
}

// The samples of pixel (x, y), read as the picture's format lays them out.
void samplesOf(const VideoFrame& f, int x, int y, int& luma, int& cb, int& cr)
{
    const uint8_t* row = f.planes[0].data + static_cast<size_t>(y) * static_cast<size_t>(f.planes[0].stride);
    const auto pair = static_cast<size_t>(x / 2);
    switch (f.format) {
    case PixelFormat::uyvy:
        luma = row[pair * 4 + 1 + 2 * static_cast<size_t>(x % 2)];
        cb = row[pair * 4];
        cr = row[pair * 4 + 2];
        return;
    case PixelFormat::yuy2:
        luma = row[pair * 4 + 2 * static_cast<size_t>(x % 2)];
        cb = row[pair * 4 + 1];
        cr = row[pair * 4 + 3];
        return;
    default: {
        const bool tenBit = f.format == PixelFormat::p010;
        const size_t size = tenBit ? 2 : 1;
        const uint8_t* chroma = f.planes[1].data + static_cast<size_t>(y / 2) * static_cast<size_t>(f.planes[1].stride);
        luma = sampleAt(row + static_cast<size_t>(x) * size, tenBit);
        cb = sampleAt(chroma + pair * 2 * size, tenBit);
        cr = sampleAt(chroma + pair * 2 * size + size, tenBit);
        return;
    }
    }
}

// Counts the pixels that differ from ycbcrToRgb, and names the first.
void expectExact(const VideoFrame& frame)
{
    BgraImage out;
    ASSERT_TRUE(frameToBgra(nullptr, frame, out, false));
    const int bits = frame.format == PixelFormat::p010 ? 10 : 8;
    int wrong = 0;
    std::string first;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            int luma = 0;
            int cb = 0;
            int cr = 0;
            samplesOf(frame, x, y, luma, cb, cr);
            const Rgb8 want = ycbcrToRgb(frame.matrix, frame.fullRange, bits, luma, cb, cr);
            const uint8_t* got = out.pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(frame.width) + static_cast<size_t>(x)) * 4;
            if (got[0] == want.b && got[1] == want.g && got[2] == want.r && got[3] == 255)
                continue;
            if (wrong++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") Y'CbCr " + std::to_string(luma) + " " +
                        std::to_string(cb) + " " + std::to_string(cr);
        }
    }
    EXPECT_EQ(wrong, 0) << "first at " << first;
}

class ConversionExactness : public ::testing::TestWithParam<ExactCase> {};

// 1031 x 517: odd in both directions, and large enough to be converted in bands.
TEST_P(ConversionExactness, NoiseConvertsAsYcbcrToRgbDoes)
{
    const ExactCase& c = GetParam();
    std::mt19937 random(11);
    const Picture p = makePicture(c.format, c.matrix, c.fullRange, 1031, 517, [&](std::vector<uint8_t>& bytes) {
        for (auto& byte : bytes)
            byte = static_cast<uint8_t>(random());
    });
    expectExact(p.frame);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConversionExactness, ::testing::ValuesIn(exactCases()), exactName);

// Limited-range 10-bit Y' 210 with neutral chroma is exactly 255 x 146 / 876 = 42.5 in every
// channel, so every pixel of that picture takes the careful path, in the eight-pixel blocks and
// the row ends alike. Then every full-range 8-bit Y' against a spread of Cr values.
TEST(ConversionExactnessAtHalves, PicturesOfHalvesConvertAsYcbcrToRgbDoes)
{
    const Picture tenBit = makePicture(PixelFormat::p010, ColorMatrix::bt709, false, 37, 6, [](std::vector<uint8_t>& bytes) {
        // The luma plane holds only 210, the chroma plane only 512.
        const size_t lumaBytes = 38 * 2 * 6;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const int sample = i < lumaBytes ? 210 : 512;
            bytes[i] = static_cast<uint8_t>((sample << 6) & 0xFF);
            bytes[i + 1] = static_cast<uint8_t>((sample << 6) >> 8);
        }
    });
    // The double arithmetic lands green just below its half: a conversion that rounds the exact
    // value would give 43 there.
    ASSERT_EQ(ycbcrToRgb(ColorMatrix::bt709, false, 10, 210, 512, 512), (Rgb8{43, 42, 43}));
    expectExact(tenBit.frame);

    for (ColorMatrix matrix : {ColorMatrix::bt601, ColorMatrix::bt709, ColorMatrix::bt2020}) {
        for (int cr = 0; cr < 256; cr += 17) {
            const Picture p = makePicture(PixelFormat::uyvy, matrix, true, 255, 4, [&](std::vector<uint8_t>& bytes) {
                for (size_t i = 0; i < bytes.size(); i += 4) {
                    bytes[i] = 128;
                    bytes[i + 1] = static_cast<uint8_t>(i / 4 * 2);
                    bytes[i + 2] = static_cast<uint8_t>(cr);
                    bytes[i + 3] = static_cast<uint8_t>(i / 4 * 2 + 1);
                }
            });
            expectExact(p.frame);
        }
    }
}

} // namespace
} // namespace korvo::io
