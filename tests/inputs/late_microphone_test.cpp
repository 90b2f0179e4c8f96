// A show's camera whose microphone the sound server lists after the camera's video node, as it
// does a moment after a camera is plugged in. The sound settings the show stored for the camera
// wait with it, are what a save writes meanwhile, and are its channel's once the microphone
// comes, whether the camera was listed before the show was loaded or the show came first. The show
// and the factory are wired as the program wires them.
#include "audio/audio_channel.h"
#include "core/gpu.h"
#include "core/paths.h"
#include "device_bed/bed_cameras.h"
#include "inputs/input.h"
#include "inputs/video_input_factory.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "project/project_reader.h"
#include "source_checks.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;
using project::Json;
using project::SavedInputWindow;

class LateMicrophoneShows : public CameraWithLateMicrophone {
protected:
    void SetUp() override
    {
        CameraWithLateMicrophone::SetUp();
        if (HasFatalFailure())
            return;
        // As the program: every new list re-matches the show's missing sources and lets the mixer
        // hear a camera that gained its sound.
        factory.sourcesChanged.subscribe([this] {
            ++lists;
            shows.rematchMissingSources();
            mixer.refreshInputAudio();
        });
        // The camera on Program, 200 ms late and kept out of the main output.
        const Json camera = {{"key", "cam"}, {"kind", "captureDevice"}, {"name", "Cam A"},
                             {"deviceUniqueID", "/dev/v4l/by-id/usb-Cam_A-video-index0"}};
        const Json show = {{"version", 1},
                           {"inputs", {camera}},
                           {"programKey", "cam"},
                           {"windows", {{"inputs", {{"cam", {{"audioDelayMs", 200}, {"excludedFromMain", true}}}}}}}};
        writeFile(dir / "Show.json", show.dump());
        writeFile(dir / "Plain.json", Json{{"version", 1}, {"inputs", {camera}}}.dump());
    }
    void TearDown() override
    {
        mixer.stopAllInputs();
        factory.stopAll();
        CameraWithLateMicrophone::TearDown();
    }

    InputKind tileKind() const { return mixer.inputs().at(0)->kind(); }

    // The first device list, in which the camera has no microphone yet.
    void listCamera()
    {
        factory.rescanDevices();
        ASSERT_TRUE(pumpUntil([&] { return lists == 1; }));
        ASSERT_EQ(factory.captureDevices().size(), 1u);
        ASSERT_EQ(factory.captureDevices()[0].audioEndpointId, "") << "no microphone yet";
    }

    // The microphone comes, and the program asks for a new list as the sound server's sources
    // changed; the camera's channel, once the mixer hears it.
    AudioChannel* microphoneCame()
    {
        EXPECT_TRUE(plugMicrophone());
        factory.rescanDevices();
        EXPECT_TRUE(pumpUntil([&] { return mixer.snapshot()->inputs.at(0).hasAudio; }, 60s));
        return mixer.inputs().at(0)->audioChannel();
    }

    // The camera's sound settings as a save writes them now.
    SavedInputWindow savedSettings(const std::string& file)
    {
        const ProjectResult result = shows.save(dir / file, false);
        EXPECT_TRUE(result.ok) << result.error;
        const std::optional<std::string> text = readFileText(dir / file);
        const ProjectReadResult saved = text ? readProjectDocument(*text) : ProjectReadResult{};
        if (!saved.document) {
            ADD_FAILURE() << file << " does not read as a show";
            return {};
        }
        const auto& windows = saved.document->windows.inputs;
        const auto found = windows.find(Uuid::toString(mixer.inputs().at(0)->id));
        return found == windows.end() ? SavedInputWindow{} : found->second;
    }

    Gpu gpu;
    VideoInputFactory factory{gpu, nullptr};
    MixerState mixer{nullptr};
    ProjectManager shows{mixer, &factory};
    TempDir dir;
    int lists = 0; // device lists taken in
};

enum class Order { cameraListedFirst, showLoadedFirst };

class LateMicrophoneOrders : public LateMicrophoneShows, public testing::WithParamInterface<Order> {};

TEST_P(LateMicrophoneOrders, TheCameraKeepsTheShowsSoundSettingsUntilItsMicrophoneComes)
{
    if (GetParam() == Order::cameraListedFirst) {
        ASSERT_NO_FATAL_FAILURE(listCamera());
        ASSERT_TRUE(shows.load(dir / "Show.json").ok);
        ASSERT_EQ(tileKind(), InputKind::captureDevice);
    } else {
        ASSERT_TRUE(shows.load(dir / "Show.json").ok);
        ASSERT_EQ(tileKind(), InputKind::missing) << "no list yet";
        ASSERT_TRUE(pumpUntil([&] { return tileKind() == InputKind::captureDevice; })) << "the first list";
    }
    const std::shared_ptr<Input> camera = mixer.inputs().at(0);
    ASSERT_EQ(camera->audioChannel(), nullptr) << "no microphone yet";
    const SavedInputWindow waiting = savedSettings("Waiting.json");
    EXPECT_EQ(waiting.audioDelayMs, 200.0);
    EXPECT_EQ(waiting.excludedFromMain, true);

    AudioChannel* sound = microphoneCame();
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sound, camera->audioChannel());
    EXPECT_EQ(sound->delayMs.load(), 200.0f);
    EXPECT_TRUE(sound->excludedFromMain.load());
    EXPECT_EQ(sound->gain(), 1.0f) << "heard on Program";
    const SavedInputWindow heard = savedSettings("Heard.json");
    EXPECT_EQ(heard.audioDelayMs, 200.0);
    EXPECT_EQ(heard.excludedFromMain, true);
}

INSTANTIATE_TEST_SUITE_P(Orders, LateMicrophoneOrders,
                         testing::Values(Order::cameraListedFirst, Order::showLoadedFirst),
                         [](const testing::TestParamInfo<Order>& order) {
                             return order.param == Order::cameraListedFirst ? std::string("CameraListedFirst")
                                                                            : std::string("ShowLoadedFirst");
                         });

// The settings waiting for the microphone are the show's: a show loaded over it (or a cleared
// show) takes them away with its own, and the microphone that comes later has the defaults.
TEST_F(LateMicrophoneShows, SettingsWaitingForTheMicrophoneLeaveWithTheirShow)
{
    ASSERT_NO_FATAL_FAILURE(listCamera());
    ASSERT_TRUE(shows.load(dir / "Show.json").ok);
    ASSERT_TRUE(shows.load(dir / "Plain.json").ok);
    ASSERT_EQ(tileKind(), InputKind::captureDevice);
    const SavedInputWindow waiting = savedSettings("Waiting.json");
    EXPECT_FALSE(waiting.audioDelayMs);
    EXPECT_FALSE(waiting.excludedFromMain);

    AudioChannel* sound = microphoneCame();
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->delayMs.load(), 0.0f);
    EXPECT_FALSE(sound->excludedFromMain.load());
}

} // namespace
} // namespace korvo::test
