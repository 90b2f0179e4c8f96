// The recording channel against a writer that notes every call and an engine clock the test
// sets: where pictures land on the slot grid, what fills the gaps, how parts roll over and what
// the sound does at part ends and at stop.

#include "recording_fakes.h"

#include "audio/audio_tap.h"
#include "core/monotonic_clock.h"
#include "recording/recording_channel.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <thread>
#include <mutex>

namespace korvo::test {
namespace {

constexpr int64_t kSlotTicks = 40'000'000; // 25 fps
constexpr int64_t kSlotSamples = 1920;
constexpr int64_t kEnginePosition = 48'000'000;

class RecordingChannelTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The engine's clock runs an hour ahead of real time, so that only the pictures the test
        // hands in move the channel: idle repetition and the stalled-tap silence stay behind.
        engineTicks = MonotonicClock::ticks() + MonotonicClock::secondsToTicks(3600);
        audio.setClock(kEnginePosition, engineTicks);
    }

    int64_t timeOfSlot(double v) const { return engineTicks + std::llround(v * kSlotTicks); }

    std::unique_ptr<RecordingChannel> makeChannel(RecordingChannel::Settings settings, int64_t framesPerPart = 0)
    {
        if (!timeline)
            timeline = std::make_shared<RecordingTimeline>(&clock, 25, 1, framesPerPart);
        if (settings.path.empty())
            settings.path = folder / "Program 2025-03-07 19.04.05.mp4";
        if (settings.label.empty())
            settings.label = "Program";
        auto channel = std::make_unique<RecordingChannel>(writers.factory(), timeline, std::move(settings));
        channel->onError = [this](const std::string& text) {
            std::lock_guard lock(errorsMutex);
            errors.push_back(text);
        };
        return channel;
    }

    static RecordingChannel::Settings sized(int width = 64, int height = 36)
    {
        RecordingChannel::Settings settings;
        settings.width = width;
        settings.height = height;
        return settings;
    }

    // Hands in picture `sequence` at slot position v and waits until the writer has `slots` slots.
    void place(RecordingChannel& channel, int64_t sequence, double v, size_t slots)
    {
        channel.pushVideo(numberedFrame(sequence), timeOfSlot(v));
        ASSERT_TRUE(pollUntil([&] { return !writers.files().empty() && writers.files()[0].slots().size() >= slots; }));
    }

    void stopAt(RecordingChannel& channel, int64_t stopFrame)
    {
        timeline->stopFrame.store(stopFrame);
        channel.requestStop();
        channel.joinThread();
    }

    std::vector<std::string> errorTexts()
    {
        std::lock_guard lock(errorsMutex);
        return errors;
    }

    TempDir folder;
    FakeAudio audio;
    RecordingAudioClock clock{&audio};
    WriterLog writers;
    std::shared_ptr<RecordingTimeline> timeline;
    int64_t engineTicks = 0;
    std::mutex errorsMutex;
    std::vector<std::string> errors;
};

struct Slot {
    WriterCall::Kind kind;
    int64_t picture;
};

std::vector<Slot> slotsOf(const WrittenFile& file)
{
    std::vector<Slot> slots;
    for (const auto& call : file.calls)
        if (call.kind != WriterCall::audio)
            slots.push_back({call.kind, call.picture});
    return slots;
}

void expectSlots(const WrittenFile& file, const std::vector<Slot>& expected)
{
    const auto slots = slotsOf(file);
    ASSERT_EQ(slots.size(), expected.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i].kind, expected[i].kind) << "slot " << i;
        EXPECT_EQ(slots[i].picture, expected[i].picture) << "slot " << i;
    }
    std::vector<int64_t> numbers = file.slots();
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], static_cast<int64_t>(i)) << "frame numbers count up without a gap";
}

