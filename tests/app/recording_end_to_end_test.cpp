// A recording through the whole program: two cameras of one name on the stand-in NDI network,
// each sending bar-coded pictures and a tone of its own, one of them on Program, both armed for
// ISO, recorded in parts through the real audio engine, compositor, output manager and
// recording feed. The files are read back with ffmpeg and ffprobe.

#include "app/app_core.h"
#include "core_fixtures.h"

#include "core/gpu.h"
#include "core/ui_thread.h"
#include "inputs/input_factory.h"
#include "inputs/ndi/ndi_api.h"
#include "mixer/mixer_state.h"
#include "recording/recording_manager.h"
#include "render/outputs/output_manager.h"

#include "network_sources.h"
#include "recording/media_probe.h"
#include "recording/test_pictures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace korvo {
namespace {

// Under ThreadSanitizer the whole program runs several times slower than real time, and the
// writers need long after the stop to catch up: a few seconds in short parts, of the smallest
// pictures whose bar codes still read, make the same checks in a fraction of the time.
#if defined(__SANITIZE_THREAD__)
constexpr double kSeconds = 4;
constexpr int kPartFrames = 40;
constexpr size_t kMinParts = 2;
constexpr int kWidth = 128;
constexpr int kHeight = 72;
#else
constexpr double kSeconds = 20;
constexpr int kPartFrames = 100;
constexpr size_t kMinParts = 4;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
#endif
// Three quarters of the recording's frames at least: a loaded machine's start takes a few.
constexpr int64_t kMinFrames = static_cast<int64_t>(kSeconds * 25 * 3 / 4);

// Camera i's picture n carries the code n + i × kCameraCodes: a file's pictures tell which camera
// they came from.
constexpr int64_t kCameraCodes = 20000;

int64_t cameraOfCode(int64_t code)
{
    return code > 0 ? code / kCameraCodes : -1;
}

// Sends both cameras' pictures and sound at 25 frames a second until stopped.
class CameraPair {
public:
    CameraPair(const StandinControl& ndi, std::vector<std::string> sources) : ndi_(ndi), sources_(std::move(sources))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~CameraPair()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void run()
    {
        std::vector<std::shared_ptr<VideoFrame>> frames;
        std::vector<std::unique_ptr<test::BarcodePainter>> painters;
        std::vector<test::TestSound> sounds;
        const double tones[] = {500.0, 750.0}; // whole cycles in a 40 ms block
        for (size_t i = 0; i < sources_.size(); ++i) {
            frames.push_back(test::makeFrame(PixelFormat::bgra, kWidth, kHeight));
            painters.push_back(std::make_unique<test::BarcodePainter>(*frames.back()));
            sounds.push_back(test::makeSound(48000, 1920, {tones[i % 2], tones[i % 2]}));
        }
        auto next = std::chrono::steady_clock::now();
        for (int64_t n = 1; !stop_; ++n) {
            for (size_t i = 0; i < sources_.size(); ++i) {
                painters[i]->paint(n + static_cast<int64_t>(i) * kCameraCodes);
                StandinVideo video;
                video.fourCc = ndi::kFourCcBgra;
                video.width = kWidth;
                video.height = kHeight;
                video.stride = frames[i]->planes[0].stride;
                video.frameRateN = 25;
                video.frameRateD = 1;
                video.data = frames[i]->planes[0].data;
                video.bytes = static_cast<size_t>(video.stride) * kHeight;
                ndi_.sendVideo(sources_[i].c_str(), &video);
                ndi_.sendAudio(sources_[i].c_str(), &sounds[i].audio);
            }
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
    }

    const StandinControl& ndi_;
    std::vector<std::string> sources_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class RecordingEndToEnd : public test::NetworkSourceTest {};

TEST_F(RecordingEndToEnd, ProgramAndTwoIsosOfOneNameLineUpFrameForFrameInParts)
{
    const StandinControl& ndi = test::ndiStandin();
    const std::vector<std::string> sources = {"STAGE (Cam)", "BALCONY (Cam)"};
    test::setSources(ndi, sources);
    test::TempDir folder;
    AppCore core(&test::sharedGpu(), {.inMemoryPreferences = true,
                                .audioDevices = false,
                                .unloadNetworkRuntimes = false,
                                .recordingFramesPerPart = kPartFrames});
    ASSERT_TRUE(core.start(nullptr, nullptr));
    core.afterUiCreated();
    std::vector<std::shared_ptr<Input>> cameras;
    for (const std::string& source : sources) {
        std::shared_ptr<Input> camera;
        ASSERT_TRUE(test::pumpUntil([&] { return (camera = core.inputFactory()->ndiInput(source)) != nullptr; }));
        camera->setName("Cam");
        core.mixer()->addInput(camera);
        cameras.push_back(camera);
    }
    core.mixer()->setProgram(cameras[0]->id);
    CameraPair sending(ndi, sources);
    ASSERT_TRUE(test::pumpUntil([&] {
        int width = 0, height = 0;
        cameras[1]->videoSize(width, height);
        return width == kWidth && cameras[0]->hasAudio() && cameras[1]->hasAudio();
    }));

    // The render's first frames of each kind compile its shaders, which under a sanitizer takes
    // seconds: taps like the recording's are drawn until every one has delivered a few frames.
    {
        std::vector<OutputManager::TapRequest> requests(1 + cameras.size()); // Program, then each camera
        for (size_t i = 0; i < cameras.size(); ++i) {
            requests[i + 1].kind = TapKind::input;
            requests[i + 1].input = cameras[i]->id;
            requests[i + 1].width = kWidth;
            requests[i + 1].height = kHeight;
        }
        std::vector<std::atomic<int>> delivered(requests.size());
        std::vector<uint64_t> taps;
        for (size_t i = 0; i < requests.size(); ++i) {
            requests[i].nv12 = true;
            requests[i].callback = [&delivered, i](const OutputManager::TapFrame&) { ++delivered[i]; };
            taps.push_back(core.outputs()->addTap(std::move(requests[i])));
        }
        EXPECT_TRUE(test::pumpUntil([&] {
            return std::all_of(delivered.begin(), delivered.end(), [](const std::atomic<int>& n) { return n >= 3; });
        }, std::chrono::seconds(60)));
        for (uint64_t tap : taps)
            core.outputs()->removeTap(tap);
    }

    RecordingManager& recorder = *core.recording();
    std::vector<std::vector<RecordingFileInfo>> finished;
    recorder.recordingFinished.subscribe([&](std::vector<RecordingFileInfo> files) { finished.push_back(files); });
    std::vector<std::string> errors;
    recorder.errorOccurred.subscribe([&](std::string text) { errors.push_back(text); });
    recorder.setSplitEnabled(true);
    for (const auto& camera : cameras)
        recorder.setIsoArmed(camera->id, true);
    ASSERT_TRUE(recorder.start(folder.path()));
    // The recording's own time: the audio engine's clock, which a sanitizer slows down.
    ASSERT_TRUE(test::pumpUntil([&] { return recorder.elapsedSeconds() >= kSeconds; }, std::chrono::seconds(120)));
    recorder.stop();
    // A busy machine (or a sanitizer) leaves the writers far behind: they catch up before closing.
    ASSERT_TRUE(test::pumpUntil([&] { return !finished.empty(); }, std::chrono::seconds(300)));
    EXPECT_TRUE(errors.empty()) << errors.front();

    // Files by channel, parts in order: the ISOs are told apart by the suffix the second one took.
    std::map<std::string, std::vector<RecordingFileInfo>> channels;
    std::set<std::string> listed;
    for (const RecordingFileInfo& file : finished.front()) {
        const std::string name = file.path.filename().string();
        std::printf("%s: %lld slots, %lld repeated, %lld late, %lld dropped, %lld sound, %lld silence\n", name.c_str(),
                    static_cast<long long>(file.framesWritten), static_cast<long long>(file.framesRepeated),
                    static_cast<long long>(file.framesLate),
                    static_cast<long long>(file.framesQueueDropped + file.writerDroppedFrames),
                    static_cast<long long>(file.audioFrames), static_cast<long long>(file.silenceFrames));
        listed.insert(name);
        const std::string channel = file.label + (name.find(" (2).mp4") != std::string::npos ? " (2)" : "");
        channels[channel].push_back(file);
        EXPECT_TRUE(file.error.empty()) << name << ": " << file.error;
        EXPECT_EQ(name.find(fmt::format("part{}", channels[channel].size())) != std::string::npos, true) << name;
    }
    std::set<std::string> onDisk;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        onDisk.insert(entry.path().filename().string());
    EXPECT_EQ(listed, onDisk) << "every file is listed, and only those";
    ASSERT_EQ(channels.size(), 3u);
    ASSERT_TRUE(channels.contains("Program") && channels.contains("Cam") && channels.contains("Cam (2)"));

    std::map<std::string, int64_t> totals;
    std::map<std::string, std::vector<int64_t>> codes;
    for (const auto& [channel, parts] : channels) {
        ASSERT_GE(parts.size(), kMinParts) << channel << ": " << kSeconds << " s in parts of " << kPartFrames << " frames";
        std::vector<std::filesystem::path> paths;
        for (size_t i = 0; i < parts.size(); ++i) {
            SCOPED_TRACE(parts[i].path.filename().string());
            if (i + 1 < parts.size()) {
                EXPECT_EQ(parts[i].framesWritten, kPartFrames);
            }
            totals[channel] += parts[i].framesWritten;
            const auto probe = test::probeMedia(parts[i].path);
            const auto* video = test::streamOf(probe, "video");
            const auto* audio = test::streamOf(probe, "audio");
            ASSERT_TRUE(video && audio);
            EXPECT_EQ(std::stoll((*video)["nb_read_packets"].get<std::string>()), parts[i].framesWritten);
            const double pictures = std::stod((*video)["duration"].get<std::string>());
            const double sound = std::stod((*audio)["duration"].get<std::string>());
            EXPECT_NEAR(sound, pictures, 0.04) << "the sound ends within one frame of the pictures";
            paths.push_back(parts[i].path);
        }
        for (const auto& clip : test::decodeClips(paths, false))
            codes[channel].insert(codes[channel].end(), clip.frameNumbers.begin(), clip.frameNumbers.end());
    }
    EXPECT_EQ(totals["Program"], totals["Cam"]);
    EXPECT_EQ(totals["Program"], totals["Cam (2)"]);
    EXPECT_GE(totals["Program"], kMinFrames);

    // Which ISO holds Program's camera is read from the pictures, not from which file took " (2)".
    // Black stands in where a feed had no picture yet.
    const auto mostlyFrom = [](const std::vector<int64_t>& numbers, int64_t camera) {
        const auto pictures = std::count_if(numbers.begin(), numbers.end(), [](int64_t code) { return code != 0; });
        const auto own = std::count_if(numbers.begin(), numbers.end(),
                                       [&](int64_t code) { return cameraOfCode(code) == camera; });
        return pictures >= 25 && own >= pictures * 9 / 10;
    };
    EXPECT_TRUE(mostlyFrom(codes["Program"], 0)) << "Program shows the first camera";
    const std::string programIso = mostlyFrom(codes["Cam"], 0) ? "Cam" : "Cam (2)";
    const std::string otherIso = programIso == "Cam" ? "Cam (2)" : "Cam";
    EXPECT_TRUE(mostlyFrom(codes[programIso], 0)) << "one ISO holds the first camera";
    EXPECT_TRUE(mostlyFrom(codes[otherIso], 1)) << "the other ISO holds the second camera";

    // Frame for frame: a slot where both files show a new picture shows the same one. A picture
    // one channel lacks (its feed skipped a tick, or a busy writer dropped it) makes the other
    // channel's slot new alone, so slots where either file repeats are not compared. The ISO takes
    // the camera's picture as the render tick begins and Program's composition a moment later, so
    // Program may already show the camera's next picture.
    const auto& program = codes["Program"];
    const auto& iso = codes[programIso];
    ASSERT_EQ(program.size(), iso.size());
    size_t compared = 0, differing = 0;
    for (size_t k = 1; k < program.size(); ++k) {
        if (program[k] == program[k - 1] || iso[k] == iso[k - 1])
            continue;
        ++compared;
        if (program[k] != iso[k] && program[k] != iso[k] + 1 && ++differing <= 5)
            ADD_FAILURE() << "frame " << k << ": Program " << program[k] << ", ISO " << iso[k];
    }
    EXPECT_EQ(differing, 0u);
    // A machine too busy to carry the pictures through at their rate leaves few slots to compare.
    std::printf("%zu slots with a new picture in both Program and its ISO%s\n", compared,
                compared < 25 ? ": too few, the machine is too busy to compare pictures" : "");
    core.shutdown();
}

} // namespace
} // namespace korvo
