// Costs of moving pictures to and from the graphics card: uploading a 1080p NV12 or BGRA frame, the
// input cache's whole upload with its conversion to RGB, and reading a 1080p BGRA frame back
// through the read-back ring, each against a plain memcpy of the same bytes in the same run.
// And the program composition of a busy show at 1080p (a dissolve, five keyed quarter-size
// windows with light wrap and borders, two downstream keys) against the same picture made by the
// ffmpeg command's filter graph in the same run, both counted as whole-process CPU and wall.

#include "cpu_seconds.h"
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
#include "support/fragment_count.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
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
BENCHMARK(BM_MemcpyNv12Frame1080p)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(bench::comparisonRuns)
    ->ReportAggregatesOnly(true);

// The bytes reach the texture: glFinish waits for the driver's copy.
void uploadFrames(benchmark::State& state, PixelFormat format, size_t bytes)
{
    Gpu gpu;
    if (!startGpu(gpu, state))
        return;
    const std::vector<uint8_t> frame = randomFrame(bytes);
    const auto textures = FrameTextures::create(gpu, width, height, format);
    const FramePlane planes[2] = {{frame.data(), format == PixelFormat::bgra ? width * 4 : width}, {}};
    std::lock_guard lock(gpu.contextLock);
    for (auto _ : state) {
        if (!textures->upload(planes)) {
            state.SkipWithError("upload failed");
            break;
        }
        glFinish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_UploadNv12Frame1080p(benchmark::State& state)
{
    uploadFrames(state, PixelFormat::nv12, nv12Bytes);
}
BENCHMARK(BM_UploadNv12Frame1080p)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(bench::comparisonRuns)
    ->ReportAggregatesOnly(true);

void BM_MemcpyBgraFrame1080p(benchmark::State& state)
{
    copyBytes(state, bgraBytes);
}
BENCHMARK(BM_MemcpyBgraFrame1080p)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(bench::comparisonRuns)
    ->ReportAggregatesOnly(true);

void BM_UploadBgraFrame1080p(benchmark::State& state)
{
    uploadFrames(state, PixelFormat::bgra, bgraBytes);
}
BENCHMARK(BM_UploadBgraFrame1080p)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(bench::comparisonRuns)
    ->ReportAggregatesOnly(true);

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
// same bytes. The camera pictures also come as NV12 (BT.709, limited range), as cameras send them.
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
        programNv12 = nv12Of(program);
        outgoingNv12 = nv12Of(outgoing);
        greenScreenNv12 = nv12Of(greenScreen);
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
    // BT.709 limited range; chroma from the top-left pixel of each 2 x 2 block.
    static std::vector<uint8_t> nv12Of(const io::BgraImage& image)
    {
        std::vector<uint8_t> bytes(nv12Bytes);
        uint8_t* chroma = bytes.data() + static_cast<size_t>(width) * height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* pixel = image.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
                const double r = pixel[2] / 255.0, g = pixel[1] / 255.0, b = pixel[0] / 255.0;
                const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                bytes[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::lround(16 + 219 * luma));
                if (x % 2 == 0 && y % 2 == 0) {
                    uint8_t* pair = chroma + static_cast<size_t>(y / 2) * width + x;
                    pair[0] = static_cast<uint8_t>(std::lround(128 + 224 * (b - luma) / 1.8556));
                    pair[1] = static_cast<uint8_t>(std::lround(128 + 224 * (r - luma) / 1.5748));
                }
            }
        return bytes;
    }
    io::BgraImage program, outgoing, greenScreen, lowerThird;
    std::vector<uint8_t> programNv12, outgoingNv12, greenScreenNv12;
};

const ShowPictures& showPictures()
{
    static const ShowPictures pictures;
    return pictures;
}

// A source whose picture is a new frame every time it is asked, so each tick uploads it (and
// keys it) again, as live sources make the compositor do: an NV12 camera, or a BGRA graphic.
class LiveSource final : public Input, public IVideoSource {
public:
    explicit LiveSource(const std::vector<uint8_t>& nv12) : Input("Camera")
    {
        frame_.width = width;
        frame_.height = height;
        frame_.format = PixelFormat::nv12;
        frame_.planes[0] = {nv12.data(), width};
        frame_.planes[1] = {nv12.data() + static_cast<size_t>(width) * height, width};
    }
    explicit LiveSource(const io::BgraImage& image) : Input("Graphic")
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

// The PIP windows: quarter-size, centred on the four quadrants and the frame's centre.
constexpr double pipCentres[5][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.5, 0.5}};
constexpr double lightWrap = 0.25;

