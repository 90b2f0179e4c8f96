// Still snapshots of Preview through the mixer's own grab worker, with a factory that makes stills
// as the program's does: a copy of a still's picture, else the newest frame converted to BGRA.

#include "app/ui_thread.h"
#include "fake_input.h"
#include "inputs/input_factory.h"
#include "inputs/io/frame_to_bgra.h"
#include "inputs/io/image_files.h"
#include "inputs/still_image_input.h"
#include "inputs/video_source.h"
#include "mixer/mixer_state.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <new>
#include <regex>
#include <thread>

namespace korvo {
namespace {

using namespace std::chrono_literals;

class StillFactory final : public InputFactory {
public:
    void startDiscovery() override {}
    void refresh() override {}
    std::vector<SourceCandidate> listSources() override { return {}; }
    std::shared_ptr<Input> create(const SourceCandidate&) override { return nullptr; }
    std::shared_ptr<Input> ndiInput(const std::string&) override { return nullptr; }
    std::shared_ptr<Input> omtInput(const std::string&) override { return nullptr; }
    std::shared_ptr<Input> captureInput(const std::string&, const std::string&) override { return nullptr; }
    std::shared_ptr<Input> audioInput(const std::string&, const std::string&) override { return nullptr; }
    std::shared_ptr<Input> openMediaFile(const std::filesystem::path&) override { return nullptr; }
    std::shared_ptr<Input> openStillImage(const std::filesystem::path&) override { return nullptr; }
    std::shared_ptr<Input> createColorCard(int, const std::string&) override { return nullptr; }
    bool saveStillImage(Input&, const std::filesystem::path&) override { return false; }
    std::shared_ptr<Input> missingSource(SourceDescriptor) override { return nullptr; }

    std::shared_ptr<Input> stillFromInput(Input& source, const std::string& name) override
    {
        ++calls;
        entered = true;
        if (gated)
            release.get_future().wait();
        if (throwBadAlloc)
            throw std::bad_alloc();
        io::BgraImage image;
        if (auto* still = dynamic_cast<StillImageInput*>(&source)) {
            image = *still->image();
        } else {
            IVideoSource* video = source.videoSource();
            const auto frame = video ? video->latestFrame() : nullptr;
            if (!frame || !io::frameToBgra(nullptr, *frame, image, true))
                return nullptr;
        }
        return StillImageInput::create(nullptr, name, std::move(image), std::nullopt, std::nullopt);
    }

    std::atomic<int> calls{0};
    bool gated = false;
    bool throwBadAlloc = false;
    std::atomic<bool> entered{false};
    std::promise<void> release;
};

// An input whose one frame is given by the test.
class FramedInput final : public Input, public IVideoSource {
public:
    explicit FramedInput(std::shared_ptr<const VideoFrame> frame)
        : Input("Framed"), frame_(std::move(frame))
    {
    }
    InputKind kind() const override { return InputKind::captureDevice; }
    IVideoSource* videoSource() override { return this; }
    SourceDescriptor descriptor() const override { return {}; }
    std::shared_ptr<const VideoFrame> latestFrame() override { return frame_; }

private:
    std::shared_ptr<const VideoFrame> frame_;
};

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

    // Captures Preview showing `source` and answers the new tile, which must be a still.
    std::shared_ptr<StillImageInput> snapshotOf(const std::shared_ptr<Input>& source)
    {
        mixer->addInput(source);
        mixer->setPreview(source->id);
        Outcome outcome;
        const std::time_t before = std::time(nullptr);
        capture(outcome);
        EXPECT_TRUE(pumpUntilDone(outcome));
        const std::time_t after = std::time(nullptr);
        EXPECT_EQ(outcome.made, true);
        EXPECT_EQ(outcome.thread, std::this_thread::get_id()) << "done runs on the UI thread";
        if (mixer->inputs().size() != 2)
            return nullptr;
        auto still = std::dynamic_pointer_cast<StillImageInput>(mixer->inputs().back());
        if (still) {
            EXPECT_TRUE(std::regex_match(still->name, std::regex("Snapshot [0-2][0-9]:[0-5][0-9]:[0-6][0-9]"))) << still->name;
            EXPECT_TRUE(still->name == "Snapshot " + clockText(before) || still->name == "Snapshot " + clockText(after))
                << still->name;
            EXPECT_TRUE(still->descriptor().unsavedImage);
        }
        return still;
    }

