// The read-back ring: pictures come back intact in every format, held buffers make frames drop
// instead of waiting, holds are released exactly once, and consumers on other threads release
// while the render thread keeps copying.

#include "render/readback_ring.h"
#include "render_fixture.h"
#include "support/poll_until.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace korvo::test {
namespace {

class ReadbackRingTest : public RenderTest {
protected:
    void TearDown() override
    {
        ring.reset();
        fence.reset();
        RenderTest::TearDown();
    }

    // A target holding known bytes: what the format reads, rows top first.
    std::unique_ptr<RenderTarget> knownTarget(int width, int height, GLenum internalFormat,
                                              const std::vector<uint8_t>& bytes, GLenum layout)
    {
        auto target = makeTarget(width, height, internalFormat);
        glBindTexture(GL_TEXTURE_2D, target->texture());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, layout, GL_UNSIGNED_BYTE, bytes.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        return target;
    }

    // Copies the target into a free slot and waits (polling, as the render thread does) for it.
    ReadbackHold readBack(const RenderTarget& target)
    {
        ReadbackSlot* slot = ring->freeSlot();
        EXPECT_TRUE(slot);
        if (!slot || !ring->submit(*slot, target, *fence))
            return {};
        glFlush();
        std::vector<ReadbackHold> holds;
        EXPECT_TRUE(pollUntil([&] {
            ring->collectCompleted(*fence, holds);
            return !holds.empty();
        }));
        return holds.empty() ? ReadbackHold{} : std::move(holds.front());
    }

    std::unique_ptr<ReadbackFence> fence = std::make_unique<ReadbackFence>(gpu);
    std::unique_ptr<ReadbackRing> ring = std::make_unique<ReadbackRing>(gpu);
};

std::vector<uint8_t> rowsOf(const ReadbackSlot& slot, int rowBytes, int rows)
{
    std::vector<uint8_t> bytes;
    for (int row = 0; row < rows; ++row) {
        const uint8_t* from = slot.data + static_cast<size_t>(row) * slot.rowPitch;
        bytes.insert(bytes.end(), from, from + rowBytes);
    }
    return bytes;
}

struct ReadbackCase {
    const char* name;
    ReadbackFormat format;
    int width, height;               // the picture
    int texelWidth, texelHeight;     // the target the format reads
    GLenum internalFormat, layout;   // how the known bytes are put into it
    int bytesPerTexel;
};

std::string readbackCaseName(const ::testing::TestParamInfo<ReadbackCase>& info)
{
    return info.param.name;
}

class ReadbackFormatTest : public ReadbackRingTest, public ::testing::WithParamInterface<ReadbackCase> {};

TEST_P(ReadbackFormatTest, AKnownPictureComesBackIntact)
{
    const ReadbackCase& c = GetParam();
    const auto known = randomBytes(static_cast<size_t>(c.texelWidth) * c.texelHeight * c.bytesPerTexel, 91);
    const auto target = knownTarget(c.texelWidth, c.texelHeight, c.internalFormat, known, c.layout);
    ASSERT_TRUE(ring->ensure(c.width, c.height, c.format, 4));
    const ReadbackHold hold = readBack(*target);
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->state.load(), ReadbackState::mapped);
    EXPECT_EQ(hold->sequence, 1u);
    EXPECT_GT(hold->sample.gpu, 0);
    EXPECT_GE(hold->sample.mapped, hold->sample.gpu);
    EXPECT_EQ(rowsOf(*hold.slot(), c.texelWidth * c.bytesPerTexel, c.texelHeight), known);
    if (c.format == ReadbackFormat::bgra)
        keepPicture(std::string("readback_") + c.name, rowsOf(*hold.slot(), c.width * 4, c.height), c.width,
                    c.height);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadbackFormatTest,
                         ::testing::Values(ReadbackCase{"bgra", ReadbackFormat::bgra, 13, 7, 13, 7, GL_RGBA8, GL_BGRA, 4},
                                           ReadbackCase{"uyvy_odd_width", ReadbackFormat::uyvy, 13, 7, 7, 7, GL_RGBA8,
                                                        GL_RGBA, 4},
                                           ReadbackCase{"nv12", ReadbackFormat::nv12, 13, 8, 13, 12, GL_R8, GL_RED,
                                                        1}),
                         readbackCaseName);

