// Costs of moving pictures to and from the graphics card: uploading a 1080p NV12 frame, the
// input cache's whole upload with its conversion to RGB, and reading a 1080p BGRA frame back
// through the read-back ring, each against a plain memcpy of the same bytes in the same run.
// And the program composition of a busy show at 1080p (a dissolve, five keyed quarter-size
// windows with light wrap and borders, two downstream keys) against the same picture made by the
// ffmpeg command's filter graph (blend, chromakey, overlay) in the same run.

#include "core/gpu.h"
#include "inputs/frame_textures.h"
#include "inputs/io/png_file.h"
#include "inputs/still_image_input.h"
#include "render/input_texture_cache.h"
#include "render/output_compositor.h"
#include "render/pass_resources.h"
#include "render/readback_ring.h"
#include "render/render_target.h"
#include "render/shader_library.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fmt/format.h>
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

// The pictures of the composition show, 1920 x 1080 each. Pixels are either opaque or fully
// transparent, so the premultiplied pictures Korvo draws and the PNG files ffmpeg reads hold the
// same bytes.
struct ShowPictures {
    ShowPictures()
    {
        // Program and the outgoing source: two colour ramps.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                put(program, x, y, static_cast<uint8_t>(x * 255 / width), 64, static_cast<uint8_t>(y * 255 / height), 255);
                put(outgoing, x, y, 200, static_cast<uint8_t>(x * 255 / width), 40, 255);
            }
        // A green screen with a subject, and a lower third (a bar on transparent).
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool subject = std::abs(x - width / 2) < 360 && y > 200;
                put(greenScreen, x, y, subject ? 220 : 0, subject ? 60 : 255, subject ? 40 : 0, 255);
                const bool bar = y > 800 && y < 960 && x > 120 && x < 1400;
                put(lowerThird, x, y, bar ? 250 : 0, bar ? 200 : 0, bar ? 30 : 0, bar ? 255 : 0);
            }
        lowerThird.hasAlpha = true;
    }
    static void put(io::BgraImage& image, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        if (image.pixels.empty()) {
            image.width = width;
            image.height = height;
            image.pixels.resize(bgraBytes);
        }
        uint8_t* pixel = image.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
        pixel[0] = b;
        pixel[1] = g;
        pixel[2] = r;
        pixel[3] = a;
    }
    io::BgraImage program, outgoing, greenScreen, lowerThird;
};

const ShowPictures& showPictures()
{
    static const ShowPictures pictures;
    return pictures;
}

// A camera: the same picture as a new frame every time it is asked, so each tick uploads it
// (and keys it) again, as live sources make the compositor do.
class LiveSource final : public Input, public IVideoSource {
public:
    explicit LiveSource(const io::BgraImage& image) : Input("Live")
    {
        frame_.width = image.width;
        frame_.height = image.height;
        frame_.hasAlpha = image.hasAlpha;
        frame_.premultiplied = true;
        frame_.planes[0] = {image.pixels.data(), static_cast<int>(image.stride())};
    }
    InputKind kind() const override { return InputKind::captureDevice; }
    IVideoSource* videoSource() override { return this; }
    SourceDescriptor descriptor() const override { return {}; }
    std::shared_ptr<const VideoFrame> latestFrame() override
    {
        ++frame_.sequence;
        ++frame_.timestamp;
        return std::make_shared<VideoFrame>(frame_);
    }

private:
    VideoFrame frame_;
};

// The show: Program dissolving half-way from the outgoing source by the T-bar, five keyed
// quarter-size windows (four quadrants and the centre) with light wrap and borders, two
// downstream keys. live: every source is a camera; otherwise every source is a still.
MixerSnapshot compositionShow(Gpu& gpu, bool live)
{
    const ShowPictures& pictures = showPictures();
    MixerSnapshot show;
    const auto add = [&](const io::BgraImage& image) {
        std::shared_ptr<Input> input;
        if (live)
            input = std::make_shared<LiveSource>(image);
        else
            input = StillImageInput::create(&gpu, "Still", io::BgraImage(image), std::nullopt, std::nullopt);
        show.inputs.push_back({input, input->id, input->kind()});
        return input->id;
    };
    show.program = add(pictures.program);
    show.fadeSource = add(pictures.outgoing);
    show.tBarPosition = 0.5;
    const double centres[5][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.5, 0.5}};
    for (size_t i = 0; i < 5; ++i) {
        PictureInPictureConfig& pip = show.pictureInPictures[i];
        pip.inputKey = add(pictures.greenScreen);
        pip.isEnabled = true;
        pip.centerX = centres[i][0];
        pip.centerY = centres[i][1];
        pip.width = pip.height = 0.5;
        pip.keying.isEnabled = true;
        pip.keying.lightWrap = 0.25;
    }
    show.dskInputKeys = {add(pictures.lowerThird), add(pictures.lowerThird)};
    return show;
}

