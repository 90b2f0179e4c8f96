// The compositor's frame: every content kind, the downstream key's overlay (the countdown clock)
// and a downstream key laid over Program as a keyer would, the read-back conversions, copies into
// textures, what is returned when nothing can be drawn, and the hooks other threads call.

#include "core/monotonic_clock.h"
#include "compositor_fixture.h"
#include "render/render_target.h"
#include "render_fixture.h"
#include "support/fragment_count.h"
#include "support/poll_until.h"

#include <atomic>
#include <thread>

namespace korvo::test {
namespace {

constexpr int frameWidth = 384;
constexpr int frameHeight = 216;

// The countdown clock's source: a picture of whatever size is asked for, either a small red clock
// on transparent (placed top right) or a full-screen clock on black.
class TestClock : public IResizableVideoSource {
public:
    explicit TestClock(bool fullScreen) : fullScreen_(fullScreen) {}
    std::shared_ptr<const VideoFrame> latestFrame() override { return nullptr; }
    IVideoSource* sourceForSize(int width, int height) override
    {
        askedWidth = width;
        askedHeight = height;
        io::BgraImage image = solidImage(width, height, 0, fullScreen_ ? 255 : 0);
        for (int y = 0; y < height / 4; ++y)
            for (int x = width * 3 / 4; x < width; ++x) {
                const auto red = bgraOf(0xFF0000);
                std::copy(red.begin(), red.end(), image.pixels.begin() + (static_cast<size_t>(y) * width + x) * 4);
            }
        picture_.publish(memoryFrame(std::move(image), ++sequence_));
        return &picture_;
    }
    int askedWidth = 0;
    int askedHeight = 0;

private:
    bool fullScreen_;
    int64_t sequence_ = 0;
    FedInput picture_{"Clock"};
};

// A lower third: transparent above, a half-transparent white band, an opaque yellow bar below.
io::BgraImage lowerThird()
{
    io::BgraImage image = solidImage(64, 36, 0, 0);
    for (int y = 18; y < 36; ++y)
        for (int x = 0; x < 64; ++x) {
            const auto pixel = y < 24 ? bgraOf(0xFFFFFF, 128) : bgraOf(0xFFFF00);
            std::copy(pixel.begin(), pixel.end(), image.pixels.begin() + (y * 64 + x) * 4);
        }
    image.hasAlpha = true;
    return image;
}

OutputContent kind(ContentKind contentKind, std::optional<Uuid> source = std::nullopt, int dskSlot = 0)
{
    OutputContent content;
    content.kind = contentKind;
    content.source = source;
    content.dskSlot = dskSlot;
    return content;
}

// Premultiplied `over` on the CPU, as a downstream keyer lays a key over its background.
Picture layOver(const Picture& key, const Picture& background)
{
    Picture out = background;
    for (size_t i = 0; i < out.bgra.size(); i += 4) {
        const int alpha = key.bgra[i + 3];
        for (size_t c = 0; c < 4; ++c)
            out.bgra[i + c] = static_cast<uint8_t>(key.bgra[i + c] + (background.bgra[i + c] * (255 - alpha) + 127) / 255);
    }
    return out;
}

TEST_F(CompositorTest, DownstreamKeyOverProgram)
{
    MixerSnapshot show;
    show.program = addStill(show, solidImage(64, 36, 0x0000FF), "Blue");
    show.dskInputKeys[0] = addStill(show, lowerThird(), "Lower third");
    const auto clock = std::make_shared<TestClock>(false);
    show.timerSource = clock;
    show.timerOnDsk = {true, false};

    RenderedContent info;
    const Picture key = render(show, resolveOutputBusContent(show, 1), frameWidth, frameHeight);
    show.outputBuses[2] = OutputBus::dsk1;
    const Picture dsk = render(show, resolveOutputBusContent(show, 2), frameWidth, frameHeight, &info);
    EXPECT_FALSE(info.opaque) << "a key has alpha";
    EXPECT_EQ(clock->askedWidth, frameWidth) << "the clock is drawn at the output's size";
    EXPECT_EQ(clock->askedHeight, frameHeight);
    keepPicture("dsk_1_key", dsk.bgra, frameWidth, frameHeight);
    EXPECT_TRUE(pixelNear(dsk, 10, 10, {0, 0, 0, 0})) << "transparent above the lower third";
    EXPECT_TRUE(pixelNear(dsk, 10, 130, {128, 128, 128, 128})) << "the half-transparent band";
    EXPECT_TRUE(pixelNear(dsk, 10, 200, {255, 255, 0, 255}));
    EXPECT_TRUE(pixelNear(dsk, frameWidth - 10, 10, {255, 0, 0, 255})) << "the clock over the key";

    const Picture composite = layOver(dsk, key);
    keepPicture("dsk_1_over_program", composite.bgra, frameWidth, frameHeight);
    EXPECT_TRUE(pixelNear(composite, 10, 10, {0, 0, 255, 255}));
    EXPECT_TRUE(pixelNear(composite, 10, 130, {128, 128, 255, 255}));
    EXPECT_TRUE(pixelNear(composite, 10, 200, {255, 255, 0, 255}));
    EXPECT_TRUE(pixelNear(composite, frameWidth - 10, 10, {255, 0, 0, 255}));

    // The overlay alone, for a caller that asks for it.
    const Picture overlay = render(show, kind(ContentKind::dskOverlay, std::nullopt, 1), frameWidth, frameHeight, &info);
    EXPECT_FALSE(info.opaque);
    EXPECT_TRUE(pixelNear(overlay, 10, 200, {0, 0, 0, 0}));
    EXPECT_TRUE(pixelNear(overlay, frameWidth - 10, 10, {255, 0, 0, 255}));
    // DSK 2 has no clock.
    EXPECT_TRUE(pixelNear(render(show, kind(ContentKind::dskOverlay, std::nullopt, 2), frameWidth, frameHeight), frameWidth - 10, 10,
                          {0, 0, 0, 0}));
}

// A key whose picture is the whole output as it is goes to its readers as that picture, with
// nothing drawn; with the clock over it, scaled or with straight alpha it is drawn as before.
TEST_F(CompositorTest, AKeyThatIsTheWholePictureIsHandedOverUndrawn)
{
    FragmentCount fragments;
    if (!fragments.available())
        GTEST_SKIP() << "the driver cannot count fragments";
    const auto fullSize = [](bool premultiplied) {
        io::BgraImage image = solidImage(frameWidth, frameHeight, 0, 0);
        for (int y = frameHeight / 2; y < frameHeight; ++y)
            for (int x = 0; x < frameWidth; ++x) {
                const std::array<uint8_t, 4> pixel =
                    premultiplied ? bgraOf(0xFFFFFF, 128) : std::array<uint8_t, 4>{255, 255, 255, 128};
                std::copy(pixel.begin(), pixel.end(), image.pixels.begin() + (static_cast<size_t>(y) * frameWidth + x) * 4);
            }
        image.hasAlpha = true;
        return image;
    };
    struct Case {
        const char* name;
        io::BgraImage image;
        bool premultiplied;
        bool clock;
        bool drawn;
    };
    const Case cases[] = {
        {"the whole picture", fullSize(true), true, false, false},
        {"with the clock over it", fullSize(true), true, true, true},
        {"straight alpha", fullSize(false), false, false, true},
        {"scaled", lowerThird(), true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerSnapshot show;
        auto key = std::make_shared<FedInput>("Key");
        show.inputs.push_back({key, key->id, InputKind::captureDevice});
        auto frame = std::const_pointer_cast<VideoFrame>(memoryFrame(io::BgraImage(c.image)));
        frame->premultiplied = c.premultiplied;
        key->publish(frame);
        show.dskInputKeys[0] = key->id;
        show.timerSource = std::make_shared<TestClock>(false);
        show.timerOnDsk = {c.clock, false};
        show.outputBuses[2] = OutputBus::dsk1;

        compositor->beginFrame(std::make_shared<const MixerSnapshot>(show), MonotonicClock::ticks());
        fragments.begin();
        const RenderedContent rendered = compositor->renderContent(resolveOutputBusContent(show, 2), frameWidth,
                                                                   frameHeight, 0);
        EXPECT_EQ(fragments.end() > 0u, c.drawn);
        ASSERT_TRUE(rendered.renderTarget);
        EXPECT_FALSE(rendered.opaque);
        ASSERT_EQ(rendered.sources.size(), c.clock ? 2u : 1u);
        EXPECT_EQ(rendered.sources[0].source, key.get());
        const Picture picture{frameWidth, frameHeight, readTarget(*rendered.renderTarget)};
        EXPECT_TRUE(pixelNear(picture, 10, 10, {0, 0, 0, 0}));
        EXPECT_TRUE(pixelNear(picture, 10, 126, {128, 128, 128, 128})) << "a half-transparent white band";
        // What a sender of straight alpha reads.
        RenderTarget straight(gpu);
        ASSERT_TRUE(createRenderTarget(frameWidth, frameHeight, GL_RGBA8, straight));
        compositor->unpremultiply(*rendered.renderTarget, straight);
        EXPECT_TRUE(pixelNear(Picture{frameWidth, frameHeight, readTarget(straight)}, 10, 126, {255, 255, 255, 128}));
        compositor->endFrame();
    }
}

TEST_F(CompositorTest, FullScreenClockOnAnEmptyKeyIsOpaque)
{
    MixerSnapshot show;
    show.timerSource = std::make_shared<TestClock>(true);
    show.timerOnDsk = {false, true};
    show.outputBuses[3] = OutputBus::dsk2;
    const OutputContent content = resolveOutputBusContent(show, 3);
    EXPECT_EQ(content, kind(ContentKind::input, std::nullopt, 2));
    RenderedContent info;
    const Picture picture = render(show, content, frameWidth, frameHeight, &info);
    EXPECT_TRUE(info.opaque);
    EXPECT_TRUE(pixelNear(picture, 10, 100, {0, 0, 0, 255}));
    EXPECT_TRUE(pixelNear(picture, frameWidth - 10, 10, {255, 0, 0, 255}));
    ASSERT_EQ(info.sources.size(), 1u);
    EXPECT_GT(info.sources[0].sequence, 0);
}

TEST_F(CompositorTest, SingleInputsOnTransparentAndOnBlack)
{
    MixerSnapshot show;
    // A 4:3 picture with its left quarter cropped away and its right three quarters green.
    io::BgraImage picture = solidImage(40, 30, 0x00FF00);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 10; ++x) {
            const auto red = bgraOf(0xFF0000);
            std::copy(red.begin(), red.end(), picture.pixels.begin() + (y * 40 + x) * 4);
        }
    const Uuid input = addStill(show, std::move(picture), "Four by three");
    show.aspectModes[input] = AspectMode::original;

    RenderedContent info;
    Picture placed = render(show, inputContent(input, 0), frameWidth, frameHeight, &info);
    EXPECT_FALSE(info.opaque);
    EXPECT_TRUE(pixelNear(placed, 10, 100, {0, 0, 0, 0})) << "pillars are transparent";
    EXPECT_TRUE(pixelNear(placed, 60, 100, {255, 0, 0, 255}));

    // Fitted on black whatever its aspect mode; its crop still applies.
    show.aspectModes[input] = AspectMode::fill;
    show.inputCrops[input] = {0.25, 0, 0, 0};
    Picture fitted = render(show, opaqueInputContent(input), frameWidth, frameHeight, &info);
    keepPicture("input_fitted_on_black", fitted.bgra, frameWidth, frameHeight);
    EXPECT_TRUE(info.opaque);
    // 30 x 30 left after the crop: a centred 216 x 216 square.
    EXPECT_TRUE(pixelNear(fitted, 80, 100, {0, 0, 0, 255}));
    EXPECT_TRUE(pixelNear(fitted, 90, 100, {0, 255, 0, 255}));
    EXPECT_TRUE(pixelNear(fitted, 300, 100, {0, 0, 0, 255}));

    EXPECT_TRUE(pixelNear(render(show, kind(ContentKind::black), frameWidth, frameHeight), 5, 5, {0, 0, 0, 255}, 0));
    EXPECT_TRUE(pixelNear(render(show, inputContent(std::nullopt, 0), frameWidth, frameHeight), 5, 5, {0, 0, 0, 0}, 0));
}

// Pictures that cover the whole frame are drawn in place of what the pooled target held, without
// a clear; every other picture is drawn over the content's own background. Each case follows a
// frame that left the target red, which must not show through anywhere.
TEST_F(CompositorTest, NothingOfTheLastFrameShowsUnderAPicture)
{
    MixerSnapshot show;
    const Uuid red = addStill(show, solidImage(64, 36, 0xFF0000), "Red");
    const Uuid blue = addStill(show, solidImage(64, 36, 0x0000FF), "Blue");
    const Uuid green = addStill(show, solidImage(64, 36, 0x00FF00), "Green");
    const Uuid fourByThree = addStill(show, solidImage(40, 30, 0x0000FF), "Four by three");
    show.aspectModes[fourByThree] = AspectMode::original;
    const Uuid withAlpha = addStill(show, lowerThird(), "Lower third");

    struct Case {
        const char* name;
        std::optional<Uuid> program;
        std::optional<Uuid> outgoing; // dissolving from it at the T-bar's half-way point
        ContentKind content;
        int x, y;                     // a pixel of the frame (384 x 216)
        std::array<int, 4> expected;  // R, G, B, A
    };
    const Case cases[] = {
        {"opaque program", blue, std::nullopt, ContentKind::program, 10, 10, {0, 0, 255, 255}},
        {"dissolve of opaque pictures", blue, green, ContentKind::program, 10, 10, {0, 128, 128, 255}},
        {"pillarboxed program", fourByThree, std::nullopt, ContentKind::program, 10, 100, {0, 0, 0, 255}},
        {"program with alpha", withAlpha, std::nullopt, ContentKind::program, 10, 10, {0, 0, 0, 255}},
        {"program with alpha, opaque part", withAlpha, std::nullopt, ContentKind::program, 10, 200, {255, 255, 0, 255}},
        {"key on transparent", withAlpha, std::nullopt, ContentKind::input, 10, 10, {0, 0, 0, 0}},
        {"key's band", withAlpha, std::nullopt, ContentKind::input, 10, 130, {128, 128, 128, 128}},
        {"pillarboxed key", fourByThree, std::nullopt, ContentKind::input, 10, 100, {0, 0, 0, 0}},
        {"picture with alpha on black", withAlpha, std::nullopt, ContentKind::opaqueInput, 10, 10, {0, 0, 0, 255}},
        {"opaque picture on black", blue, std::nullopt, ContentKind::opaqueInput, 10, 10, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerSnapshot stale = show;
        stale.program = red;
        ASSERT_TRUE(pixelNear(render(stale, programContent(stale), frameWidth, frameHeight), 10, 10, {255, 0, 0, 255}));

        MixerSnapshot shown = show;
        shown.program = c.program;
        if (c.outgoing) {
            shown.fadeSource = c.outgoing;
            shown.tBarPosition = 0.5;
        }
        const OutputContent content =
            c.content == ContentKind::program ? programContent(shown) : kind(c.content, c.program);
        EXPECT_TRUE(pixelNear(render(shown, content, frameWidth, frameHeight), c.x, c.y, c.expected));
    }
}

TEST_F(CompositorTest, NothingIsDrawnWithoutWhatItNeeds)
{
    MixerSnapshot show;
    EXPECT_EQ(compositor->renderContent(kind(ContentKind::black), frameWidth, frameHeight, 1).renderTarget, nullptr)
        << "before the first frame";
    compositor->beginFrame(std::make_shared<const MixerSnapshot>(show), 0);
    EXPECT_EQ(compositor->renderContent(kind(ContentKind::black), 0, frameHeight, 1).renderTarget, nullptr);
    EXPECT_NE(compositor->renderContent(kind(ContentKind::black), frameWidth, frameHeight, 1).renderTarget, nullptr);
    compositor->endFrame();

    OutputCompositor uninitialised(&gpu);
    uninitialised.beginFrame(std::make_shared<const MixerSnapshot>(show), 0);
    EXPECT_EQ(uninitialised.renderContent(kind(ContentKind::black), frameWidth, frameHeight, 1).renderTarget, nullptr);
    uninitialised.endFrame();

    OutputCompositor withoutGpu(nullptr);
    std::string error;
    EXPECT_FALSE(withoutGpu.initialize(error));
    EXPECT_EQ(error, "could not create compositor pipeline state");
    EXPECT_TRUE(compositor->initialize(error)) << "a second initialize is harmless";
}

// A target of one premultiplied colour.
std::unique_ptr<RenderTarget> colouredTarget(Gpu& gpu, int width, int height, float r, float g, float b, float a)
{
    auto target = std::make_unique<RenderTarget>(gpu);
    EXPECT_TRUE(createRenderTarget(width, height, GL_RGBA8, *target));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target->framebuffer());
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    return target;
}

TEST_F(CompositorTest, ReadbackConversionsChooseTheirMatrixByHeight)
{
    struct Case {
        int height;
        int lumaOfRed; // limited range
    };
    for (const Case c : {Case{576, 81}, Case{720, 63}}) {
        const auto red = colouredTarget(gpu, 16, c.height, 1, 0, 0, 1);
        RenderTarget uyvy(gpu);
        ASSERT_TRUE(createRenderTarget(8, c.height, GL_RGBA8, uyvy));
        compositor->encodeUyvy(*red, uyvy);
        const std::vector<uint8_t> packed = readTarget(uyvy, true); // U Y0 V Y1
        EXPECT_NEAR(packed[1], c.lumaOfRed, 1) << c.height << " lines";
        EXPECT_NEAR(packed[3], c.lumaOfRed, 1) << c.height << " lines";
        EXPECT_NEAR(packed[2], 240, 1) << "Cr of red";

        RenderTarget nv12(gpu);
        ASSERT_TRUE(createRenderTarget(16, c.height * 3 / 2, GL_R8, nv12));
        compositor->encodeNv12(*red, nv12);
        const std::vector<uint8_t> planes = readTarget(nv12);
        EXPECT_NEAR(planes[0], c.lumaOfRed, 1) << c.height << " lines";
        EXPECT_NEAR(planes[static_cast<size_t>(16) * c.height + 1], 240, 1) << "Cr in the chroma rows";
    }
}

TEST_F(CompositorTest, UnpremultiplyForStraightAlphaReceivers)
{
    const auto half = colouredTarget(gpu, 4, 4, 0.25f, 0, 0.5f, 0.5f);
    RenderTarget straight(gpu);
    ASSERT_TRUE(createRenderTarget(4, 4, GL_RGBA8, straight));
    compositor->unpremultiply(*half, straight);
    const std::vector<uint8_t> pixels = readTarget(straight, true);
    EXPECT_NEAR(pixels[0], 128, 1);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[2], 255);
    EXPECT_NEAR(pixels[3], 128, 1);

