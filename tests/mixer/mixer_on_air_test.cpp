// Cuts, fades and PIPs with the real media player and the real audio engine: what the main output
// plays is recorded from a null sink's monitor, and the pictures the clip shows carry their frame
// numbers.

#include "on_air_rig.h"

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

// The RMS level of each 5 ms window.
std::vector<double> windowLevels(const std::vector<float>& samples)
{
    constexpr size_t kWindow = 240;
    std::vector<double> levels;
    for (size_t start = 0; start + kWindow <= samples.size(); start += kWindow)
        levels.push_back(test::rmsLevel(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                                           samples.begin() + static_cast<std::ptrdiff_t>(start + kWindow))));
    return levels;
}

// The main mix as the engine mixed it (left side), read from a tap while the test pumps.
class MainMix {
public:
    explicit MainMix(AudioEngine& engine)
        : engine_(engine)
        , tap_(engine.addTap({AudioTapSource::mainMix, {}}, 10.0))
    {
    }
    ~MainMix() { engine_.removeTap(tap_); }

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
            gapless_ = gapless_ && (next_ < 0 || start == next_);
            next_ = start + got;
            left_.insert(left_.end(), chunk.begin(), chunk.begin() + got);
        }
        return left_;
    }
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
    int64_t next_ = -1;
    bool gapless_ = true;
};

// How a recorded tone ended: its level, the seconds it was heard at 90 % of that level, the
// seconds from the last such window to the first of the silence that lasts to the end (below
// 10 %), and the seconds of that silence.
struct ToneEnd {
    double level = 0;
    double toneSeconds = 0;
    std::optional<double> fallSeconds;
    double silenceSeconds = 0;

    // The recording holds the tone, its end and the silence after it.
    bool complete() const { return toneSeconds > 0.2 && fallSeconds && silenceSeconds > 0.3; }
};

ToneEnd measureToneEnd(const std::vector<float>& samples)
{
    const std::vector<double> levels = windowLevels(samples);
    ToneEnd end;
    if (levels.size() < 100)
        return end;
    // The tone's level: the median of the loud windows, so that the gaps a loaded null sink
    // leaves now and then do not lower it.
    const double loudest = *std::max_element(levels.begin(), levels.end());
    if (loudest <= 0)
        return end; // nothing was heard
    std::vector<double> loud;
    std::copy_if(levels.begin(), levels.end(), std::back_inserter(loud), [&](double l) { return l > 0.5 * loudest; });
    std::nth_element(loud.begin(), loud.begin() + static_cast<std::ptrdiff_t>(loud.size() / 2), loud.end());
    end.level = loud[loud.size() / 2];
    size_t silent = levels.size();
    while (silent > 0 && levels[silent - 1] < 0.1 * end.level)
        --silent;
    size_t lastFull = silent;
    while (lastFull > 0 && levels[lastFull - 1] < 0.9 * end.level)
        --lastFull;
    if (lastFull == 0 || silent == levels.size())
        return end;
    end.toneSeconds = static_cast<double>(std::count_if(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(lastFull),
                                                        [&](double l) { return l >= 0.9 * end.level; })) * 0.005;
    end.fallSeconds = static_cast<double>(silent - lastFull) * 0.005;
    end.silenceSeconds = static_cast<double>(levels.size() - silent) * 0.005;
    return end;
}

// CUT away from a playing clip: its tone fades out linearly over the cut's 0.3 s (90 % to 10 %
// takes 0.24 s of it), then the clip pauses. What the main output plays is read from the engine's
// tap of the main mix, sample by sample as it was mixed, so a loaded machine may delay the sound
// but leaves no gap in what is measured.
TEST_F(OnAir, ACutFadesTheOutgoingToneOverItsCutFade)
{
    clip = openClip();
    ASSERT_TRUE(clip);
    clip->setLooping(true);
    auto still = test::makeSilentStill("Still");
    addTile(clip);
    addTile(still);
    MainMix heard(engine);

    mixer.setPreview(clip->id);
    mixer.cut();
    ASSERT_EQ(mixer.state().program, clip->id);
    mixer.setPreview(still->id);
    // A quarter second of the tone is heard before the cut.
    ASSERT_TRUE(pumpUntil([&] { return heard.tailLevel(0.25) > 0.05; })) << "the clip is never heard";
    mixer.cut();
    ASSERT_EQ(mixer.state().program, still->id);
    ASSERT_TRUE(pumpUntil([&] { return !clip->isPlaying(); })) << "the clip plays on";
    ASSERT_TRUE(pumpUntil([&] { return measureToneEnd(heard.left()).silenceSeconds > 0.35; }))
        << "no silence after the tone";
    ASSERT_TRUE(heard.gapless());

    const ToneEnd end = measureToneEnd(heard.left());
    ASSERT_TRUE(end.complete());
    EXPECT_GT(end.level, 0.04);
    EXPECT_NEAR(*end.fallSeconds, 0.24, 0.08);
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

    std::optional<double> committed;
    mixer.hooks.onProgramCommitted = [&](const Uuid&, TransitionStyle) { committed = clock.now(); };
    const double requested = clock.now();
    mixer.fade();
    ASSERT_TRUE(pumpUntil([&] { return committed.has_value(); }, 5s));
    EXPECT_LE(*committed - requested, 0.5 + kPrerollPoll + 1e-6);
    EXPECT_EQ(mixer.state().program, clip->id);
    EXPECT_EQ(mixer.state().fadeSource, camera->id);

    const int first = shownFrame();
    EXPECT_GE(first, 125);
    EXPECT_LE(first, 125 + static_cast<int>(kClipFps)); // at most a second past the in-point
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

    const double requested = clock.now();
    mixer.recallScene(scene);
    ASSERT_TRUE(pumpUntil([&] { return mixer.state().program == clip->id; }, 5s)) << "the clip never goes on air";
    const auto onAir = mixer.snapshot();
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
