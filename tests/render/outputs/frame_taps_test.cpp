// Frame taps on a running output manager: what a tap receives and on which thread, the sizes it
// renders, an input's own frame passed through, and taps that come and go while frames flow,
// also from their own callbacks.

#include "output_rig.h"

#include "core/monotonic_clock.h"
#include "inputs/still_image_input.h"
#include "support/poll_until.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace korvo::test {
namespace {

// What one tap received, noted from its callback.
class TapLog {
public:
    struct Entry {
        int width = 0;
        int height = 0;
        bool nv12 = false;
        bool hasData = false;
        std::array<uint8_t, 4> firstBytes{};
        uint8_t chromaFirst[2] = {};
        int64_t frameTime = 0;
        int64_t index = 0;
        std::shared_ptr<const VideoFrame> frame;
        std::string thread;
    };

    OutputManager::TapRequest request(TapKind kind, int width, int height, bool nv12 = false)
    {
        OutputManager::TapRequest r;
        r.kind = kind;
        r.width = width;
        r.height = height;
        r.nv12 = nv12;
        r.callback = [this](const OutputManager::TapFrame& frame) { note(frame); };
        return r;
    }

    void note(const OutputManager::TapFrame& frame)
    {
        Entry entry;
        entry.width = frame.width;
        entry.height = frame.height;
        entry.nv12 = frame.nv12;
        entry.hasData = frame.data != nullptr;
        if (frame.data) {
            std::copy(frame.data, frame.data + 4, entry.firstBytes.begin());
            if (frame.nv12) {
                const uint8_t* chroma =
                    frame.data + static_cast<size_t>(frame.stride) * static_cast<size_t>(frame.height);
                entry.chromaFirst[0] = chroma[0];
                entry.chromaFirst[1] = chroma[1];
            }
        }
        entry.frameTime = frame.frameTime;
        entry.index = frame.index;
        entry.frame = frame.frame;
        entry.thread = currentThreadName();
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    size_t size() const
    {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    bool waitFor(size_t count) const
    {
        return pollUntil([&] { return size() >= count; }, kFrameWait);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

std::string tapKindName(const testing::TestParamInfo<TapKind>& kind)
{
    return kind.param == TapKind::program ? "Rendered" : "PassedThrough";
}

class FrameTapTest : public LiveOutputRig {
protected:
    // A tap of the camera (kind input) or of Program, at 320 x 180.
    OutputManager::TapRequest cameraTap(TapKind kind, std::function<void(const OutputManager::TapFrame&)> callback)
    {
        OutputManager::TapRequest request;
        request.kind = kind;
        request.input = camera->id;
        request.width = 320;
        request.height = 180;
        request.callback = std::move(callback);
        return request;
    }
};

TEST_F(FrameTapTest, ProgramTapGetsOneBgraFramePerTickOnItsOwnThread)
{
    TapLog log;
    const uint64_t id = outputs->addTap(log.request(TapKind::program, 640, 360));
    EXPECT_GT(id, 0u);
    ASSERT_TRUE(log.waitFor(6));
    outputs->removeTap(id);
    const auto entries = log.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.width, 640);
        EXPECT_EQ(e.height, 360);
        EXPECT_FALSE(e.nv12);
        ASSERT_TRUE(e.hasData);
        // B G R A, straight alpha: opaque red.
        EXPECT_NEAR(e.firstBytes[0], 0, 2);
        EXPECT_NEAR(e.firstBytes[1], 0, 2);
        EXPECT_NEAR(e.firstBytes[2], 255, 2);
        EXPECT_EQ(e.firstBytes[3], 255);
        EXPECT_EQ(e.thread, "Korvo frame tap");
        if (i > 0) {
            EXPECT_GT(e.index, entries[i - 1].index);
            const double periods = MonotonicClock::ticksToSeconds(e.frameTime - entries[i - 1].frameTime) / 0.04;
            EXPECT_NEAR(periods, static_cast<double>(e.index - entries[i - 1].index), 1e-6);
        }
    }
    EXPECT_EQ(entries.front().index, 0);
}

TEST_F(FrameTapTest, Nv12TapHoldsLumaRowsThenInterleavedChroma)
{
    TapLog log;
    const uint64_t id = outputs->addTap(log.request(TapKind::program, 640, 360, true));
    ASSERT_TRUE(log.waitFor(1));
    outputs->removeTap(id);
    const auto e = log.entries().front();
    EXPECT_TRUE(e.nv12);
    // Red in limited-range BT.601 (below 720 lines): Y 81, Cb 90, Cr 240.
    EXPECT_NEAR(e.firstBytes[0], 81, 2);
    EXPECT_NEAR(e.chromaFirst[0], 90, 2);
    EXPECT_NEAR(e.chromaFirst[1], 240, 2);
}

TEST_F(FrameTapTest, SizesAreMadeEvenAndAtLeastTwo)
{
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    };
    const Case cases[] = {{1921, 1081, 1920, 1080}, {1, 1, 2, 2}, {0, -4, 2, 2}, {641, 359, 640, 358}};
    std::vector<std::unique_ptr<TapLog>> logs;
    std::vector<uint64_t> ids;
    for (const Case& c : cases) {
        logs.push_back(std::make_unique<TapLog>());
        ids.push_back(outputs->addTap(logs.back()->request(TapKind::program, c.width, c.height)));
    }
    for (size_t i = 0; i < logs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << cases[i].width << " x " << cases[i].height);
        ASSERT_TRUE(logs[i]->waitFor(1));
        const auto e = logs[i]->entries().front();
        EXPECT_EQ(e.width, cases[i].expectedWidth);
        EXPECT_EQ(e.height, cases[i].expectedHeight);
        outputs->removeTap(ids[i]);
    }
}

TEST_F(FrameTapTest, InputTapPassesTheInputsOwnFrameThroughUnlessCropped)
{
    TapLog log;
    auto request = log.request(TapKind::input, 1920, 1080);
    request.input = camera->id;
    const uint64_t id = outputs->addTap(request);
    ASSERT_TRUE(log.waitFor(2));
    const auto passed = log.entries().front();
    EXPECT_FALSE(passed.hasData);
    EXPECT_EQ(passed.frame, camera->latestFrame()) << "the very frame object, unchanged";
    EXPECT_EQ(passed.width, 320);
    EXPECT_EQ(passed.thread, "Korvo render");

    show.inputCrops[camera->id] = InputCrop{0.25, 0, 0, 0};
    publish(show);
    ASSERT_TRUE(pollUntil([&] {
        const auto entries = log.entries();
        return entries.back().hasData;
    }, std::chrono::seconds(20)));
    const auto rendered = log.entries().back();
    EXPECT_EQ(rendered.width, 320) << "drawn at most at the size of the picture the input delivers";
    EXPECT_FALSE(rendered.frame);
    EXPECT_EQ(rendered.thread, "Korvo frame tap");
    outputs->removeTap(id);
}

// A tap of a colour card gets what it got when the card was a full-HD picture: 1920 x 1080
// pixels, each the card's colour, whether passed through or drawn.
TEST_F(FrameTapTest, InputTapOfAColourCardGetsTheFullCardInItsColour)
{
    const auto card = makeColorCard("Card", 0x3399CC);
    show.inputs.push_back({card, card->id, InputKind::stillImage});
    publish(show);
    std::mutex mutex;
    std::optional<Picture> received;
    OutputManager::TapRequest request;
    request.kind = TapKind::input;
    request.input = card->id;
    request.width = 1920;
    request.height = 1080;
    request.callback = [&](const OutputManager::TapFrame& frame) {
        const uint8_t* data = frame.frame ? frame.frame->planes[0].data : frame.data;
        const int stride = frame.frame ? frame.frame->planes[0].stride : frame.stride;
        if (!data || frame.nv12)
            return;
        Picture picture{frame.width, frame.height, {}};
        for (int y = 0; y < frame.height; ++y)
            picture.bgra.insert(picture.bgra.end(), data + static_cast<size_t>(y) * static_cast<size_t>(stride),
                                data + static_cast<size_t>(y) * static_cast<size_t>(stride) + frame.width * 4);
        std::lock_guard lock(mutex);
        received = std::move(picture);
    };
    const uint64_t id = outputs->addTap(std::move(request));
    ASSERT_TRUE(pollUntil([&] {
        std::lock_guard lock(mutex);
        return received.has_value();
    }, std::chrono::seconds(20)));
    outputs->removeTap(id);
    std::lock_guard lock(mutex);
    ASSERT_EQ(received->width, 1920);
    ASSERT_EQ(received->height, 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            ASSERT_TRUE(pixelNear(*received, x, y, {0x33, 0x99, 0xCC, 255}, 1));
}

TEST_F(FrameTapTest, RemovingUnknownTapsChangesNothing)
{
    TapLog first, second;
    const uint64_t firstId = outputs->addTap(first.request(TapKind::program, 64, 36));
    const uint64_t secondId = outputs->addTap(second.request(TapKind::program, 64, 36));
    ASSERT_TRUE(first.waitFor(1) && second.waitFor(1));
    outputs->removeTap(secondId + 100);
    outputs->removeTap(0);
    // Both go on after the unknown ids.
    size_t firstCount = first.size();
    size_t secondCount = second.size();
    EXPECT_TRUE(first.waitFor(firstCount + 3));
    EXPECT_TRUE(second.waitFor(secondCount + 3));

    outputs->removeTap(firstId);
    firstCount = first.size();
    outputs->removeTap(firstId); // already gone: unknown now
    secondCount = second.size();
    EXPECT_TRUE(second.waitFor(secondCount + 3)) << "the other tap goes on";
    EXPECT_EQ(first.size(), firstCount) << "the removed tap stays removed";
    outputs->removeTap(secondId);
}

// The subscriber's callback for an input's own frame runs on the render thread, but not while
// it holds the Gpu's lock, which decoders and recorders wait for.
TEST_F(FrameTapTest, PassedThroughFramesReachTheCallbackWithoutTheGpuLock)
{
    std::atomic<int> frames{0};
    std::atomic<int> underLock{0};
    const uint64_t id = outputs->addTap(cameraTap(TapKind::input, [&](const OutputManager::TapFrame& frame) {
        if (!frame.frame)
            return;
        underLock += anotherThreadCouldLock(gpu) ? 0 : 1;
        frames++;
    }));
    EXPECT_TRUE(pollUntil([&] { return frames >= 3; }, std::chrono::seconds(20)));
    outputs->removeTap(id);
    EXPECT_EQ(underLock, 0);
}

// A size beyond what the graphics card holds (an input announcing a huge picture) is brought
// within it, keeping its shape, before any buffer is made: the tap delivers frames.
TEST_F(FrameTapTest, ASizeBeyondTheTextureLimitIsBroughtWithinIt)
{
    GLint maxSide = 0;
    {
        std::lock_guard lock(gpu.contextLock);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    }
    struct Case {
        const char* name;
        int width, height;
        bool nv12;
    };
    const Case cases[] = {
        {"too wide, BGRA", maxSide + 2, maxSide / 4, false},
        {"too tall, NV12 (its target is half as tall again)", maxSide / 4, maxSide, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TapLog log;
        const uint64_t id = outputs->addTap(log.request(TapKind::program, c.width, c.height, c.nv12));
        const bool delivered = log.waitFor(1);
        outputs->removeTap(id);
        ASSERT_TRUE(delivered);
        const auto e = log.entries().front();
        EXPECT_LE(e.width, maxSide);
        EXPECT_LE(c.nv12 ? e.height * 3 / 2 : e.height, maxSide);
        EXPECT_EQ(e.width % 2, 0);
        EXPECT_EQ(e.height % 2, 0);
        // The shape is kept, to the even pixel.
        EXPECT_NEAR(static_cast<double>(e.width) / e.height, static_cast<double>(c.width) / c.height,
                    static_cast<double>(c.width) / c.height * 0.1);
    }
}

// An input that states a picture of the test's choosing, as a network source may, whatever it
// delivers.
class StatedInput final : public FedInput {
public:
    StatedInput(int width, int height) : FedInput("Stated"), width_(width), height_(height) {}
    void videoSize(int& width, int& height) const override
    {
        width = width_;
        height = height_;
    }

private:
    int width_, height_;
};

// A tap is never larger than the picture it reads, whatever size it asks for: its output's frame,
// the canvas for Program, the picture an input delivers (the camera's 320 x 180, whatever the
// canvas), and never more than DCI 4K's pixels for an input (its size comes from the network).
// The shape is kept.
TEST_F(FrameTapTest, ATapIsNeverLargerThanThePictureItReads)
{
    const auto stated = std::make_shared<StatedInput>(16384, 16384);
    show.inputs.push_back({stated, stated->id, InputKind::ndi});
    struct Case {
        const char* name;
        TapKind kind;
        CanvasMode canvas;
        std::optional<OutputBus> busOfOutput2;
        Uuid input;
        int width, height;
        int expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {"Program, twice the canvas", TapKind::program, CanvasMode::hd, std::nullopt, camera->id, 3840, 2160, 1920,
         1080},
        {"an input asked for more than it delivers", TapKind::input, CanvasMode::hd, std::nullopt, camera->id, 16384,
         9216, 320, 180},
        {"an input of another shape", TapKind::input, CanvasMode::hd, std::nullopt, camera->id, 8000, 1000, 320, 40},
        {"an input stating a huge picture", TapKind::input, CanvasMode::hd, std::nullopt, stated->id, 16384, 16384,
         2974, 2974},
        {"a downstream key's output on the 4K canvas", TapKind::output, CanvasMode::uhd, OutputBus::dsk1, camera->id,
         3840, 2160, 1920, 1080},
        {"within the canvas, as asked", TapKind::program, CanvasMode::hd, std::nullopt, camera->id, 1280, 720, 1280,
         720},
    };
    // Cropped, the input is rendered rather than passed through.
    show.inputCrops[camera->id] = InputCrop{0.25, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show.canvasMode = c.canvas;
        show.outputBuses.clear();
        if (c.busOfOutput2)
            show.outputBuses[2] = *c.busOfOutput2;
        publish(show);
        TapLog log;
        auto request = log.request(c.kind, c.width, c.height);
        request.input = c.input;
        request.output = 2;
        const uint64_t id = outputs->addTap(request);
        const bool delivered = log.waitFor(1);
        outputs->removeTap(id);
        ASSERT_TRUE(delivered);
        const auto e = log.entries().front();
        EXPECT_TRUE(e.hasData);
        EXPECT_EQ(e.width, c.expectedWidth);
        EXPECT_EQ(e.height, c.expectedHeight);
    }
}

// For a rendered tap (frames on its thread) and an input tap (frames passed through on the
// render thread): once removeTap has returned, the callback is never called again.
class TapRemovalTest : public FrameTapTest, public testing::WithParamInterface<TapKind> {};

TEST_P(TapRemovalTest, NoFrameReachesTheCallbackAfterRemoveTapReturns)
{
    std::atomic<bool> removed{false};
    std::atomic<int> late{0};
    std::atomic<int> frames{0};
    const uint64_t id = outputs->addTap(cameraTap(GetParam(), [&](const OutputManager::TapFrame&) {
        frames++;
        // Stay in the callback a while, so removal meets it under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (removed)
            late++;
    }));
    ASSERT_TRUE(pollUntil([&] { return frames >= 3; }, std::chrono::seconds(20)));
    outputs->removeTap(id);
    removed = true;
    // A witness tap proves several ticks have passed since.
    TapLog witness;
    const uint64_t witnessId = outputs->addTap(witness.request(TapKind::program, 64, 36));
    ASSERT_TRUE(witness.waitFor(4));
    outputs->removeTap(witnessId);
    EXPECT_EQ(late, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TapRemovalTest, testing::Values(TapKind::program, TapKind::input),
tapKindName);

class TapSelfRemovalTest : public FrameTapTest, public testing::WithParamInterface<TapKind> {};

TEST_P(TapSelfRemovalTest, ATapMayRemoveItselfFromItsOwnCallback)
{
    std::atomic<uint64_t> id{0};
    std::atomic<int> calls{0};
    std::atomic<bool> removedItself{false};
    id = outputs->addTap(cameraTap(GetParam(), [&](const OutputManager::TapFrame&) {
        calls++;
        if (const uint64_t own = id.load(); own != 0 && !removedItself) {
            outputs->removeTap(own);
            removedItself = true;
        }
    }));
    ASSERT_TRUE(pollUntil([&] { return removedItself.load(); }, std::chrono::seconds(20)));
    const int callsAtRemoval = calls;
    TapLog witness;
    const uint64_t witnessId = outputs->addTap(witness.request(TapKind::program, 64, 36));
    ASSERT_TRUE(witness.waitFor(4));
    outputs->removeTap(witnessId);
    EXPECT_EQ(calls, callsAtRemoval) << "no call after the one that removed the tap";
    // Stopping joins what is left without ending the process.
    outputs->stop();
}

INSTANTIATE_TEST_SUITE_P(Kinds, TapSelfRemovalTest, testing::Values(TapKind::program, TapKind::input),
tapKindName);

// A tap removing itself from its callback while another thread ends it at the same moment, by
// removing it or by stopping the outputs: both calls return.
struct RacingEnd {
    const char* name;
    void (*end)(OutputManager& outputs, uint64_t id);
};

class TapSelfRemovalRaceTest : public FrameTapTest, public testing::WithParamInterface<RacingEnd> {};

TEST_P(TapSelfRemovalRaceTest, BothEndsReturn)
{
    std::atomic<uint64_t> id{0};
    std::atomic<bool> inCallback{false};
    std::atomic<bool> ending{false};
    std::atomic<bool> removedItself{false};
    id = outputs->addTap(cameraTap(TapKind::program, [&](const OutputManager::TapFrame&) {
        const uint64_t own = id.load();
        if (own == 0 || inCallback.exchange(true))
            return;
        while (!ending)
            std::this_thread::yield();
        // Give the other thread time to be well inside its end of the tap before this one starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        outputs->removeTap(own);
        removedItself = true;
    }));
    ASSERT_TRUE(pollUntil([&] { return inCallback.load(); }, std::chrono::seconds(20)));
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        ending = true;
        GetParam().end(*outputs, id);
        ended = true;
    });
    const bool bothReturned =
        pollUntil([&] { return ended.load() && removedItself.load(); }, std::chrono::seconds(20));
    if (!bothReturned) {
        ADD_FAILURE() << "removing a tap from its own callback and from outside at once deadlocked";
        std::_Exit(1); // the stuck threads cannot be joined
    }
    ender.join();
}

INSTANTIATE_TEST_SUITE_P(Ends, TapSelfRemovalRaceTest,
                         testing::Values(RacingEnd{"RemoveTap", [](OutputManager& o, uint64_t id) { o.removeTap(id); }},
                                         RacingEnd{"Stop", [](OutputManager& o, uint64_t) { o.stop(); }}),
                         [](const testing::TestParamInfo<RacingEnd>& end) { return std::string(end.param.name); });

TEST_F(FrameTapTest, TapsComeAndGoFromSeveralThreadsWhileFramesFlow)
{
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        uint32_t colour = 0x102030;
        while (feeding) {
            feed(*camera, colour += 0x010101);
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    std::vector<std::thread> churners;
    for (int t = 0; t < 4; ++t) {
        churners.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 12; ++i) {
                auto self = std::make_shared<std::atomic<uint64_t>>(0);
                OutputManager::TapRequest request;
                request.kind = (i + t) % 3 == 0 ? TapKind::input : TapKind::program;
                request.input = camera->id;
                request.width = 160 + 2 * (i % 5);
                request.height = 90;
                request.nv12 = i % 2 == 0;
                const bool selfRemoving = i % 4 == 1;
                request.callback = [&, self, selfRemoving](const OutputManager::TapFrame& frame) {
                    if (frame.data) {
                        EXPECT_GT(frame.stride, 0);
                    }
                    if (selfRemoving && self->load() != 0)
                        outputs->removeTap(self->exchange(0));
                };
                *self = outputs->addTap(request);
                std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
                if (const uint64_t id = self->exchange(0))
                    outputs->removeTap(id);
            }
        });
    }
    // A tap that stays throughout still gets its frames once the others are gone.
    TapLog steady;
    const uint64_t steadyId = outputs->addTap(steady.request(TapKind::program, 64, 36));
    for (auto& churner : churners)
        churner.join();
    const size_t before = steady.size();
    EXPECT_TRUE(steady.waitFor(before + 3));
    outputs->removeTap(steadyId);
    feeding = false;
    feeder.join();
}

} // namespace
} // namespace korvo::test