// The second picture arrives d slots after the slot that follows the first. The clock is exact
// to a sample (1/1920 slot), so each boundary is tried one sample on its side.
struct PlacementCase {
    double d;
    int64_t late;
    std::vector<Slot> slots; // after a stop at 4 slots
};

class RecordingChannelPlacement : public RecordingChannelTest, public testing::WithParamInterface<PlacementCase> {};

TEST_P(RecordingChannelPlacement, LandsInItsSlotOrIsDroppedAsLate)
{
    const PlacementCase& c = GetParam();
    auto channel = makeChannel(sized());
    channel->startThread();
    place(*channel, 1, 0.0, 1);
    channel->pushVideo(numberedFrame(2), timeOfSlot(1.0 + c.d));
    ASSERT_TRUE(pollUntil([&] {
        return channel->fileList().back().framesLate == c.late && writers.files()[0].slots().size() >= (c.late ? 1u : 2u);
    }));
    stopAt(*channel, 4);
    expectSlots(writers.files()[0], c.slots);
    EXPECT_TRUE(errorTexts().empty());
}

constexpr auto V = WriterCall::video;
constexpr auto R = WriterCall::repeat;

INSTANTIATE_TEST_SUITE_P(Boundaries, RecordingChannelPlacement,
                         testing::Values(PlacementCase{-0.4995, 0, {{V, 1}, {V, 2}, {R, 2}, {R, 2}}},
                                         PlacementCase{-0.51, 1, {{V, 1}, {R, 1}, {R, 1}, {R, 1}}},
                                         PlacementCase{0.59, 0, {{V, 1}, {V, 2}, {R, 2}, {R, 2}}},
                                         PlacementCase{0.6005, 0, {{V, 1}, {R, 1}, {V, 2}, {R, 2}}}));

TEST_F(RecordingChannelTest, LateFirstPictureStandsInForEverySlotUpToItsOwn)
{
    // Another channel started the recording three slots before this ISO saw its first picture.
    timeline = std::make_shared<RecordingTimeline>(&clock, 25, 1, 0);
    timeline->startAt(kEnginePosition);
    auto channel = makeChannel(sized());
    channel->startThread();
    place(*channel, 7, 3.0, 4);
    stopAt(*channel, 5);
    expectSlots(writers.files()[0], {{V, 7}, {R, 7}, {R, 7}, {R, 7}, {R, 7}});
}

TEST_F(RecordingChannelTest, PicturesOfAFeedRunningBehindRealTimeKeepTheirSlots)
{
    // Every picture reaches the channel two seconds after its render tick (a busy render thread,
    // a slow read-back). Repetition waits for them instead of filling their slots with repeats,
    // so none of them comes too late and Program and the ISOs keep one picture per slot.
    const int64_t now = MonotonicClock::ticks();
    audio.setClock(kEnginePosition, now);
    constexpr int64_t kBehind = 50; // slots
    auto channel = makeChannel(sized());
    channel->startThread();
    for (int64_t n = 0; n < 10; ++n) {
        channel->pushVideo(numberedFrame(n + 1), now + (n - kBehind) * kSlotTicks);
        ASSERT_TRUE(pollUntil([&] { return channel->fileList().back().framesWritten > n; }));
    }
    stopAt(*channel, 10);
    std::vector<Slot> expected;
    for (int64_t n = 1; n <= 10; ++n)
        expected.push_back({V, n});
    expectSlots(writers.files()[0], expected);
    EXPECT_EQ(channel->fileList().back().framesLate, 0);
}

