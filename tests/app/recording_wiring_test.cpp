// How the core wires recording: the window's backend forwards each of its operations to the
// recorder, the control surfaces' toggle asks the window's folder question without blocking, and
// what goes wrong reaches the operator as one alert per text.

#include "app/app_core.h"
#include "core_fixtures.h"
#include "app/ui_adapters.h"

#include "control/control_backends.h"
#include "core/gpu.h"
#include "core/paths.h"
#include "core/preferences.h"
#include "core/ui_thread.h"
#include "mixer/mixer_snapshot.h"

#include "mixer/fake_input.h"
#include "ui/held_dialogs.h"
#include "ui/main_window_peer.h"
#include "recording/recording_fakes.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo {
namespace {

struct BackendRig {
    BackendRig()
    {
        show->inputs.push_back({camera, camera->id, InputKind::ndi, false, true, false, false});
        show->inputs.push_back({still, still->id, InputKind::stillImage, false, false, false, false});
        audio.runInRealTime();
        RecordingManager::Deps deps;
        deps.videoFeed = &feed;
        deps.audioSource = &audio;
        deps.preferences = &prefs;
        deps.snapshots = [this] { return std::shared_ptr<const MixerSnapshot>(show); };
        deps.writers = writers.factory();
        deps.freeSpace = [](const std::filesystem::path&) { return std::optional<uint64_t>(uint64_t{1} << 40); };
        recorder = std::make_unique<RecordingManager>(std::move(deps));
        backend = std::make_unique<AppCore::UiAdapters::Recording>(*recorder);
    }

    test::UiThreadForTest ui;
    test::TempDir folder;
    test::FakeAudio audio;
    test::FakeFeed feed;
    test::WriterLog writers;
    Preferences prefs{std::filesystem::path()};
    std::shared_ptr<MixerSnapshot> show = std::make_shared<MixerSnapshot>();
    std::shared_ptr<test::FakeInput> camera = std::make_shared<test::FakeInput>("Cam", InputKind::ndi, test::Sound::live, false);
    std::shared_ptr<test::FakeInput> still = std::make_shared<test::FakeInput>("Still", InputKind::stillImage, test::Sound::none, false);
    std::unique_ptr<RecordingManager> recorder;
    std::unique_ptr<ui::IRecordingBackend> backend;
};

struct Operation {
    const char* name;
    std::function<bool(BackendRig&)> check; // does it, through the backend, and compares with the recorder
};

TEST(RecordingBackend, EveryOperationReachesTheRecorder)
{
    BackendRig rig;
    ui::IRecordingBackend& b = *rig.backend;
    RecordingManager& m = *rig.recorder;
    const std::vector<Operation> operations = {
        {"setFormat", [&](auto&) { b.setFormat(3); return m.format() == RecordingFormat::proResHQ; }},
        {"format", [&](auto&) { return b.format() == 3; }},
        {"isFormatAvailable", [&](auto&) { return b.isFormatAvailable(5) == m.isFormatAvailable(RecordingFormat::h264); }},
        {"setBitrateTier", [&](auto&) { b.setBitrateTier(2); return m.bitrateTier() == RecordingQuality::high; }},
        {"bitrateTier", [&](auto&) { return b.bitrateTier() == 2; }},
        {"bitrateForTier",
         [&](auto&) { return b.bitrateForTier(0) == recordingDefaultBitrate(1920, 1080, RecordingQuality::low); }},
        {"setRecordProgramEnabled", [&](auto&) { b.setRecordProgramEnabled(false); return !m.recordProgramEnabled(); }},
        {"recordProgramEnabled", [&](auto&) { return !b.recordProgramEnabled(); }},
        {"setSplitEnabled", [&](auto&) { b.setSplitEnabled(true); return m.splitEnabled(); }},
        {"splitEnabled", [&](auto&) { return b.splitEnabled(); }},
        {"setSplitMinutes", [&](auto&) { b.setSplitMinutes(2); return m.splitMinutes() == 5; }},
        {"splitMinutes", [&](auto&) { return b.splitMinutes() == 5; }},
        {"setRecordingFolder",
         [&](auto& r) { b.setRecordingFolder(r.folder / "a"); return m.folderPath() == r.folder / "a"; }},
        {"recordingFolder", [&](auto& r) { return b.recordingFolder() == r.folder / "a"; }},
        {"isIsoCapable", [&](auto& r) { return b.isIsoCapable(r.camera->id) && !b.isIsoCapable(r.still->id); }},
        {"toggleIsoArmed", [&](auto& r) { b.toggleIsoArmed(r.camera->id); return m.isIsoArmed(r.camera->id); }},
        {"isIsoArmed", [&](auto& r) { return b.isIsoArmed(r.camera->id); }},
        {"toggleIsoArmed twice",
         [&](auto& r) {
             b.toggleIsoArmed(r.camera->id);
             const bool off = !m.isIsoArmed(r.camera->id);
             b.toggleIsoArmed(r.camera->id);
             return off && m.isIsoArmed(r.camera->id);
         }},
        {"toggleIsoArmed on a still", [&](auto& r) { b.toggleIsoArmed(r.still->id); return !b.isIsoArmed(r.still->id); }},
        {"start", [&](auto& r) {
             b.setFormat(5);
             return b.start(r.folder / "b") && m.isRecording() && m.folderPath() == r.folder / "b";
         }},
        {"isRecording", [&](auto&) { return b.isRecording(); }},
        {"elapsedSeconds", [&](auto&) {
             if (!test::pollUntil([&] { return b.elapsedSeconds() > 0; }))
                 return false;
             const double before = m.elapsedSeconds();
             const double seen = b.elapsedSeconds();
             return seen >= before && seen <= m.elapsedSeconds();
         }},
        {"stop", [&](auto&) { b.stop(); return !m.isRecording() && !b.isRecording() && b.elapsedSeconds() == 0; }},
        {"start that fails still keeps the folder", [&](auto& r) {
             test::writeFile(r.folder / "file", "x");
             return !b.start(r.folder / "file") && m.folderPath() == r.folder / "file";
         }},
    };
    for (const Operation& operation : operations)
        EXPECT_TRUE(operation.check(rig)) << operation.name;
}

class RecordingWiring : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(core.start(nullptr, nullptr));
        core.setAlertHandler([this](const std::string& text) { alerts.push_back(text); });
        core.recordingControl()->recordingChanged.subscribe([this] { ++recordingChanges; });
        core.preferences()->setString("korvo.recording.folderPath", pathToUtf8(folder / "shows"));
    }
    void TearDown() override { core.shutdown(); }
    IRecordingState* control() { return core.recordingControl(); }

    test::UiThreadForTest ui;
    test::TempDir folder;
    AppCore core{&test::sharedGpu(), {.inMemoryPreferences = true, .audioDevices = false}};
    std::vector<std::string> alerts;
    int recordingChanges = 0;
};

