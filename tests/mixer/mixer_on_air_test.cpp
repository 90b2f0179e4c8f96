// Cuts, fades and PIPs with the real media player and the real audio engine: what the main output
// plays is recorded from a null sink's monitor, and the pictures the clip shows carry their frame
// numbers.

#include "on_air_rig.h"

#include "core/monotonic_clock.h"
#include "fake_input.h"
#include "manual_clock.h"
#include "inputs/media/media_file_input.h"
#include "inputs/video_frame.h"
#include "inputs/media_clips.h"
#include "support/temp_dir.h"
#include "support/tone_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

namespace korvo {
namespace {

using namespace std::chrono_literals;

constexpr double kClipFps = 10;
using test::kPrerollPoll;

// A 20 s clip of numbered pictures and a 1 kHz tone, made once for the suite.
class OnAir : public test::OnAirRig {
protected:
    static void SetUpTestSuite()
    {
        folder = new test::TempDir;
        test::ClipSpec spec;
        spec.width = 160;
        spec.height = 90;
        spec.fps = kClipFps;
        spec.seconds = 20;
        spec.keyframeInterval = 10;
        clipPath = test::makeClip(*folder / "tone.mp4", spec);
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    std::shared_ptr<MediaFileInput> openClip()
    {
        std::string error;
        auto input = MediaFileInput::open(clipPath, &error);
        EXPECT_TRUE(input) << error;
        return input;
    }

    // The clip beside a camera on Program.
    void addCameraAndClip()
    {
        clip = openClip();
        ASSERT_TRUE(clip);
        addTile(camera);
        addTile(clip);
        mixer.setProgram(camera->id);
    }

    int shownFrame() const
    {
        const auto frame = clip->latestFrame();
        return frame ? test::frameNumber(*frame) : -1;
    }

    std::shared_ptr<MediaFileInput> clip;
    std::shared_ptr<test::FakeInput> camera = test::makeCamera("Camera");

    static inline test::TempDir* folder = nullptr;
    static inline std::filesystem::path clipPath;
};

// A signal of the engine (its left side) as it was mixed, read from a tap while the test pumps,
// with the engine's position of its first frame.
class Tapped {
public:
    Tapped(AudioEngine& engine, const AudioTapSource& source)
        : engine_(engine)
        , tap_(engine.addTap(source, 10.0))
    {
    }
    ~Tapped() { engine_.removeTap(tap_); }

