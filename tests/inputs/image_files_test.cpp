/*
 * Tests reading pictures from files into premultiplied BGRA, turning them by their EXIF
 * orientation, scaling them under a size cap and saving them as PNG. Most tests write a small
 * picture into a temporary folder with ImageMagick, ffmpeg or raw bytes, decode it with
 * decodeImageFile and compare chosen pixels with values worked out beforehand. The EXIF reader,
 * the size cap and the row-by-row PictureBuilder are also tested directly, without files. Lossy
 * formats are compared within a tolerance, PNG mostly exactly. The tests need both external
 * programs to be installed.
 */
#include "inputs/io/exif_orientation.h"
#include "inputs/io/image_files.h"
#include "inputs/io/picture_builder.h"

#include "picture_files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

namespace korvo::io {
namespace {
namespace fs = std::filesystem;
using test::convert;
using test::pixelAt;

// A block of 16 x 16 pixels per colour keeps JPEG's 8 x 8 blocks flat, so centres decode true.
constexpr int blockSide = 16;
// Three across and two down, so a quarter turn shows in the size as well: 48 x 32 becomes 32 x 48.
// The helper below spells out 48x32 for ImageMagick and has to change along with these.
constexpr int blocksAcross = 3;
constexpr int blocksDown = 2;
// R, G, B of each block, row by row.
constexpr std::array<std::array<uint8_t, 3>, 6> blockColours = {{
    {230, 20, 20}, {20, 230, 20}, {20, 20, 230}, {230, 230, 20}, {20, 230, 230}, {230, 20, 230},
}};

// A 48 x 32 JPEG of six coloured blocks carrying EXIF orientation `orientation`, written with
// ImageMagick: it gets an EXIF block with orientation 1, then ImageMagick rewrites the tag.
fs::path blocksJpeg(const test::TempDir& dir, int orientation)
{
    std::vector<uint8_t> rgb;
    for (int y = 0; y < blocksDown * blockSide; ++y)
        for (int x = 0; x < blocksAcross * blockSide; ++x) {
            // Whole-number division finds the block: pixel (20, 17) lies in row 1, column 1, which
            // is entry 1 * 3 + 1 = 4.
            const auto& colour = blockColours[static_cast<size_t>(y / blockSide * blocksAcross + x / blockSide)];
            rgb.insert(rgb.end(), colour.begin(), colour.end());
        }
    // Raw bytes carry no header, which is why size and depth are given to ImageMagick below.
    test::writeBytes(dir / "blocks.rgb", rgb);
    // Big-endian TIFF, one directory entry: tag 274, SHORT, count 1, value 1.
    test::writeBytes(dir / "exif.app1", {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                                         0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0});
    // Listed in the order of the EXIF values 1 to 8, so orientation 6 finds RightTop at index 5. A
    // value outside that range would read past the array.
    static const char* const names[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                        "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    const fs::path base = dir / "base.jpg";
    const fs::path out = dir / fmt::format("orientation{}.jpg", orientation);
    // Failures here are not fatal, since GoogleTest's fatal assertions cannot be used in a
    // function that returns a value. Sampling 1x1 keeps colour at full resolution, so neighbouring
    // blocks do not bleed into each other.
    EXPECT_TRUE(convert({"-size", "48x32", "-depth", "8", "rgb:" + (dir / "blocks.rgb").string(), "-profile",
                         "APP1:" + (dir / "exif.app1").string(), "-quality", "100", "-sampling-factor", "1x1",
                         base.string()}));
    // Changes the tag but leaves the pixels as they are, so the stored picture stays 48 x 32 and
    // turning it is left to the decoder.
    EXPECT_TRUE(convert({base.string(), "-orient", names[orientation - 1], "-quality", "100", "-sampling-factor",
                         "1x1", out.string()}));
    return out;
}

// Compares B, G, R and A one by one within a tolerance, because JPEG does not give back exact
// values.
void expectNear(const std::array<int, 4>& actual, const std::array<int, 4>& expected, int tolerance,
                const std::string& where)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(actual[c], expected[c], tolerance) << where << " channel " << c;
}

TEST(DecodeImageFile, CameraHeldUprightJpegIsTurnedAQuarterClockwise)
{
    test::TempDir dir;
    BgraImage image;
    std::string error;
    ASSERT_TRUE(decodeImageFile(blocksJpeg(dir, 6), image, &error)) << error;
    ASSERT_EQ(image.width, 32);
    ASSERT_EQ(image.height, 48);
    EXPECT_FALSE(image.hasAlpha);
    // The stored block at column bx, row by shows at column 1 - by, row bx.
    for (int by = 0; by < blocksDown; ++by) {
        for (int bx = 0; bx < blocksAcross; ++bx) {
            const auto& rgb = blockColours[static_cast<size_t>(by * blocksAcross + bx)];
            // The stored top left block, bx 0 and by 0, is sampled at x = (2 - 1 - 0) * 16 + 8 =
            // 24 and y = 8: it ends up at the top right, as a clockwise quarter turn requires.
            const int x = (blocksDown - 1 - by) * blockSide + blockSide / 2;
            const int y = bx * blockSide + blockSide / 2;
            // The table lists R, G, B while the picture holds B, G, R, A, hence the swapped order.
            expectNear(pixelAt(image, x, y), {rgb[2], rgb[1], rgb[0], 255}, 6, fmt::format("block {},{}", bx, by));
        }
    }
}

TEST(DecodeImageFile, EveryOrientationMatchesImageMagicksAutoOrient)
{
    test::TempDir dir;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const fs::path jpeg = blocksJpeg(dir, orientation);
        const fs::path upright = dir / fmt::format("upright{}.png", orientation);
        // Here ImageMagick turns the pixels themselves, so the reference comes out upright without
        // any turning by the decoder under test.
        ASSERT_TRUE(convert({jpeg.string(), "-auto-orient", "png32:" + upright.string()}));
        BgraImage ours;
        BgraImage reference;
        std::string error;
        ASSERT_TRUE(decodeImageFile(jpeg, ours, &error)) << error;
        ASSERT_TRUE(decodeImageFile(upright, reference, &error)) << error;
        ASSERT_EQ(ours.width, reference.width) << orientation;
        ASSERT_EQ(ours.height, reference.height) << orientation;
        // Starts at 8 and steps by 16, which lands on the centre of each block and stays clear of
        // edges, where JPEG values are least exact.
        for (int y = blockSide / 2; y < ours.height; y += blockSide)
            for (int x = blockSide / 2; x < ours.width; x += blockSide)
                expectNear(pixelAt(ours, x, y), pixelAt(reference, x, y), 3,
                           fmt::format("orientation {} at {},{}", orientation, x, y));
    }
}

// The PNG's chunks with its eXIf chunk moved in front of the first IDAT chunk (ImageMagick
// writes it after the pixels). Chunks keep their CRCs: each moves whole.
std::vector<uint8_t> exifBeforePixels(const std::vector<uint8_t>& png)
{
    std::vector<std::vector<uint8_t>> chunks;
    // Starts behind the 8-byte PNG signature. A chunk is at least 12 bytes: length, type and CRC
    // of four bytes each, with the data between type and CRC.
    for (size_t at = 8; at + 12 <= png.size();) {
        // The length is big-endian and counts the data alone. An IHDR chunk states 13 and takes 25
        // bytes, so the next chunk starts at 33.
        const size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
        chunks.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(at),
                            png.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
        at += 12 + length;
    }
    // The four letters of the type follow the four bytes of the length.
    const auto typeIs = [](const std::vector<uint8_t>& chunk, const char* type) {
        return std::equal(chunk.begin() + 4, chunk.begin() + 8, type);
    };
    const auto exif = std::find_if(chunks.begin(), chunks.end(), [&](const auto& c) { return typeIs(c, "eXIf"); });
    const auto idat = std::find_if(chunks.begin(), chunks.end(), [&](const auto& c) { return typeIs(c, "IDAT"); });
    EXPECT_TRUE(exif != chunks.end() && idat < exif);
    // Asked again because the expectation above does not stop the function, and rotating around a
    // chunk that was not found would run past the end. The rotation puts eXIf where the first IDAT
    // was and moves the chunks between back by one, so the IDAT chunks keep their order.
    if (exif != chunks.end() && idat < exif)
        std::rotate(idat, exif, exif + 1);
    std::vector<uint8_t> out(png.begin(), png.begin() + 8);
    for (const auto& chunk : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

TEST(DecodeImageFile, PngIsTurnedByAnExifChunkAheadOfItsPixels)
{
    test::TempDir dir;
    const fs::path jpeg = blocksJpeg(dir, 6);
    const fs::path trailing = dir / "trailing.png";
    ASSERT_TRUE(convert({jpeg.string(), "png24:" + trailing.string()}));
    const fs::path leading = dir / "leading.png";
    test::writeBytes(leading, exifBeforePixels(test::readBytes(trailing)));

    BgraImage fromJpeg;
    BgraImage turned;
    BgraImage asStored;
    std::string error;
    ASSERT_TRUE(decodeImageFile(jpeg, fromJpeg, &error)) << error;
    ASSERT_TRUE(decodeImageFile(leading, turned, &error)) << error;
    ASSERT_EQ(turned.width, fromJpeg.width);
    ASSERT_EQ(turned.height, fromJpeg.height);
    for (int y = blockSide / 2; y < turned.height; y += blockSide)
        for (int x = blockSide / 2; x < turned.width; x += blockSide)
            expectNear(pixelAt(turned, x, y), pixelAt(fromJpeg, x, y), 3, fmt::format("at {},{}", x, y));

    // Like ImageMagick and the browsers, metadata that follows the pixels is not waited for.
    ASSERT_TRUE(decodeImageFile(trailing, asStored, &error)) << error;
    // The size as stored shows that the tag behind the pixels had no effect; turned, it would be
    // 32 x 48.
    EXPECT_EQ(asStored.width, 48);
    EXPECT_EQ(asStored.height, 32);
}

// A 2 x 2 picture with straight alpha 128, 0, 255 and 254, written by ImageMagick from raw bytes.
fs::path partialAlphaPng(const test::TempDir& dir, const std::string& format)
{
    // Written as straight R, G, B, A. White under alpha 0 is there to show that colour without
    // coverage does not survive premultiplying.
    test::writeBytes(dir / "alpha.rgba", {50, 100, 200, 128, 255, 255, 255, 0, 10, 20, 30, 255, 200, 0, 0, 254});
    const fs::path png = dir / "alpha.png";
    EXPECT_TRUE(convert({"-size", "2x2", "-depth", "8", "rgba:" + (dir / "alpha.rgba").string(),
                         format + ":" + png.string()}));
    return png;
}

TEST(DecodeImageFile, PartialAlphaPngIsPremultiplied)
{
    test::TempDir dir;
    // The same picture with 8 and with 16 bits a channel must decode to the same 8-bit values.
    for (const char* format : {"png32", "png64"}) {
        BgraImage image;
        std::string error;
        ASSERT_TRUE(decodeImageFile(partialAlphaPng(dir, format), image, &error)) << error;
        ASSERT_EQ(image.width, 2);
        ASSERT_EQ(image.height, 2);
        EXPECT_TRUE(image.hasAlpha) << format;
        // Each channel is scaled by 128 / 255 and rounded: blue 200 gives 100, green 100 gives 50,
        // red 50 gives 25.
        EXPECT_EQ(pixelAt(image, 0, 0), (std::array<int, 4>{100, 50, 25, 128})) << format;
        EXPECT_EQ(pixelAt(image, 1, 0), (std::array<int, 4>{0, 0, 0, 0})) << format;
        EXPECT_EQ(pixelAt(image, 0, 1), (std::array<int, 4>{30, 20, 10, 255})) << format;
        // Alpha 254 still counts: red 200 * 254 / 255 is 199.2 and becomes 199.
        EXPECT_EQ(pixelAt(image, 1, 1), (std::array<int, 4>{0, 0, 199, 254})) << format;
    }
}

TEST(DecodeImageFile, EveryPngLayoutOfAnOpaquePicture)
{
    test::TempDir dir;
    // Black, white side by side, in each layout ImageMagick writes.
    struct Layout {
        const char* label;
        std::vector<std::string> options;
        const char* format;
    };
    const Layout layouts[] = {
        {"palette", {}, "png8:"},
        {"rgb", {}, "png24:"},
        {"rgb16", {}, "png48:"},
        {"rgba", {}, "png32:"},
        {"grey", {"-type", "Grayscale"}, "png:"},
        {"bilevel", {"-type", "Bilevel"}, "png:"},
        {"interlaced", {"-interlace", "PNG"}, "png24:"},
    };
    for (const auto& [label, options, format] : layouts) {
        const fs::path png = dir / fmt::format("{}.png", label);
        // Joins two 3 x 2 pictures into one of 6 x 2, black on the left and white on the right.
        std::vector<std::string> arguments = {"-size", "3x2", "xc:black", "-size", "3x2", "xc:white", "+append"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        // The prefix makes ImageMagick write that PNG layout whatever the file's extension would
        // suggest.
        arguments.push_back(format + png.string());
        ASSERT_TRUE(convert(arguments));
        BgraImage image;
        std::string error;
        ASSERT_TRUE(decodeImageFile(png, image, &error)) << label << ": " << error;
        ASSERT_EQ(image.width, 6) << label;
        ASSERT_EQ(image.height, 2) << label;
        // Holds for the rgba layout too: an alpha channel that is 255 throughout does not make the
        // picture transparent, so the flag follows the pixel values and not the layout.
        EXPECT_FALSE(image.hasAlpha) << label;
        EXPECT_EQ(pixelAt(image, 0, 1), (std::array<int, 4>{0, 0, 0, 255})) << label;
        EXPECT_EQ(pixelAt(image, 5, 1), (std::array<int, 4>{255, 255, 255, 255})) << label;
    }
}

TEST(DecodeImageFile, EveryJpegLayoutOfAnOpaquePicture)
{
    test::TempDir dir;
    // Black, white side by side (16 x 16 each, so JPEG's blocks stay flat), in each layout.
    const std::pair<const char*, std::array<std::string, 2>> layouts[] = {
        {"baseline", {"-sampling-factor", "2x2"}},
        {"grey", {"-colorspace", "Gray"}},
        {"progressive", {"-interlace", "JPEG"}},
    };
    for (const auto& [label, option] : layouts) {
        const fs::path jpeg = dir / fmt::format("{}.jpg", label);
        ASSERT_TRUE(convert({"-size", "16x16", "xc:black", "-size", "16x16", "xc:white", "+append", option[0], option[1],
                             "-quality", "95", jpeg.string()}));
        BgraImage image;
        std::string error;
        ASSERT_TRUE(decodeImageFile(jpeg, image, &error)) << label << ": " << error;
        ASSERT_EQ(image.width, 32) << label;
        ASSERT_EQ(image.height, 16) << label;
        EXPECT_FALSE(image.hasAlpha) << label;
        // Columns 4 and 27 lie well inside their halves, away from the edge at 16, where JPEG
        // would blur black and white.
        expectNear(pixelAt(image, 4, 8), {0, 0, 0, 255}, 3, label);
        expectNear(pixelAt(image, 27, 8), {255, 255, 255, 255}, 3, label);
    }
}

TEST(DecodeImageFile, CmykJpegShowsItsColours)
{
    test::TempDir dir;
    // Red, green, blue, grey side by side, 16 x 16 each, as ImageMagick writes a print picture:
    // inverted inks behind an Adobe marker, coded as YCCK.
    const fs::path jpeg = dir / "cmyk.jpg";
    ASSERT_TRUE(convert({"-size", "16x16", "xc:#FF0000", "xc:#00FF00", "xc:#0000FF", "xc:#808080", "+append",
                         "-colorspace", "CMYK", "-quality", "95", jpeg.string()}));
    BgraImage image;
    std::string error;
    ASSERT_TRUE(decodeImageFile(jpeg, image, &error)) << error;
    ASSERT_EQ(image.width, 64);
    EXPECT_FALSE(image.hasAlpha);
    // Centres lie 16 columns apart, starting at 8. Pure red has no black ink, so its inverted
    // value reads as full black: a decoder that missed the inversion would give black here.
    expectNear(pixelAt(image, 8, 8), {0, 0, 255, 255}, 4, "red");
    expectNear(pixelAt(image, 24, 8), {0, 255, 0, 255}, 4, "green");
    expectNear(pixelAt(image, 40, 8), {255, 0, 0, 255}, 4, "blue");
    expectNear(pixelAt(image, 56, 8), {128, 128, 128, 255}, 4, "grey");
}

TEST(DecodeImageFile, OneAlmostOpaquePixelGivesAlpha)
{
    test::TempDir dir;
    // The pixel that differs comes last and by a single step, so neither a check of the first
    // pixels nor one with a tolerance would find it.
    test::writeBytes(dir / "almost.rgba", {10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 254});
    const fs::path png = dir / "almost.png";
    ASSERT_TRUE(convert({"-size", "4x1", "-depth", "8", "rgba:" + (dir / "almost.rgba").string(),
                         "png32:" + png.string()}));
    BgraImage image;
    ASSERT_TRUE(decodeImageFile(png, image, nullptr));
    EXPECT_TRUE(image.hasAlpha);
}

TEST(DecodeImageFile, AHugePictureIsScaledUnderTheCap)
{
    test::TempDir dir;
    const fs::path png = dir / "huge.png";
    // The picture is 20000 x 10000 with the change from grey 50 to grey 200 at column 10000.
    ASSERT_TRUE(test::writeSplitGreyPng(png, 20000, 10000, 10000, 50, 200));
    BgraImage image;
    std::string error;
    ASSERT_TRUE(decodeImageFile(png, image, &error)) << error;
    // The longer side is brought to 16384, a factor of 0.8192. The height becomes 10000 * 0.8192 =
    // 8192, and the edge at column 10000 also lands on 8192.
    EXPECT_EQ(image.width, 16384);
    EXPECT_EQ(image.height, 8192);
    EXPECT_FALSE(image.hasAlpha);
    // The two halves stay halves: the edge falls exactly between columns 8191 and 8192.
    for (const int y : {0, 4000, 8191}) {
        EXPECT_EQ(pixelAt(image, 0, y), (std::array<int, 4>{50, 50, 50, 255}));
        EXPECT_EQ(pixelAt(image, 8191, y), (std::array<int, 4>{50, 50, 50, 255}));
        EXPECT_EQ(pixelAt(image, 8192, y), (std::array<int, 4>{200, 200, 200, 255}));
        EXPECT_EQ(pixelAt(image, 16383, y), (std::array<int, 4>{200, 200, 200, 255}));
    }
}

TEST(DecodeImageFile, AWideJpegIsReducedWhileDecodingAndScaledUnderTheCap)
{
    test::TempDir dir;
    const fs::path jpeg = dir / "wide.jpg";
    // Left half red, right half blue, written by ffmpeg.
    ASSERT_TRUE(test::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x0000FF:s=40000x100",
                                  "-vf", "drawbox=x=0:y=0:w=20000:h=100:color=0xFF0000@1:t=fill", "-frames:v", "1",
                                  "-q:v", "2", "-pix_fmt", "yuvj444p", jpeg.string()}));
    BgraImage image;
    std::string error;
    ASSERT_TRUE(decodeImageFile(jpeg, image, &error)) << error;
    // The factor is 16384 / 40000 = 0.4096, and the height of 40.96 is rounded down to 40.
    EXPECT_EQ(image.width, 16384);
    EXPECT_EQ(image.height, 40);
    // Each red sample is paired with its mirror image in the blue half. The closest pair, 8100 and
    // 8283, keeps about 90 columns away from the edge at 8192, where colours mix.
    for (const int x : {0, 4000, 8100}) {
        expectNear(pixelAt(image, x, 20), {0, 0, 255, 255}, 8, fmt::format("red at {}", x));
        expectNear(pixelAt(image, 16383 - x, 20), {255, 0, 0, 255}, 8, fmt::format("blue at {}", 16383 - x));
    }
}

TEST(DecodeImageFile, SizesFromTheFileCannotExhaustOrOverflow)
{
    test::TempDir dir;
    struct Case {
        uint32_t width, height;
        bool interlaced;
        // How the error text has to start; what follows the bracket is left open.
        const char* reason;
    };
    // At four bytes a pixel, 60000 x 60000 would take 14.4 billion bytes, so a size read from a
    // header has to be judged before memory is set aside for it.
    const Case cases[] = {
        // Within libpng's limits: the header is accepted, the broken data then fails to decode.
        {1000000, 2, false, "decode failed ("},
        // An interlaced picture must be held whole before it can be scaled: too big is refused.
        {60000, 60000, true, "image too large ("},
        // Past what libpng accepts at all.
        {2000000, 2000000, false, "not an image ("},
        {0x7fffffff, 1, false, "not an image ("},
    };
    for (const auto& c : cases) {
        const fs::path png = dir / "header.png";
        ASSERT_TRUE(test::writePngHeaderOnly(png, c.width, c.height, c.interlaced));
        BgraImage image;
        std::string error;
        EXPECT_FALSE(decodeImageFile(png, image, &error)) << c.width << " x " << c.height;
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.width << " x " << c.height << ": " << error;
    }
}

TEST(DecodeImageFile, BrokenFilesFailWithTheirReason)
{
    test::TempDir dir;
    test::writeBytes(dir / "notes.txt", {'h', 'e', 'l', 'l', 'o'});
    // Begins with the JPEG start marker and an APP0 segment whose length of 2 covers just the
    // length field itself. The two bytes after it are no marker, so no picture header is ever
    // found.
    test::writeBytes(dir / "fake.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0x12, 0x34});
    std::vector<uint8_t> png = test::readBytes(partialAlphaPng(dir, "png32"));
    // Half of the file still holds the header but not the full picture, so the failure comes while
    // decoding and not while recognising the format.
    png.resize(png.size() / 2);
    test::writeBytes(dir / "cut.png", png);

    const std::pair<const char*, const char*> cases[] = {
        {"notes.txt", "not an image ("},
        {"missing.png", "not an image ("},
        {"fake.jpg", "not an image ("},
        {"cut.png", "decode failed ("},
    };
    for (const auto& [name, reason] : cases) {
        BgraImage image;
        std::string error;
        EXPECT_FALSE(decodeImageFile(dir / name, image, &error)) << name;
        EXPECT_EQ(error.rfind(reason, 0), 0u) << name << ": " << error;
    }
    BgraImage image;
    EXPECT_FALSE(decodeImageFile(dir / "notes.txt", image, nullptr)); // the reason is optional
}

TEST(SavePng, WritesStraightAlphaThatDecodesBack)
{
    test::TempDir dir;
    BgraImage image;
    ASSERT_TRUE(decodeImageFile(partialAlphaPng(dir, "png32"), image, nullptr));
    const fs::path saved = dir / "saved.png";
    ASSERT_TRUE(savePng(image, saved));
    // A successful save leaves no temporary file of this name beside the picture.
    EXPECT_FALSE(fs::exists(dir / "saved.png.tmp"));

    // ImageMagick reads what a viewer sees: straight colour. Alpha-0 pixels keep their zeros.
    ASSERT_TRUE(convert({saved.string(), "-depth", "8", "rgba:" + (dir / "saved.rgba").string()}));
    // Red, green and blue are divided by alpha again: 25, 50 and 100 at alpha 128 become 50, 100
    // and 199. The blue was 200 at first; rounding to 8 bits while premultiplying costs that one
    // step.
    EXPECT_EQ(test::readBytes(dir / "saved.rgba"),
              (std::vector<uint8_t>{50, 100, 199, 128, 0, 0, 0, 0, 10, 20, 30, 255, 200, 0, 0, 254}));

    // Decoding premultiplies again and gives the picture that was saved.
    BgraImage back;
    ASSERT_TRUE(decodeImageFile(saved, back, nullptr));
    // The lost step does not grow with another round: 199 * 128 / 255 is 99.9, which rounds to the
    // 100 that was saved.
    EXPECT_EQ(back.pixels, image.pixels);
    EXPECT_TRUE(back.hasAlpha);
}

TEST(SavePng, AFailedSaveKeepsTheExistingPictureAndFilesBesideItStay)
{
    test::TempDir dir;
    const fs::path target = dir / "still.png";
    test::writeBytes(target, {'o', 'l', 'd'});
    // The picture's link names a file in a folder that a regular file stands for: no save can
    // write there, even as root.
    test::writeBytes(dir / "file", {'x'});
    fs::create_symlink(dir / "file" / "linked.png", dir / "linked.png");
    BgraImage image;
    image.width = 1;
    image.height = 1;
    // One opaque pixel makes a valid picture, so the two failures below come from the paths and
    // not from the content.
    image.pixels = {1, 2, 3, 255};
    EXPECT_FALSE(savePng(image, dir / "linked.png"));
    EXPECT_FALSE(savePng(image, dir / "file" / "below.png"));
    EXPECT_EQ(test::readBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));

    // A folder bearing the name a temporary once had is the user's, and stays.
    fs::create_directories(dir / "still.png.tmp" / "occupied");
    // Saving must succeed although a folder already has the name of the target with .tmp added, so
    // the save can neither depend on that name being free nor clear it away.
    EXPECT_TRUE(savePng(image, target));
    EXPECT_TRUE(fs::is_directory(dir / "still.png.tmp" / "occupied"));
}

TEST(SavePng, RefusesEmptyPictures)
{
    test::TempDir dir;
    BgraImage inconsistent;
    inconsistent.width = 4;
    inconsistent.height = 4;
    // A 4 x 4 picture needs 64 bytes. Going by the stated size alone would read past the eight
    // that are there.
    inconsistent.pixels.resize(8); // fewer pixels than the size needs
    EXPECT_FALSE(savePng(BgraImage{}, dir / "empty.png"));
    EXPECT_FALSE(savePng(inconsistent, dir / "short.png"));
    EXPECT_FALSE(fs::exists(dir / "empty.png"));
}

// A TIFF block: byte order, then one directory at offset 8 with the given entries (tag, type,
// count, value), each 12 bytes.
std::vector<uint8_t> tiffBlock(bool littleEndian, const std::vector<std::array<uint32_t, 4>>& entries)
{
    std::vector<uint8_t> bytes;
    const auto put16 = [&](uint32_t v) {
        if (littleEndian)
            bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)});
        else
            bytes.insert(bytes.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    // Builds on put16 and puts the low half first only in little-endian order: 8 becomes 08 00 00
    // 00 or 00 00 00 08.
    const auto put32 = [&](uint32_t v) {
        if (littleEndian) {
            put16(v & 0xFFFF);
            put16(v >> 16);
        } else {
            put16(v >> 16);
            put16(v & 0xFFFF);
        }
    };
    bytes.insert(bytes.end(), littleEndian ? std::initializer_list<uint8_t>{'I', 'I'} : std::initializer_list<uint8_t>{'M', 'M'});
    put16(42);
    // The directory starts right behind the header, which is two bytes of byte order, two for the
    // number 42 and four for this offset.
    put32(8);
    put16(static_cast<uint32_t>(entries.size()));
    for (const auto& [tag, type, count, value] : entries) {
        put16(tag);
        put16(type);
        put32(count);
        put16(value); // a SHORT value sits in the first two bytes of the field
        put16(0);
    }
    // An offset of zero says that no further directory follows.
    put32(0);
    return bytes;
}

TEST(ExifOrientation, ReadsOnlyAWellFormedShortTag)
{
    struct Case {
        const char* label;
        std::vector<uint8_t> tiff;
        int expected;
    };
    // A missing, malformed or oddly typed tag reads as 1, the upright orientation. A well-formed
    // value is handed on unchecked, as 99 shows, so callers have to cope with numbers outside 1 to
    // 8.
    std::vector<Case> cases = {
        {"big-endian 6", tiffBlock(false, {{274, 3, 1, 6}}), 6},
        {"little-endian 8", tiffBlock(true, {{274, 3, 1, 8}}), 8},
        {"after other tags", tiffBlock(true, {{256, 3, 1, 4000}, {257, 3, 1, 3000}, {274, 3, 1, 3}}), 3},
        {"absent", tiffBlock(true, {{256, 3, 1, 6}}), 1},
        {"stored as LONG", tiffBlock(true, {{274, 4, 1, 6}}), 1},
        {"no values", tiffBlock(true, {{274, 3, 0, 6}}), 1},
        {"out of range kept", tiffBlock(true, {{274, 3, 1, 99}}), 99},
        {"empty", {}, 1},
        {"bad byte order", {'X', 'X', 0, 42, 0, 0, 0, 8}, 1},
        {"bad magic", {'I', 'I', 43, 0, 8, 0, 0, 0}, 1},
    };
    // The directory offset points past the end.
    auto far = tiffBlock(true, {{274, 3, 1, 6}});
    // Bytes 4 to 7 are the little-endian directory offset. With 0xF0 first and 0x7F last it
    // becomes 0x7F0000F0, far beyond this short block.
    far[4] = 0xF0;
    far[7] = 0x7F;
    cases.push_back({"directory past the end", far, 1});
    // The directory claims more entries than the block holds.
    auto many = tiffBlock(true, {{256, 3, 1, 6}});
    // Bytes 8 and 9 count the entries, now 65535. The single real entry has another tag, so the
    // search goes on and has to stop at the end of the block.
    many[8] = 0xFF;
    many[9] = 0xFF;
    cases.push_back({"entries past the end", many, 1});
    // Cut in the middle of the orientation entry.
    auto cut = tiffBlock(true, {{274, 3, 1, 6}});
    // The entry starts at byte 10, so 16 bytes keep its tag and type but only half of its count.
    // The tag matches, yet the entry must not be read.
    cut.resize(16);
    cases.push_back({"cut entry", cut, 1});

    for (const auto& c : cases)
        EXPECT_EQ(exifOrientation(c.tiff), c.expected) << c.label;
}

TEST(ExifOrientation, FindsTheTiffBlockOfAnApp1Segment)
{
    const std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M'};
    // The first six bytes are the Exif marker with its two zeros; what remains of the eight are
    // the two M bytes that open the TIFF block.
    EXPECT_EQ(exifTiffOfApp1(app1).size(), 2u);
    // XMP metadata travels in APP1 segments as well, so the marker number alone does not prove
    // that a segment holds EXIF.
    const std::vector<uint8_t> xmp = {'h', 't', 't', 'p', ':', '/', '/'};
    EXPECT_TRUE(exifTiffOfApp1(xmp).empty());
    EXPECT_TRUE(exifTiffOfApp1({}).empty());
}

TEST(CappedSize, ScalesByTheLongerSide)
{
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    };
    // The shorter side is rounded down but never below 1: 2 * 16384 / 16385 is just under 2 and
    // gives 1, while 3 * 16384 / 100000 is 0.49 and is raised to 1. The largest int times 16384
    // does not fit into 32 bits, so the last case fails if the product is not formed in a wider
    // type.
    const Case cases[] = {
        {20000, 10000, 16384, 8192}, {16384, 16384, 16384, 16384}, {16385, 2, 16384, 1},
        {1, 100000, 1, 16384},       {100000, 3, 16384, 1},        {1920, 1080, 1920, 1080},
        {2147483647, 2147483647, 16384, 16384},
    };
    for (const auto& c : cases) {
        const PictureSize size = cappedSize(c.width, c.height);
        EXPECT_EQ(size.width, c.expectedWidth) << c.width << " x " << c.height;
        EXPECT_EQ(size.height, c.expectedHeight) << c.width << " x " << c.height;
    }
}