TEST_F(RecordingWiring, WindowAndSurfacesReachOneRecorder)
{
    ui::IRecordingBackend* backend = core.uiDeps().recording;
    ASSERT_NE(backend, nullptr);
    IRecordingState* control = core.recordingControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(core.controlBackends().recording, control) << "OSC and MIDI toggle the same recorder";
    EXPECT_TRUE(control->recordProgramEnabled());

    control->toggleRecording();
    EXPECT_TRUE(backend->isRecording());
    EXPECT_TRUE(control->isRecording());
    EXPECT_GE(recordingChanges, 1);
    control->toggleRecording();
    EXPECT_FALSE(core.recording()->isRecording());
    EXPECT_TRUE(alerts.empty()) << alerts.front();
}

TEST_F(RecordingWiring, ASurfacesStartAsksTheWindowsFolderQuestionAndRecordsInTheAnswer)
{
    core.preferences()->set("korvo.recording.askForFolder", true);
    control()->toggleRecording();
    EXPECT_FALSE(core.recording()->isRecording()) << "without a window to ask in nothing starts";

    test::HeldDialogs dialogs;
    ui::MainWindow::Deps deps = core.uiDeps();
    deps.fileDialogs = &dialogs;
    auto window = std::make_unique<ui::MainWindow>(deps);
    ui::MainWindow::Impl& impl = ui::MainWindowTestPeer::impl(*window);
    core.attachWindow(window.get());

    control()->toggleRecording();
    control()->toggleRecording(); // while the question is open
    impl.toggleRecording();       // the Record button, with no folder stored yet
    ASSERT_EQ(dialogs.asked.size(), 1u) << "one question at a time, whoever asks";
    EXPECT_EQ(dialogs.asked.front().what, "folder");
    dialogs.answer(std::nullopt);
    EXPECT_FALSE(core.recording()->isRecording()) << "a cancel starts nothing";

    control()->toggleRecording();
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked.back().suggestion, core.recording()->effectiveFolder()) << "asked at the folder in use";
    dialogs.answer(folder / "chosen");
    EXPECT_TRUE(core.recording()->isRecording());
    EXPECT_EQ(core.recording()->folderPath(), folder / "chosen");
    control()->toggleRecording();
    EXPECT_FALSE(core.recording()->isRecording());

    // The Record button's question is the one a surface's press waits for.
    core.preferences()->setString("korvo.recording.folderPath", pathToUtf8(folder / "deleted"));
    impl.toggleRecording();
    control()->toggleRecording();
    ASSERT_EQ(dialogs.asked.size(), 3u);
    EXPECT_EQ(dialogs.asked.back().suggestion, folder / "deleted") << "the window asks at the folder in use";
    dialogs.answer(folder / "again");
    EXPECT_TRUE(core.recording()->isRecording());
    control()->toggleRecording();

    // Another dialog open (a save): the press is not lost in a question that cannot show.
    dialogs.saveShow({}, [](auto) {});
    control()->toggleRecording();
    EXPECT_EQ(dialogs.asked.back().what, "save");
    dialogs.answerSave(std::nullopt);

    // An answer that comes after the window has gone starts nothing.
    control()->toggleRecording();
    ASSERT_EQ(dialogs.asked.back().what, "folder");
    EXPECT_EQ(dialogs.asked.back().suggestion, folder / "again") << "asked at the folder in use";
    EXPECT_TRUE(impl.alerts.empty()) << impl.alerts.front().message;
    core.attachWindow(nullptr);
    window.reset();
    dialogs.answer(folder / "late");
    EXPECT_FALSE(core.recording()->isRecording());
}

TEST_F(RecordingWiring, EachProblemIsOneAlert)
{
    test::writeFile(folder / "not a folder", "x");
    core.preferences()->setString("korvo.recording.folderPath", pathToUtf8(folder / "not a folder"));
    control()->toggleRecording();
    EXPECT_FALSE(core.recording()->isRecording());
    EXPECT_EQ(alerts, std::vector<std::string>{"Can't record: the folder " + pathToUtf8(folder / "not a folder") +
                                               " can't be created."});
}

} // namespace
} // namespace korvo
