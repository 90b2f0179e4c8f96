// The recording manager over a feed, an audio clock and writers the tests drive: its refusals,
// ISO arming, the files of a recording and their names, stop, the disk watchdog and the
// finalizers.

#include "recording_fakes.h"

#include "core/monotonic_clock.h"
#include "core/paths.h"
#include "core/preferences.h"
#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_snapshot.h"
#include "mixer/mixer_state.h"
#include "recording/recording_manager.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

namespace korvo::test {
namespace {

// The manager's messages print drive space in these units and call them GB: 1'000'000'000 bytes
// divided by 2^30 is 0.93, shown as "0.9 GB".
constexpr uint64_t GiB = uint64_t{1} << 30;

// Wires one manager at a time to fakes that outlive it. A test arranges the fakes, the show and
// the preferences, calls make(), and then pumps the UI thread, because errors and finished
// recordings reach the lists below only through work run there or through the manager's
// destructor.
class RecordingManagerTest : public testing::Test {
public: // the refusal cases arrange the fixture from outside
    void SetUp() override
    {
        UiThread::attach();
        audio.runInRealTime();
        show = std::make_shared<MixerSnapshot>();
        show->frameRate = FrameRate::p25;
    }
    void TearDown() override
    {
        // Goes before the UI thread shuts down. A test may end with a recording still running, and
        // destroying the manager is what closes it, while the feed, audio and preferences it
        // points to still exist.
        manager.reset();
        UiThread::shutdown();
    }

    // Leaves the mixer unset, so the show comes from the snapshots callback. That callback reads
    // the show pointer when called, so a test may replace or edit the show after the manager is
    // built.
    RecordingManager::Deps deps()
    {
        RecordingManager::Deps d;
        d.videoFeed = &feed;
        d.audioSource = &audio;
        d.preferences = &prefs;
        d.snapshots = [this] { return std::shared_ptr<const MixerSnapshot>(show); };
        d.writers = writers.factory();
        // Answers with the same figure for whatever path is asked about. The counter and the
        // figure are atomic so that the callback may run on another thread while the test changes
        // the figure.
        d.freeSpace = [this](const std::filesystem::path&) {
            ++freeSpaceReads;
            return std::optional<uint64_t>(freeBytes.load());
        };
        // Twenty checks a second, so waiting for two of them costs a test about 0.1 s.
        d.diskCheckSeconds = 0.05;
        return d;
    }

    RecordingManager& make(RecordingManager::Deps d)
    {
        // The new manager is built before the assignment destroys an old one, so both would share
        // the fakes for a moment. Tests that call make() again therefore reset the manager first,
        // which also ends the life of the reference returned earlier.
        manager = std::make_unique<RecordingManager>(std::move(d));
        manager->errorOccurred.subscribe([this](std::string text) { errors.push_back(std::move(text)); });
        manager->recordingFinished.subscribe([this](std::vector<RecordingFileInfo> files) { finished.push_back(files); });
        manager->changed.subscribe([this] { ++changes; });
        return *manager;
    }
    RecordingManager& make() { return make(deps()); }

    // Adds the input to both sides a test needs: the show, where the manager looks it up by id,
    // and the returned fake, whose id the test uses for arming and for delivering pictures.
    std::shared_ptr<FakeInput> addInput(const std::string& name, InputKind kind, bool sound)
    {
        auto input = std::make_shared<FakeInput>(name, kind, sound ? Sound::live : Sound::none, false);
        InputEntry entry;
        entry.input = input;
        entry.id = input->id;
        entry.kind = kind;
        entry.hasAudio = sound;
        show->inputs.push_back(entry);
        return input;
    }

    // Runs the UI thread's work until the condition holds.
    template <typename Condition>
    bool pumpUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        // Pending work runs before the condition is tested in each round, so an event already
        // queued counts at the first look.
        return pollUntil([&] {
            UiThread::runPending();
            return condition();
        }, limit);
    }

    // Runs the UI thread's work until the watchdog has read the free space anew: twice, so that one
    // whole check began after the caller's last change.
    void waitForDiskChecks()
    {
        // The callback counts a read before it loads the figure. If the count is 7 here, read 8
        // starts after the caller's change and sees it, and read 9 shows that the check which made
        // read 8 is over.
        const int before = freeSpaceReads.load();
        EXPECT_TRUE(pumpUntil([&] { return freeSpaceReads.load() >= before + 2; }));
    }

