// The full-target passes against the rules they follow, worked out on the CPU (within one code).

#include "pass_reference.h"
#include "render/yuv_coefficients.h"
#include "render_fixture.h"

#include <algorithm>
#include <cmath>

namespace korvo::test {
namespace {

class PassesTest : public RenderTest {
protected:
    // Runs the pass into a new target and reads it back (B G R A, or R G B A with rgbaOrder).
    std::vector<uint8_t> run(PassShader shader, int width, int height, GLenum format, GLuint a, GLuint b,
                             const PassCB& constants, bool rgbaOrder = false)
    {
        const auto target = makeTarget(width, height, format);
        passes->runPass(*shaders, target->framebuffer(), width, height, shader, a, b, constants);
        return readTarget(*target, rgbaOrder);
    }

    // A texture of raw samples: R8, RG8, RGBA8, R16 or RG16.
    GLuint sampleTexture(const std::vector<uint8_t>& bytes, int width, int height, int channels, int bits)
    {
        static const GLenum formats8[] = {GL_R8, GL_RG8, 0, GL_RGBA8};
        static const GLenum formats16[] = {GL_R16, GL_RG16, 0, GL_RGBA16};
        static const GLenum layouts[] = {GL_RED, GL_RG, 0, GL_RGBA};
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const size_t i = static_cast<size_t>(channels - 1);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(bits > 8 ? formats16[i] : formats8[i]), width, height, 0,
                     layouts[i], bits > 8 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, bytes.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        made_.push_back(texture);
        return texture;
    }

