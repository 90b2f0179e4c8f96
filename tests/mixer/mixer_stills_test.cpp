// Still snapshots of Preview through the mixer's own grab worker and the program's input factory.

#include "core/gpu.h"
#include "core/ui_thread.h"
#include "inputs/io/frame_to_bgra.h"
#include "inputs/io/image_files.h"
#include "inputs/still_image_input.h"
#include "inputs/video_input_factory.h"
#include "inputs/video_source.h"
#include "mixer/mixer_state.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <new>
#include <thread>

namespace korvo {
namespace {

using namespace std::chrono_literals;

// An input whose one frame is given by the test. While held, latestFrame waits for release, so
// that a grab can be caught inside the factory; throwing makes it fail as memory running out would.
class FramedInput final : public Input, public IVideoSource {
public:
    explicit FramedInput(std::shared_ptr<const VideoFrame> frame)
        : Input("Framed"), frame_(std::move(frame))
    {
    }
    InputKind kind() const override { return InputKind::captureDevice; }
    IVideoSource* videoSource() override { return this; }
    SourceDescriptor descriptor() const override { return {}; }
    std::shared_ptr<const VideoFrame> latestFrame() override
    {
        entered = true;
        if (held)
            release.get_future().wait();
        if (throwing)
            throw std::bad_alloc();
        return frame_;
    }

    bool held = false;
    bool throwing = false;
    std::atomic<bool> entered{false};
    std::promise<void> release;

private:
    std::shared_ptr<const VideoFrame> frame_;
};

// A small opaque BGRA frame in memory, as a capture device would deliver one.
std::shared_ptr<const VideoFrame> smallFrame()
{
    auto bytes = std::make_shared<std::vector<uint8_t>>(16 * 9 * 4);
    for (size_t i = 0; i < bytes->size(); ++i)
        (*bytes)[i] = static_cast<uint8_t>(i * 13);
    auto frame = std::make_shared<VideoFrame>();
    frame->width = 16;
    frame->height = 9;
    frame->planes[0] = {bytes->data(), 16 * 4};
    frame->owner = bytes;
    return frame;
}

// What a capture delivered, recorded on the thread that ran done.
struct Outcome {
    std::optional<bool> made;
    std::thread::id thread;
};

std::string clockText(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

class Stills : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiThread::shutdown();
        UiThread::attach();
        mixer->hooks.makeSnapshotInput = MixerState::factorySnapshotHook(*factory);
    }
    void TearDown() override
    {
        mixer.reset();
        UiThread::shutdown();
    }

    void capture(Outcome& outcome)
    {
        mixer->captureSnapshot([&outcome](bool made) {
            outcome.made = made;
            outcome.thread = std::this_thread::get_id();
        });
    }

    bool pumpUntilDone(const Outcome& outcome)
    {
        return test::pollUntil([&] {
            UiThread::runPending();
            return outcome.made.has_value();
        }, 20s);
    }

    // Adds the source as a tile, captures it on Preview and answers once done has run.
    Outcome captureOf(const std::shared_ptr<Input>& source)
    {
        mixer->addInput(source);
        mixer->setPreview(source->id);
        Outcome outcome;
        capture(outcome);
        EXPECT_TRUE(pumpUntilDone(outcome));
        EXPECT_EQ(outcome.thread, std::this_thread::get_id()) << "done runs on the UI thread";
        return outcome;
    }

    // Captures Preview showing `source` and answers the new tile, which must be a still.
    std::shared_ptr<StillImageInput> snapshotOf(const std::shared_ptr<Input>& source)
    {
        const std::time_t before = std::time(nullptr);
        const Outcome outcome = captureOf(source);
        const std::time_t after = std::time(nullptr);
        EXPECT_EQ(outcome.made, true);
        if (mixer->inputs().size() != 2)
            return nullptr;
        auto still = std::dynamic_pointer_cast<StillImageInput>(mixer->inputs().back());
        if (still) {
            EXPECT_THAT(still->name, testing::MatchesRegex("Snapshot [0-2][0-9]:[0-5][0-9]:[0-6][0-9]"));
            EXPECT_TRUE(still->name == "Snapshot " + clockText(before) || still->name == "Snapshot " + clockText(after))
                << still->name;
            EXPECT_TRUE(still->descriptor().unsavedImage);
        }
        return still;
    }

    // Puts a held source on Preview and captures it; answers once the worker waits inside the
    // factory for the source's frame.
    std::shared_ptr<FramedInput> startHeldGrab(Outcome& outcome)
    {
        auto source = std::make_shared<FramedInput>(smallFrame());
        source->held = true;
        mixer->addInput(source);
        mixer->setPreview(source->id);
        capture(outcome);
        EXPECT_TRUE(test::pollUntil([&] { return source->entered.load(); }, 20s));
        return source;
    }

