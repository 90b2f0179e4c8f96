// Shows loaded one after another over the real mixer and input factory, with the two kinds of
// source whose inputs the factory keeps from show to show: an NDI source on the stand-in network
// and a camera of the device test bed whose microphone plays. Whatever a show file leaves out of
// a source's settings is the default in that show, whichever show came before. An OMT source on
// its stand-in network is chosen again in its own place as the NDI source is.
#include "audio/audio_channel.h"
#include "core/gpu.h"
#include "core/paths.h"
#include "device_bed/bed_cameras.h"
#include "inputs/input.h"
#include "inputs/video_input_factory.h"
#include "mixer/mixer_state.h"
#include "network_sources.h"
#include "project/project_manager.h"
#include "project/project_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;
using project::Json;

class KeptSourceShows : public CameraWithMicrophone {
protected:
    void SetUp() override
    {
        CameraWithMicrophone::SetUp();
        if (HasFatalFailure())
            return;
        setSources(ndi, {stage});
        setSources(omt, {slides});
        factory.startDiscovery();
        // The camera is paired with its microphone once the sound server has listed it.
        ASSERT_TRUE(pumpUntil([&] { return stageListed() && cameraHeard(); }, 60s));
    }
    void TearDown() override
    {
        mixer.stopAllInputs();
        factory.stopAll();
        CameraWithMicrophone::TearDown();
    }

    bool stageListed()
    {
        for (const SourceCandidate& row : factory.listSources()) {
            if (row.kind == InputKind::ndi && row.id == stage)
                return true;
        }
        return false;
    }
    bool cameraHeard() const
    {
        const std::vector<CaptureDeviceInfo>& devices = factory.captureDevices();
        return devices.size() == 1 && devices[0].audioEndpointId == "cam_mic";
    }

    // A show of the NDI source and the camera, both with these settings (none when null).
    void writeShow(const std::string& file, const Json& settings) const
    {
        Json show = {{"version", 1},
                     {"inputs",
                      {{{"key", "stage"}, {"kind", "ndi"}, {"name", "Stage"}, {"ndiSourceName", stage}},
                       {{"key", "cam"}, {"kind", "captureDevice"}, {"name", "Cam A"}, {"deviceUniqueID", camera}}}}};
        if (!settings.is_null())
            show["windows"] = {{"inputs", {{"stage", settings}, {"cam", settings}}}};
        writeFile(dir / file, show.dump());
    }

    bool load(const std::string& file)
    {
        const ProjectResult result = shows.load(dir / file);
        EXPECT_TRUE(result.ok) << result.error;
        return result.ok;
    }

    // The sound channel of the tile at that place, when the tile is the source itself.
    AudioChannel* soundOf(size_t tile) const
    {
        const auto& inputs = mixer.inputs();
        return tile < inputs.size() ? inputs[tile]->audioChannel() : nullptr;
    }

    // The camera's row in the Add sheet.
    SourceCandidate cameraRow()
    {
        for (const SourceCandidate& row : factory.listSources()) {
            if (row.kind == InputKind::captureDevice)
                return row;
        }
        ADD_FAILURE() << "the camera is not listed";
        return {};
    }

    // The Program flag of the tally the NDI source's receiver last gave it; none while it has no
    // receiver that gave one.
    std::optional<bool> stageOnProgram() const
    {
        bool program = false;
        bool preview = false;
        return ndi.lastTally(stage.c_str(), &program, &preview) ? std::optional<bool>(program) : std::nullopt;
    }

    const StandinControl& ndi = ndiStandin();
    const StandinControl& omt = omtStandin();
    const std::string stage = "STUDIO (Stage)";
    const std::string slides = "STAGE-PC (Slides)"; // an OMT source
    const std::string camera = "/dev/v4l/by-id/usb-Cam_A-video-index0";
    Gpu gpu;
    VideoInputFactory factory{gpu, nullptr};
    MixerState mixer{nullptr};
    ProjectManager shows{mixer, &factory};
    TempDir dir;
};

const Json withSettings = {{"audioDelayMs", 200}, {"excludedFromMain", true}};

TEST_F(KeptSourceShows, EachShowHasTheSoundSettingsItsFileHolds)
{
    writeShow("Set.json", withSettings);
    writeShow("Plain.json", nullptr);
    struct Step {
        const char* file;
        float delayMs;
        bool excluded;
    };
    // The plain show after the set one, and each show loaded over itself.
    const Step steps[] = {{"Set.json", 200, true}, {"Plain.json", 0, false}, {"Set.json", 200, true},
                          {"Set.json", 200, true}, {"Plain.json", 0, false}, {"Plain.json", 0, false}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(testing::Message() << "load " << i + 1 << ", " << step.file);
        ASSERT_TRUE(load(step.file));
        ASSERT_EQ(mixer.inputs().size(), 2u);
        EXPECT_EQ(mixer.inputs()[0]->kind(), InputKind::ndi);
        EXPECT_EQ(mixer.inputs()[1]->kind(), InputKind::captureDevice);
        for (const size_t tile : {0u, 1u}) {
            AudioChannel* sound = soundOf(tile);
            ASSERT_NE(sound, nullptr) << "tile " << tile;
            EXPECT_EQ(sound->delayMs.load(), step.delayMs) << "tile " << tile;
            EXPECT_EQ(sound->excludedFromMain.load(), step.excluded) << "tile " << tile;
        }
    }

    // Saved unchanged after the set show, the plain show writes no delay and keeps both sources
    // in the main output.
    ASSERT_TRUE(load("Set.json"));
    ASSERT_TRUE(load("Plain.json"));
    ASSERT_TRUE(shows.save(dir / "Plain again.json", false).ok);
    const std::optional<std::string> text = readFileText(dir / "Plain again.json");
    ASSERT_TRUE(text);
    const ProjectReadResult saved = readProjectDocument(*text);
    ASSERT_TRUE(saved.document);
    ASSERT_EQ(saved.document->windows.inputs.size(), 2u);
    for (const auto& [key, settings] : saved.document->windows.inputs) {
        EXPECT_FALSE(settings.audioDelayMs) << key;
        EXPECT_EQ(settings.excludedFromMain, false) << key;
    }
}

