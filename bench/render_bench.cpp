// Costs of moving pictures to and from the graphics card: uploading a 1080p NV12 frame, the
// input cache's whole upload with its conversion to RGB, and reading a 1080p BGRA frame back
// through the read-back ring, each against a plain memcpy of the same bytes in the same run.

#include "app/gpu.h"
#include "inputs/frame_textures.h"
#include "render/input_texture_cache.h"
#include "render/pass_resources.h"
#include "render/readback_ring.h"
#include "render/render_target.h"
#include "render/shader_library.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <random>
#include <vector>

namespace korvo::render_bench {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr size_t nv12Bytes = static_cast<size_t>(width) * height * 3 / 2;
constexpr size_t bgraBytes = static_cast<size_t>(width) * height * 4;

std::vector<uint8_t> randomFrame(size_t bytes)
{
    std::mt19937 random(5);
    std::vector<uint8_t> frame(bytes);
    for (auto& byte : frame)
        byte = static_cast<uint8_t>(random());
    return frame;
}

// A headless Gpu for one benchmark, or the benchmark skipped.
bool startGpu(Gpu& gpu, benchmark::State& state)
{
    if (gpu.initialize())
        return true;
    state.SkipWithError("no OpenGL");
    return false;
}

void copyBytes(benchmark::State& state, size_t bytes)
{
    const std::vector<uint8_t> source = randomFrame(bytes);
    std::vector<uint8_t> destination(bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_MemcpyNv12Frame1080p(benchmark::State& state)
{
    copyBytes(state, nv12Bytes);
}
BENCHMARK(BM_MemcpyNv12Frame1080p)->Unit(benchmark::kMillisecond);

// The bytes reach the texture: glFinish waits for the driver's copy.
void BM_UploadNv12Frame1080p(benchmark::State& state)
{
    Gpu gpu;
    if (!startGpu(gpu, state))
        return;
    const std::vector<uint8_t> frame = randomFrame(nv12Bytes);
    const auto textures = FrameTextures::create(gpu, width, height, PixelFormat::nv12);
    const FramePlane planes[2] = {{frame.data(), width}, {}};
    std::lock_guard lock(gpu.contextLock);
    for (auto _ : state) {
        if (!textures->upload(planes)) {
            state.SkipWithError("upload failed");
            break;
        }
        glFinish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nv12Bytes));
}
BENCHMARK(BM_UploadNv12Frame1080p)->Unit(benchmark::kMillisecond);

class NewFrameEachTime : public IVideoSource {
public:
    explicit NewFrameEachTime(const std::vector<uint8_t>& bytes)
    {
        frame_.width = width;
        frame_.height = height;
        frame_.format = PixelFormat::nv12;
        frame_.planes[0] = {bytes.data(), width};
    }
    std::shared_ptr<const VideoFrame> latestFrame() override
    {
        ++frame_.sequence;
        return std::make_shared<VideoFrame>(frame_);
    }

private:
    VideoFrame frame_;
};

// What a render tick pays for a new camera frame: the upload into the ring and the YUV to RGB pass.
void BM_InputCacheNv12Frame1080p(benchmark::State& state)
{
    Gpu gpu;
    if (!startGpu(gpu, state))
        return;
    const std::vector<uint8_t> bytes = randomFrame(nv12Bytes);
    NewFrameEachTime source(bytes);
    std::lock_guard lock(gpu.contextLock);
    ShaderLibrary shaders(gpu);
    PassResources passes(gpu);
    std::string error;
    if (!shaders.compileAll(error) || !passes.create()) {
        state.SkipWithError("no shaders");
        return;
    }
    InputTextureCache cache(gpu, shaders, passes);
    for (auto _ : state) {
        cache.beginFrame();
        benchmark::DoNotOptimize(cache.get(&source));
        cache.endFrame();
        glFinish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nv12Bytes));
}
BENCHMARK(BM_InputCacheNv12Frame1080p)->Unit(benchmark::kMillisecond);

void BM_MemcpyBgraFrame1080p(benchmark::State& state)
{
    copyBytes(state, bgraBytes);
}
BENCHMARK(BM_MemcpyBgraFrame1080p)->Unit(benchmark::kMillisecond);

// One frame through the ring: the copy into a pixel-pack buffer, the fence polled until it
// passes, the mapping (after which a consumer reads the pixels in place), the release and the
// unmapping.
void BM_ReadbackBgraFrame1080p(benchmark::State& state)
{
    Gpu gpu;
    if (!startGpu(gpu, state))
        return;
    std::lock_guard lock(gpu.contextLock);
    RenderTarget target(gpu);
    ReadbackFence fence(gpu);
    ReadbackRing ring(gpu);
    if (!createRenderTarget(width, height, GL_RGBA8, target) || !ring.ensure(width, height, ReadbackFormat::bgra, 4)) {
        state.SkipWithError("no target");
        return;
    }
    std::vector<ReadbackHold> holds;
    for (auto _ : state) {
        ring.submit(*ring.freeSlot(), target, fence);
        glFlush();
        while (holds.empty())
            ring.collectCompleted(fence, holds);
        benchmark::DoNotOptimize(holds.front()->data[bgraBytes - 1]);
        holds.clear();
        ring.releaseUnmapped();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bgraBytes));
}
BENCHMARK(BM_ReadbackBgraFrame1080p)->Unit(benchmark::kMillisecond);

} // namespace korvo::render_bench
