// The program composition as users see it: fades and T-bar moves, aspect modes and crops, the
// dual-4K canvas with its background, picture-in-picture windows with crop zoom, chroma key,
// light wrap and border, and PIP transitions. Pictures are kept as PNG files in the build folder.

#include "core/monotonic_clock.h"
#include "compositor_fixture.h"
#include "inputs/still_image_input.h"
#include "pass_reference.h"
#include "render/yuv_coefficients.h"
#include "render_fixture.h"

#include <algorithm>
#include <functional>

namespace korvo::test {
namespace {

class ProgramCompositionTest : public CompositorTest {
protected:
    static constexpr int W = 384;
    static constexpr int H = 216;

    void SetUp() override
    {
        CompositorTest::SetUp();
        red = addStill(show, solidImage(64, 36, 0xFF0000), "Red");
        blue = addStill(show, solidImage(64, 36, 0x0000FF), "Blue");
        green = addStill(show, solidImage(64, 36, 0x00FF00), "Green");
        show.program = blue;
    }

    Picture program(const MixerSnapshot& snapshot, RenderedContent* info = nullptr, bool routed = false,
                    std::optional<Uuid> source = std::nullopt)
    {
        OutputContent content = programContent(snapshot);
        content.routed = routed;
        if (source)
            content.source = source;
        return render(snapshot, content, W, H, info);
    }

    MixerSnapshot show;
    Uuid red, blue, green;
};

struct MixCase {
    const char* name;
    std::function<void(MixerSnapshot&, Uuid red)> set;
    bool routed;
    std::array<int, 4> colour; // at the centre
    bool animating;
};

TEST_F(ProgramCompositionTest, FadesAndTBarDissolveTheOutgoingSource)
{
    const MixCase cases[] = {
        {"half-way fade",
         [](MixerSnapshot& s, Uuid from) {
             s.fadeSource = from;
             s.fadeStart = MonotonicClock::now() - 1.0;
             s.fadeDuration = 2;
         },
         false, {128, 0, 128, 255}, true},
        {"fade of 2 s begun 0.5 s ago",
         [](MixerSnapshot& s, Uuid from) {
             s.fadeSource = from;
             s.fadeStart = MonotonicClock::now() - 0.5;
             s.fadeDuration = 2;
         },
         false, {191, 0, 64, 255}, true},
        {"T-bar at 0.3",
         [](MixerSnapshot& s, Uuid from) {
             s.fadeSource = from;
             s.tBarPosition = 0.3;
         },
         false, {179, 0, 77, 255}, false},
        {"a routed output during a fade shows only its input",
         [](MixerSnapshot& s, Uuid from) {
             s.fadeSource = from;
             s.fadeStart = MonotonicClock::now() - 1.0;
             s.fadeDuration = 2;
         },
         true, {0, 0, 255, 255}, false},
        {"the outgoing input was removed",
         [](MixerSnapshot& s, Uuid) {
             s.fadeSource = Uuid::generate();
             s.fadeStart = MonotonicClock::now() - 1.0;
             s.fadeDuration = 2;
         },
         false, {0, 0, 255, 255}, false},
        {"a fade of no length",
         [](MixerSnapshot& s, Uuid from) {
             s.fadeSource = from;
             s.fadeStart = MonotonicClock::now();
             s.fadeDuration = 0;
         },
         false, {0, 0, 255, 255}, false},
        {"a finished fade",
         [](MixerSnapshot& s, Uuid from) {
             s.fadeSource = from;
             s.fadeStart = MonotonicClock::now() - 3.0;
             s.fadeDuration = 2;
         },
         false, {0, 0, 255, 255}, false},
    };
    for (const MixCase& c : cases) {
        MixerSnapshot snapshot = show;
        c.set(snapshot, red);
        RenderedContent info;
        const Picture picture = program(snapshot, &info, c.routed);
        EXPECT_TRUE(pixelNear(picture, W / 2, H / 2, c.colour)) << c.name;
        EXPECT_TRUE(pixelNear(picture, 0, 0, c.colour)) << c.name << ": the whole Program region";
        EXPECT_EQ(info.animating, c.animating) << c.name;
        if (std::string(c.name) == "half-way fade")
            keepPicture("program_fade_half_way", picture.bgra, W, H);
    }
}

TEST_F(ProgramCompositionTest, SourcesAreListedOnceWithTheirFrames)
{
    MixerSnapshot snapshot = show;
    snapshot.fadeSource = red;
    snapshot.tBarPosition = 0.5;
    snapshot.pictureInPictures[0].isEnabled = true;
    snapshot.pictureInPictures[0].inputKey = blue; // Program again: listed once
    const std::shared_ptr<FedInput> waiting = addFed(snapshot, "No picture yet");
    snapshot.pictureInPictures[1].isEnabled = true;
    snapshot.pictureInPictures[1].inputKey = waiting->id;
    RenderedContent info;
    const int64_t before = MonotonicClock::ticks();
    program(snapshot, &info);
    ASSERT_EQ(info.sources.size(), 3u);
    EXPECT_EQ(info.sources[0].sequence, 1) << "Program's still";
    EXPECT_EQ(info.sources[1].sequence, 1) << "the outgoing still";
    EXPECT_EQ(info.sources[2].source, waiting.get());
    EXPECT_EQ(info.sources[2].sequence, 0) << "a source without a picture is listed with sequence 0";
    EXPECT_GT(info.newestTimestamp, 0);
    EXPECT_LE(info.newestTimestamp, before) << "the stills' own time stamps";
    EXPECT_GE(info.renderTicks, before);
}

TEST_F(ProgramCompositionTest, CropAndAspectPlaceTheSource)
{
    // Four stripes: red, green, blue, white. Cropping the first away and filling the 16:9 region
    // shows the other three across the whole width.
    io::BgraImage stripes = solidImage(64, 36, 0);
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x) {
            const auto pixel = bgraOf(colours[x / 16]);
            std::copy(pixel.begin(), pixel.end(), stripes.pixels.begin() + (y * 64 + x) * 4);
        }
    MixerSnapshot snapshot = show;
    snapshot.program = addStill(snapshot, std::move(stripes), "Stripes");
    snapshot.inputCrops[*snapshot.program] = {0.25, 0, 0, 0};
    Picture picture = program(snapshot);
    EXPECT_TRUE(pixelNear(picture, 4, H / 2, {0, 255, 0, 255})) << "the cropped stripe starts the picture";
    EXPECT_TRUE(pixelNear(picture, W / 2, H / 2, {0, 0, 255, 255}));
    EXPECT_TRUE(pixelNear(picture, W - 4, H / 2, {255, 255, 255, 255}));