TEST_F(ReadbackRingTest, ATargetOfAnotherShapeIsNotCopied)
{
    ASSERT_TRUE(ring->ensure(8, 4, ReadbackFormat::nv12, 2));
    ReadbackSlot* slot = ring->freeSlot();
    const auto wrongSize = makeTarget(8, 4, GL_R8); // nv12 needs 8 x 6
    const auto wrongFormat = makeTarget(8, 6, GL_RGBA8);
    EXPECT_FALSE(ring->submit(*slot, *wrongSize, *fence));
    EXPECT_FALSE(ring->submit(*slot, *wrongFormat, *fence));
    EXPECT_EQ(slot->state.load(), ReadbackState::free);
    EXPECT_FALSE(ring->hasCopyInFlight());
    EXPECT_FALSE(ring->ensure(0, 4, ReadbackFormat::bgra, 2));
    EXPECT_EQ(ring->freeSlot(), nullptr);
}

TEST_F(ReadbackRingTest, SlotsHeldByAConsumerMakeTheNextFrameDropInsteadOfWaiting)
{
    const auto target = makeTarget(8, 4);
    ASSERT_TRUE(ring->ensure(8, 4, ReadbackFormat::bgra, 4));
    EXPECT_FALSE(ring->hasBusySlot());
    std::vector<ReadbackHold> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(readBack(*target));
    EXPECT_TRUE(ring->hasBusySlot());
    EXPECT_EQ(ring->freeSlot(), nullptr); // the producer skips this frame at once

    held[1].release();
    EXPECT_EQ(ring->freeSlot(), nullptr); // released, but not yet unmapped
    EXPECT_TRUE(ring->needsService());
    ring->releaseUnmapped();
    ReadbackSlot* free = ring->freeSlot();
    ASSERT_TRUE(free);
    EXPECT_EQ(free->data, nullptr);
    EXPECT_EQ(free->sample.gpu, 0); // the probe sample is cleared for the next frame
    EXPECT_EQ(readBack(*target)->sequence, 5u);
}

TEST_F(ReadbackRingTest, TwoHoldersReleaseOnceEachAndASecondReleaseIsCaught)
{
    const auto target = makeTarget(8, 4);
    ASSERT_TRUE(ring->ensure(8, 4, ReadbackFormat::bgra, 2));
    ReadbackHold ndi = readBack(*target);
    ReadbackHold omt = ndi.share();
    const ReadbackSlot* slot = ndi.slot();
    EXPECT_EQ(omt.slot(), slot);
    EXPECT_EQ(slot->refs.load(), 2);

    ndi.release();
    ndi.release(); // a second release of the same claim must not take the other holder's
    EXPECT_FALSE(ndi);
    EXPECT_EQ(slot->refs.load(), 1);
    EXPECT_EQ(slot->state.load(), ReadbackState::mapped);
    ReadbackHold moved = std::move(omt);
    omt.release(); // moved from: holds nothing
    EXPECT_EQ(slot->state.load(), ReadbackState::mapped);
    EXPECT_FALSE(ndi.share());

    moved.release();
    EXPECT_EQ(slot->refs.load(), 0);
    EXPECT_EQ(slot->state.load(), ReadbackState::released);
    moved.release();
    EXPECT_EQ(slot->refs.load(), 0);
    ring->releaseUnmapped();
    EXPECT_EQ(slot->state.load(), ReadbackState::free);
}

TEST_F(ReadbackRingTest, ANewFormatRetiresHeldSlotsWhichStayIntactUntilReleased)
{
    const auto known = randomBytes(8 * 4 * 4, 92);
    const auto bgraTarget = knownTarget(8, 4, GL_RGBA8, known, GL_BGRA);
    ASSERT_TRUE(ring->ensure(8, 4, ReadbackFormat::bgra, 2));
    ReadbackHold old = readBack(*bgraTarget);

    ASSERT_TRUE(ring->ensure(8, 4, ReadbackFormat::uyvy, 2)); // NDI|HX switched, say
    EXPECT_TRUE(ring->hasBusySlot());
    const auto uyvyTarget = makeTarget(4, 4);
    ReadbackHold current = readBack(*uyvyTarget);
    EXPECT_NE(current.slot(), old.slot());
    EXPECT_EQ(rowsOf(*old.slot(), 32, 4), known);

    old.release();
    current.release();
    ring->releaseUnmapped();
    EXPECT_FALSE(ring->hasBusySlot()); // the retired slot is gone
    EXPECT_TRUE(ring->ensure(8, 4, ReadbackFormat::uyvy, 2));
}

