#pragma once
// What the encoder benchmarks share: camera-like 1080p pictures, and the ffmpeg command fed the
// same pictures raw through a pipe, the anchor they measure against.

#include "cpu_seconds.h"
#include "inputs/video_frame.h"
#include "support/child_process.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace korvo::bench {

constexpr int benchWidth = 1920;
constexpr int benchHeight = 1080;
constexpr int benchFps = 30;

// Camera-like pictures: a soft textured scene panned a little every frame, so that an encoder
// finds motion and detail rather than noise or stillness. `distinct` pictures are made and then
// shown in turn.
class PannedScene {
public:
    PannedScene(PixelFormat format, int distinct)
        : format_(format)
    {
        std::mt19937 random(11);
        const int sceneWidth = benchWidth + 4 * distinct;
        std::vector<uint8_t> scene(static_cast<size_t>(sceneWidth) * benchHeight);
        for (int y = 0; y < benchHeight; ++y)
            for (int x = 0; x < sceneWidth; ++x)
                scene[static_cast<size_t>(y) * sceneWidth + x] = static_cast<uint8_t>(
                    96 + 60 * std::sin(x / 37.0) * std::cos(y / 23.0) + (x * 7 + y * 3) % 29 +
                    static_cast<int>(random() % 6));
        for (int i = 0; i < distinct; ++i)
            pictures_.push_back(crop(scene, sceneWidth, i * 4));
    }

    VideoFrame frame(int64_t number) const
    {
        const std::vector<uint8_t>& bytes = pictures_[static_cast<size_t>(number) % pictures_.size()];
        VideoFrame frame;
        frame.width = benchWidth;
        frame.height = benchHeight;
        frame.format = format_;
        if (format_ == PixelFormat::nv12) {
            frame.planes[0] = {bytes.data(), benchWidth};
            frame.planes[1] = {bytes.data() + static_cast<size_t>(benchWidth) * benchHeight, benchWidth};
        } else {
            frame.planes[0] = {bytes.data(), benchWidth * 4};
        }
        return frame;
    }

    const std::vector<uint8_t>& bytes(int64_t number) const
    {
        return pictures_[static_cast<size_t>(number) % pictures_.size()];
    }

private:
    std::vector<uint8_t> crop(const std::vector<uint8_t>& scene, int sceneWidth, int left) const
    {
        std::vector<uint8_t> out;
        for (int y = 0; y < benchHeight; ++y) {
            const uint8_t* row = scene.data() + static_cast<size_t>(y) * sceneWidth + left;
            for (int x = 0; x < benchWidth; ++x) {
                if (format_ == PixelFormat::nv12) {
                    out.push_back(row[x]);
                } else {
                    const uint8_t v = row[x];
                    out.insert(out.end(), {v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2 + 64), 255});
                }
            }
        }
        if (format_ == PixelFormat::nv12)
            for (int y = 0; y < benchHeight / 2; ++y)
                for (int x = 0; x < benchWidth / 2; ++x) {
                    const uint8_t v = scene[static_cast<size_t>(y * 2) * sceneWidth + left + x * 2];
                    out.insert(out.end(), {static_cast<uint8_t>(96 + v / 4), static_cast<uint8_t>(160 - v / 4)});
                }
        return out;
    }

    PixelFormat format_;
    std::vector<std::vector<uint8_t>> pictures_;
};

// Hands pictures over at the frame rate, as a camera or the recording feed does: each wait ends
// one frame period after the last, and a late caller is not made to catch up in a burst.
class FrameClock {
public:
    void waitForNextFrame()
    {
        next_ = std::max(next_ + std::chrono::microseconds(1'000'000 / benchFps), std::chrono::steady_clock::now());
        std::this_thread::sleep_until(next_);
    }

private:
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

enum class Feed { asFastAsTaken, atFrameRate };

// CPU seconds per frame of the ffmpeg command reading the pictures raw from a pipe; the encoder
// arguments end with its output. -1 when it failed.
inline double ffmpegPipeCpuPerFrame(const std::vector<std::string>& encoderArguments, const char* rawFormat,
                                    const PannedScene& scene, int frames, Feed feed = Feed::asFastAsTaken)
{
    std::vector<std::string> arguments{"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", rawFormat, "-s",
                                       std::to_string(benchWidth) + "x" + std::to_string(benchHeight), "-r",
                                       std::to_string(benchFps), "-i", "-"};
    arguments.insert(arguments.end(), encoderArguments.begin(), encoderArguments.end());

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return -1;
    // The children's CPU counts a child once it has been waited for.
    const double before = bench::cpuSeconds(RUSAGE_CHILDREN);
    std::optional<int> exitCode;
    {
        test::ChildProcess ffmpeg(std::move(arguments), {.inputFd = input[0]});
        ::close(input[0]);
        ::signal(SIGPIPE, SIG_IGN);
        FrameClock clock;
        for (int n = 0; n < frames; ++n) {
            if (feed == Feed::atFrameRate)
                clock.waitForNextFrame();
            const std::vector<uint8_t>& bytes = scene.bytes(n);
            for (size_t written = 0; written < bytes.size();) {
                const ssize_t w = ::write(input[1], bytes.data() + written, bytes.size() - written);
                if (w <= 0)
                    break;
                written += static_cast<size_t>(w);
            }
        }
        ::close(input[1]);
        exitCode = ffmpeg.waitForExit(std::chrono::minutes(10));
    }
    if (exitCode != 0)
        return -1;
    return (bench::cpuSeconds(RUSAGE_CHILDREN) - before) / frames;
}

// The CPU seconds per frame as the iteration's time and the "cpu_ms_per_frame" counter; a
// negative one skips the benchmark with `failure`.
inline void reportCpuPerFrame(benchmark::State& state, double cpuPerFrame, const char* failure)
{
    if (cpuPerFrame < 0) {
        state.SkipWithError(failure);
        return;
    }
    state.SetIterationTime(cpuPerFrame);
    state.counters["cpu_ms_per_frame"] = cpuPerFrame * 1000.0;
}

} // namespace korvo::bench