// A source that is away when the show loads comes in later as the very input an earlier show
// left behind.
TEST_F(KeptSourceShows, ASourceSwappedInLaterHasNoSettingsOfAnEarlierShow)
{
    writeShow("Set.json", withSettings);
    writeShow("Plain.json", nullptr);
    ASSERT_TRUE(load("Set.json"));
    const std::shared_ptr<Input> kept = mixer.inputs()[0];
    setSources(ndi, {});
    ASSERT_TRUE(pumpUntil([&] { return !stageListed(); }));
    ASSERT_TRUE(load("Plain.json"));
    ASSERT_EQ(mixer.inputs()[0]->kind(), InputKind::missing);

    setSources(ndi, {stage});
    ASSERT_TRUE(pumpUntil([&] { return stageListed(); }));
    ASSERT_EQ(shows.rematchMissingSources(), 1);
    ASSERT_EQ(mixer.inputs()[0], kept);
    AudioChannel* sound = soundOf(0);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->delayMs.load(), 0.0f);
    EXPECT_FALSE(sound->excludedFromMain.load());
}

// Camera X muted in one show and the NDI source muted and lit as on Program; the show is cleared
// (Ctrl+N) and X added again from the Add sheet, and the next show loads the NDI source again:
// the factory's kept inputs come as it made them, unmuted and with no tally to give the source.
TEST_F(KeptSourceShows, ASourceKeptFromAnEarlierShowComesWithoutItsMuteOrTally)
{
    writeShow("Set.json", withSettings);
    writeShow("Plain.json", nullptr);
    ASSERT_TRUE(load("Set.json"));
    const std::shared_ptr<Input> keptStage = mixer.inputs()[0];
    const std::shared_ptr<Input> keptCamera = mixer.inputs()[1];
    mixer.setInputMuted(true, keptStage->id);
    mixer.setInputMuted(true, keptCamera->id);
    keptStage->setTally(true, false); // as the tally follows Program
    ASSERT_TRUE(pumpUntil([&] { return stageOnProgram() == true; }));

    mixer.removeInputs({keptStage->id, keptCamera->id});
    ASSERT_TRUE(pumpUntil([&] { return ndi.receivers(stage.c_str()) == 0; }));
    const std::shared_ptr<Input> added = factory.create(cameraRow());
    ASSERT_EQ(added, keptCamera);
    mixer.addInput(added);
    mixer.setProgram(added->id);
    EXPECT_FALSE(added->audioMuted);
    EXPECT_EQ(added->audioChannel()->gain(), 1.0f) << "heard on Program";
    ASSERT_TRUE(shows.save(dir / "New.json", false).ok);
    const std::optional<std::string> text = readFileText(dir / "New.json");
    ASSERT_TRUE(text);
    const ProjectReadResult saved = readProjectDocument(*text);
    ASSERT_TRUE(saved.document);
    EXPECT_TRUE(saved.document->mutedKeys.empty());

    ASSERT_TRUE(load("Plain.json"));
    ASSERT_EQ(mixer.inputs()[0], keptStage);
    ASSERT_TRUE(pumpUntil([&] { return stageOnProgram().has_value(); })) << "the new receiver's tally";
    EXPECT_EQ(stageOnProgram(), false);
}

// Replace Source with the source the tile already shows: the NDI and OMT rows make a new input
// each time, the camera's row gives the same one; each keeps the delay and main-output choice.
TEST_F(KeptSourceShows, ASourceChosenAgainInItsPlaceKeepsItsSoundSettings)
{
    const SourceCandidate rows[] = {{InputKind::ndi, "Stage", stage}, {InputKind::omt, "Slides", slides}, cameraRow()};
    for (const SourceCandidate& row : rows) {
        SCOPED_TRACE(row.label);
        const std::shared_ptr<Input> tile = factory.create(row);
        ASSERT_NE(tile, nullptr);
        mixer.addInput(tile);
        // As the tile's sound settings set them.
        tile->audioChannel()->delayMs = 120.0f;
        tile->audioChannel()->excludedFromMain = true;

        const std::shared_ptr<Input> chosen = factory.create(row);
        ASSERT_EQ(mixer.replaceInput(tile->id, chosen), chosen->id);
        AudioChannel* sound = soundOf(0);
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->delayMs.load(), 120.0f);
        EXPECT_TRUE(sound->excludedFromMain.load());
        mixer.removeInput(chosen->id);
    }
}

} // namespace
} // namespace korvo::test