    // Hands every subscriber of the source a picture now, every 40 ms, for that long.
    void deliverFor(std::chrono::milliseconds span, const std::vector<std::pair<int32_t, Uuid>>& sources)
    {
        // The picture number starts at 1 on each call and goes up once a round, so all sources of
        // a round get the same number. A span of 700 ms gives at most 18 rounds, at 0, 40, ... 680
        // ms.
        const auto end = std::chrono::steady_clock::now() + span;
        int64_t sequence = 1;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& [source, input] : sources)
                feed.deliver(source, input, numberedFrame(sequence), MonotonicClock::ticks());
            ++sequence;
            // Keeps the manager's UI work flowing during the delivery, as a running application
            // would, instead of letting it pile up until the end.
            UiThread::runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }

    // The directory must exist, because the iterator throws otherwise. Subfolders are listed by
    // name but not entered.
    std::set<std::string> namesIn(const std::filesystem::path& dir) const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }

    TempDir folder;
    FakeAudio audio;
    FakeFeed feed;
    WriterLog writers;
    // Shared by every manager a test makes, which is how settings written by one are found by the
    // next.
    Preferences prefs{std::filesystem::path()};
    std::shared_ptr<MixerSnapshot> show;
    std::atomic<uint64_t> freeBytes{100 * GiB};
    std::atomic<int> freeSpaceReads{0};
    // Declared after the fakes, so it is also destroyed before them if it is still set when the
    // fixture goes.
    std::unique_ptr<RecordingManager> manager;
    std::vector<std::string> errors;
    // Holds one entry per finished recording, each with the list of that recording's files.
    std::vector<std::vector<RecordingFileInfo>> finished;
    int changes = 0;
};

// One way to make start() fail. The arrange step runs after the dependencies are filled in and
// before the manager is built, so it can null a pointer as well as change the fixture.
struct RefusalCase {
    const char* name;
    std::function<void(RecordingManagerTest&, RecordingManager::Deps&)> arrange;
    std::string text; // with {folder} for the recording folder; empty: refused without a word
};

