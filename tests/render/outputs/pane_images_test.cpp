// The UI's pane images: rendered while asked for, double-buffered, letterboxed for an output,
// never for an empty size, with the pane-ready event set when new images are done.

#include "output_rig.h"

#include "support/poll_until.h"

#include "../render_fixture.h"

#include <poll.h>

namespace korvo::test {
namespace {

class PaneImageTest : public OutputRig {
protected:
    void SetUp() override
    {
        OutputRig::SetUp();
        if (HasFatalFailure())
            return;
        showCamera(0xFF0000);
        startOutputs(true);
    }

    // Asks for the pane (as the UI does every frame) until its image passes the test.
    template <typename Accept>
    PaneImage askUntil(const PaneRequest& request, Accept&& accept)
    {
        PaneImage image;
        pollUntil([&] {
            image = outputs->requestPane(request);
            return image && accept(image);
        }, std::chrono::seconds(20));
        return image;
    }

    // R, G, B, A of a pixel of the image.
    std::array<int, 4> pixel(const PaneImage& image, int x, int y)
    {
        std::lock_guard lock(gpu.contextLock);
        const auto bgra = readTexture(image.texture, image.width, image.height);
        const size_t at = (static_cast<size_t>(y) * image.width + x) * 4;
        return {bgra[at + 2], bgra[at + 1], bgra[at], bgra[at + 3]};
    }

};

TEST_F(PaneImageTest, ProgramPaneFollowsProgramInTwoAlternatingImages)
{
    const PaneRequest request{PaneKind::program, 320, 180, std::nullopt, 0};
    EXPECT_FALSE(outputs->requestPane(request)) << "nothing before the first image is done";
    const PaneImage first = askUntil(request, [&](const PaneImage&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first.width, 320);
    EXPECT_EQ(first.height, 180);
    EXPECT_EQ(pixel(first, 160, 90), (std::array<int, 4>{255, 0, 0, 255}));

    feed(*camera, 0x0000FF);
    const PaneImage second = askUntil(request, [&](const PaneImage& image) { return image.texture != first.texture; });
    ASSERT_TRUE(second);
    EXPECT_EQ(pixel(second, 160, 90), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(first, 160, 90), (std::array<int, 4>{255, 0, 0, 255})) << "the image shown before is left alone";

    feed(*camera, 0x00FF00);
    const PaneImage third = askUntil(request, [&](const PaneImage& image) { return image.texture != second.texture; });
    EXPECT_EQ(third.texture, first.texture) << "the two images take turns";
}

TEST_F(PaneImageTest, APaneAskedAtANewSizeGetsANewImage)
{
    PaneRequest request{PaneKind::input, 320, 180, camera->id, 0};
    const PaneImage small = askUntil(request, [](const PaneImage&) { return true; });
    request.width = 640;
    request.height = 360;
    const PaneImage large = askUntil(request, [](const PaneImage& image) { return image.width == 640; });
    EXPECT_EQ(large.height, 360);
    EXPECT_NE(large.texture, small.texture);
}

TEST_F(PaneImageTest, AnOutputPaneIsLetterboxedAtTheOutputsShape)
{
    const PaneRequest request{PaneKind::output, 320, 320, std::nullopt, 1};
    const PaneImage image = askUntil(request, [](const PaneImage&) { return true; });
    ASSERT_TRUE(image);
    {
        std::lock_guard lock(gpu.contextLock);
        keepPicture("output_pane_letterboxed", readTexture(image.texture, image.width, image.height), image.width,
                    image.height);
    }
    // 16:9 in a square: 180 rows of picture, 70 black rows above and below.
    EXPECT_EQ(pixel(image, 160, 10), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(image, 160, 160), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(image, 160, 310), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST_F(PaneImageTest, AnEmptyPaneIsNeverRenderedWhileOthersAre)
{
    const PaneRequest empty{PaneKind::preview, 0, 180, std::nullopt, 0};
    const PaneRequest witness{PaneKind::program, 64, 36, std::nullopt, 0};
    GLuint witnessed = 0;
    int newImages = 0;
    // Until the witness pane has been drawn afresh three times.
    ASSERT_TRUE(pollUntil([&] {
        EXPECT_FALSE(outputs->requestPane(empty));
        const PaneImage image = outputs->requestPane(witness);
        if (image && image.texture != witnessed) {
            witnessed = image.texture;
            ++newImages;
            feed(*camera, newImages % 2 ? 0x00FF00 : 0xFF0000);
        }
        return newImages >= 3;
    }, std::chrono::seconds(20)));
}

TEST_F(PaneImageTest, ThePaneReadyEventIsSetWhenNewImagesAreDone)
{
    const int fd = outputs->paneReadyEvent();
    ASSERT_GE(fd, 0);
    outputs->requestPane({PaneKind::dsk1, 64, 36, std::nullopt, 0});
    pollfd ready{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 20'000), 1);
}

} // namespace
} // namespace korvo::test
