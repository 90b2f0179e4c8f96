// Costs on the source side: pooled frame memory, decoding and saving stills, making a colour card,
// publishing. Converting a frame to BGRA has a file of its own.

#include "inputs/io/cpu_buffer_pool.h"
#include "inputs/io/image_files.h"
#include "inputs/io/picture_builder.h"
#include "inputs/newest_frame.h"
#include "inputs/still_image_input.h"
#include "support/child_process.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace korvo;

constexpr int hdWidth = 1920;
constexpr int hdHeight = 1080;

std::vector<uint8_t> noise(size_t count)
{
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

// A 1080p picture with soft gradients and some noise, like a photo rather than pure noise.
io::BgraImage photoLike()
{
    io::BgraImage image;
    image.width = hdWidth;
    image.height = hdHeight;
    image.pixels.resize(image.stride() * hdHeight);
    std::mt19937 random(3);
    for (int y = 0; y < hdHeight; ++y)
        for (int x = 0; x < hdWidth; ++x) {
            uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * hdWidth + x) * 4;
            p[0] = static_cast<uint8_t>(x / 8 + random() % 8);
            p[1] = static_cast<uint8_t>(y / 5 + random() % 8);
            p[2] = static_cast<uint8_t>((x + y) / 12);
            p[3] = 255;
        }
    return image;
}

std::filesystem::path benchFile(const char* name)
{
    return std::filesystem::temp_directory_path() / (std::string("korvo-bench-") + name);
}

void BM_CpuBufferPoolSteadyState(benchmark::State& state)
{
    io::CpuBufferPool pool(6);
    for (auto _ : state) {
        auto block = pool.acquire(static_cast<size_t>(hdWidth) * hdHeight * 2);
        benchmark::DoNotOptimize(block.get());
    }
}
BENCHMARK(BM_CpuBufferPoolSteadyState);

void BM_SavePng1080p(benchmark::State& state)
{
    const io::BgraImage image = photoLike();
    const auto path = benchFile("save.png");
    for (auto _ : state)
        benchmark::DoNotOptimize(io::savePng(image, path));
    std::filesystem::remove(path);
}
BENCHMARK(BM_SavePng1080p)->Unit(benchmark::kMillisecond);

void BM_DecodeImageFile1080p(benchmark::State& state)
{
    const bool jpeg = state.range(0) == 1;
    const auto png = benchFile("decode.png");
    const auto jpg = benchFile("decode.jpg");
    io::savePng(photoLike(), png);
    if (jpeg && !test::runProgram({"/usr/bin/convert", png.string(), "-quality", "90", jpg.string()})) {
        state.SkipWithError("ImageMagick is needed to make the JPEG");
        return;
    }
    io::BgraImage image;
    for (auto _ : state)
        benchmark::DoNotOptimize(io::decodeImageFile(jpeg ? jpg : png, image, nullptr));
    state.SetLabel(jpeg ? "JPEG" : "PNG");
    std::filesystem::remove(png);
    std::filesystem::remove(jpg);
}
BENCHMARK(BM_DecodeImageFile1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A picture past the size cap, as a decoder hands it over row by row: 20000 pixels wide, scaled
// to 16384 (2000 rows keep one run short; the cost per row is what matters).
void BM_ScaleRowsPastTheCap(benchmark::State& state)
{
    constexpr int width = 20000;
    constexpr int height = 2000;
    const std::vector<uint8_t> source = noise(static_cast<size_t>(width) * 4);
    std::vector<uint8_t> row(source.size());
    for (auto _ : state) {
        io::PictureBuilder builder(width, height);
        for (int y = 0; y < height; ++y) {
            std::copy(source.begin(), source.end(), row.begin()); // premultiplied in place by the builder
            builder.addRow(row.data());
        }
        benchmark::DoNotOptimize(builder.finish());
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_ScaleRowsPastTheCap)->Unit(benchmark::kMillisecond);

void BM_ColourCard(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(makeColorCard("Card", 0x3366CC));
}
BENCHMARK(BM_ColourCard)->Unit(benchmark::kMillisecond);

void BM_PublishAndTakeNewestFrame(benchmark::State& state)
{
    NewestFrame newest;
    const std::weak_ptr<Input> noInput;
    for (auto _ : state) {
        auto frame = std::make_shared<VideoFrame>();
        frame->width = hdWidth;
        frame->height = hdHeight;
        newest.publish(std::move(frame), noInput);
        benchmark::DoNotOptimize(newest.latest());
    }
}
BENCHMARK(BM_PublishAndTakeNewestFrame);

} // namespace
