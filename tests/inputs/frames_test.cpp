#include "core/ui_thread.h"
#include "inputs/frame_arrival.h"
#include "inputs/input.h"
#include "inputs/io/cpu_buffer_pool.h"
#include "inputs/newest_frame.h"
#include "inputs/source_thread.h"
#include "inputs/video_source.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <thread>

namespace korvo {
namespace {

SourceDescriptor describe(InputKind kind, const std::string& name)
{
    SourceDescriptor descriptor;
    descriptor.kind = kind;
    descriptor.name = name;
    return descriptor;
}

// A source with a picture and a producer thread of its own, as the network and capture inputs
// are built: frames come from a CPU buffer pool and are published through NewestFrame.
class ProducingInput : public Input, public IVideoSource {
public:
    ProducingInput()
        : Input("Producer")
    {
    }

    InputKind kind() const override { return InputKind::captureDevice; }
    IVideoSource* videoSource() override { return this; }
    void videoSize(int& width, int& height) const override { newest.size(width, height); }
    SourceDescriptor descriptor() const override { return describe(kind(), name); }
    std::shared_ptr<const VideoFrame> latestFrame() override { return newest.latest(); }

    void produce(int width, int height, uint8_t value)
    {
        const size_t bytes = static_cast<size_t>(width) * height * 4;
        auto buffer = pool.acquire(bytes);
        std::memset(buffer.get(), value, bytes);
        auto frame = std::make_shared<VideoFrame>();
        frame->width = width;
        frame->height = height;
        frame->planes[0] = {buffer.get(), width * 4};
        frame->owner = buffer;
        newest.publish(frame, weak_from_this());
    }

    void start() override { ++starts; }
    void stop() override { ++stops; }

    io::CpuBufferPool pool{6};
    NewestFrame newest;
    int starts = 0;
    int stops = 0;
};

// Frames left over from another test in this process would read as a wake-up.
void drainFrameArrived()
{
    takeFrameArrived();
}

bool frameArrivedWithin(int milliseconds)
{
    pollfd fd{frameArrivedEvent(), POLLIN, 0};
    return ::poll(&fd, 1, milliseconds) == 1;
}

TEST(FrameArrival, TwoFramesBackToBackWakeTheConsumerOnceWithTheNewerFrame)
{
    drainFrameArrived();
    auto input = std::make_shared<ProducingInput>();
    const uint64_t before = framesArrived();

    std::thread producer([&] {
        input->produce(4, 2, 1);
        input->produce(4, 2, 2);
    });
    producer.join();

    ASSERT_TRUE(frameArrivedWithin(5000));
    EXPECT_TRUE(takeFrameArrived());
    const auto frame = input->latestFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->sequence, 2);
    EXPECT_EQ(frame->planes[0].data[0], 2);
    EXPECT_EQ(framesArrived() - before, 2u);
    // The one wake-up took both frames: the event is not set any more.
    EXPECT_FALSE(frameArrivedWithin(0));
    EXPECT_FALSE(takeFrameArrived());
}

TEST(FrameArrival, ARenderLoopSeesEveryPublishedSequenceGrowing)
{
    drainFrameArrived();
    auto input = std::make_shared<ProducingInput>();
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i)
            input->produce(8, 8, static_cast<uint8_t>(i));
    });
    // No early return while the producer runs: its thread must be joined whatever happens.
    int64_t lastSeen = 0;
    while (lastSeen < 200) {
        if (!frameArrivedWithin(5000)) {
            ADD_FAILURE() << "no wake-up after sequence " << lastSeen;
            break;
        }
        takeFrameArrived();
        const auto frame = input->latestFrame();
        if (!frame) {
            ADD_FAILURE() << "woken without a frame";
            break;
        }
        EXPECT_GE(frame->sequence, lastSeen);
        lastSeen = frame->sequence;
    }
    producer.join();
}

TEST(NewestFrame, ANewSizeIsStoredAndAnnouncedOnTheUiThreadOnce)
{
    UiThread::attach();
    auto input = std::make_shared<ProducingInput>();
    int changes = 0;
    input->changed.subscribe([&] { ++changes; });
    int width = -1, height = -1;
    input->videoSize(width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);

    std::thread([&] {
        input->produce(16, 9, 0);
        input->produce(16, 9, 0);
        input->produce(32, 18, 0);
    }).join();
    EXPECT_EQ(changes, 0); // never emitted on the producer thread
    UiThread::runPending();
    EXPECT_EQ(changes, 2);
    input->videoSize(width, height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 18);
    UiThread::shutdown();
}

TEST(VideoFrame, OutlivesItsInputAndItsPool)
{
    auto input = std::make_shared<ProducingInput>();
    input->produce(64, 32, 0xAB);
    std::shared_ptr<const VideoFrame> held = input->latestFrame();
    input.reset(); // the input and its pool go while a consumer still holds the frame
    ASSERT_TRUE(held);
    const uint8_t* pixels = held->planes[0].data;
    for (int i = 0; i < 64 * 32 * 4; ++i)
        ASSERT_EQ(pixels[i], 0xAB) << i;
}