TEST_F(RecordingManagerTest, RefusalsSayWhyOnceAndLeaveNothingBehind)
{
    const std::vector<RefusalCase> cases = {
        {"no feed", [](auto&, auto& d) { d.videoFeed = nullptr; },
         "Recording is not available (no video feed or audio engine)."},
        {"no audio", [](auto&, auto& d) { d.audioSource = nullptr; },
         "Recording is not available (no video feed or audio engine)."},
        {"folder is a file", [](auto& t, auto&) { writeFile(t.folder / "rec", "x"); },
         "Can't record: the folder {folder} can't be created."},
        {"a gigabyte free", [](auto& t, auto&) { t.freeBytes = 1'000'000'000; },
         "Can't record: only 0.9 GB free on the recording drive."},
        {"900 MB free", [](auto& t, auto&) { t.freeBytes = 900'000'000; },
         "Can't record: only 0.8 GB free on the recording drive."},
        {"nothing to record",
         [](auto& t, auto&) {
             // The clip is a trap: the loop below tries to arm it, but a media file can't be
             // recorded as an ISO, so the armed set stays empty and, with Program off, no file
             // would be made.
             t.prefs.set("korvo.recording.recordProgramEnabled", false);
             t.addInput("Clip", InputKind::mediaFile, true);
         },
         "Can't record: Record Program is off and no input is armed for ISO, so there would be no files."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        prefs.set("korvo.recording.recordProgramEnabled", true);
        // A fresh show drops inputs added by an earlier case, which would otherwise be armed again
        // below.
        show = std::make_shared<MixerSnapshot>();
        freeBytes = 100 * GiB;
        // Removes a file as well as a folder, which matters after the case that puts a plain file
        // where the folder should be.
        std::filesystem::remove_all(folder / "rec");
        RecordingManager::Deps d = deps();
        c.arrange(*this, d);
        RecordingManager& recorder = make(std::move(d));
        for (const auto& entry : show->inputs)
            recorder.setIsoArmed(entry.id, true);
        const std::filesystem::path target = folder / "rec";
        EXPECT_FALSE(recorder.start(target));
        std::string expected = c.text;
        // Eight is the length of the placeholder "{folder}". The real path is known only at run
        // time, since it lies in a temporary folder.
        if (auto at = expected.find("{folder}"); at != std::string::npos)
            expected.replace(at, 8, pathToUtf8(target));
        // Comparing the whole list proves both the wording and that the message came exactly once.
        EXPECT_EQ(errors, std::vector<std::string>{expected});
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_EQ(feed.subscribers(), 0u);
        EXPECT_TRUE(audio.openTaps().empty());
        // Some refusals come with no folder there, or with a file in its place. Listing that would
        // throw, so only a real folder is checked for leftovers.
        if (std::filesystem::is_directory(target)) {
            EXPECT_TRUE(namesIn(target).empty());
        }
        manager.reset();
    }
}

TEST_F(RecordingManagerTest, ArmingTakesOnlyLiveInputsOfTheShow)
{
    const auto camera = addInput("Cam", InputKind::ndi, true);
    // Sound doesn't decide what can be armed: this still and the capture device below are both
    // silent, yet only the capture device is accepted.
    const auto still = addInput("Still", InputKind::stillImage, false);
    const auto capture = addInput("Capture", InputKind::captureDevice, false);
    RecordingManager& recorder = make();
    const Uuid stranger = Uuid::generate();
    recorder.setIsoArmed(still->id, true);
    recorder.setIsoArmed(stranger, true);
    EXPECT_FALSE(recorder.isIsoArmed(still->id));
    EXPECT_FALSE(recorder.isIsoArmed(stranger));
    EXPECT_EQ(changes, 0);
    recorder.setIsoArmed(camera->id, true);
    recorder.setIsoArmed(camera->id, true);
    recorder.setIsoArmed(capture->id, true);
    EXPECT_TRUE(recorder.isIsoArmed(camera->id));
    EXPECT_TRUE(recorder.isIsoCapable(capture->id));
    EXPECT_FALSE(recorder.isIsoCapable(still->id));
    // Camera and capture device make two changes. Arming the camera a second time notifies nobody,
    // nor did the two refused ids.
    EXPECT_EQ(changes, 2);
    recorder.setIsoArmed(camera->id, false);
    EXPECT_FALSE(recorder.isIsoArmed(camera->id));
    EXPECT_EQ(changes, 3);
}

TEST_F(RecordingManagerTest, InputLeavingTheMixerIsDisarmed)
{
    MixerState mixer(&prefs);
    auto camera = std::make_shared<FakeInput>("Cam", InputKind::ndi, Sound::none, false);
    mixer.addInput(camera);
    RecordingManager::Deps d = deps();
    d.mixer = &mixer;
    // With no snapshots callback, the mixer is the only place the manager can learn about inputs,
    // so the disarming below must come from the mixer's own removal.
    d.snapshots = nullptr;
    RecordingManager& recorder = make(std::move(d));
    recorder.setIsoArmed(camera->id, true);
    ASSERT_TRUE(recorder.isIsoArmed(camera->id));
    mixer.removeInput(camera->id);
    EXPECT_FALSE(recorder.isIsoArmed(camera->id));
    EXPECT_EQ(changes, 2);
    // The mixer is a local and would be gone before TearDown runs, so the manager holding a
    // pointer to it has to be destroyed here.
    manager.reset();
    mixer.stopAllInputs();
}

TEST_F(RecordingManagerTest, SettingsPersistAndSplitMinutesStayInRange)
{
    RecordingManager& recorder = make();
    recorder.setFormat(RecordingFormat::proResHQ);
    recorder.setBitrateTier(RecordingQuality::high);
    recorder.setRecordProgramEnabled(false);
    recorder.setSplitEnabled(true);
    recorder.setSplitMinutes(500);
    // The upper limit is 180 minutes, so 500 is cut to 180 rather than refused, and it still
    // counts as one of the five changes. The lower limit, tested further down, turns 1 into 5.
    EXPECT_EQ(recorder.splitMinutes(), 180);
    EXPECT_EQ(changes, 5);
    recorder.setSplitMinutes(180);
    EXPECT_EQ(changes, 5) << "an equal value changes nothing";
    recorder.setFolderPath(folder / "shows");
    EXPECT_EQ(prefs.getString("korvo.recording.format", ""), "proResHQ");
    EXPECT_EQ(prefs.getString("korvo.recording.bitrateTier", ""), "high");
    manager.reset();

    // Built over the same preferences, so each value read back must have been stored by the first
    // manager's setters.
    RecordingManager& again = make();
    EXPECT_EQ(again.format(), RecordingFormat::proResHQ);
    EXPECT_EQ(again.bitrateTier(), RecordingQuality::high);
    EXPECT_FALSE(again.recordProgramEnabled());
    EXPECT_TRUE(again.splitEnabled());
    EXPECT_EQ(again.splitMinutes(), 180);
    EXPECT_EQ(again.folderPath(), folder / "shows");
    again.setSplitMinutes(1);
    EXPECT_EQ(again.splitMinutes(), 5);
    manager.reset();

    prefs.setString("korvo.recording.format", "ProResHQ");
    prefs.setString("korvo.recording.folderPath", "");
    prefs.setString("korvo.recording.folder", pathToUtf8(folder / "older"));
    RecordingManager& third = make();
    EXPECT_EQ(third.format(), RecordingFormat::h264) << "words are matched exactly";
    EXPECT_EQ(third.folderPath(), folder / "older");
    EXPECT_EQ(RecordingManager::defaultFolder().filename(), "Korvo");
}

// Dual 4K doubles the width and keeps the height: two 1920x1080 pictures give 3840x1080, and two
// 3840x2160 pictures give 7680x2160.
TEST_F(RecordingManagerTest, ProgramSizeFollowsTheCanvas)
{
    struct Case {
        CanvasMode canvas;
        Dual4KOutputResolution output;
        int width;
        int height;
    };
    for (const Case& c : {Case{CanvasMode::hd, Dual4KOutputResolution::standard4K, 1920, 1080},
                          Case{CanvasMode::uhd, Dual4KOutputResolution::standard4K, 3840, 2160},
                          Case{CanvasMode::dual4k, Dual4KOutputResolution::standard4K, 3840, 1080},
                          Case{CanvasMode::dual4k, Dual4KOutputResolution::full2x4K, 7680, 2160}}) {
        show->canvasMode = c.canvas;
        show->dual4KOutputResolution = c.output;
        RecordingManager& recorder = make();
        EXPECT_EQ(recorder.bitrateForTier(RecordingQuality::low),
                  recordingDefaultBitrate(c.width, c.height, RecordingQuality::low));
        ASSERT_TRUE(recorder.start(folder.path()));
        recorder.stop();
        // Destroying the manager waits for the file to close, so the logs of the feed and the
        // writers are complete when they are read below.
        manager.reset();
        const RecordingFeedRequest request = feed.requests().back();
        EXPECT_EQ(request.source, 0);
        EXPECT_EQ(request.width, c.width);
        EXPECT_EQ(request.height, c.height);
        EXPECT_TRUE(request.nv12);
        // No tier was chosen, so the writer must get the standard one, computed from the same
        // canvas size the feed was asked for.
        EXPECT_EQ(writers.files().back().config.bitrate,
                  static_cast<uint32_t>(recordingDefaultBitrate(c.width, c.height, RecordingQuality::standard)));
    }
}

TEST_F(RecordingManagerTest, ProgramAndTwoIsosOfOneNameRecordPartsThatNeverCollide)
{
    show->frameRate = FrameRate::p25;
    const auto first = addInput("Cam", InputKind::ndi, true);
    const auto second = addInput("Cam", InputKind::omt, false);
    RecordingManager::Deps d = deps();
    // Five slots at 25 fps last 200 ms, so the 700 ms of pictures below reach well past the second
    // part, which needs only a sixth slot to exist.
    d.framesPerPartOverride = 5;
    RecordingManager& recorder = make(std::move(d));
    recorder.setSplitEnabled(true);
    recorder.setIsoArmed(first->id, true);
    recorder.setIsoArmed(second->id, true);
    EXPECT_EQ(recorder.elapsedSeconds(), 0.0) << "not recording";
    ASSERT_TRUE(recorder.start(folder.path()));
    EXPECT_TRUE(recorder.isRecording());

    deliverFor(std::chrono::milliseconds(700), {{0, Uuid{}}, {1, first->id}, {1, second->id}});
    EXPECT_GT(recorder.elapsedSeconds(), 0.0);
    recorder.stop();
    ASSERT_TRUE(pumpUntil([&] { return !finished.empty(); }));
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();

    const auto sources = audio.tapSources();
    const auto& files = finished.front();
    std::map<std::string, int64_t> slotsByChannel; // by the name before " part"
    std::set<std::string> names;
    for (const auto& file : files) {
        EXPECT_TRUE(file.closed);
        EXPECT_TRUE(file.error.empty()) << file.error;
        const std::string name = file.path.filename().string();
        names.insert(name);
        // Both ISO channels carry the label "Cam". The suffix from the file name keeps their sums
        // apart, as "Cam" and "Cam (2)".
        const std::string suffix = name.find(" (2)") != std::string::npos ? " (2)" : "";
        slotsByChannel[file.label + suffix] += file.framesWritten;
        EXPECT_TRUE(std::filesystem::exists(file.path));
    }
    ASSERT_EQ(slotsByChannel.size(), 3u);
    // Slots are summed over all parts of a channel before comparing, so the channels must agree on
    // the length of the whole recording.
    const int64_t total = slotsByChannel.begin()->second;
    for (const auto& [channel, slots] : slotsByChannel)
        EXPECT_EQ(slots, total) << channel << ": every file of a recording ends on the same slot";
    // The folder must hold exactly the reported files, with no temporary or unreported one beside
    // them.
    EXPECT_EQ(namesIn(folder.path()), names);
    // Skips the eight characters of "Program " and takes the 19 of the time stamp, so the first
    // reported file has to be the Program's. All channels and parts share this one stamp.
    const std::string stamp = files.front().path.filename().string().substr(8, 19);
    for (const char* expected : {"Program {} part1.mp4", "Cam {} part1.mp4", "Cam {} part1 (2).mp4",
                                 "Program {} part2.mp4", "Cam {} part2.mp4", "Cam {} part2 (2).mp4"}) {
        std::string name = expected;
        name.replace(name.find("{}"), 2, stamp);
        EXPECT_TRUE(names.contains(name)) << name;
    }
    for (const auto& file : files) {
        if (file.label == "Program" || file.path.filename().string().find(" (2)") == std::string::npos) {
            // Some silence is tolerated. The second "Cam" is left out by its suffix because that
            // input has no sound at all.
            EXPECT_GT(file.audioFrames, file.silenceFrames) << file.path << ": the tap's sound is in the file";
        }
    }
    EXPECT_TRUE(sources.empty());
}

TEST_F(RecordingManagerTest, IsoSoundTapsAndFeedRequestsFollowTheInputs)
{
    const auto withSound = addInput("Mic cam", InputKind::captureDevice, true);
    const auto silent = addInput("Silent", InputKind::ndi, false);
    RecordingManager& recorder = make();
    recorder.setIsoArmed(withSound->id, true);
    recorder.setIsoArmed(silent->id, true);
    ASSERT_TRUE(recorder.start(folder.path()));
    // Read while recording, since the taps are closed by the time the recording has finished. The
    // silent input gets a picture request but no tap, hence two taps against three requests.
    const auto sources = audio.tapSources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].kind, AudioTapSource::programMix);
    EXPECT_EQ(sources[1].kind, AudioTapSource::input);
    EXPECT_EQ(sources[1].inputId, withSound->id);
    const auto requests = feed.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].input, withSound->id);
    EXPECT_EQ(requests[2].input, silent->id);
    EXPECT_EQ(requests[2].width, 0) << "an input of unknown size is recorded at its frames' size";
    recorder.stop();
    ASSERT_TRUE(pumpUntil([&] { return !finished.empty(); }));
    EXPECT_FALSE(writers.filesOf("Silent").front().config.withAudio);
}