    // Everything mixed since the tap was added.
    const std::vector<float>& left()
    {
        std::vector<float> right(kChunk);
        std::vector<float> chunk(kChunk);
        for (;;) {
            int64_t start = 0;
            const int got = tap_->read(chunk.data(), right.data(), kChunk, &start);
            if (got <= 0)
                break;
            if (first_ < 0)
                first_ = start;
            gapless_ = gapless_ && (next_ < 0 || start == next_);
            next_ = start + got;
            left_.insert(left_.end(), chunk.begin(), chunk.begin() + got);
        }
        return left_;
    }
    int64_t first() const { return first_; }
    // The RMS level of the last `seconds` mixed (0 before that much was).
    double tailLevel(double seconds)
    {
        const auto frames = static_cast<size_t>(seconds * 48000);
        const std::vector<float>& all = left();
        if (all.size() < frames)
            return 0;
        return test::rmsLevel(std::vector<float>(all.end() - static_cast<std::ptrdiff_t>(frames), all.end()));
    }
    // No frame was lost between two reads (the reader never fell ten seconds behind).
    bool gapless() const { return gapless_; }

private:
    static constexpr int kChunk = 48000;
    AudioEngine& engine_;
    std::shared_ptr<AudioTapReader> tap_;
    std::vector<float> left_;
    int64_t first_ = -1;
    int64_t next_ = -1;
    bool gapless_ = true;
};

// The length in seconds of a linear fade-out applied to `before` that made `after` (both from
// the position `from` on), fitted to the samples where the gain lies between 15 % and 85 %: where
// the clip's sound has a gap (its decoder held up on a loaded machine) there is no sample to fit,
// and the rest still lies on the line. Empty when fewer than a hundred samples do.
std::optional<double> fadeSeconds(const std::vector<float>& before, const std::vector<float>& after, int64_t from)
{
    double n = 0, sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
        if (std::fabs(before[i]) < 0.01f)
            continue;
        const double gain = after[i] / before[i];
        if (gain < 0.15 || gain > 0.85)
            continue;
        const double x = static_cast<double>(from) + static_cast<double>(i);
        n += 1;
        sumX += x;
        sumY += gain;
        sumXX += x * x;
        sumXY += x * gain;
    }
    if (n < 100)
        return std::nullopt;
    const double slope = (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
    return -1.0 / slope / 48000.0;
}

// CUT away from a playing clip: its tone fades out linearly over the cut's 0.3 s, then the clip
// pauses and the main output is silent. The clip's sound before its gain and the main mix after it
// are read from the engine's taps, sample by sample as they were mixed: a loaded machine may
// delay the sound or leave gaps in the clip's, but the fade is the ratio of the two.
TEST_F(OnAir, ACutFadesTheOutgoingToneOverItsCutFade)
{
    clip = openClip();
    ASSERT_TRUE(clip);
    clip->setLooping(true);
    auto still = test::makeSilentStill("Still");
    addTile(clip);
    addTile(still);
    Tapped heard(engine, {AudioTapSource::mainMix, {}});
    Tapped played(engine, {AudioTapSource::input, clip->id});

    mixer.setPreview(clip->id);
    mixer.cut();
    ASSERT_EQ(mixer.state().program, clip->id);
    mixer.setPreview(still->id);
    // A quarter second of the tone is heard before the cut.
    ASSERT_TRUE(pumpUntil([&] { return heard.tailLevel(0.25) > 0.04; })) << "the clip is never heard";
    mixer.cut();
    ASSERT_EQ(mixer.state().program, still->id);
    ASSERT_TRUE(pumpUntil([&] { return !clip->isPlaying(); })) << "the clip plays on";
    ASSERT_TRUE(pumpUntil([&] { return heard.left().size() > 48000 && heard.tailLevel(0.35) < 0.004; }))
        << "the main output is not silent after the fade";
    // Each tap is read once here: a read appends what was mixed since, which may move the samples.
    const std::vector<float>& mixed = heard.left();
    const std::vector<float>& clipSound = played.left();
    ASSERT_TRUE(heard.gapless() && played.gapless());

    // Both taps hold the same blocks from the later first one on.
    const int64_t from = std::max(heard.first(), played.first());
    const std::vector<float> after(mixed.begin() + (from - heard.first()), mixed.end());
    const std::vector<float> before(clipSound.begin() + (from - played.first()), clipSound.end());
    const std::optional<double> fade = fadeSeconds(before, after, from);
    ASSERT_TRUE(fade) << "no sound of the clip during the fade";
    EXPECT_NEAR(*fade, 0.3, 0.1);
    EXPECT_FALSE(clip->player().playing());
}

// FADE to a stopped clip with an in-point: it prerolls there and the fade commits within half a
// second plus one poll, showing the in-point's picture and playing on from it.
TEST_F(OnAir, AFadeToAStoppedClipStartsItAtItsInPoint)
{
    ASSERT_NO_FATAL_FAILURE(addCameraAndClip());
    ASSERT_TRUE(pumpUntil([&] { return shownFrame() == 0; }));
    clip->setInPoint(12.5);
    mixer.setPreview(clip->id);

    // Read at the commit: a UI thread held up would otherwise look only once the clock had ended
    // the fade and the clip had played on.
    // The clip plays from its preroll on, in real time: at the commit it is past its in-point by
    // no more than the real time since the fade was asked for.
    std::optional<double> committed;
    std::optional<Uuid> fadeSource;
    int first = -1;
    double playedAtMost = 0;
    const double requestedAt = MonotonicClock::now();
    mixer.hooks.onProgramCommitted = [&](const Uuid&, TransitionStyle) {
        committed = clock.now();
        fadeSource = mixer.state().fadeSource;
        first = shownFrame();
        playedAtMost = MonotonicClock::now() - requestedAt;
    };
    const double requested = clock.now();
    mixer.fade();
    ASSERT_TRUE(pumpUntil([&] { return committed.has_value(); }, 5s));
    EXPECT_LE(*committed - requested, 0.5 + kPrerollPoll + 1e-6);
    EXPECT_EQ(mixer.state().program, clip->id);
    EXPECT_EQ(fadeSource, camera->id);
    EXPECT_GE(first, 125);
    EXPECT_LE(first, 125 + static_cast<int>(std::ceil(playedAtMost * kClipFps)) + 1);
    ASSERT_TRUE(pumpUntil([&] { return shownFrame() >= first + 3; })) << "the clip does not play on";
    EXPECT_TRUE(pumpUntil([&] { return engine.mainLevel() > 0.05f; })) << "the clip is never heard";
}

// A clip that leaves its last PIP plays on while the dissolve shows it and pauses after.
TEST_F(OnAir, AClipLeavingItsLastPipPausesAfterTheTransition)
{
    ASSERT_NO_FATAL_FAILURE(addCameraAndClip());

    mixer.showInPip(clip->id, 1, 0.5);
    EXPECT_TRUE(clip->isPlaying());
    ASSERT_TRUE(pumpUntil([&] { return mixer.state().pictureInPictures[0].isEnabled; }, 5s));
    ASSERT_TRUE(pumpUntil([&] { return !mixer.state().pipTransitionStart; }, 5s));

    const double hidden = clock.now();
    mixer.hidePip(1, 0.5);
    EXPECT_FALSE(mixer.state().pictureInPictures[0].isEnabled);
    EXPECT_TRUE(clip->isPlaying());
    ASSERT_TRUE(pumpUntil([&] { return !clip->isPlaying(); }, 5s)) << "the clip plays on";
    EXPECT_GE(clock.now() - hidden, 0.5);
    EXPECT_TRUE(pumpUntil([&] { return !clip->player().playing(); }, 5s));
    const double stoppedAt = clip->position();
    pump(200ms);
    EXPECT_EQ(clip->position(), stoppedAt);
}

// A scene recalled on the running engine: the clip prerolls, fades in over the scene's time with
// the PIP layout dissolving over the same time, the DSK list and the music track are applied at
// the commit, and the clip is heard once it is on air.
TEST_F(OnAir, ASceneRecallFadesItsSourceAndPipLayoutTogether)
{
    ASSERT_NO_FATAL_FAILURE(addCameraAndClip());
    auto still = test::makeSilentStill("Still");
    addTile(still);
    std::vector<Uuid> tracks;
    std::optional<Uuid> programAtTrack;
    mixer.hooks.playMusicTrack = [&](const Uuid& track) {
        tracks.push_back(track);
        programAtTrack = mixer.state().program;
    };

    constexpr double kSceneFade = 0.6;
    PictureInPictureConfig pip;
    pip.inputKey = camera->id;
    pip.isEnabled = true;
    const Uuid track = Uuid::generate();
    const Uuid scene = mixer.addScene();
    mixer.editScene(scene, [&](MixerScene& s) {
        s.sourceInputKey = clip->id;
        s.fadeDuration = kSceneFade;
        s.pictureInPictures = std::vector{pip};
        s.dskInputKeys = std::vector<std::optional<Uuid>>{still->id, std::nullopt};
        s.musicTrackKey = track;
    });

    // The commit's own publication: a UI thread held up past the fade's end would otherwise look
    // only once the clock had ended the fade.
    std::shared_ptr<const MixerSnapshot> onAir;
    mixer.changed.subscribe([&](unsigned) {
        if (!onAir && mixer.snapshot()->program == clip->id)
            onAir = mixer.snapshot();
    });
    const double requested = clock.now();
    mixer.recallScene(scene);
    ASSERT_TRUE(pumpUntil([&] { return onAir != nullptr; }, 5s)) << "the clip never goes on air";
    EXPECT_EQ(onAir->fadeSource, camera->id);
    EXPECT_EQ(onAir->fadeDuration, kSceneFade);
    ASSERT_TRUE(onAir->fadeStart && onAir->pipTransitionStart);
    EXPECT_GE(*onAir->fadeStart, requested);
    // Both start in the commit's batch, at one time, so the compositor dissolves them as one.
    EXPECT_EQ(*onAir->pipTransitionStart, *onAir->fadeStart);
    EXPECT_EQ(onAir->pipTransitionDuration, kSceneFade);
    EXPECT_EQ(onAir->pictureInPictures[0], pip);
    EXPECT_EQ(onAir->dskInput(1), still->id);
    EXPECT_FALSE(onAir->dskInput(2));
    EXPECT_EQ(onAir->activeScene, scene);
    EXPECT_EQ(tracks, std::vector<Uuid>{track});
    EXPECT_EQ(programAtTrack, clip->id);

    ASSERT_TRUE(pumpUntil([&] { return !mixer.state().fadeStart && !mixer.state().pipTransitionStart; }, 5s));
    EXPECT_GE(clock.now() - *onAir->fadeStart, kSceneFade);
    EXPECT_EQ(mixer.state().activeScene, scene);
    EXPECT_TRUE(clip->isPlaying());
    EXPECT_TRUE(pumpUntil([&] { return engine.mainLevel() > 0.05f; })) << "the clip is never heard";
}

} // namespace
} // namespace korvo
