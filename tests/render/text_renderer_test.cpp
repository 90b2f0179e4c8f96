// Lines of text as textures: the fonts each kind asks for, the cache's sharing and ageing, and the
// picture's shape (white on transparent, premultiplied, a pixel of margin, trailing spaces kept).

#include "render/text_renderer.h"
#include "render_fixture.h"

#include <algorithm>

namespace korvo::test {
namespace {

class TextRendererTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        text = std::make_unique<TextRenderer>(gpu);
        ASSERT_TRUE(text->ensureFonts()) << "the label font (Noto Sans) is missing";
    }
    void TearDown() override
    {
        text.reset();
        RenderTest::TearDown();
    }
    std::unique_ptr<TextRenderer> text;
};

TEST_F(TextRendererTest, WhiteTextOnTransparentWithAMargin)
{
    const TextTexture* label = text->get("PROGRAM", 22, 0, 0);
    ASSERT_NE(label, nullptr);
    const std::vector<uint8_t> pixels = readTexture(label->texture, label->width, label->height);
    int inked = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        // Premultiplied white: every channel equals the coverage.
        ASSERT_EQ(pixels[i], pixels[i + 3]);
        ASSERT_EQ(pixels[i + 1], pixels[i + 3]);
        ASSERT_EQ(pixels[i + 2], pixels[i + 3]);
        inked += pixels[i + 3] > 128;
    }
    EXPECT_GT(inked, 50);
    for (int x = 0; x < label->width; ++x) {
        EXPECT_EQ(pixels[static_cast<size_t>(x) * 4 + 3], 0) << "top margin at " << x;
    }
    for (int y = 0; y < label->height; ++y) {
        EXPECT_EQ(pixels[static_cast<size_t>(y) * label->width * 4 + 3], 0) << "left margin at " << y;
    }
    keepPicture("text_program_label", pixels, label->width, label->height);
    // The line is as high as the font's line spacing (Noto Sans: 1.362 em) plus the margins.
    EXPECT_NEAR(label->height, 22 * 1.362 + 2, 1.5);
}

TEST_F(TextRendererTest, KindsChooseBoldSansMonospaceAndRegular)
{
    const auto width = [&](const char* line, int kind) {
        const TextTexture* t = text->get(line, 20, kind, 0);
        return t ? t->width : -1;
    };
    // The figures font is monospaced; the label font is not.
    EXPECT_EQ(width("iiii", 2), width("WWWW", 2));
    EXPECT_LT(width("iiii", 0), width("WWWW", 0));
    // Bold is wider than regular.
    EXPECT_GT(width("Preview Program", 0), width("Preview Program", 3));
}

TEST_F(TextRendererTest, LetterSpacingFollowsEveryCharacter)
{
    const TextTexture* tight = text->get("SYNC TEST", 28, 0, 0);
    const TextTexture* spaced = text->get("SYNC TEST", 28, 0, 4);
    ASSERT_TRUE(tight && spaced);
    EXPECT_NEAR(spaced->width - tight->width, 9 * 4, 1.0);
    EXPECT_EQ(spaced->height, tight->height);
}

TEST_F(TextRendererTest, SizesWithinAQuarterPixelShareATexture)
{
    const TextTexture* first = text->get("CAM 1", 11.0f, 0, 0);
    EXPECT_EQ(text->get("CAM 1", 11.1f, 0, 0), first);
    EXPECT_NE(text->get("CAM 1", 11.2f, 0, 0), first);
    EXPECT_NE(text->get("CAM 1", 11.0f, 0, 0.5f), first) << "another spacing";
    EXPECT_NE(text->get("CAM 1", 11.0f, 2, 0), first) << "another kind";
}

TEST_F(TextRendererTest, EmptyRequestsAndMissingIcons)
{
    EXPECT_EQ(text->get("", 20, 0, 0), nullptr);
    EXPECT_EQ(text->get("A", 0.5f, 0, 0), nullptr);
    EXPECT_NE(text->get("A", 0.6f, 0, 0), nullptr);
    const TextTexture* space = text->get(" ", 20, 0, 0);
    ASSERT_NE(space, nullptr);
    EXPECT_GT(space->width, 2) << "a space keeps its advance";
    if (text->iconFamily().empty())
        EXPECT_EQ(text->get("\xEE\x9C\xA2", 64, 1, 0), nullptr) << "no icon font here";
    else
        EXPECT_NE(text->get("\xEE\x9C\xA2", 64, 1, 0), nullptr) << text->iconFamily();
}

TEST_F(TextRendererTest, UnusedTexturesAgeOut)
{
    const GLuint first = text->get("OLD LABEL", 11, 0, 0)->texture;
    for (int frame = 0; frame < TextRenderer::maxIdleFrames; ++frame)
        text->endFrame();
    EXPECT_TRUE(glIsTexture(first)) << "kept for 3000 frames";
    const GLuint used = text->get("OLD LABEL", 11, 0, 0)->texture;
    EXPECT_EQ(used, first) << "a use resets its age";
    for (int frame = 0; frame <= TextRenderer::maxIdleFrames; ++frame)
        text->endFrame();
    EXPECT_FALSE(glIsTexture(first)) << "freed after 3001";
    const TextTexture* again = text->get("OLD LABEL", 11, 0, 0);
    ASSERT_NE(again, nullptr) << "rendered anew";
    EXPECT_TRUE(glIsTexture(again->texture));
}

} // namespace
} // namespace korvo::test