TEST_F(RecordingManagerTest, StopRightAfterStartGivesEveryFileOneSlot)
{
    addInput("Cam", InputKind::ndi, true);
    feed.refuse = true; // and the Program feed is unavailable: black is recorded
    RecordingManager& recorder = make();
    recorder.setIsoArmed(show->inputs[0].id, true);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder.start(folder.path()));
    recorder.stop();
    // Covers both calls, so it bounds how many slots could have fallen due. If they took 95 ms, 95
    // / 40 gives 2 whole slots, and the limit is 1 + 2 + 1 = 4.
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_FALSE(recorder.isRecording());
    ASSERT_TRUE(pumpUntil([&] { return !finished.empty(); }));
    ASSERT_EQ(finished.front().size(), 2u);
    // One slot, or on a loaded machine the slots the start itself took (40 ms each at 25 fps),
    // but the same in every file.
    const int64_t most = 1 + std::chrono::ceil<std::chrono::milliseconds>(took).count() / 40 + 1;
    for (const auto& file : finished.front()) {
        EXPECT_GE(file.framesWritten, 1) << file.label;
        EXPECT_LE(file.framesWritten, most) << file.label;
        EXPECT_EQ(file.framesWritten, finished.front().front().framesWritten) << file.label;
    }
    EXPECT_FALSE(recorder.start(folder.path()) && recorder.start(folder.path())) << "a second start while recording";
}