// The engine stands still for 60 ms a second into the recording, as a loaded machine may hold it,
// and goes on from where it stopped, its sound 60 ms behind real time from then on. A picture
// made 0.6 s after the stall lands in the slot of the sound the engine mixed with it.
TEST_F(RecordingChannelTest, PicturesAfterAShortEngineStallLandWithTheirSound)
{
    auto channel = makeChannel(sized());
    channel->startThread();
    place(*channel, 1, 0.0, 1);
    constexpr int64_t kBlockTicks = kSlotTicks / 4; // 10 ms, 480 samples
    constexpr int64_t kStallTicks = 6 * kBlockTicks;
    const auto mixedAt = [&](int64_t block) {
        return engineTicks + block * kBlockTicks + (block >= 100 ? kStallTicks : 0);
    };
    // Every block is looked at as it comes, as the writer thread's looks every few milliseconds
    // see them.
    for (int64_t block = 1; block <= 160; ++block) {
        audio.setClock(kEnginePosition + block * 480, mixedAt(block));
        clock.samplePositionAt(mixedAt(block));
    }
    // Block 160's sound begins slot 40.
    channel->pushVideo(numberedFrame(2), mixedAt(160));
    ASSERT_TRUE(pollUntil([&] { return channel->fileList().back().framesWritten >= 41; }));
    stopAt(*channel, 41);
    std::vector<Slot> expected{{V, 1}};
    expected.insert(expected.end(), 39, {R, 1});
    expected.push_back({V, 2});
    expectSlots(writers.files()[0], expected);
}

TEST_F(RecordingChannelTest, QueueKeepsFourAndOnlyTheNewestBeforeTheRecordingHasAStart)
{
    auto channel = makeChannel(sized());
    for (int64_t n = 1; n <= 5; ++n)
        channel->pushVideo(numberedFrame(n), timeOfSlot(static_cast<double>(n)));
    EXPECT_EQ(channel->fileList().back().framesQueueDropped, 1);

    channel->startThread();
    ASSERT_TRUE(pollUntil([&] { return !writers.files().empty() && !writers.files()[0].slots().empty(); }));
    stopAt(*channel, 1);
    expectSlots(writers.files()[0], {{V, 5}});
    EXPECT_EQ(channel->fileList().back().framesQueueDropped, 0);
    EXPECT_EQ(timeline->startSample.load(), kEnginePosition + 5 * kSlotSamples);
}