TEST(PictureBuilder, ScalingAveragesPremultipliedColour)
{
    // 16385 x 2 becomes 16384 x 1: each output pixel is the mean of the two rows.
    PictureBuilder builder(16385, 2);
    ASSERT_TRUE(builder.ready());
    // Rows go in as straight B, G, R, A at the full source width, and the builder premultiplies
    // them itself.
    std::vector<uint8_t> opaqueRed(16385 * 4);
    std::vector<uint8_t> transparentGreen(16385 * 4);
    for (size_t i = 0; i < opaqueRed.size(); i += 4) {
        opaqueRed[i + 2] = 200;
        opaqueRed[i + 3] = 255;
        transparentGreen[i + 1] = 255; // straight colour under alpha 0: premultiplies to nothing
    }
    // Both source rows feed the one output row, so the result can be taken only after the second
    // has been added.
    builder.addRow(opaqueRed.data());
    builder.addRow(transparentGreen.data());
    const BgraImage image = builder.finish();
    ASSERT_EQ(image.width, 16384);
    ASSERT_EQ(image.height, 1);
    EXPECT_TRUE(image.hasAlpha);
    // Red is the mean of 200 and 0, and alpha the mean of 255 and 0, 127.5 rounded up to 128.
    // Green stays 0; averaging straight colour would have let about half of the invisible green
    // through.
    EXPECT_EQ(pixelAt(image, 0, 0), (std::array<int, 4>{0, 0, 100, 128}));
    EXPECT_EQ(pixelAt(image, 16383, 0), (std::array<int, 4>{0, 0, 100, 128}));
}

} // namespace
} // namespace korvo::io