    // A 4:3 picture in "original" is pillarboxed on black; in "stretch" it covers the region.
    snapshot.program = addStill(snapshot, solidImage(40, 30, 0x00FF00), "Four by three");
    snapshot.aspectModes[*snapshot.program] = AspectMode::original;
    picture = program(snapshot);
    EXPECT_TRUE(pixelNear(picture, 20, H / 2, {0, 0, 0, 255})) << "pillar";
    EXPECT_TRUE(pixelNear(picture, W / 2, H / 2, {0, 255, 0, 255}));
    snapshot.aspectModes[*snapshot.program] = AspectMode::stretch;
    picture = program(snapshot);
    EXPECT_TRUE(pixelNear(picture, 2, H / 2, {0, 255, 0, 255})) << "stretched";
}

TEST_F(ProgramCompositionTest, DualCanvasHalvesWithAndWithoutBackground)
{
    MixerSnapshot snapshot = show;
    snapshot.canvasMode = CanvasMode::dual4k;
    OutputContent left = programContent(snapshot);
    left.wide = left.leftHalf = true;
    OutputContent right = left;
    right.leftHalf = false;
    // The canvas is 768 x 108 and Program its centred 192 x 108 (x 288 to 480).
    Picture leftHalf = render(snapshot, left, 384, 108);
    Picture rightHalf = render(snapshot, right, 384, 108);
    EXPECT_TRUE(pixelNear(leftHalf, 280, 50, {0, 0, 0, 255})) << "black beside Program";
    EXPECT_TRUE(pixelNear(leftHalf, 296, 50, {0, 0, 255, 255}));
    EXPECT_TRUE(pixelNear(rightHalf, 88, 50, {0, 0, 255, 255}));
    EXPECT_TRUE(pixelNear(rightHalf, 104, 50, {0, 0, 0, 255})) << "black beside Program";

    auto loop = StillImageInput::create(&gpu, "Loop", solidImage(64, 36, 0x00FF00), std::nullopt, std::nullopt);
    snapshot.backgroundLoop = loop;
    leftHalf = render(snapshot, left, 384, 108);
    rightHalf = render(snapshot, right, 384, 108);
    EXPECT_TRUE(pixelNear(leftHalf, 10, 50, {0, 255, 0, 255})) << "the loop behind";
    EXPECT_TRUE(pixelNear(leftHalf, 296, 50, {0, 0, 255, 255}));
    EXPECT_TRUE(pixelNear(rightHalf, 370, 50, {0, 255, 0, 255}));
    keepPicture("program_dual_canvas_right_half", rightHalf.bgra, 384, 108);

    snapshot.canvasMode = CanvasMode::hd;
    EXPECT_TRUE(pixelNear(program(snapshot), 2, 2, {0, 0, 255, 255})) << "no loop outside the dual canvas";
}

// A green screen 160 x 90 with a red subject on its right half and a soft edge between them.
io::BgraImage greenScreen()
{
    io::BgraImage image = solidImage(160, 90, 0x00FF00);
    for (int y = 0; y < 90; ++y)
        for (int x = 60; x < 160; ++x) {
            const double t = std::min(1.0, (x - 60) / 40.0);
            const uint32_t rgb = (static_cast<uint32_t>(t * 255) << 16) | (static_cast<uint32_t>((1 - t) * 255) << 8);
            const auto pixel = bgraOf(rgb);
            std::copy(pixel.begin(), pixel.end(), image.pixels.begin() + (y * 160 + x) * 4);
        }
    return image;
}

PictureInPictureConfig centredPip(Uuid input, double size)
{
    PictureInPictureConfig pip;
    pip.inputKey = input;
    pip.isEnabled = true;
    pip.centerX = pip.centerY = 0.5;
    pip.width = pip.height = size;
    return pip;
}

TEST_F(ProgramCompositionTest, KeyedPipWithLightWrapAndBorder)
{
    MixerSnapshot snapshot = show;
    const Uuid screen = addStill(snapshot, greenScreen(), "Green screen");
    PictureInPictureConfig pip = centredPip(screen, 0.5); // box 96..288 x 54..162
    pip.keying.isEnabled = true;
    snapshot.pictureInPictures[0] = pip;
    const Picture wrapped = program(snapshot);
    keepPicture("program_keyed_pip_light_wrap", wrapped.bgra, W, H);

    EXPECT_TRUE(pixelNear(wrapped, 120, 108, {0, 0, 255, 255})) << "the green screen is keyed out";
    EXPECT_TRUE(pixelNear(wrapped, 270, 108, {255, 0, 0, 255})) << "the subject stays";
    EXPECT_TRUE(pixelNear(wrapped, 60, 108, {0, 0, 255, 255})) << "Program outside the window";
    // The border lies on the box, 2 pixels wide, 70 % grey over what is there.
    EXPECT_TRUE(pixelNear(wrapped, 96, 108, {179, 179, 255, 255})) << "border";
    EXPECT_TRUE(pixelNear(wrapped, 120, 54, {179, 179, 255, 255})) << "border";
    EXPECT_TRUE(pixelNear(wrapped, 120, 57, {0, 0, 255, 255})) << "inside the border";

    // Light wrap tints the soft edge with the blurred picture under it (blue here) and leaves
    // the keyed-out and the solid parts alone.
    snapshot.pictureInPictures[0].keying.lightWrap = 0;
    const Picture plain = program(snapshot);
    int strongest = 0;
    for (int x = 97; x < 287; ++x) {
        const int extraBlue = wrapped.at(x, 108)[2] - plain.at(x, 108)[2];
        EXPECT_GE(extraBlue, -1) << "at x " << x;
        strongest = std::max(strongest, extraBlue);
    }
    EXPECT_GE(strongest, 8) << "the wrap shows on the soft edge";
    EXPECT_TRUE(pixelNear(plain, 270, 108, wrapped.at(270, 108), 1));
    EXPECT_TRUE(pixelNear(plain, 120, 108, wrapped.at(120, 108), 1));

    // Showing a keyed window on 2160 lines scales the wrap radius with the canvas; the picture is
    // the same shape.
    const Picture large = render(snapshot, programContent(snapshot), 2 * W, 2 * H);
    EXPECT_TRUE(pixelNear(large, 540, 216, {255, 0, 0, 255}));
}

TEST_F(ProgramCompositionTest, PipCropZoomsWhileTheWindowStays)
{
    // Left half red, right half green; cropping the left half away zooms the green half to fill.
    io::BgraImage halves = solidImage(64, 36, 0xFF0000);
    for (int y = 0; y < 36; ++y)
        for (int x = 32; x < 64; ++x) {
            const auto pixel = bgraOf(0x00FF00);
            std::copy(pixel.begin(), pixel.end(), halves.pixels.begin() + (y * 64 + x) * 4);
        }
    MixerSnapshot snapshot = show;
    PictureInPictureConfig pip = centredPip(addStill(snapshot, std::move(halves), "Halves"), 0.5);
    pip.showBorder = false;
    pip.cropLeft = 0.5;
    snapshot.pictureInPictures[2] = pip;
    const Picture picture = program(snapshot);
    EXPECT_TRUE(pixelNear(picture, 100, 108, {0, 255, 0, 255})) << "the window's left edge shows the kept half";
    EXPECT_TRUE(pixelNear(picture, 284, 108, {0, 255, 0, 255}));
    EXPECT_TRUE(pixelNear(picture, 92, 108, {0, 0, 255, 255})) << "nothing outside the window";
}

TEST_F(ProgramCompositionTest, PipWithoutPictureShowsProgram)
{
    MixerSnapshot snapshot = show;
    const std::shared_ptr<FedInput> camera = addFed(snapshot, "Camera");
    snapshot.pictureInPictures[4] = centredPip(camera->id, 0.5);
    RenderedContent info;
    Picture picture = program(snapshot, &info);
    EXPECT_TRUE(pixelNear(picture, W / 2, H / 2, {0, 0, 255, 255}));
    EXPECT_TRUE(pixelNear(picture, 96, 108, {0, 0, 255, 255})) << "no border without a picture";

    camera->publish(memoryFrame(solidImage(32, 18, 0xFFFFFF)));
    picture = program(snapshot);
    EXPECT_TRUE(pixelNear(picture, W / 2, H / 2, {255, 255, 255, 255})) << "the picture once it arrives";
}

TEST_F(ProgramCompositionTest, PipTransitionDissolvesTheWholeComposition)
{
    MixerSnapshot snapshot = show;
    snapshot.pictureInPictures[0] = centredPip(red, 0.5);
    const Picture still = program(snapshot);

    // Old and new layouts alike: the same picture as without a transition.
    snapshot.pipTransitionFrom = snapshot.pictureInPictures;
    snapshot.pipTransitionStart = MonotonicClock::now() - 1.0;
    snapshot.pipTransitionDuration = 2;
    RenderedContent info;
    const Picture same = program(snapshot, &info);
    EXPECT_TRUE(info.animating);
    EXPECT_EQ(firstDifference(same.bgra, still.bgra, 1, 4, W), "");

    // The window going away: half of it is left half-way through.
    snapshot.pictureInPictures[0].isEnabled = false;
    snapshot.pipTransitionStart = MonotonicClock::now() - 1.0;
    const Picture halfway = program(snapshot);
    EXPECT_TRUE(pixelNear(halfway, W / 2, H / 2, {128, 0, 128, 255}));
    EXPECT_TRUE(pixelNear(halfway, 20, 20, {0, 0, 255, 255}));
    keepPicture("program_pip_transition_half_way", halfway.bgra, W, H);

    snapshot.pipTransitionStart = MonotonicClock::now() - 2.5;
    EXPECT_TRUE(pixelNear(program(snapshot), W / 2, H / 2, {0, 0, 255, 255})) << "the transition is over";
}

// A camera's NV12 frame (BT.709, limited range, chroma of the top-left pixel of each 2 x 2 block)
// of a picture given as RGB 0..1 per pixel, and the B G R A bytes the decoding rules make of it.
struct CameraFrame {
    std::shared_ptr<const VideoFrame> frame;
    std::vector<uint8_t> expected;
};

CameraFrame cameraFrame(int width, int height, const std::function<std::array<double, 3>(int, int)>& rgb)
{
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
    std::vector<uint8_t> chroma(static_cast<size_t>(chromaWidth) * chromaHeight * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto [r, g, b] = rgb(x, y);
            const double yValue = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            luma[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::lround(16 + 219 * yValue));
            if (x % 2 == 0 && y % 2 == 0) {
                uint8_t* pair = chroma.data() + (static_cast<size_t>(y / 2) * chromaWidth + x / 2) * 2;
                pair[0] = static_cast<uint8_t>(std::lround(128 + 224 * (b - yValue) / 1.8556));
                pair[1] = static_cast<uint8_t>(std::lround(128 + 224 * (r - yValue) / 1.5748));
            }
        }
    PassCB decode{};
    setYuvDecode(decode, ColorMatrix::bt709, false, 8);
    decode.srcSize[2] = static_cast<float>(chromaWidth);
    decode.srcSize[3] = static_cast<float>(chromaHeight);
    CameraFrame camera;
    camera.expected = toBytes(referencePlanar420(decode, planeFromSamples(luma, width, height, 1, 8),
                                                 planeFromSamples(chroma, chromaWidth, chromaHeight, 2, 8)),
                              true);
    auto planes = std::make_shared<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>(std::move(luma),
                                                                                         std::move(chroma));
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->format = PixelFormat::nv12;
    frame->matrix = ColorMatrix::bt709;
    frame->sequence = 1;
    frame->timestamp = MonotonicClock::ticks();
    frame->planes[0] = {planes->first.data(), width};
    frame->planes[1] = {planes->second.data(), chromaWidth * 2};
    frame->owner = planes;
    camera.frame = frame;
    return camera;
}

// Cameras send NV12. Shown one to one, as Program and dissolving, their planes are decoded where
// they are drawn; keyed, by the keying pass; scaled, they are converted first. Each way shows the
// picture the decoding rules make of them.
TEST_F(ProgramCompositionTest, CamerasInTheirPlanesShowTheirDecodedPicture)
{
    const CameraFrame ramp = cameraFrame(W, H, [](int x, int y) {
        return std::array<double, 3>{x / double(W), 0.4, y / double(H)};
    });
    const CameraFrame flat = cameraFrame(W, H, [](int, int) { return std::array<double, 3>{0.9, 0.8, 0.1}; });
    MixerSnapshot snapshot = show;
    const std::shared_ptr<FedInput> first = addFed(snapshot, "Camera 1");
    const std::shared_ptr<FedInput> second = addFed(snapshot, "Camera 2");
    first->publish(ramp.frame);
    second->publish(flat.frame);
    snapshot.program = first->id;
    EXPECT_EQ(firstDifference(program(snapshot).bgra, ramp.expected, 1, 4, W), "") << "Program one to one";

    snapshot.fadeSource = second->id;
    snapshot.tBarPosition = 0.5;
    const Picture mixed = program(snapshot);
    std::vector<uint8_t> halfway(ramp.expected.size());
    for (size_t i = 0; i < halfway.size(); ++i)
        halfway[i] = static_cast<uint8_t>((ramp.expected[i] + flat.expected[i] + 1) / 2);
    EXPECT_EQ(firstDifference(mixed.bgra, halfway, 1, 4, W), "") << "two cameras dissolving";
    keepPicture("program_cameras_dissolving", mixed.bgra, W, H);

    snapshot.fadeSource.reset();
    snapshot.tBarPosition.reset();
    snapshot.program = second->id;
    const std::array<int, 4> flatColour{flat.expected[2], flat.expected[1], flat.expected[0], 255};
    EXPECT_TRUE(pixelNear(render(snapshot, programContent(snapshot), 2 * W, 2 * H), W, H, flatColour, 1))
        << "scaled";

    // A green-screen camera keyed in a window over the blue still.
    const CameraFrame screen = cameraFrame(160, 90, [](int x, int) {
        return x < 80 ? std::array<double, 3>{0, 1, 0} : std::array<double, 3>{1, 0, 0};
    });
    const std::shared_ptr<FedInput> keyedCamera = addFed(snapshot, "Green screen");
    keyedCamera->publish(screen.frame);
    snapshot.program = blue;
    PictureInPictureConfig pip = centredPip(keyedCamera->id, 0.5); // box 96..288 x 54..162
    pip.keying.isEnabled = true;
    snapshot.pictureInPictures[0] = pip;
    const Picture keyed = program(snapshot);
    const uint8_t* subject = screen.expected.data() + (45 * 160 + 150) * 4;
    EXPECT_TRUE(pixelNear(keyed, 120, 108, {0, 0, 255, 255})) << "the green is keyed out";
    EXPECT_TRUE(pixelNear(keyed, 270, 108, {subject[2], subject[1], subject[0], 255})) << "the subject stays";
}

} // namespace
} // namespace korvo::test
