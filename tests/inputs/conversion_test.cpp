/*
 * Checks how single Y'CbCr codes and whole frames become BGRA pixels, how pictures are turned, and
 * which part of a network source's name is shown. ycbcrToRgb is first held to values given by hand
 * and then serves as the reference where a frame test needs coloured chroma. The frame tests lay
 * out a few bytes in a local vector, point a VideoFrame at them, convert into a BgraImage and read
 * pixels back with pixelAt, in the order blue, green, red, alpha. These frames only point at their
 * bytes, so the vector has to outlive the conversion.
 */
#include "inputs/io/frame_to_bgra.h"
#include "inputs/io/image_orientation.h"
#include "inputs/io/ycbcr.h"
#include "inputs/source_names.h"

#include "picture_files.h"
#include "support/three_plane_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvo::io {
namespace {

using test::pixelAt;

// One conversion and its result. The codes are on the scale set by bits: limited-range black is
// luma 16 at 8 bits and 64 at 10, and neutral chroma is 128 and 512.
struct YcbcrCase {
    const char* label;
    ColorMatrix matrix;
    bool fullRange;
    int bits;
    int y, cb, cr;
    Rgb8 expected;
};

// Limited 8-bit luma scales as 255 x (Y' - 16) / 219, so 16 gives 0 and 235 gives 255. Codes
// outside that span must clamp instead of wrapping around in a byte: 4 comes to about -14 and 254
// to about 277.
TEST(YcbcrToRgb, BlackAndWhiteLevels)
{
    const YcbcrCase cases[] = {
        {"limited 8-bit black", ColorMatrix::bt709, false, 8, 16, 128, 128, {0, 0, 0}},
        {"limited 8-bit white", ColorMatrix::bt709, false, 8, 235, 128, 128, {255, 255, 255}},
        {"below black clamps", ColorMatrix::bt709, false, 8, 4, 128, 128, {0, 0, 0}},
        {"above white clamps", ColorMatrix::bt601, false, 8, 254, 128, 128, {255, 255, 255}},
        {"full 8-bit white", ColorMatrix::bt709, true, 8, 255, 128, 128, {255, 255, 255}},
        {"full 8-bit black", ColorMatrix::bt709, true, 8, 0, 128, 128, {0, 0, 0}},
        {"limited 10-bit black", ColorMatrix::bt2020, false, 10, 64, 512, 512, {0, 0, 0}},
        {"limited 10-bit white", ColorMatrix::bt2020, false, 10, 940, 512, 512, {255, 255, 255}},
    };
    for (const auto& c : cases) {
        const Rgb8 rgb = ycbcrToRgb(c.matrix, c.fullRange, c.bits, c.y, c.cb, c.cr);
        // The casts make the channels print as numbers, not as characters.
        EXPECT_EQ(rgb, c.expected) << c.label << ": got " << int(rgb.r) << "," << int(rgb.g) << "," << int(rgb.b);
    }
}

TEST(YcbcrToRgb, PrimariesOfEachMatrix)
{
    // Studio-range codes of pure primaries, which come back within one step of the full value.
    const YcbcrCase cases[] = {
        {"bt601 red", ColorMatrix::bt601, false, 8, 81, 90, 240, {255, 0, 0}},
        {"bt601 green", ColorMatrix::bt601, false, 8, 145, 54, 34, {0, 255, 0}},
        {"bt709 blue", ColorMatrix::bt709, false, 8, 32, 240, 118, {0, 0, 255}},
        {"bt709 red", ColorMatrix::bt709, false, 8, 63, 102, 240, {255, 0, 0}},
    };
    for (const auto& c : cases) {
        const Rgb8 rgb = ycbcrToRgb(c.matrix, c.fullRange, c.bits, c.y, c.cb, c.cr);
        // The 8-bit codes are themselves rounded, so an exact match can't be asked for: bt601 red
        // comes to 255 x (65 / 219 + 1.402 x 0.5) = 254.4, one step short of 255.
        EXPECT_NEAR(rgb.r, c.expected.r, 1) << c.label;
        EXPECT_NEAR(rgb.g, c.expected.g, 1) << c.label;
        EXPECT_NEAR(rgb.b, c.expected.b, 1) << c.label;
    }
    // The same codes read differently in another matrix.
    EXPECT_NE(ycbcrToRgb(ColorMatrix::bt601, false, 8, 63, 102, 240), ycbcrToRgb(ColorMatrix::bt709, false, 8, 63, 102, 240));
    // Anything but bt601 and bt2020 converts as bt709.
    EXPECT_EQ(ycbcrToRgb(static_cast<ColorMatrix>(7), false, 8, 63, 102, 240),
              ycbcrToRgb(ColorMatrix::bt709, false, 8, 63, 102, 240));
}

// At neutral chroma the colour-difference terms are zero, so the matrix coefficients drop out and
// the three channels are equal. Luma 255 is white in both ranges: exactly so in full range, and by
// clamping from about 278 in limited range.
TEST(YcbcrToRgb, NeutralChromaGivesTheSameGreyInEveryMatrix)
{
    for (const bool fullRange : {false, true}) {
        const Rgb8 bt601 = ycbcrToRgb(ColorMatrix::bt601, fullRange, 8, 255, 128, 128);
        EXPECT_EQ(bt601, ycbcrToRgb(ColorMatrix::bt709, fullRange, 8, 255, 128, 128));
        EXPECT_EQ(bt601, ycbcrToRgb(ColorMatrix::bt2020, fullRange, 8, 255, 128, 128));
        EXPECT_EQ(bt601.r, bt601.g);
        EXPECT_EQ(bt601.g, bt601.b);
    }
}

// A frame over tightly packed rows of four bytes a pixel. It keeps a pointer into pixels, so never
// pass a temporary vector. The format is left at VideoFrame's default, which these tests rely on
// being the BGRA one.
VideoFrame bgraFrame(const std::vector<uint8_t>& pixels, int width, int height, bool hasAlpha, bool premultiplied)
{
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.hasAlpha = hasAlpha;
    frame.premultiplied = premultiplied;
    frame.planes[0] = {pixels.data(), width * 4};
    return frame;
}

TEST(CpuFrameToBgra, StraightAlphaIsPremultiplied)
{
    // Colours are scaled by alpha / 255 and rounded: 200 x 128 / 255 = 100.4 gives 100, and 50
    // gives 25. The second pixel, at alpha 255, must come through unchanged.
    const std::vector<uint8_t> pixels = {200, 100, 50, 128, 10, 20, 30, 255};
    BgraImage out;
    ASSERT_TRUE(cpuFrameToBgra(bgraFrame(pixels, 2, 1, true, false), out));
    EXPECT_EQ(pixelAt(out, 0, 0), (std::array<int, 4>{100, 50, 25, 128}));
    EXPECT_EQ(pixelAt(out, 1, 0), (std::array<int, 4>{10, 20, 30, 255}));
    EXPECT_TRUE(out.hasAlpha);

    // The same bytes declared premultiplied are copied as they are, even though 200 is more than
    // the alpha of 128; scaling them again would darken the picture.
    ASSERT_TRUE(cpuFrameToBgra(bgraFrame(pixels, 2, 1, true, true), out));
    EXPECT_EQ(pixelAt(out, 0, 0), (std::array<int, 4>{200, 100, 50, 128}));
}

TEST(CpuFrameToBgra, FrameWithoutAlphaIsOpaque)
{
    // The fourth bytes, 0 and 17, are meaningless here and must be replaced by 255. Were they
    // taken as alpha, the first pixel would turn black.
    const std::vector<uint8_t> pixels = {1, 2, 3, 0, 4, 5, 6, 17};
    BgraImage out;
    ASSERT_TRUE(cpuFrameToBgra(bgraFrame(pixels, 2, 1, false, false), out));
    EXPECT_EQ(pixelAt(out, 0, 0), (std::array<int, 4>{1, 2, 3, 255}));
    EXPECT_EQ(pixelAt(out, 1, 0), (std::array<int, 4>{4, 5, 6, 255}));
    EXPECT_FALSE(out.hasAlpha);
}

TEST(CpuFrameToBgra, RowsAreReadAtTheirStride)
{
    // Two rows of one pixel, each row padded to 12 bytes.
    const std::vector<uint8_t> pixels = {1, 2, 3, 255, 9, 9, 9, 9, 9, 9, 9, 9, 4, 5, 6, 255};
    // The helper sets a stride of 4, which would put row 1 on the padding and read 9, 9, 9. The
    // buffer ends right after the second row's one pixel, so the last row has no padding to read.
    VideoFrame frame = bgraFrame(pixels, 1, 2, false, false);
    frame.planes[0].stride = 12;
    BgraImage out;
    ASSERT_TRUE(cpuFrameToBgra(frame, out));
    EXPECT_EQ(pixelAt(out, 0, 1), (std::array<int, 4>{4, 5, 6, 255}));
}

TEST(CpuFrameToBgra, OddWidthPackedPairsConvertOnlyTheVisiblePixels)
{
    // Five pixels: three U Y V Y pairs, the last pair's second pixel lies outside the picture.
    const std::vector<uint8_t> uyvy = {128, 16, 128, 235, 128, 16, 128, 235, 128, 235, 128, 16};
    // Matrix and range stay at their defaults; the greys below hold only if the default range is
    // limited, where 16 is black and 235 white.
    VideoFrame frame;
    frame.width = 5;
    frame.height = 1;
    frame.format = PixelFormat::uyvy;
    frame.planes[0] = {uyvy.data(), 12};
    BgraImage out;
    ASSERT_TRUE(cpuFrameToBgra(frame, out));
    ASSERT_EQ(out.pixels.size(), 5u * 4);
    // The lumas in order are 16, 235, 16, 235, 235 and 16. The sixth belongs to the hidden pixel,
    // and the size check above fails if it is written out.
    const uint8_t expectedGrey[] = {0, 255, 0, 255, 255};
    for (int x = 0; x < 5; ++x) {
        const uint8_t v = expectedGrey[x];
        EXPECT_EQ(pixelAt(out, x, 0), (std::array<int, 4>{v, v, v, 255})) << x;
    }

    // The same picture as Y U Y V.
    const std::vector<uint8_t> yuy2 = {16, 128, 235, 128, 16, 128, 235, 128, 235, 128, 16, 128};
    // Only the byte order and the plane change. Size, matrix and range carry over, so the two
    // outputs can be compared whole.
    frame.format = PixelFormat::yuy2;
    frame.planes[0] = {yuy2.data(), 12};
    BgraImage same;
    ASSERT_TRUE(cpuFrameToBgra(frame, same));
    EXPECT_EQ(same.pixels, out.pixels);
}

TEST(CpuFrameToBgra, SemiPlanarPicturesShareChromaPerFourPixels)
{
    // 2 x 2 nv12: luma black, white / white, black; one chroma pair, pure BT.709 blue.
    const std::vector<uint8_t> nv12 = {16, 235, 235, 16, 240, 118};
    // The expected colours are worked out as limited-range BT.709 while the frame sets neither, so
    // this also depends on VideoFrame's defaults.
    VideoFrame frame;
    frame.width = 2;
    frame.height = 2;
    frame.format = PixelFormat::nv12;
    frame.planes[0] = {nv12.data(), 2};
    frame.planes[1] = {nv12.data() + 4, 2};
    BgraImage out;
    ASSERT_TRUE(cpuFrameToBgra(frame, out));
    // With luma 16 and Cb 240 only blue is left, at about 237; red and green come out negative and
    // clamp to 0. Pixels (0, 0) and (1, 1) share this luma, so their equality shows that both rows
    // and columns use the one chroma pair.
    const Rgb8 dark = ycbcrToRgb(ColorMatrix::bt709, false, 8, 16, 240, 118);
    EXPECT_EQ(pixelAt(out, 0, 0), (std::array<int, 4>{dark.b, dark.g, dark.r, 255}));
    EXPECT_EQ(pixelAt(out, 1, 1), pixelAt(out, 0, 0));

    // Without plane 1 the chroma rows follow the luma rows.
    frame.planes[1] = {};
    // The chroma is then looked for at stride x height = 2 x 2 = 4 bytes into plane 0, the very
    // place plane 1 pointed to.
    BgraImage follow;
    ASSERT_TRUE(cpuFrameToBgra(frame, follow));
    EXPECT_EQ(follow.pixels, out.pixels);

    // The same picture in 10 bits, samples in the high bits, little-endian.
    const auto p010Sample = [](int value) {
        // The ten bits sit above six zero bits: 940 << 6 is 0xEB00, stored as 0x00, 0xEB.
        const int shifted = value << 6;
        return std::vector<uint8_t>{uint8_t(shifted & 0xFF), uint8_t(shifted >> 8)};
    };
    std::vector<uint8_t> p010;
    for (const int sample : {64, 940, 940, 64, 960, 472})
        for (const uint8_t byte : p010Sample(sample))
            p010.push_back(byte);
    frame.format = PixelFormat::p010;
    frame.planes[0] = {p010.data(), 4};
    // Two luma rows of two 2-byte samples take 8 bytes, so the chroma pair starts there.
    frame.planes[1] = {p010.data() + 8, 4};
    BgraImage tenBit;
    ASSERT_TRUE(cpuFrameToBgra(frame, tenBit));
    const Rgb8 darkBlue = ycbcrToRgb(ColorMatrix::bt709, false, 10, 64, 960, 472);
    const Rgb8 lightBlue = ycbcrToRgb(ColorMatrix::bt709, false, 10, 940, 960, 472);
    EXPECT_EQ(darkBlue, dark); // the 10-bit codes are the 8-bit ones times four
    EXPECT_EQ(pixelAt(tenBit, 0, 0), (std::array<int, 4>{darkBlue.b, darkBlue.g, darkBlue.r, 255}));
    EXPECT_EQ(pixelAt(tenBit, 1, 0), (std::array<int, 4>{lightBlue.b, lightBlue.g, lightBlue.r, 255}));
    EXPECT_EQ(pixelAt(tenBit, 0, 1), pixelAt(tenBit, 1, 0));
}

// A decoder's three-plane picture converts exactly as its NV12 copy does, at an odd size whose
// last column and row have chroma of their own; one without its Cr plane is refused.
TEST(CpuFrameToBgra, AThreePlanePictureConvertsAsItsNv12Copy)
{
    // Seven columns need four chroma pairs, 8 bytes a row, and five rows need three chroma rows.
    // The buffer is therefore 35 bytes of luma and 24 of chroma.
    constexpr int width = 7;
    constexpr int height = 5;
    constexpr int chromaStride = 8;
    std::vector<uint8_t> bytes(width * height + chromaStride * 3);
    // Steps of 37 modulo 224 don't repeat within these 59 bytes, so a sample taken from the wrong
    // place shows up as a different value. The range is 16 to 239.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(16 + (i * 37) % 224);
    VideoFrame nv12;
    nv12.width = width;
    nv12.height = height;
    nv12.format = PixelFormat::nv12;
    nv12.matrix = ColorMatrix::bt601;
    nv12.planes[0] = {bytes.data(), width};
    nv12.planes[1] = {bytes.data() + width * height, chromaStride};
    const auto i420 = test::i420CopyOf(nv12);
    BgraImage expected;
    BgraImage actual;
    ASSERT_TRUE(cpuFrameToBgra(nv12, expected));
    ASSERT_TRUE(cpuFrameToBgra(*i420, actual));
    EXPECT_EQ(actual.width, width);
    EXPECT_EQ(actual.height, height);
    EXPECT_EQ(actual.pixels, expected.pixels);

    // Only the Cr plane is cleared in this copy of the frame, so the refusal can't come from its
    // size or its other planes.
    VideoFrame withoutCr = *i420;
    withoutCr.planes[2] = {};
    EXPECT_FALSE(cpuFrameToBgra(withoutCr, actual));
}

TEST(CpuFrameToBgra, RefusesWhatItCannotRead)
{
    const std::vector<uint8_t> pixels(16, 0);
    BgraImage out;
    EXPECT_FALSE(cpuFrameToBgra(VideoFrame{}, out));
    EXPECT_FALSE(cpuFrameToBgra(bgraFrame(pixels, 0, 1, false, false), out));
    // A 2 x 2 picture fits the 16 bytes exactly, which leaves the format as the only reason to
    // refuse it.
    VideoFrame unknown = bgraFrame(pixels, 2, 2, false, false);
    unknown.format = static_cast<PixelFormat>(9);
    EXPECT_FALSE(cpuFrameToBgra(unknown, out));
}

TEST(FrameToBgra, AppliesTheFrameRotationOnlyWhenAsked)
{
    // 2 x 1: red, green.
    const std::vector<uint8_t> pixels = {0, 0, 255, 255, 0, 255, 0, 255};
    VideoFrame frame = bgraFrame(pixels, 2, 1, false, false);
    // 450 modulo 360 is 90, so the 2 x 1 picture becomes 1 x 2 with red, the left pixel, on top.
    frame.rotation = 450; // a quarter turn, given modulo 360
    BgraImage out;
    ASSERT_TRUE(frameToBgra(nullptr, frame, out, false));
    EXPECT_EQ(out.width, 2);
    ASSERT_TRUE(frameToBgra(nullptr, frame, out, true));
    ASSERT_EQ(out.width, 1);
    ASSERT_EQ(out.height, 2);
    EXPECT_EQ(pixelAt(out, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(out, 0, 1), (std::array<int, 4>{0, 255, 0, 255}));
}

// A 3 x 2 picture whose pixel (x, y) has blue x, green y.
BgraImage numbered()
{
    BgraImage image;
    image.width = 3;
    image.height = 2;
    // Pixels are appended row by row without padding. No two of them are equal, so a matching
    // pixel after a turn proves where it came from.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.pixels.insert(image.pixels.end(), {uint8_t(x), uint8_t(y), 0, 255});
    return image;
}

TEST(RotateBgra, TurnsClockwise)
{
    // A quarter turn clockwise takes (x, y) of a picture of height h to (h - 1 - y, x): with h =
    // 2, (2, 0) lands on (1, 2). Width and height are those of the turned picture.
    struct Case {
        int degrees;
        int width, height;
        int sourceX, sourceY, x, y;
    };
    // Source pixel (0, 0) and (2, 0) of a 3 x 2 picture, and where they land.
    const Case cases[] = {
        {90, 2, 3, 0, 0, 1, 0},  {90, 2, 3, 2, 0, 1, 2},  {180, 3, 2, 0, 0, 2, 1},
        {270, 2, 3, 0, 0, 0, 2}, {-90, 2, 3, 0, 0, 0, 2}, {270, 2, 3, 2, 0, 0, 0},
    };
    const BgraImage source = numbered();
    for (const auto& c : cases) {
        const BgraImage turned = rotateBgra(source, c.degrees);
        // The size is asserted first because x and y lie inside the picture only if it is right.
        ASSERT_EQ(turned.width, c.width) << c.degrees;
        ASSERT_EQ(turned.height, c.height) << c.degrees;
        EXPECT_EQ(pixelAt(turned, c.x, c.y), pixelAt(source, c.sourceX, c.sourceY)) << c.degrees;
    }
    EXPECT_EQ(rotateBgra(source, -90).pixels, rotateBgra(source, 270).pixels);
}

TEST(RotateBgra, FullTurnsAndEmptyPicturesGiveCopies)
{
    BgraImage source = numbered();
    source.hasAlpha = true;
    const BgraImage full = rotateBgra(source, 360);
    EXPECT_EQ(full.pixels, source.pixels);
    EXPECT_EQ(full.width, 3);
    // The alpha flag has to survive a real turn as well as a plain copy.
    EXPECT_TRUE(rotateBgra(source, 90).hasAlpha);
    EXPECT_TRUE(rotateBgra(BgraImage{}, 90).pixels.empty());
}

TEST(NetworkSourceDisplayName, TakesTheTextInsideTheOutermostBrackets)
{
    // The text runs from the first opening bracket to the last closing one, so inner brackets stay
    // in it. When the last closing bracket comes before the first opening one, or there are none,
    // the whole name is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"STUDIO-PC (Camera 1)", "Camera 1"},
        {"A (b) c (d)", "b) c (d"},
        {"PC (a)b)", "a)b"},
        {"PC )(", "PC )("},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(networkSourceDisplayName(name), expected) << name;
}

} // namespace
} // namespace korvo::io