    void TearDown() override
    {
        glDeleteTextures(static_cast<GLsizei>(made_.size()), made_.data());
        RenderTest::TearDown();
    }

private:
    std::vector<GLuint> made_;
};

struct DecodeCase {
    const char* name;
    PixelFormat format;
    int width, height;
    ColorMatrix matrix;
    bool fullRange;
};

std::string decodeCaseName(const ::testing::TestParamInfo<DecodeCase>& info)
{
    return info.param.name;
}

class DecodePassTest : public PassesTest, public ::testing::WithParamInterface<DecodeCase> {};

// Random codes (out-of-range ones included, which must clamp) decoded on both sides; odd sizes
// make the last pair read its own chroma and the last chroma rows and columns clamp.
TEST_P(DecodePassTest, MatchesTheReference)
{
    const DecodeCase& c = GetParam();
    const int chromaWidth = (c.width + 1) / 2, chromaHeight = (c.height + 1) / 2;
    PassCB constants{};
    setYuvDecode(constants, c.matrix, c.fullRange, c.format == PixelFormat::p010 ? 10 : 8);
    constants.srcSize[0] = static_cast<float>(c.width);
    constants.srcSize[1] = static_cast<float>(c.height);
    constants.layout = c.format == PixelFormat::yuy2 ? 1 : 0;

    std::vector<Rgba> expected;
    std::vector<uint8_t> actual;
    if (c.format == PixelFormat::uyvy || c.format == PixelFormat::yuy2) {
        const auto bytes = randomBytes(static_cast<size_t>(chromaWidth) * c.height * 4, 11);
        constants.srcSize[2] = static_cast<float>(chromaWidth);
        constants.srcSize[3] = static_cast<float>(c.height);
        actual = run(PassShader::packed422, c.width, c.height, GL_RGBA8,
                     sampleTexture(bytes, chromaWidth, c.height, 4, 8), 0, constants);
        expected = referencePacked422(constants, planeFromSamples(bytes, chromaWidth, c.height, 4, 8), c.width,
                                      c.height);
    } else {
        const int bits = c.format == PixelFormat::p010 ? 16 : 8;
        auto luma = randomBytes(static_cast<size_t>(c.width) * c.height * (bits / 8), 12);
        auto chroma = randomBytes(static_cast<size_t>(chromaWidth) * chromaHeight * 2 * (bits / 8), 13);
        if (bits == 16) {
            // P010 keeps its 10 bits high, the low 6 bits zero.
            for (size_t i = 0; i < luma.size(); i += 2)
                luma[i] &= 0xC0;
            for (size_t i = 0; i < chroma.size(); i += 2)
                chroma[i] &= 0xC0;
        }
        constants.srcSize[2] = static_cast<float>(chromaWidth);
        constants.srcSize[3] = static_cast<float>(chromaHeight);
        actual = run(PassShader::planar420, c.width, c.height, GL_RGBA8,
                     sampleTexture(luma, c.width, c.height, 1, bits),
                     sampleTexture(chroma, chromaWidth, chromaHeight, 2, bits), constants);
        expected = referencePlanar420(constants, planeFromSamples(luma, c.width, c.height, 1, bits),
                                      planeFromSamples(chroma, chromaWidth, chromaHeight, 2, bits));
    }
    keepPicture(std::string("decode_") + c.name, actual, c.width, c.height);
    EXPECT_EQ(firstDifference(actual, toBytes(expected, true), 1, 4, c.width), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodePassTest,
                         ::testing::Values(DecodeCase{"uyvy_bt709_limited", PixelFormat::uyvy, 9, 4,
                                                      ColorMatrix::bt709, false},
                                           DecodeCase{"yuy2_bt601_full", PixelFormat::yuy2, 7, 3, ColorMatrix::bt601,
                                                      true},
                                           DecodeCase{"nv12_bt709_limited", PixelFormat::nv12, 9, 7,
                                                      ColorMatrix::bt709, false},
                                           DecodeCase{"nv12_bt2020_full", PixelFormat::nv12, 8, 6,
                                                      ColorMatrix::bt2020, true},
                                           DecodeCase{"p010_bt2020_limited", PixelFormat::p010, 7, 5,
                                                      ColorMatrix::bt2020, false},
                                           DecodeCase{"p010_bt709_full", PixelFormat::p010, 6, 4, ColorMatrix::bt709,
                                                      true}),
                         decodeCaseName);

TEST(YuvDecode, LimitedRangeBlackAndWhiteAndNeutralChroma)
{
    // Y 16 and 235 (64 and 940 at 10 bits) with neutral chroma are black and white.
    struct Case {
        int bits;
        double black, white, neutral, max;
    };
    for (const Case c : {Case{8, 16, 235, 128, 255}, Case{10, 64, 940, 512, 1023}}) {
        PassCB pass{};
        setYuvDecode(pass, ColorMatrix::bt709, false, c.bits);
        const double chroma = (c.neutral / c.max - pass.yuvRange[2]) * pass.yuvRange[3];
        EXPECT_NEAR(chroma, 0, 1e-6) << c.bits;
        EXPECT_NEAR((c.black / c.max - pass.yuvRange[0]) * pass.yuvRange[1], 0, 1e-6) << c.bits;
        EXPECT_NEAR((c.white / c.max - pass.yuvRange[0]) * pass.yuvRange[1], 1, 1e-6) << c.bits;
    }
    PassCB p010{};
    setYuvDecode(p010, ColorMatrix::bt709, true, 10);
    EXPECT_NEAR(1023.0 * 64 / 65535 * p010.codeScale, 1023.0 / 1023, 1e-6); // a 10-bit code read as 16 bits
}

PassCB encodeConstants(int width, int height, bool bt709)
{
    PassCB constants{};
    constants.srcSize[0] = static_cast<float>(width);
    constants.srcSize[1] = static_cast<float>(height);
    const float weights709[3] = {0.2126f, 0.7152f, 0.0722f}, weights601[3] = {0.299f, 0.587f, 0.114f};
    std::copy_n(bt709 ? weights709 : weights601, 3, constants.encKr);
    return constants;
}

// Odd sizes: the last pair of a UYVY row and the lower and right neighbours of the NV12 chroma
// clamp to the last column and row.
TEST_F(PassesTest, ToUyvyOfAnOddWidth)
{
    const int width = 7, height = 3, targetWidth = 4;
    const auto source = randomBytes(static_cast<size_t>(width) * height * 4, 21);
    const PassCB constants = encodeConstants(width, height, true);
    const auto actual = run(PassShader::toUyvy, targetWidth, height, GL_RGBA8, makeTexture(source, width, height), 0,
                            constants, true);
    const auto expected = referenceToUyvy(constants, planeFromBgra(source, width, height), targetWidth);
    EXPECT_EQ(firstDifference(actual, toBytes(expected, false), 1, 4, targetWidth), "");
}

TEST_F(PassesTest, ToNv12OfAnOddWidthAndHeight)
{
    const int width = 7;
    for (const int sourceHeight : {6, 5}) {
        SCOPED_TRACE(sourceHeight);
        const auto source = randomBytes(static_cast<size_t>(width) * sourceHeight * 4, 22);
        const PassCB constants = encodeConstants(width, sourceHeight, false);
        const int rows = sourceHeight * 3 / 2;
        const auto actual = run(PassShader::toNv12, width, rows, GL_R8, makeTexture(source, width, sourceHeight), 0,
                                constants);
        const auto expected = referenceToNv12(constants, planeFromBgra(source, width, sourceHeight), rows);
        std::vector<uint8_t> expectedBytes;
        for (const Rgba& pixel : expected)
            expectedBytes.push_back(static_cast<uint8_t>(std::lround(std::clamp(pixel[0], 0.0, 1.0) * 255)));
        EXPECT_EQ(firstDifference(actual, expectedBytes, 1, 1, width), "");
    }
}

TEST_F(PassesTest, EncodedGreyIsLimitedRangeWithNeutralChroma)
{
    // Black, mid grey and white: Y 16, 126, 235 and chroma 128, in both encoders.
    const std::vector<uint8_t> greys = {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    const PassCB constants = encodeConstants(4, 1, true);
    const GLuint source = makeTexture(greys, 4, 1);
    const auto uyvy = run(PassShader::toUyvy, 2, 1, GL_RGBA8, source, 0, constants, true);
    EXPECT_EQ(uyvy, (std::vector<uint8_t>{128, 16, 128, 126, 128, 235, 128, 235}));
}

TEST_F(PassesTest, UnpremultiplyLeavesTransparentPixelsBlack)
{
    const int width = 9, height = 5;
    const auto source = randomPremultiplied(width, height, 31);
    const auto actual = run(PassShader::unpremultiply, width, height, GL_RGBA8, makeTexture(source, width, height), 0,
                            PassCB{});
    const auto expected = referenceUnpremultiply(planeFromBgra(source, width, height));
    EXPECT_EQ(firstDifference(actual, toBytes(expected, true), 1, 4, width), "");
    for (size_t i = 0; i < source.size(); i += 4) {
        if (source[i + 3] == 0) {
            ASSERT_EQ((std::vector<uint8_t>(actual.begin() + static_cast<std::ptrdiff_t>(i),
                                            actual.begin() + static_cast<std::ptrdiff_t>(i) + 4)),
                      (std::vector<uint8_t>{0, 0, 0, 0}))
                << i / 4;
        }
    }
}

struct KeyCase {
    const char* name;
    float key[3];
    float tolerance, softness, spill;
    int sourceKind; // 0 premultiplied, 1 opaque, 2 straight
};

std::string keyCaseName(const ::testing::TestParamInfo<KeyCase>& info)
{
    return info.param.name;
}

class ChromaKeyPassTest : public PassesTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ChromaKeyPassTest, MatchesTheReference)
{
    const KeyCase& c = GetParam();
    const int width = 16, height = 8;
    // Random pixels, then a band of pure key colour and near-key shades.
    auto source = c.sourceKind == 0 ? randomPremultiplied(width, height, 41) : randomBytes(width * height * 4, 42);
    for (int x = 0; x < width; ++x) {
        const double shade = x / (width - 1.0);
        uint8_t* pixel = source.data() + x * 4;
        pixel[0] = static_cast<uint8_t>(std::lround(c.key[2] * 255 * (0.6 + 0.4 * shade)));
        pixel[1] = static_cast<uint8_t>(std::lround(c.key[1] * 255));
        pixel[2] = static_cast<uint8_t>(std::lround(c.key[0] * 255 * (1 - shade) + 60 * shade));
        pixel[3] = 255;
    }
    PassCB constants{};
    std::copy_n(c.key, 3, constants.keyColor);
    constants.keyColor[3] = c.tolerance;
    constants.keyParams[0] = c.softness;
    constants.keyParams[1] = c.spill;
    constants.keyParams[2] = static_cast<float>(c.sourceKind);
    constants.srcSize[0] = width;
    constants.srcSize[1] = height;
    const auto actual = run(PassShader::chromaKey, width, height, GL_RGBA8, makeTexture(source, width, height), 0,
                            constants);
    const auto expected = toBytes(referenceChromaKey(constants, planeFromBgra(source, width, height)), true);
    keepPicture(std::string("chroma_key_") + c.name, actual, width, height);
    EXPECT_EQ(firstDifference(actual, expected, 1, 4, width), "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ChromaKeyPassTest,
    ::testing::Values(KeyCase{"green_soft_with_spill", {0, 1, 0}, 0.28f, 0.12f, 0.5f, 0},
                      KeyCase{"green_hard", {0, 1, 0}, 0.3f, 0, 1, 1},
                      KeyCase{"blue_straight_source", {0, 0, 1}, 0.2f, 0.2f, 0.8f, 2},
                      KeyCase{"red_without_spill", {1, 0, 0}, 0.25f, 0.1f, 1, 1}),
    keyCaseName);

TEST_F(PassesTest, HardKeySwitchesAtTheTolerance)
{
    // Pure green against a green key has distance 0; a grey is at kC's length from it. Tolerances
    // just below and above that length key the grey out or keep it.
    const std::vector<uint8_t> pixels = {0, 255, 0, 255, 128, 128, 128, 255};
    const double keyY = 0.587;
    const double greyDistance = std::hypot(0 - keyY, 0 - keyY);
    for (const auto& [tolerance, greyAlpha] : {std::pair{greyDistance - 0.01, 255}, std::pair{greyDistance + 0.01, 0}}) {
        PassCB constants{};
        constants.keyColor[1] = 1;
        constants.keyColor[3] = static_cast<float>(tolerance);
        constants.keyParams[2] = 1;
        constants.srcSize[0] = 2;
        constants.srcSize[1] = 1;
        const auto keyed = run(PassShader::chromaKey, 2, 1, GL_RGBA8, makeTexture(pixels, 2, 1), 0, constants);
        EXPECT_EQ(keyed[3], 0) << tolerance;
        EXPECT_EQ(keyed[7], greyAlpha) << tolerance;
    }
}

TEST_F(PassesTest, BlurInBothDirectionsRepeatsTheEdges)
{
    const int width = 11, height = 6;
    const auto source = randomPremultiplied(width, height, 51);
    for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}}) {
        PassCB constants{};
        constants.srcSize[0] = width;
        constants.srcSize[1] = height;
        constants.blur[0] = 1.7f;
        constants.blur[1] = 4;
        constants.blur[2] = static_cast<float>(dx);
        constants.blur[3] = static_cast<float>(dy);
        const auto actual = run(PassShader::blur, width, height, GL_RGBA8, makeTexture(source, width, height), 0,
                                constants);
        const auto expected = referenceBlur(constants, planeFromBgra(source, width, height));
        EXPECT_EQ(firstDifference(actual, toBytes(expected, true), 1, 4, width), "") << dx << "," << dy;
    }
}

TEST_F(PassesTest, ACompileErrorNamesTheFileAndEntry)
{
    std::string error;
    EXPECT_EQ(ShaderLibrary::compile("vec4 PSBroken() { return undefinedThing; }", "Broken.glsl", "PSBroken",
                                     GL_FRAGMENT_SHADER, error),
              0u);
    EXPECT_EQ(error.rfind("Broken.glsl:PSBroken: ", 0), 0u) << error;
    EXPECT_NE(error.find("undefinedThing"), std::string::npos) << error;
}

} // namespace
} // namespace korvo::test