// Program's pictures reach its channel a tick or two after an ISO's (they are read back first).
// Whatever happened in between, the same tick takes the same slot in both files.
TEST_F(RecordingChannelTest, OneTicksPicturesShareASlotInProgramAndItsIso)
{
    struct Case {
        const char* what;
        double phase;                   // where the pictures after the first fall between slots
        double clockMoveSlots;          // how far the clock's estimate moves before Program places
        std::vector<int64_t> toProgram; // the pictures Program gets, of 1 to 6 the ISO gets
    } cases[] = {
        {"the clock's estimate moves 0.7 slot between the channels", 0.0, 0.7, {1, 2, 3, 4, 5, 6}},
        {"Program misses a picture that fell past the middle of a slot", 0.55, 0.0, {1, 3, 4, 5, 6}},
    };
    for (size_t number = 0; number < std::size(cases); ++number) {
        const Case& c = cases[number];
        SCOPED_TRACE(c.what);
        // Each case a recording of its own.
        timeline = std::make_shared<RecordingTimeline>(&clock, 25, 1, 0);
        audio.setClock(kEnginePosition, engineTicks);
        const std::string iso = fmt::format("Cam {}", number);
        const std::string program = fmt::format("Program {}", number);
        const auto slotsIn = [&](const std::string& label) {
            const auto files = writers.filesOf(label);
            return files.empty() ? std::vector<Slot>{} : slotsOf(files[0]);
        };
        const auto timeOf = [&](int64_t picture) {
            return timeOfSlot(0.2 + static_cast<double>(picture - 1) + (picture > 1 ? c.phase : 0.0));
        };
        const auto hand = [&](RecordingChannel& channel, const std::string& label, std::vector<int64_t> pictures) {
            for (int64_t picture : pictures) {
                const size_t before = slotsIn(label).size();
                channel.pushVideo(numberedFrame(picture), timeOf(picture));
                if (!pollUntil([&] { return slotsIn(label).size() > before; }))
                    return false;
            }
            return true;
        };
        // The ISO's first picture waits in its queue before its thread runs, so that this picture
        // starts the recording, not the half second after which a channel without one starts it.
        RecordingChannel::Settings isoSettings = sized();
        isoSettings.path = folder / (iso + ".mp4");
        isoSettings.label = iso;
        auto isoChannel = makeChannel(std::move(isoSettings));
        isoChannel->pushVideo(numberedFrame(1), timeOf(1));
        isoChannel->startThread();
        ASSERT_TRUE(pollUntil([&] { return slotsIn(iso).size() == 1; }));
        ASSERT_TRUE(hand(*isoChannel, iso, {2, 3, 4, 5, 6}));
        // Program joins the recording the ISO started.
        RecordingChannel::Settings programSettings = sized();
        programSettings.path = folder / (program + ".mp4");
        programSettings.label = program;
        auto programChannel = makeChannel(std::move(programSettings));
        programChannel->startThread();
        audio.setClock(kEnginePosition + std::llround(c.clockMoveSlots * kSlotSamples), engineTicks);
        ASSERT_TRUE(hand(*programChannel, program, c.toProgram));

        const auto isoSlots = slotsIn(iso);
        const auto programSlots = slotsIn(program);
        ASSERT_EQ(isoSlots.size(), 6u);
        ASSERT_EQ(programSlots.size(), 6u);
        size_t newPictures = 0;
        for (size_t slot = 0; slot < 6; ++slot) {
            EXPECT_EQ(isoSlots[slot].picture, static_cast<int64_t>(slot) + 1) << "slot " << slot;
            if (programSlots[slot].kind != WriterCall::video)
                continue;
            ++newPictures;
            EXPECT_EQ(programSlots[slot].picture, isoSlots[slot].picture) << "slot " << slot;
        }
        EXPECT_EQ(newPictures, c.toProgram.size());
        timeline->stopFrame.store(6);
        isoChannel->requestStop();
        programChannel->requestStop();
        isoChannel->joinThread();
        programChannel->joinThread();
    }
}

TEST_F(RecordingChannelTest, PartsHoldEqualSlotsAndTheirOwnSoundAndNames)
{
    timeline = std::make_shared<RecordingTimeline>(&clock, 25, 1, 100);
    timeline->startAt(kEnginePosition);
    auto tap = std::make_shared<AudioTapReader>(60 * 48000);
    // Every sample tells its own position, so each part's first sample shows where it begins.
    std::vector<float> left(480), right(480);
    for (int64_t block = 0; block < 260 * kSlotSamples / 480; ++block) {
        for (int i = 0; i < 480; ++i)
            left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] = static_cast<float>(block * 480 + i);
        tap->write(left.data(), right.data(), 480, kEnginePosition + block * 480);
    }
    RecordingChannel::Settings settings = sized();
    settings.path = folder / "Program 2025-03-07 19.04.05 part1.mp4";
    settings.folder = folder.path();
    settings.baseName = "Program";
    settings.timestamp = "2025-03-07 19.04.05";
    settings.tap = tap;
    auto channel = makeChannel(std::move(settings));
    channel->startThread();
    place(*channel, 1, 0.0, 1);
    channel->pushVideo(numberedFrame(2), timeOfSlot(120.0));
    ASSERT_TRUE(pollUntil([&] { return writers.files().size() >= 2 && writers.files()[1].slots().size() >= 21; }));
    stopAt(*channel, 250);

    const auto files = writers.files();
    ASSERT_EQ(files.size(), 3u);
    const char* names[] = {"Program 2025-03-07 19.04.05 part1.mp4", "Program 2025-03-07 19.04.05 part2.mp4",
                           "Program 2025-03-07 19.04.05 part3.mp4"};
    const int64_t lengths[] = {100, 100, 50};
    for (size_t part = 0; part < 3; ++part) {
        SCOPED_TRACE(names[part]);
        EXPECT_EQ(files[part].path.filename(), names[part]);
        EXPECT_TRUE(files[part].finished);
        // One writer for every part: it keeps what it learned opening the first (refused encoders).
        EXPECT_EQ(files[part].writer, files[0].writer);
        EXPECT_EQ(static_cast<int64_t>(files[part].slots().size()), lengths[part]);
        EXPECT_EQ(files[part].audioFrames(), lengths[part] * kSlotSamples);
        // A part's pictures open with a picture, never with black (its sound may come first when
        // the picture reaches the channel after the sound).
        const auto opening = std::find_if(files[part].calls.begin(), files[part].calls.end(),
                                          [](const WriterCall& call) { return call.kind != WriterCall::audio; });
        ASSERT_NE(opening, files[part].calls.end());
        EXPECT_EQ(opening->kind, WriterCall::video);
        EXPECT_NE(opening->picture, 0);
        for (const auto& call : files[part].calls)
            if (call.kind == WriterCall::audio) {
                EXPECT_EQ(call.position, 0);
                EXPECT_EQ(call.firstSample, static_cast<float>(static_cast<int64_t>(part) * 100 * kSlotSamples));
                break;
            }
    }
    EXPECT_EQ(files[1].calls[20].picture, 2) << "slot 120 is the 21st of part 2";
    const auto list = channel->fileList();
    ASSERT_EQ(list.size(), 3u);
    for (int part = 0; part < 3; ++part) {
        EXPECT_EQ(list[static_cast<size_t>(part)].partNumber, part + 1);
        EXPECT_TRUE(list[static_cast<size_t>(part)].closed);
        EXPECT_EQ(list[static_cast<size_t>(part)].silenceFrames, 0);
    }
}