// One tick of the busy show: Program and the two downstream keys at 1080p, finished on the card.
void BM_ProgramComposition1080p(benchmark::State& state)
{
    Gpu gpu;
    if (!startGpu(gpu, state))
        return;
    std::lock_guard lock(gpu.contextLock);
    OutputCompositor compositor(&gpu);
    std::string error;
    if (!compositor.initialize(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto show = std::make_shared<const MixerSnapshot>(compositionShow(gpu, state.range(0) != 0));
    const OutputContent contents[] = {programContent(*show), inputContent(show->dskInputKeys[0], 1),
                                      inputContent(show->dskInputKeys[1], 2)};
    const auto tick = [&] {
        compositor.beginFrame(show, 0);
        bool drawn = true;
        for (const OutputContent& content : contents)
            drawn = compositor.renderContent(content, width, height, 1).renderTarget && drawn;
        compositor.endFrame();
        glFinish();
        return drawn;
    };
    // The first ticks compile the driver's shader variants and fill the pools.
    for (int i = 0; i < 3; ++i)
        tick();
    for (auto _ : state) {
        if (!tick()) {
            state.SkipWithError("no target");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) != 0 ? "live sources" : "still sources");
}
BENCHMARK(BM_ProgramComposition1080p)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same picture through ffmpeg's filter graph: blend at one half, five times chromakey, scale
// to a quarter and overlay, two overlays of the lower third. The pictures are decoded and
// converted once and looped; the rate is taken from the difference between a short and a long
// run, so ffmpeg's start and the decoding do not count.
std::string ffmpegGraph()
{
    std::string graph;
    const auto looped = [](int input) { return fmt::format("[{}]format=yuva444p,loop=-1:1:0", input); };
    graph += looped(0) + "[a];" + looped(1) + "[b];[a][b]blend=all_mode=normal:all_opacity=0.5[m0];";
    const char* positions[5] = {"0:0", "960:0", "0:540", "960:540", "480:270"};
    for (int i = 0; i < 5; ++i)
        graph += fmt::format("{},chromakey=0x00FF00:0.28:0.12,scale=960:540[p{}];[m{}][p{}]overlay={}:format=yuv444[m{}];",
                             looped(i + 2), i, i, i, positions[i], i + 1);
    graph += looped(7) + "[d1];" + looped(8) + "[d2];[m5][d1]overlay=format=yuv444[m6];[m6][d2]overlay=format=yuv444";
    return graph;
}

// Seconds ffmpeg takes to make `frames` frames of the graph; a negative value when it fails.
double ffmpegSeconds(const test::TempDir& folder, int frames)
{
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin"};
    for (const char* name : {"program", "outgoing", "key", "key", "key", "key", "key", "dsk", "dsk"})
        argv.insert(argv.end(), {"-i", (folder / (std::string(name) + ".png")).string()});
    argv.insert(argv.end(), {"-filter_complex", ffmpegGraph(), "-frames:v", std::to_string(frames), "-f", "null", "-"});
    const auto start = std::chrono::steady_clock::now();
    test::ChildProcess ffmpeg(argv, {.outputFile = folder / "ffmpeg.log"});
    const std::optional<int> exit = ffmpeg.waitForExit(std::chrono::minutes(10));
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return exit == 0 ? seconds.count() : -1;
}

void BM_FfmpegProgramComposition1080p(benchmark::State& state)
{
    constexpr int shortRun = 2;
    constexpr int longRun = 22;
    test::TempDir folder;
    const ShowPictures& pictures = showPictures();
    const std::pair<const char*, const io::BgraImage*> files[] = {{"program", &pictures.program},
                                                                  {"outgoing", &pictures.outgoing},
                                                                  {"key", &pictures.greenScreen},
                                                                  {"dsk", &pictures.lowerThird}};
    for (const auto& [name, image] : files) {
        std::string bytes, error;
        if (!io::encodePng(*image, bytes, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        test::writeFile(folder / (std::string(name) + ".png"), bytes);
    }
    for (auto _ : state) {
        const double quick = ffmpegSeconds(folder, shortRun);
        const double slow = ffmpegSeconds(folder, longRun);
        if (quick < 0 || slow < 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime((slow - quick) / (longRun - shortRun));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FfmpegProgramComposition1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace korvo::render_bench