TEST_F(RecordingManagerTest, StartWhileRecordingIsRefusedSilently)
{
    RecordingManager& recorder = make();
    ASSERT_TRUE(recorder.start(folder.path()));
    EXPECT_FALSE(recorder.start(folder.path()));
    EXPECT_TRUE(errors.empty());
    // A successful start also stores its folder as the preferred one.
    EXPECT_EQ(prefs.getString("korvo.recording.folderPath", ""), pathToUtf8(folder.path()));
}

TEST_F(RecordingManagerTest, WatchdogWarnsOnceAndStopsBeforeTheDriveFills)
{
    // Starts half a gigabyte above the 10 GB warning level, so the first warning must come from
    // the watchdog during the recording and not from the start.
    freeBytes = 10 * GiB + GiB / 2;
    RecordingManager& recorder = make();
    ASSERT_TRUE(recorder.start(folder.path()));
    freeBytes = 10 * GiB - GiB / 10;
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<std::string>{"The recording drive is almost full: 9.9 GB left."});
    // Goes back above the level and below it again, waiting each time until a check has seen the
    // value. Without the waits the watchdog could miss the crossing and the test would prove
    // nothing.
    freeBytes = 10 * GiB + GiB / 10;
    waitForDiskChecks();
    freeBytes = 10 * GiB - GiB / 10;
    waitForDiskChecks();
    EXPECT_EQ(errors.size(), 1u) << "one warning per recording";
    EXPECT_TRUE(recorder.isRecording());

    // A drive losing 3 GiB between checks is stopped while three checks' worth is still free.
    freeBytes = 7 * GiB;
    // Falling from 9.9 to 7.0 GB is a loss of 2.9 GB in one check. Three more such losses, 8.7 GB,
    // would not fit in what is left.
    ASSERT_TRUE(pumpUntil([&] { return !recorder.isRecording(); }));
    EXPECT_EQ(errors.back(), "Recording stopped: the recording drive is full (7.0 GB left).");
    ASSERT_TRUE(pumpUntil([&] { return !finished.empty(); }));
}