    const auto clear = colouredTarget(gpu, 4, 4, 0, 0, 0, 0);
    compositor->unpremultiply(*clear, straight);
    EXPECT_EQ(readTarget(straight), std::vector<uint8_t>(64, 0)) << "no division by zero";
}

TEST_F(CompositorTest, CopyToTextureCutsAtItsEdges)
{
    const auto destination = colouredTarget(gpu, 16, 16, 0, 0, 1, 1);
    const auto red = colouredTarget(gpu, 8, 8, 1, 0, 0, 1);
    compositor->copyToTexture(*red, destination->texture(), 0, 12, 4, false);
    Picture picture{16, 16, readTarget(*destination)};
    EXPECT_TRUE(pixelNear(picture, 11, 5, {0, 0, 255, 255}, 0));
    EXPECT_TRUE(pixelNear(picture, 12, 4, {255, 0, 0, 255}, 0));
    EXPECT_TRUE(pixelNear(picture, 15, 11, {255, 0, 0, 255}, 0)) << "cut at the right edge";
    EXPECT_TRUE(pixelNear(picture, 12, 12, {0, 0, 255, 255}, 0));

    compositor->copyToTexture(*red, destination->texture(), destination->framebuffer(), 16, 0, false);
    picture.bgra = readTarget(*destination);
    EXPECT_TRUE(pixelNear(picture, 12, 4, {255, 0, 0, 255}, 0)) << "x beyond the texture copies nothing";

    compositor->copyToTexture(*red, destination->texture(), destination->framebuffer(), 0, 0, true);
    picture.bgra = readTarget(*destination);
    EXPECT_TRUE(pixelNear(picture, 7, 7, {255, 0, 0, 255}, 0));
    EXPECT_TRUE(pixelNear(picture, 12, 4, {0, 0, 0, 255}, 0)) << "cleared to black first";
}

TEST_F(CompositorTest, HooksAreSetFromOtherThreadsWhileFramesRender)
{
    MixerSnapshot show;
    const Uuid camera = addStill(show, solidImage(32, 18, 0xFFFFFF), "Camera");
    show.multiviewerConfigs[1] = {4, {camera}};
    OutputContent multiviewer;
    multiviewer.kind = ContentKind::multiviewer;
    multiviewer.outputNumber = 1;
    OutputContent card;
    card.kind = ContentKind::syncTestCard;
    auto fed = std::make_shared<FedInput>("Fed");
    fed->publish(memoryFrame(solidImage(8, 8, 0xFFFFFF)));

    // What another thread sets is what the next frame draws.
    const auto setFromAnotherThread = [&](const std::string& name, float flash) {
        std::thread([&] {
            compositor->setInputNames({{camera, name}});
            compositor->setFlashLevelSource([flash](int64_t) { return flash; });
        }).join();
    };
    setFromAnotherThread("Cam", 1.0f);
    const Picture namedShort = render(show, multiviewer, 320, 180);
    EXPECT_TRUE(pixelNear(render(show, card, 64, 36), 2, 2, {255, 255, 255, 255})) << "the flash is on";
    setFromAnotherThread("A much longer camera name", 0.0f);
    const Picture namedLong = render(show, multiviewer, 320, 180);
    EXPECT_TRUE(pixelNear(render(show, card, 64, 36), 2, 2, {0, 0, 0, 255})) << "the flash is off";
    EXPECT_NE(namedShort.bgra, namedLong.bgra) << "the tile's label follows the names set";

    // And while frames render, for the race detectors.
    std::atomic<bool> done{false};
    std::atomic<int> measured{0};
    std::thread other([&] {
        for (int i = 0; !done; ++i) {
            compositor->setInputNames({{camera, "Cam " + std::to_string(i % 3)}});
            compositor->setFlashLevelSource([i](int64_t) { return static_cast<float>(i % 2); });
            if (compositor->inputBrightness(*fed) == 1.0)
                ++measured;
        }
    });
    for (int frame = 0; frame < 20; ++frame) {
        render(show, multiviewer, 320, 180);
        render(show, card, 64, 36);
    }
    EXPECT_TRUE(pollUntil([&] { return measured > 0; }));
    done = true;
    other.join();
}

} // namespace
} // namespace korvo::test