TEST_F(RecordingChannelTest, PartNamesKeepTheFirstFilesSuffixAndSkipTakenNames)
{
    timeline = std::make_shared<RecordingTimeline>(&clock, 25, 1, 2);
    timeline->startAt(kEnginePosition);
    // Someone else's file already holds the name part 3 would take with the suffix (2).
    writeFile(folder / "Cam 2025-03-07 19.04.05 part3 (2).mp4", "x");
    RecordingChannel::Settings settings = sized();
    settings.label = "Cam";
    settings.path = folder / "Cam 2025-03-07 19.04.05 part1 (2).mp4";
    settings.folder = folder.path();
    settings.baseName = "Cam";
    settings.timestamp = "2025-03-07 19.04.05";
    auto channel = makeChannel(std::move(settings));
    channel->startThread();
    place(*channel, 1, 0.0, 1);
    stopAt(*channel, 8);
    std::vector<std::string> names;
    for (const auto& file : writers.files())
        names.push_back(file.path.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"Cam 2025-03-07 19.04.05 part1 (2).mp4",
                                               "Cam 2025-03-07 19.04.05 part2 (2).mp4",
                                               "Cam 2025-03-07 19.04.05 part3 (3).mp4",
                                               "Cam 2025-03-07 19.04.05 part4 (3).mp4"}));
    EXPECT_TRUE(errorTexts().empty());
}