TEST_F(ReadbackRingTest, FinishedCopiesAreCollectedInSubmissionOrder)
{
    const auto target = makeTarget(8, 4);
    ASSERT_TRUE(ring->ensure(8, 4, ReadbackFormat::bgra, 3));
    EXPECT_EQ(ring->oldestPendingFence(), std::numeric_limits<uint64_t>::max());
    std::vector<uint64_t> fences;
    for (int i = 0; i < 3; ++i) {
        ReadbackSlot* slot = ring->freeSlot();
        ASSERT_TRUE(ring->submit(*slot, *target, *fence));
        fences.push_back(slot->fenceValue);
    }
    EXPECT_TRUE(ring->hasCopyInFlight());
    EXPECT_EQ(ring->oldestPendingFence(), fences.front());
    glFinish();
    EXPECT_TRUE(fence->isComplete(fences.back()));
    std::vector<ReadbackHold> holds;
    ring->collectCompleted(*fence, holds);
    ASSERT_EQ(holds.size(), 3u);
    for (size_t i = 0; i < holds.size(); ++i)
        EXPECT_EQ(holds[i]->sequence, i + 1);
    EXPECT_FALSE(ring->hasCopyInFlight());
}

// A queue of holds from the render thread to one consumer thread.
class HoldQueue {
public:
    void push(ReadbackHold hold)
    {
        std::lock_guard lock(mutex_);
        holds_.push_back(std::move(hold));
        ready_.notify_one();
    }
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_one();
    }
    // Empty when closed and drained.
    ReadbackHold pop()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !holds_.empty(); });
        if (holds_.empty())
            return {};
        ReadbackHold hold = std::move(holds_.front());
        holds_.pop_front();
        return hold;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ReadbackHold> holds_;
    bool closed_ = false;
};

TEST_F(ReadbackRingTest, ConsumersOnManyThreadsReleaseWhileTheRenderThreadCopies)
{
    // Each frame is one flat colour made from its number; two consumers get every picture (an NDI
    // and an OMT sender), a third every other one (a tap), and each checks every byte it reads.
    constexpr int frames = 150;
    constexpr int consumers = 3;
    const auto target = makeTarget(32, 16);
    ASSERT_TRUE(ring->ensure(32, 16, ReadbackFormat::bgra, 4));
    HoldQueue queues[consumers];
    std::atomic<int> corrupt{0};
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (auto& queue : queues) {
        threads.emplace_back([&] {
            while (ReadbackHold hold = queue.pop()) {
                const uint8_t expected = static_cast<uint8_t>(hold->frameIndex * 7);
                for (size_t i = 0; i < 32 * 16 * 4; ++i) {
                    if (hold->data[i] != (i % 4 == 3 ? 255 : expected)) {
                        ++corrupt;
                        break;
                    }
                }
                ++delivered;
                hold.release();
            }
        });
    }
    int drops = 0;
    int handedOut = 0;
    const auto distribute = [&] {
        std::vector<ReadbackHold> holds;
        ring->collectCompleted(*fence, holds);
        for (auto& hold : holds) {
            handedOut += hold->frameIndex % 2 == 0 ? 3 : 2;
            if (hold->frameIndex % 2 == 0)
                queues[2].push(hold.share());
            queues[1].push(hold.share());
            queues[0].push(std::move(hold));
        }
    };
    for (int frame = 0; frame < frames; ++frame) {
        ring->releaseUnmapped();
        distribute();
        ReadbackSlot* slot = ring->freeSlot();
        if (!slot) {
            ++drops;
            continue;
        }
        const float level = static_cast<uint8_t>(frame * 7) / 255.0f;
        clearTarget(*target, level, level, level, 1);
        slot->frameIndex = frame;
        ASSERT_TRUE(ring->submit(*slot, *target, *fence));
        glFlush();
    }
    EXPECT_TRUE(pollUntil([&] {
        distribute();
        return !ring->hasCopyInFlight();
    }));
    for (auto& queue : queues)
        queue.close();
    for (auto& thread : threads)
        thread.join();
    ring->releaseUnmapped();
    EXPECT_FALSE(ring->hasBusySlot());
    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_GT(frames - drops, 0);
    EXPECT_EQ(delivered.load(), handedOut) << drops << " drops";
}

} // namespace
} // namespace korvo::test
