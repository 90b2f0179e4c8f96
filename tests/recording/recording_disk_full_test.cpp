// Recording onto a drive that fills up, with the real MP4 writer, on a 1200 MiB tmpfs mounted
// in a private mount namespace: the watchdog warns once and stops before the drive is full, and
// a drive filled at once stops the recording at the first failed write. Every file still plays.

#include "recording_fakes.h"

#include "control/private_namespace.h"
#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "mixer/mixer_snapshot.h"
#include "recording/disk_space.h"
#include "recording/recording_manager.h"
#include "recording/media_probe.h"
#include "support/poll_until.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

namespace korvo::test {
namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;

// Writes zeros to the file until only `leave` bytes are free (or nothing can be written).
void fillUntil(const std::filesystem::path& file, uint64_t leave)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::vector<char> zeros(MiB, 0);
    for (;;) {
        const uint64_t free = freeDiskBytes(file.parent_path()).value_or(0);
        if (free <= leave)
            break;
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(free - leave, MiB));
        if (::write(fd, zeros.data(), chunk) <= 0)
            break;
    }
    ::close(fd);
}

class RecordingDiskFull : public testing::Test {
protected:
    void SetUp() override
    {
        if (!insideOwnNamespace("mnt"))
            GTEST_SKIP() << "runs only inside its own mount namespace";
        ASSERT_EQ(::mount("tmpfs", drive.path().c_str(), "tmpfs", 0, "size=1200m"), 0) << std::strerror(errno);
        mounted = true;
        UiThread::attach();
        audio.runInRealTime();
        RecordingManager::Deps deps;
        deps.videoFeed = &feed;
        deps.audioSource = &audio;
        deps.snapshots = [] { return std::make_shared<const MixerSnapshot>(); };
        recorder = std::make_unique<RecordingManager>(std::move(deps));
        recorder->errorOccurred.subscribe([this](std::string text) { errors.push_back(std::move(text)); });
        recorder->recordingFinished.subscribe([this](std::vector<RecordingFileInfo> list) { files = list; });
    }
    void TearDown() override
    {
        stopCamera();
        recorder.reset();
        UiThread::shutdown();
        if (mounted)
            ::umount2(drive.path().c_str(), MNT_DETACH);
    }

    // Program pictures at 25 frames a second from now on.
    void startCamera()
    {
        camera = std::thread([this] {
            // Noise, so that the encoder writes real fragments rather than a few bytes a second.
            std::vector<std::shared_ptr<const VideoFrame>> pictures;
            std::mt19937 random(5);
            for (int64_t n = 1; n <= 8; ++n) {
                auto frame = std::const_pointer_cast<VideoFrame>(numberedFrame(n, 640, 360));
                auto* pixels = const_cast<uint8_t*>(frame->planes[0].data);
                for (int i = 0; i < 640 * 360 * 4; ++i)
                    pixels[i] = static_cast<uint8_t>(random());
                pictures.push_back(frame);
            }
            auto next = std::chrono::steady_clock::now();
            for (size_t n = 0; !cameraStop; ++n) {
                feed.deliver(0, Uuid{}, pictures[n % pictures.size()], MonotonicClock::ticks());
                next += std::chrono::milliseconds(40);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stopCamera()
    {
        cameraStop = true;
        if (camera.joinable())
            camera.join();
    }

    template <typename Condition>
    bool pumpUntil(Condition&& condition, std::chrono::seconds limit)
    {
        return pollUntil([&] {
            UiThread::runPending();
            return condition();
        }, limit);
    }

    uint64_t programBytes() const
    {
        uint64_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(drive.path()))
            if (entry.path().filename().string().rfind("Program", 0) == 0)
                bytes += entry.file_size();
        return bytes;
    }

    void expectEveryFilePlays()
    {
        ASSERT_TRUE(pumpUntil([&] { return !files.empty(); }, std::chrono::seconds(30)));
        for (const RecordingFileInfo& file : files) {
            SCOPED_TRACE(file.path.filename().string());
            EXPECT_TRUE(file.closed);
            const auto probe = probeMedia(file.path);
            const auto* video = streamOf(probe, "video");
            ASSERT_NE(video, nullptr) << probe.dump();
            EXPECT_GT(decodeClip(file.path, false).frameNumbers.size(), 0u);
        }
    }

    TempDir drive;
    bool mounted = false;
    FakeAudio audio;
    FakeFeed feed;
    std::unique_ptr<RecordingManager> recorder;
    std::vector<std::string> errors;
    std::vector<RecordingFileInfo> files;
    std::thread camera;
    std::atomic<bool> cameraStop{false};
};

TEST_F(RecordingDiskFull, DISABLED_WarnsOnceThenStopsBeforeTheDriveIsFull)
{
    ASSERT_TRUE(recorder->start(drive.path()));
    startCamera();
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }, std::chrono::seconds(30)));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("The recording drive is almost full: 1.", 0), 0u) << errors[0];

    fillUntil(drive / "filler", 200 * MiB);
    ASSERT_TRUE(pumpUntil([&] { return !recorder->isRecording(); }, std::chrono::seconds(30)));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "Recording stopped: the recording drive is full (0.2 GB left).");
    stopCamera();
    expectEveryFilePlays();
}

TEST_F(RecordingDiskFull, DISABLED_DriveFilledAtOnceStopsAtTheFirstFailedWrite)
{
    ASSERT_TRUE(recorder->start(drive.path()));
    startCamera();
    // The first check's warning, then the drive is filled to the last byte between two checks.
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(pumpUntil([&] { return programBytes() >= MiB; }, std::chrono::seconds(60)))
        << "fragments reach the drive before it fills";
    StderrCapture log;
    fillUntil(drive / "filler", 0);
    ASSERT_TRUE(pumpUntil([&] { return !recorder->isRecording(); }, std::chrono::seconds(30)));
    ASSERT_EQ(errors.size(), 2u) << errors.back();
    EXPECT_EQ(errors[1], "Recording stopped: the recording drive is full (0.0 GB left).");
    stopCamera();
    // The fragments written before the drive filled up play.
    expectEveryFilePlays();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(files[0].error.empty());
    // Once a write failed, nothing more was handed to the file (FFmpeg refused the pictures queued
    // behind it, one complaint each, before).
    EXPECT_EQ(log.count("[ffmpeg]"), 0) << log.text();
}

TEST(RecordingDiskFullOnTmpfs, WatchdogWarnsOnceThenStops)
{
    runInPrivateNamespace("--mount", "RecordingDiskFull.DISABLED_WarnsOnceThenStopsBeforeTheDriveIsFull");
}

TEST(RecordingDiskFullOnTmpfs, FullDriveStopsAtTheFirstFailedWrite)
{
    runInPrivateNamespace("--mount", "RecordingDiskFull.DISABLED_DriveFilledAtOnceStopsAtTheFirstFailedWrite");
}

} // namespace
} // namespace korvo::test