// The show: Program dissolving half-way from the outgoing source by the T-bar, five keyed
// quarter-size windows with light wrap and borders, two downstream keys. live: the cameras send
// NV12 and the graphics BGRA, a new frame every tick; otherwise every source is a still.
MixerSnapshot compositionShow(Gpu& gpu, bool live)
{
    const ShowPictures& pictures = showPictures();
    MixerSnapshot show;
    const auto add = [&](const io::BgraImage& image, const std::vector<uint8_t>* nv12) {
        std::shared_ptr<Input> input;
        if (live && nv12)
            input = std::make_shared<LiveSource>(*nv12);
        else if (live)
            input = std::make_shared<LiveSource>(image);
        else
            input = StillImageInput::create(&gpu, "Still", io::BgraImage(image), std::nullopt, std::nullopt);
        show.inputs.push_back({input, input->id, input->kind()});
        return input->id;
    };
    show.program = add(pictures.program, &pictures.programNv12);
    show.fadeSource = add(pictures.outgoing, &pictures.outgoingNv12);
    show.tBarPosition = 0.5;
    for (size_t i = 0; i < 5; ++i) {
        PictureInPictureConfig& pip = show.pictureInPictures[i];
        pip.inputKey = add(pictures.greenScreen, &pictures.greenScreenNv12);
        pip.isEnabled = true;
        pip.centerX = pipCentres[i][0];
        pip.centerY = pipCentres[i][1];
        pip.width = pip.height = 0.5;
        pip.keying.isEnabled = true;
        pip.keying.lightWrap = lightWrap;
        pip.showBorder = true;
    }
    show.dskInputKeys = {add(pictures.lowerThird, nullptr), add(pictures.lowerThird, nullptr)};
    return show;
}

constexpr int ticksPerRun = 10;

// The same picture through ffmpeg's filter graph: blend at one half; five times chromakey, scale
// to a quarter, light wrap (the background under the window reduced, blurred and scaled back,
// laid over the keyed picture where its alpha is neither 0 nor 1) and overlay with a drawbox
// border; two overlays of the lower third. The cameras are NV12 files converted every frame when
// live, once when stills; the graphics are PNG files converted once.
std::string ffmpegGraph(bool live)
{
    const auto source = [live](int input) {
        return live ? fmt::format("[{}]loop=-1:1:0,format=yuva444p", input)
                    : fmt::format("[{}]format=yuva444p,loop=-1:1:0", input);
    };
    std::string graph = source(0) + "[a];" + source(1) + "[b];[a][b]blend=all_mode=normal:all_opacity=0.5[m0];";
    const int boxWidth = width / 2, boxHeight = height / 2;
    for (int i = 0; i < 5; ++i) {
        const int x = static_cast<int>(std::lround(pipCentres[i][0] * width)) - boxWidth / 2;
        const int y = static_cast<int>(std::lround(pipCentres[i][1] * height)) - boxHeight / 2;
        graph += fmt::format(
            "[m{i}]split[m{i}a][m{i}b];"
            "[m{i}b]crop={w}:{h}:{x}:{y},scale={qw}:{qh},gblur=sigma=6,scale={w}:{h},format=yuv444p[bg{i}];"
            "{src},chromakey=0x00FF00:0.28:0.12,scale={w}:{h},split[k{i}][ka{i}];"
            "[ka{i}]alphaextract,split[al{i}][am{i}];"
            "[am{i}]lut=c0='{wrap}*(255-abs(2*val-255))'[e{i}];"
            "[bg{i}][e{i}]alphamerge[w{i}];"
            "[k{i}][w{i}]overlay=format=yuv444[kw{i}];"
            "[kw{i}][al{i}]alphamerge[p{i}];"
            "[m{i}a][p{i}]overlay={x}:{y}:format=yuv444,drawbox={x}:{y}:{w}:{h}:color=0xB3B3B3@0.7:t=2[m{n}];",
            fmt::arg("i", i), fmt::arg("n", i + 1), fmt::arg("w", boxWidth), fmt::arg("h", boxHeight),
            fmt::arg("x", x), fmt::arg("y", y), fmt::arg("qw", boxWidth / 4), fmt::arg("qh", boxHeight / 4),
            fmt::arg("src", source(i + 2)), fmt::arg("wrap", lightWrap));
    }
    graph += source(7) + "[d1];" + source(8) + "[d2];[m5][d1]overlay=format=yuv444[m6];[m6][d2]overlay=format=yuv444";
    return graph;
}