TEST(VideoFrame, ChromaPlaneFollowsTheLumaWhenNotGiven)
{
    uint8_t bytes[12] = {};
    VideoFrame frame;
    frame.width = 4;
    frame.height = 2;
    frame.format = PixelFormat::nv12;
    frame.planes[0] = {bytes, 4};
    EXPECT_EQ(frame.chromaPlane().data, bytes + 8);
    EXPECT_EQ(frame.chromaPlane().stride, 4);
    frame.planes[1] = {bytes + 10, 6};
    EXPECT_EQ(frame.chromaPlane().data, bytes + 10);
    EXPECT_EQ(frame.chromaPlane().stride, 6);
    EXPECT_EQ(VideoFrame{}.chromaPlane().data, nullptr);
    EXPECT_EQ(sanitizedFpsDen(0), 1);
    EXPECT_EQ(sanitizedFpsDen(1001), 1001);
}

TEST(CpuBufferPool, ReusesBlocksOfTheCurrentSize)
{
    io::CpuBufferPool pool(6);
    auto first = pool.acquire(1000);
    ASSERT_TRUE(first);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first.get()) % 64, 0u);
    uint8_t* address = first.get();
    first.reset();
    EXPECT_EQ(pool.pooledBuffers(), 1u);
    auto again = pool.acquire(1000);
    EXPECT_EQ(again.get(), address);
    EXPECT_EQ(pool.pooledBuffers(), 0u);
}

TEST(CpuBufferPool, ZeroBytesGiveAUsableBlock)
{
    io::CpuBufferPool pool(6);
    auto block = pool.acquire(0);
    ASSERT_TRUE(block);
    block.get()[0] = 7; // one byte is there (AddressSanitizer checks)
}

TEST(CpuBufferPool, KeepsAtMostMaxPooledBlocks)
{
    io::CpuBufferPool pool(6);
    std::vector<std::shared_ptr<uint8_t>> blocks;
    for (int i = 0; i < 7; ++i)
        blocks.push_back(pool.acquire(4096));
    blocks.clear();
    EXPECT_EQ(pool.pooledBuffers(), 6u);
}

TEST(CpuBufferPool, BlocksOfAnOldSizeAreFreedWhenTheyComeBack)
{
    io::CpuBufferPool pool(6);
    auto small = pool.acquire(1000);
    auto spare = pool.acquire(1000);
    spare.reset();
    EXPECT_EQ(pool.pooledBuffers(), 1u);
    auto large = pool.acquire(2000); // a new size empties the pool
    EXPECT_EQ(pool.pooledBuffers(), 0u);
    small.reset();
    EXPECT_EQ(pool.pooledBuffers(), 0u);
    large.reset();
    EXPECT_EQ(pool.pooledBuffers(), 1u);
}

TEST(CpuBufferPool, BlocksReleasedAfterThePoolAreFreed)
{
    std::shared_ptr<uint8_t> block;
    {
        io::CpuBufferPool pool(6);
        block = pool.acquire(512);
        std::memset(block.get(), 1, 512);
    }
    block.reset(); // LeakSanitizer reports the block if it was neither pooled nor freed
}

TEST(CpuBufferPool, ManyThreadsAcquireAndReleaseTogether)
{
    io::CpuBufferPool pool(6);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < 500; ++i) {
                auto block = pool.acquire(256);
                std::memset(block.get(), t, 256);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_LE(pool.pooledBuffers(), 6u);
}

// The base behaviour every kind keeps unless it overrides it.
class BareInput : public Input {
public:
    BareInput()
        : Input("Bare")
    {
    }
    InputKind kind() const override { return InputKind::missing; }
    SourceDescriptor descriptor() const override { return describe(kind(), name); }
};

TEST(Input, BaseBehaviour)
{
    auto input = std::make_shared<BareInput>();
    EXPECT_FALSE(input->hasAudio());
    EXPECT_TRUE(input->isAvailable());
    EXPECT_EQ(input->videoSource(), nullptr);
    EXPECT_EQ(input->audioChannel(), nullptr);
    EXPECT_EQ(input->mediaTransport(), nullptr);
    int width = 5, height = 5;
    input->videoSize(width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    input->restart(); // nothing to restart: no failure
    input->setTally(true, false);
    EXPECT_FALSE(input->audioMuted);
    EXPECT_NE(input->id, BareInput().id);
}

TEST(Input, RestartStopsThenStarts)
{
    auto input = std::make_shared<ProducingInput>();
    input->restart();
    EXPECT_EQ(input->stops, 1);
    EXPECT_EQ(input->starts, 1);
}

TEST(Input, SetNameEmitsChangedAndReachesTheDescriptor)
{
    auto input = std::make_shared<BareInput>();
    int changes = 0;
    input->changed.subscribe([&] { ++changes; });
    input->setName("Stage left");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(input->descriptor().name, "Stage left");
}

TEST(PostChanged, EmitsOnTheUiThreadOnlyWhileTheInputLives)
{
    UiThread::attach();
    auto kept = std::make_shared<BareInput>();
    auto dropped = std::make_shared<BareInput>();
    int keptChanges = 0;
    int droppedChanges = 0;
    kept->changed.subscribe([&] { ++keptChanges; });
    dropped->changed.subscribe([&] { ++droppedChanges; });
    std::thread([&] {
        io::postChanged(kept);
        io::postChanged(dropped);
    }).join();
    dropped.reset();
    UiThread::runPending();
    EXPECT_EQ(keptChanges, 1);
    EXPECT_EQ(droppedChanges, 0);
    UiThread::shutdown();
}

} // namespace
} // namespace korvo