    test::StderrCapture logs;
    std::unique_ptr<StillFactory> factory = std::make_unique<StillFactory>();
    std::unique_ptr<MixerState> mixer = std::make_unique<MixerState>(nullptr);
};

TEST_F(Stills, AColourCardOnPreviewBecomesATileWithTheSamePixels)
{
    auto card = makeColorCard(nullptr, "Card", 0x3366CC);
    const auto still = snapshotOf(card);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->image()->width, 1920);
    EXPECT_EQ(still->image()->pixels, card->image()->pixels);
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
    EXPECT_EQ(still->image()->width, 97);
    EXPECT_EQ(still->image()->pixels, picture.pixels);
    EXPECT_FALSE(still->filePath());
}

TEST_F(Stills, AnEmptyPreviewFailsAtOnceWithoutAWorker)
{
    auto camera = test::makeCamera("Camera");
    mixer->addInput(camera);
    Outcome outcome;
    capture(outcome);
    EXPECT_EQ(outcome.made, false);
    EXPECT_EQ(factory->calls, 0);

    mixer->setPreview(camera->id);
    mixer->hooks.makeSnapshotInput = nullptr;
    outcome = {};
    capture(outcome);
    EXPECT_EQ(outcome.made, false) << "no hook";
    mixer->captureSnapshot({}); // an empty done is not called
}

TEST_F(Stills, AFailedStillAddsNothing)
{
    auto noPicture = std::make_shared<FramedInput>(nullptr);
    mixer->addInput(noPicture);
    mixer->setPreview(noPicture->id);
    Outcome outcome;
    capture(outcome);
    ASSERT_TRUE(pumpUntilDone(outcome));
    EXPECT_EQ(outcome.made, false);
    EXPECT_EQ(outcome.thread, std::this_thread::get_id());
    EXPECT_EQ(mixer->inputs().size(), 1u);
}

// A frame claiming more than a picture may hold is refused before anything is allocated, and a
// factory that runs out of memory ends only its grab; both say why in the log.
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
    mixer->addInput(huge);
    mixer->setPreview(huge->id);
    Outcome outcome;
    capture(outcome);
    ASSERT_TRUE(pumpUntilDone(outcome));
    EXPECT_EQ(outcome.made, false);
    EXPECT_EQ(logs.count("40000x40000 is too large"), 1) << logs.text();

    factory->throwBadAlloc = true;
    outcome = {};
    capture(outcome);
    ASSERT_TRUE(pumpUntilDone(outcome));
    EXPECT_EQ(outcome.made, false);
    EXPECT_EQ(logs.count("[still] Snapshot 'Snapshot "), 1) << logs.text();
    EXPECT_EQ(mixer->inputs().size(), 1u);
}

TEST_F(Stills, RemovingPreviewDuringTheGrabStillAddsTheStill)
{
    auto card = makeColorCard(nullptr, "Card", 0xFF0000);
    mixer->addInput(card);
    mixer->setPreview(card->id);
    factory->gated = true;
    Outcome outcome;
    capture(outcome);
    ASSERT_TRUE(test::pollUntil([&] { return factory->entered.load(); }, 20s));
    mixer->removeInput(card->id);
    factory->release.set_value();
    ASSERT_TRUE(pumpUntilDone(outcome));
    EXPECT_EQ(outcome.made, true);
    ASSERT_EQ(mixer->inputs().size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<StillImageInput>(mixer->inputs()[0])->image()->pixels, card->image()->pixels);
}

// The mixer waits for the running grab as it goes, so the factory can go right after it; the
// late still is dropped and done is never called.
TEST_F(Stills, DestroyingTheMixerThenTheFactoryDuringAGrabIsClean)
{
    auto card = makeColorCard(nullptr, "Card", 0x00FF00);
    mixer->addInput(card);
    mixer->setPreview(card->id);
    factory->gated = true;
    Outcome outcome;
    capture(outcome);
    ASSERT_TRUE(test::pollUntil([&] { return factory->entered.load(); }, 20s));

    // Lets the worker go on at some moment while the mixer is being destroyed (or before).
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        factory->release.set_value();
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
    auto card = makeColorCard(nullptr, "Card", 0x0000FF);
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