TEST_F(RecordingManagerTest, WatchdogStopsBelowTheFloor)
{
    RecordingManager& recorder = make();
    ASSERT_TRUE(recorder.start(folder.path()));
    // One byte less gives the watchdog checks with almost no loss before the sudden drop.
    freeBytes = 100 * GiB - 1;
    waitForDiskChecks();
    freeBytes = 200 << 20;
    ASSERT_TRUE(pumpUntil([&] { return !recorder.isRecording(); }));
    // 200 MiB is 0.195 of a GiB, shown as 0.2. It is also far below the warning level, yet the
    // stop message must come alone, without an "almost full" warning before it.
    EXPECT_EQ(errors, std::vector<std::string>{"Recording stopped: the recording drive is full (0.2 GB left)."});
}

// A write refused for want of room — the drive full, the user's quota used up, or a file at the
// largest size allowed — ends the recording at once, each with its own text.
TEST_F(RecordingManagerTest, DriveLimitErrorOfAChannelStopsTheRecordingAtOnce)
{
    struct Case {
        std::string writerError;
        std::string text;
    };
    // The writer texts end in the system's messages for a full device, an exceeded quota and a
    // file too large. The first result still says 100.0 GB because that figure comes from the free
    // space callback, which this test leaves alone.
    const std::vector<Case> cases{
        {"Writing the picture failed: No space left on device",
         "Recording stopped: the recording drive is full (100.0 GB left)."},
        {"av_interleaved_write_frame failed: Disk quota exceeded",
         "Recording stopped: your disk quota on the recording drive is used up."},
        {"av_interleaved_write_frame failed: File too large",
         "Recording stopped: a file reached the largest size the recording drive allows (split the recording into "
         "parts)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writerError);
        // Each case records into its own folder, and the manager is reset at the end of the pass,
        // before this folder is removed.
        TempDir drive;
        writers.failVideoAfter = 0;
        writers.failText = c.writerError;
        show->inputs.clear();
        addInput("Cam", InputKind::ndi, true);
        errors.clear();
        finished.clear();
        RecordingManager& recorder = make();
        recorder.setIsoArmed(show->inputs[0].id, true);
        ASSERT_TRUE(recorder.start(drive.path()));
        // A picture for each file, written at once rather than after the wait for a first one.
        feed.deliver(0, Uuid{}, numberedFrame(1), MonotonicClock::ticks());
        feed.deliver(1, show->inputs[0].id, numberedFrame(1), MonotonicClock::ticks());
        // The watchdog would still see 100 GB: the failed write alone stops the recording.
        ASSERT_TRUE(pumpUntil([&] { return !recorder.isRecording(); }));
        ASSERT_TRUE(pumpUntil([&] { return !finished.empty(); }));
        EXPECT_EQ(errors, std::vector<std::string>{c.text}) << "one alert for the drive, whichever channel met it first";
        // The alert is reworded for the user, while the file's own record keeps the writer's text
        // unchanged.
        EXPECT_EQ(finished.front().front().error, c.writerError);
        manager.reset();
    }
}

// A stopped recording whose files meet a full drive while they close says so once, and leaves the
// recording started meanwhile alone.
TEST_F(RecordingManagerTest, FullDriveErrorOfAClosingRecordingLeavesTheNextOneRunning)
{
    writers.failVideoAfter = 0;
    addInput("Cam", InputKind::ndi, true);
    RecordingManager& recorder = make();
    recorder.setIsoArmed(show->inputs[0].id, true);
    ASSERT_TRUE(recorder.start(folder.path()));
    recorder.stop();
    // Both files' closing slots fail before they close; their errors wait on the UI thread.
    ASSERT_TRUE(pollUntil([&] {
        // The wait around this polls without running UI work. Pumping here would deliver the
        // errors before the next recording starts, and the overlap under test would never happen.
        const auto files = writers.files();
        return files.size() == 2 && files[0].finished && files[1].finished;
    }));
    // Cleared before the second start, so that only the closing recording has failing writers.
    writers.failVideoAfter = -1;
    ASSERT_TRUE(recorder.start(folder.path()));
    ASSERT_TRUE(pumpUntil([&] { return !finished.empty(); }));
    EXPECT_TRUE(recorder.isRecording());
    ASSERT_EQ(errors.size(), 1u) << "one alert for the closing recording's drive";
    // The two files close independently, so either channel's error may be the one reported.
    EXPECT_TRUE(errors[0] == "Recording Program failed: " + writers.failText ||
                errors[0] == "Recording Cam failed: " + writers.failText)
        << errors[0];
    recorder.stop();
    ASSERT_TRUE(pumpUntil([&] { return finished.size() == 2; }));
    for (const auto& file : finished[1])
        EXPECT_EQ(file.error, "") << file.label;
}

TEST_F(RecordingManagerTest, OtherChannelErrorsAreReportedWithTheChannelAndRecordingGoesOn)
{
    writers.failVideoAfter = 0;
    writers.failText = "Encoding the picture failed: Invalid argument";
    RecordingManager& recorder = make();
    ASSERT_TRUE(recorder.start(folder.path()));
    // Triggers a write at once, and with it the failure, instead of waiting for the recorder to
    // give up on a first picture.
    feed.deliver(0, Uuid{}, numberedFrame(1), MonotonicClock::ticks());
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<std::string>{"Recording Program failed: Encoding the picture failed: Invalid argument"});
    EXPECT_TRUE(recorder.isRecording());
}

TEST_F(RecordingManagerTest, DestroyingWhileFilesCloseWaitsAndReportsThem)
{
    RecordingManager& recorder = make();
    ASSERT_TRUE(recorder.start(folder.path()));
    recorder.stop();
    ASSERT_TRUE(recorder.start(folder.path()));
    recorder.stop();
    // No UI work has run since the first stop, so both recordings may still be closing. The
    // destructor must wait for them and report them itself, which is why both lists are there
    // straight after this line.
    manager.reset();
    EXPECT_TRUE(errors.empty()) << "a restart within the same second takes other names";
    ASSERT_EQ(finished.size(), 2u);
    for (const auto& files : finished) {
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(files[0].closed);
    }
    // A second report from the queued work would raise the count to three or more.
    UiThread::runPending(); // what the finalizers posted finds the manager gone and does nothing
    EXPECT_EQ(finished.size(), 2u);
}

} // namespace
} // namespace korvo::test