// Writes the pictures ffmpeg reads; false when one cannot be encoded.
bool writeFfmpegSources(const test::TempDir& folder, benchmark::State& state)
{
    const ShowPictures& pictures = showPictures();
    const std::pair<const char*, const std::vector<uint8_t>*> cameras[] = {{"program.nv12", &pictures.programNv12},
                                                                           {"outgoing.nv12", &pictures.outgoingNv12},
                                                                           {"key.nv12", &pictures.greenScreenNv12}};
    for (const auto& [name, bytes] : cameras)
        test::writeFile(folder / name, std::string(bytes->begin(), bytes->end()));
    const std::pair<const char*, const io::BgraImage*> stills[] = {{"program.png", &pictures.program},
                                                                   {"outgoing.png", &pictures.outgoing},
                                                                   {"key.png", &pictures.greenScreen},
                                                                   {"dsk.png", &pictures.lowerThird}};
    for (const auto& [name, image] : stills) {
        std::string bytes, error;
        if (!io::encodePng(*image, bytes, error)) {
            state.SkipWithError(error.c_str());
            return false;
        }
        test::writeFile(folder / name, bytes);
    }
    return true;
}

// Makes `frames` frames of the graph; false when ffmpeg fails.
bool runFfmpegGraph(const test::TempDir& folder, bool live, int frames)
{
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin"};
    const std::string size = fmt::format("{}x{}", width, height);
    for (const char* name : {"program", "outgoing", "key", "key", "key", "key", "key"}) {
        if (live)
            argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "nv12", "-s", size, "-i",
                                     (folder / (std::string(name) + ".nv12")).string()});
        else
            argv.insert(argv.end(), {"-i", (folder / (std::string(name) + ".png")).string()});
    }
    for (int dsk = 0; dsk < 2; ++dsk)
        argv.insert(argv.end(), {"-i", (folder / "dsk.png").string()});
    argv.insert(argv.end(), {"-filter_complex", ffmpegGraph(live), "-frames:v", std::to_string(frames), "-f", "null", "-"});
    test::ChildProcess ffmpeg(argv, {.outputFile = folder / "ffmpeg.log"});
    if (ffmpeg.waitForExit(std::chrono::minutes(10)) == 0)
        return true;
    std::ifstream log(folder / "ffmpeg.log");
    std::cerr << "ffmpeg failed: " << log.rdbuf() << "\n";
    return false;
}

// ffmpeg's cost per frame, its start and its reading of the pictures left out: the difference
// between a long and a short run, over the frames between them.
bench::Cost ffmpegCostPerFrame(const test::TempDir& folder, bool live)
{
    constexpr int shortRun = 2;
    constexpr int longRun = shortRun + ticksPerRun;
    const auto run = [&](int frames) {
        return bench::measureCost(RUSAGE_CHILDREN, [&] { return runFfmpegGraph(folder, live, frames); });
    };
    const bench::Cost quick = run(shortRun);
    const bench::Cost slow = quick.failed() ? bench::Cost{} : run(longRun);
    if (slow.failed())
        return {};
    return {(slow.wall - quick.wall) / ticksPerRun, (slow.cpu - quick.cpu) / ticksPerRun};
}

// One tick of the busy show: Program and the two downstream keys at 1080p, finished on the card,
// and the same picture through the ffmpeg command's filter graph, run in turn in the same run
// (bench::compareInTurn: medians and spreads per tick), and "pixels_per_tick": the pixels the
// passes write, in full 1080p frames.
void BM_ProgramCompositionAgainstFfmpeg1080p(benchmark::State& state)
{
    const bool live = state.range(0) != 0;
    state.SetLabel(live ? "live sources" : "still sources");
    test::TempDir folder;
    if (!writeFfmpegSources(folder, state))
        return;
    Gpu gpu;
    if (!startGpu(gpu, state))
        return;
    std::unique_lock lock(gpu.contextLock);
    OutputCompositor compositor(&gpu);
    std::string error;
    if (!compositor.initialize(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto show = std::make_shared<const MixerSnapshot>(compositionShow(gpu, live));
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
    test::FragmentCount pixels;
    pixels.begin();
    tick();
    const std::optional<uint64_t> pixelsPerTick = pixels.end();

    const auto korvoCostPerTick = [&] {
        const bench::Cost run = bench::measureCost(RUSAGE_SELF, [&] {
            for (int i = 0; i < ticksPerRun; ++i)
                if (!tick())
                    return false;
            return true;
        });
        return run.failed() ? run : bench::Cost{run.wall / ticksPerRun, run.cpu / ticksPerRun};
    };
    // ffmpeg runs while the compositor's context is free, as another program would.
    const auto ffmpegCost = [&] {
        lock.unlock();
        const bench::Cost cost = ffmpegCostPerFrame(folder, live);
        lock.lock();
        return cost;
    };
    for (auto _ : state)
        bench::compareInTurn(state, bench::comparisonRuns, korvoCostPerTick, ffmpegCost, "ffmpeg");
    if (pixelsPerTick)
        state.counters["pixels_per_tick"] = static_cast<double>(*pixelsPerTick) / (static_cast<double>(width) * height);
}
BENCHMARK(BM_ProgramCompositionAgainstFfmpeg1080p)
    ->ArgName("live")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace korvo::render_bench