TEST_F(RecordingChannelTest, SilentFeedAndStalledTapStillRecordBlackAndSilenceBehindRealTime)
{
    audio.runInRealTime();
    RecordingChannel::Settings settings; // size unknown, and no picture ever comes
    settings.tap = std::make_shared<AudioTapReader>(10 * 48000);
    auto channel = makeChannel(std::move(settings));
    channel->startThread();
    // Black begins once no picture can be on its way any more, five seconds in.
    ASSERT_TRUE(pollUntil(
        [&] {
            const auto list = channel->fileList();
            return list.back().framesWritten >= 10 && list.back().audioFrames > 0;
        },
        std::chrono::seconds(30)));
    const auto files = writers.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].config.width, 1920);
    EXPECT_EQ(files[0].config.height, 1080);
    EXPECT_TRUE(files[0].config.withAudio);
    EXPECT_EQ(slotsOf(files[0]).front().picture, 0) << "black before any picture";
    const auto current = channel->fileList().back();
    EXPECT_EQ(current.silenceFrames, current.audioFrames);
    // The file runs behind now, and the silence half a second behind it, never ahead of it.
    const double now = clock.samplePositionAt(MonotonicClock::ticks());
    const int64_t start = timeline->startSample.load();
    EXPECT_LE(static_cast<double>(current.framesWritten), (now - static_cast<double>(start)) / kSlotSamples - 1.0);
    EXPECT_LE(static_cast<double>(start + current.audioFrames), now - 24000 + 4800);
    channel->requestStop();
    channel->joinThread();
}

TEST_F(RecordingChannelTest, NothingRunsPastTheStopWhileTheThreadHasNotSeenItYet)
{
    // The manager has fixed the end (slot 3) but the busy writer thread has not taken the stop
    // request yet: neither repetition nor sound may run past that end meanwhile.
    audio.runInRealTime();
    RecordingChannel::Settings settings = sized();
    settings.tap = audio.openTap(AudioTapSource{}, 10.0);
    const std::shared_ptr<AudioTapReader> tap = settings.tap;
    auto channel = makeChannel(std::move(settings));
    channel->startThread();
    ASSERT_TRUE(pollUntil([&] { return timeline->hasStart(); }));
    timeline->stopFrame.store(3);
    // Real time and sound go on, a second and a half past the end.
    const int64_t end = timeline->startSample.load() + 3 * kSlotSamples;
    ASSERT_TRUE(pollUntil([&] { return tap->writePosition.load() >= end + 72000; }));
    const RecordingFileInfo meanwhile = channel->fileList().back();
    EXPECT_LE(meanwhile.framesWritten, 3);
    EXPECT_LE(meanwhile.audioFrames, 3 * kSlotSamples);
    channel->requestStop();
    channel->joinThread();
    const RecordingFileInfo file = channel->fileList().back();
    EXPECT_EQ(file.framesWritten, 3);
    EXPECT_EQ(file.audioFrames, 3 * kSlotSamples);
}

TEST_F(RecordingChannelTest, FailingWritesAreReportedOnceAndRepetitionStopsAtTheFirstFailure)
{
    writers.failVideoAfter = 2;
    auto channel = makeChannel(sized());
    channel->startThread();
    place(*channel, 1, 0.0, 1);
    channel->pushVideo(numberedFrame(2), timeOfSlot(5.0));
    channel->pushVideo(numberedFrame(3), timeOfSlot(6.0));
    ASSERT_TRUE(pollUntil([&] { return !errorTexts().empty(); }));
    stopAt(*channel, 8);
    EXPECT_EQ(errorTexts(), std::vector<std::string>{writers.failText});
    EXPECT_EQ(writers.files()[0].slots(), (std::vector<int64_t>{0, 1}));
    const auto list = channel->fileList();
    EXPECT_EQ(list.back().error, writers.failText);
    EXPECT_TRUE(list.back().closed);
}

TEST_F(RecordingChannelTest, WriterThatCannotOpenReportsOnceAndClosesItsRecord)
{
    writers.failOpen = true;
    auto channel = makeChannel(sized());
    channel->startThread();
    channel->pushVideo(numberedFrame(1), timeOfSlot(0.0));
    ASSERT_TRUE(pollUntil([&] { return !errorTexts().empty(); }));
    channel->pushVideo(numberedFrame(2), timeOfSlot(1.0));
    stopAt(*channel, 3);
    EXPECT_EQ(errorTexts(), std::vector<std::string>{"Opening the file failed: Permission denied"});
    const auto list = channel->fileList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].closed);
    EXPECT_EQ(list[0].framesWritten, 0);
}

} // namespace
} // namespace korvo::test