    test::StderrCapture logs;
    Gpu gpu; // without a context: stills are made in memory only
    std::unique_ptr<VideoInputFactory> factory = std::make_unique<VideoInputFactory>(gpu, nullptr);
    std::unique_ptr<MixerState> mixer = std::make_unique<MixerState>(nullptr);
};

TEST_F(Stills, AColourCardOnPreviewBecomesATileWithTheSamePixels)
{
    auto card = makeColorCard("Card", 0x3366CC);
    const auto still = snapshotOf(card);
    ASSERT_TRUE(still);
    // The full-HD card, although the card itself holds only a few pixels of its colour.
    const auto picture = still->fullPicture();
    EXPECT_EQ(picture->width, 1920);
    EXPECT_EQ(picture->height, 1080);
    std::vector<uint8_t> full;
    for (int i = 0; i < 1920 * 1080; ++i)
        full.insert(full.end(), {0xCC, 0x66, 0x33, 0xFF});
    EXPECT_EQ(picture->pixels, full);
    int width = 0, height = 0;
    still->videoSize(width, height);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    EXPECT_EQ(mixer->state().inputs.back().id, still->id);
}

TEST_F(Stills, APictureFileOnPreviewBecomesATileWithTheSamePixels)
{
    io::BgraImage picture;
    picture.width = 97;
    picture.height = 41;
    picture.pixels.resize(picture.stride() * 41);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 7);
    test::TempDir folder;
    const auto path = folder / "picture.png";
    ASSERT_TRUE(io::savePng(picture, path));
    io::BgraImage decoded;
    ASSERT_TRUE(io::decodeImageFile(path, decoded, nullptr));
    auto file = StillImageInput::create(nullptr, "Picture", decoded, path, std::nullopt);

    const auto still = snapshotOf(file);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->fullPicture()->width, 97);
    EXPECT_EQ(still->fullPicture()->pixels, picture.pixels);
    EXPECT_FALSE(still->filePath());
}

TEST_F(Stills, AnEmptyPreviewFailsAtOnceWithoutAWorker)
{
    auto camera = std::make_shared<FramedInput>(smallFrame());
    mixer->addInput(camera);
    Outcome outcome;
    capture(outcome);
    EXPECT_EQ(outcome.made, false);
    EXPECT_FALSE(camera->entered) << "nothing asked for a picture";

    mixer->setPreview(camera->id);
    mixer->hooks.makeSnapshotInput = nullptr;
    outcome = {};
    capture(outcome);
    EXPECT_EQ(outcome.made, false) << "no hook";
    mixer->captureSnapshot({}); // an empty done is not called
}

TEST_F(Stills, AFailedStillAddsNothing)
{
    EXPECT_EQ(captureOf(std::make_shared<FramedInput>(nullptr)).made, false);
    EXPECT_EQ(mixer->inputs().size(), 1u);
}

// A frame claiming more than a picture may hold is refused before anything is allocated, and
// memory running out during a grab ends only that grab; both say why in the log.
TEST_F(Stills, APictureTooLargeEndsTheGrabWithALoggedError)
{
    auto frame = std::make_shared<VideoFrame>();
    static const uint8_t bytes[64] = {};
    frame->width = 40000;
    frame->height = 40000;
    frame->format = PixelFormat::nv12;
    frame->planes[0] = {bytes, 40000};
    frame->planes[1] = {bytes, 40000};
    auto huge = std::make_shared<FramedInput>(frame);
    EXPECT_EQ(captureOf(huge).made, false);
    EXPECT_EQ(logs.count("40000x40000 is too large"), 1) << logs.text();

    huge->throwing = true;
    Outcome outcome;
    capture(outcome);
    ASSERT_TRUE(pumpUntilDone(outcome));
    EXPECT_EQ(outcome.made, false);
    EXPECT_EQ(logs.count("[still] Snapshot 'Snapshot "), 1) << logs.text();
    EXPECT_EQ(mixer->inputs().size(), 1u);
}

TEST_F(Stills, RemovingPreviewDuringTheGrabStillAddsTheStill)
{
    Outcome outcome;
    const auto source = startHeldGrab(outcome);
    mixer->removeInput(source->id);
    source->release.set_value();
    ASSERT_TRUE(pumpUntilDone(outcome));
    EXPECT_EQ(outcome.made, true);
    ASSERT_EQ(mixer->inputs().size(), 1u);
    io::BgraImage expected;
    ASSERT_TRUE(io::cpuFrameToBgra(*smallFrame(), expected));
    EXPECT_EQ(std::dynamic_pointer_cast<StillImageInput>(mixer->inputs()[0])->fullPicture()->pixels, expected.pixels);
}

// The mixer waits for the running grab as it goes, so the factory can go right after it; the
// late still is dropped and done is never called.
TEST_F(Stills, DestroyingTheMixerThenTheFactoryDuringAGrabIsClean)
{
    Outcome outcome;
    const auto source = startHeldGrab(outcome);

    // Lets the worker go on at some moment while the mixer is being destroyed, or just before:
    // not a wait for anything, and either order must end the same way.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        source->release.set_value();
    });
    mixer->stopAllInputs();
    mixer.reset();
    factory.reset();
    releaser.join();
    UiThread::runPending();
    EXPECT_FALSE(outcome.made);
}

TEST_F(Stills, TwoQuickSnapshotsAreBothAdded)
{
    auto card = makeColorCard("Card", 0x0000FF);
    mixer->addInput(card);
    mixer->setPreview(card->id);
    Outcome first;
    Outcome second;
    capture(first);
    capture(second);
    ASSERT_TRUE(pumpUntilDone(first));
    ASSERT_TRUE(pumpUntilDone(second));
    EXPECT_EQ(mixer->inputs().size(), 3u);
}

} // namespace
} // namespace korvo
