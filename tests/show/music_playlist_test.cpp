// The music bed heard in the main mix of an engine playing to a PulseAudio null sink: the
// playlist's order, single mode, the fades on a media cut and from the control surfaces, the
// volume, and bad tracks. Tones are made by ffmpeg, one frequency per track, so the recording
// tells which track played.

#include "app/music_playlist_control.h"
#include "inputs/media/media_file_input.h"
#include "inputs/media_clips.h"
#include "mixer/fake_input.h"
#include "mixer/on_air_rig.h"
#include "show/music_playlist.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"
#include "support/tone_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace korvo::test {
namespace {

constexpr int kRate = 48000;
constexpr double kWindow = 0.01; // seconds per level window

std::filesystem::path makeTone(const std::filesystem::path& path, double frequency, double seconds)
{
    std::string error;
    EXPECT_TRUE(runFfmpeg({"-f", "lavfi", "-i", tone(frequency, kRate, seconds), path.string()}, &error)) << error;
    return path;
}

// The tones heard one after the other: the frequency of every 50 ms window, named by the nearest
// of `known` (within 3 %), kept when it lasts at least 200 ms.
std::vector<double> toneSequence(const std::vector<float>& samples, const std::vector<double>& known)
{
    const size_t window = kRate / 20;
    std::vector<double> labels;
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        const std::vector<float> part(samples.begin() + static_cast<ptrdiff_t>(at),
                                      samples.begin() + static_cast<ptrdiff_t>(at + window));
        double label = 0;
        if (rmsLevel(part) > 0.01) {
            const double heard = toneFrequency(part, kRate);
            for (const double f : known) {
                if (std::abs(heard - f) < 0.03 * f)
                    label = f;
            }
        }
        labels.push_back(label);
    }
    std::vector<double> sequence;
    for (size_t i = 0; i < labels.size();) {
        size_t j = i;
        while (j < labels.size() && labels[j] == labels[i])
            ++j;
        if (labels[i] != 0 && j - i >= 4 && (sequence.empty() || sequence.back() != labels[i]))
            sequence.push_back(labels[i]);
        i = j;
    }
    return sequence;
}

// RMS levels of consecutive 10 ms windows, each the median of the 15 around it: a null sink under
// load drops a few tens of milliseconds now and then, and a median keeps a linear ramp as it is.
std::vector<double> levels(const std::vector<float>& samples)
{
    const size_t window = static_cast<size_t>(kRate * kWindow);
    std::vector<double> raw;
    for (size_t at = 0; at + window <= samples.size(); at += window)
        raw.push_back(rmsLevel(std::vector<float>(samples.begin() + static_cast<ptrdiff_t>(at),
                                                  samples.begin() + static_cast<ptrdiff_t>(at + window))));
    constexpr size_t kSpan = 7;
    std::vector<double> out(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        std::vector<double> around(raw.begin() + static_cast<ptrdiff_t>(i < kSpan ? 0 : i - kSpan),
                                   raw.begin() + static_cast<ptrdiff_t>(std::min(raw.size(), i + kSpan + 1)));
        std::nth_element(around.begin(), around.begin() + static_cast<ptrdiff_t>(around.size() / 2), around.end());
        out[i] = around[around.size() / 2];
    }
    return out;
}

// The median of level[from, to).
double medianOf(const std::vector<double>& level, size_t from, size_t to)
{
    std::vector<double> part(level.begin() + static_cast<ptrdiff_t>(from), level.begin() + static_cast<ptrdiff_t>(to));
    std::nth_element(part.begin(), part.begin() + static_cast<ptrdiff_t>(part.size() / 2), part.end());
    return part[part.size() / 2];
}

// How long the recording holds the tone, counted in samples at the tone's level: their energy over
// that of the tone's steady 10 ms windows (the median level of those above a hundredth of full
// scale). A dropout of a loaded machine's sound that splits a window counts only the samples that
// sounded; a tail cut off, or sound mixed twice, shows in full.
double soundSeconds(const std::vector<float>& samples)
{
    const size_t window = static_cast<size_t>(kRate * kWindow);
    std::vector<double> loud;
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        const double level = rmsLevel(std::vector<float>(samples.begin() + static_cast<ptrdiff_t>(at),
                                                         samples.begin() + static_cast<ptrdiff_t>(at + window)));
        if (level > 0.01)
            loud.push_back(level);
    }
    if (loud.empty())
        return 0;
    const double level = medianOf(loud, 0, loud.size());
    double energy = 0;
    for (const float sample : samples)
        energy += static_cast<double>(sample) * sample;
    return energy / (level * level) / kRate;
}

// How long a linear fade to silence lasts, from the slope of its fall against the steady level
// before it. The slope is a least-squares line through the windows of the fall between 85 % and
// 45 % of that level, so that a dropout of a loaded machine's sound (windows near silence) is left
// out wherever it falls. The steady level is read from the windows before the fade begins, where
// that line meets it, and the line is fitted again with it: windows just before the 90 % point lie
// inside any fade longer than about two seconds and would read low, timing the fade short. The
// fall is the last one before the silence. Only the upper part is used: the bed's stop comes on
// the UI thread's clock, which a loaded machine runs ahead of the engine's, and may cut the tail
// short. None when the recording holds no such fall after at least 0.1 s of steady sound.
std::optional<double> fadeLength(const std::vector<float>& samples)
{
    const std::vector<double> level = levels(samples);
    size_t start = 0;
    while (start < level.size() && level[start] < 0.02)
        ++start;
    if (start + 20 >= level.size())
        return std::nullopt;
    double full = medianOf(level, start + 2, start + 12);
    double slope = 0; // level per window
    for (int pass = 0; pass < 3; ++pass) {
        size_t last = level.size() - 1; // the last window at or above 40 %
        while (last > start && level[last] < 0.4 * full)
            --last;
        if (last == level.size() - 1 || last == start)
            return std::nullopt;
        size_t above = last;
        while (above > start && level[above] < 0.9 * full)
            --above;
        double n = 0, sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
        for (size_t i = above; i <= last; ++i) {
            if (level[i] < 0.45 * full || level[i] > 0.85 * full)
                continue;
            const auto x = static_cast<double>(i);
            n += 1;
            sumX += x;
            sumY += level[i];
            sumXX += x * x;
            sumXY += x * level[i];
        }
        if (n < 10)
            return std::nullopt;
        slope = (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
        if (!(slope < 0))
            return std::nullopt;
        const double intercept = (sumY - slope * sumX) / n;
        const double begins = (full - intercept) / slope;
        if (begins < static_cast<double>(start + 12))
            return std::nullopt;
        // The steady windows before the fade, a dropout's left out.
        std::vector<double> steady;
        const auto steadyEnd = static_cast<size_t>(begins) - 2;
        for (size_t i = steadyEnd - std::min<size_t>(steadyEnd - start, 30); i < steadyEnd; ++i) {
            if (level[i] >= 0.5 * full)
                steady.push_back(level[i]);
        }
        if (steady.size() < 5)
            return std::nullopt;
        full = medianOf(steady, 0, steady.size());
    }
    return -full / slope * kWindow;
}

class MusicBedTest : public OnAirRig {
protected:
    void SetUp() override
    {
        OnAirRig::SetUp();
        bed = std::make_unique<MusicPlaylist>(nullptr, &engine);
        bed->attach(mixer);
    }
    void TearDown() override
    {
        bed.reset();
        OnAirRig::TearDown();
    }

    // The engine's main mix (left side) from its creation on, up to a minute: the engine's own
    // time line, which a null sink on a loaded machine stretches with the gaps of its underruns.
    // The sink's monitor is no record of the bed there: when a loaded sound server stalls, the
    // engine drops and reopens its output, and what it mixes meanwhile never reaches the sink (a
    // short track can go unheard whole).
    class MixTap {
    public:
        explicit MixTap(MusicBedTest& test)
            : test_(test), reader_(test.engine.addTap(AudioTapSource{AudioTapSource::mainMix, Uuid{}}, 60))
        {
            EXPECT_TRUE(test.pumpUntil([&] { return reader_->writePosition.load() >= 0; }));
            start_ = reader_->writePosition.load();
            reader_->seek(start_);
        }
        ~MixTap() { test_.engine.removeTap(reader_); }
        MixTap(const MixTap&) = delete;
        MixTap& operator=(const MixTap&) = delete;

        // Runs the UI thread's work until at least `seconds` have been mixed since the tap began:
        // time on the engine's time line, which a loaded machine runs behind the UI thread's.
        void waitFor(double seconds)
        {
            const auto frames = static_cast<size_t>(seconds * kRate);
            EXPECT_TRUE(test_.pumpUntil([&] { return pull() >= frames; }, std::chrono::seconds(60)));
        }

        // Runs the UI thread's work until the latest `seconds` mixed hold sound throughout (a
        // track's sound reaches the mix some blocks after it starts, later on a loaded machine).
        void waitForSound(double seconds)
        {
            const auto frames = static_cast<size_t>(seconds * kRate);
            EXPECT_TRUE(test_.pumpUntil([&] {
                if (pull() < frames)
                    return false;
                const std::vector<float> latest(mixed_.end() - static_cast<ptrdiff_t>(frames), mixed_.end());
                return soundSeconds(latest) >= seconds - kWindow;
            }, std::chrono::seconds(60)));
        }

        // Runs the UI thread's work until heard(everything mixed since the tap began) holds,
        // looking again whenever the engine has mixed more.
        template <typename Heard>
        void waitUntilHeard(Heard&& heard)
        {
            size_t looked = 0;
            EXPECT_TRUE(test_.pumpUntil(
                [&] {
                    if (pull() == looked)
                        return false;
                    looked = mixed_.size();
                    return heard(mixed_);
                },
                std::chrono::seconds(60)));
        }

        // Waits, running none of the UI thread's work, until the engine has mixed `seconds` past
        // where it was: a fade begun just before is then whole in the mix before the bed's own
        // timer, which runs on the UI thread's clock that a loaded machine's engine lags behind,
        // may stop it short.
        void waitWithoutUi(double seconds)
        {
            const int64_t until = reader_->writePosition.load() + std::llround(seconds * kRate);
            EXPECT_TRUE(
                pollUntil([&] { return start_ + static_cast<int64_t>(pull()) >= until; }, std::chrono::seconds(60)));
        }

        // Frames mixed since the tap began, as far as read.
        size_t mixedFrames() const { return mixed_.size(); }

        // Everything mixed since the tap began, once at least `seconds` of it exist.
        std::vector<float> take(double seconds)
        {
            waitFor(seconds);
            return mixed_;
        }

    private:
        // Reads what the engine mixed since the last read; answers the frames read in all.
        size_t pull()
        {
            const int64_t count = reader_->available();
            if (count > 0) {
                const size_t old = mixed_.size();
                mixed_.resize(old + static_cast<size_t>(count));
                std::vector<float> right(static_cast<size_t>(count));
                const int got = reader_->read(mixed_.data() + old, right.data(), static_cast<int>(count), nullptr);
                mixed_.resize(old + static_cast<size_t>(std::max(got, 0)));
            }
            return mixed_.size();
        }

    private:
        MusicBedTest& test_;
        std::shared_ptr<AudioTapReader> reader_;
        int64_t start_ = 0; // the engine's position of mixed_'s first frame
        std::vector<float> mixed_;
    };

    template <typename During>
    std::vector<float> mixedWhile(double seconds, During&& during)
    {
        MixTap tap(*this);
        during(tap);
        return tap.take(seconds);
    }

    TempDir dir;
    std::unique_ptr<MusicPlaylist> bed;
};

TEST_F(MusicBedTest, PlaylistPlaysInOrderAndBeginsAgainAfterTheLast)
{
    const Uuid one = *bed->addTrack(makeTone(dir / "one.wav", 440, 1.0));
    const Uuid two = *bed->addTrack(makeTone(dir / "two.wav", 660, 1.0));
    const Uuid three = *bed->addTrack(makeTone(dir / "three.wav", 990, 1.0));
    std::vector<Uuid> loaded;
    bed->changed.subscribe([&] {
        if (bed->current() && (loaded.empty() || loaded.back() != *bed->current()))
            loaded.push_back(*bed->current());
    });
    MixTap tap(*this);
    bed->start();
    EXPECT_TRUE(pumpUntil([&] { return loaded.size() >= 4; }, std::chrono::seconds(60)));
    // The fourth track is heard long enough to be told once the engine has mixed it.
    tap.waitUntilHeard([](const std::vector<float>& mixed) {
        return toneSequence(mixed, {440, 660, 990}).size() >= 4;
    });
    const std::vector<float> heard = tap.take(0);
    EXPECT_TRUE(bed->playing());
    ASSERT_GE(loaded.size(), 4u);
    EXPECT_EQ(std::vector<Uuid>(loaded.begin(), loaded.begin() + 4), (std::vector<Uuid>{one, two, three, one}));
    const std::vector<double> tones = toneSequence(heard, {440, 660, 990});
    ASSERT_GE(tones.size(), 4u);
    EXPECT_EQ(std::vector<double>(tones.begin(), tones.begin() + 4), (std::vector<double>{440, 660, 990, 440}));
}

TEST_F(MusicBedTest, SingleModeStopsAtTheEndOfTheSelection)
{
    bed->addTrack(makeTone(dir / "one.wav", 440, 1.0));
    const Uuid two = *bed->addTrack(makeTone(dir / "two.wav", 660, 0.8));
    bed->setMode(1);
    bed->select(two);
    MixTap tap(*this);
    bed->start();
    EXPECT_TRUE(pumpUntil([&] { return !bed->playing(); }, std::chrono::seconds(60)));
    // The end is declared by the media clock, which runs ahead of the mix when the engine is held
    // up: the sound still queued then, never more than the track, is mixed after it.
    tap.waitWithoutUi(0.8 + 0.2);
    const std::vector<float> heard = tap.take(0);
    EXPECT_EQ(bed->current(), two);
    EXPECT_EQ(toneSequence(heard, {440, 660}), std::vector<double>{660});
    // The track is heard whole, once: its end is not cut off when the bed stops, also on a
    // loaded machine, where the end is declared before the last sound is mixed.
    EXPECT_NEAR(soundSeconds(heard), 0.8, 0.03);
    // start() plays the selection again from the beginning.
    bed->start();
    EXPECT_TRUE(bed->playing());
    EXPECT_TRUE(pumpUntil([&] { return !bed->playing(); }, std::chrono::seconds(60)));
}

// A silent media clip as a tile.
std::shared_ptr<MediaFileInput> openSilentClip(const std::filesystem::path& path)
{
    ClipSpec spec;
    spec.audio = false;
    spec.seconds = 2;
    std::string error;
    auto clip = MediaFileInput::open(makeClip(path, spec), &error);
    EXPECT_TRUE(clip) << error;
    return clip;
}

TEST_F(MusicBedTest, TakingMediaToProgramFadesTheBedOutOverTwoSeconds)
{
    auto clip = openSilentClip(dir / "clip.mp4");
    ASSERT_TRUE(clip);
    auto camera = makeCamera("Camera");
    addTile(clip);
    addTile(camera);
    bed->addTrack(makeTone(dir / "bed.wav", 440, 20.0));
    bed->start();
    const std::vector<float> heard = mixedWhile(4.5, [&](MixTap& tap) {
        tap.waitForSound(0.5);
        mixer.setProgram(camera->id);
        pump(std::chrono::milliseconds(300));
        EXPECT_TRUE(bed->playing()) << "a camera on Program leaves the bed alone";
        mixer.setProgram(clip->id);
        tap.waitWithoutUi(2.0 + 0.3);
    });
    const std::optional<double> length = fadeLength(heard);
    ASSERT_TRUE(length) << "no fade heard";

    EXPECT_NEAR(*length, 2.0, 0.05);
    EXPECT_TRUE(pumpUntil([&] { return !bed->playing(); }));

    // The same clip again (Program unchanged) does not touch a bed started meanwhile: longer than
    // the fade and its timer later, the bed plays on at the level it had.
    bed->start();
    MixTap again(*this);
    again.waitForSound(0.3);
    const auto at = static_cast<ptrdiff_t>(again.mixedFrames());
    mixer.setProgram(clip->id);
    const std::vector<float> later = again.take(static_cast<double>(at) / kRate + 2.6);
    EXPECT_TRUE(bed->playing());
    const double before = toneLevel(std::vector<float>(later.begin() + at - kRate * 3 / 10, later.begin() + at), kRate);
    EXPECT_NEAR(toneLevel(std::vector<float>(later.end() - kRate * 3 / 10, later.end()), kRate), before, 0.1 * before);
}

TEST_F(MusicBedTest, ControlFadeLastsThreeSecondsAndStartingCancelsIt)
{
    MusicPlaylistControl control(*bed);
    bed->addTrack(makeTone(dir / "bed.wav", 440, 20.0));
    control.play();
    const std::vector<float> heard = mixedWhile(5.0, [&](MixTap& tap) {
        tap.waitForSound(0.5);
        control.fadeOut(3.0);
        tap.waitWithoutUi(3.0 + 0.3);
    });
    const std::optional<double> length = fadeLength(heard);
    ASSERT_TRUE(length) << "no fade heard";

    EXPECT_NEAR(*length, 3.0, 0.05);
    EXPECT_TRUE(pumpUntil([&] { return !control.isPlaying(); }));

    // Starting during a fade cancels it: the bed goes on at full volume, the level it had just
    // before the fade.
    control.play();
    size_t fadeAt = 0;
    const std::vector<float> resumed = mixedWhile(2.5, [&](MixTap& tap) {
        tap.waitForSound(0.5);
        fadeAt = tap.mixedFrames() / static_cast<size_t>(kRate * kWindow);
        control.fadeOut(3.0);
        tap.waitFor(static_cast<double>(tap.mixedFrames()) / kRate + 0.2); // the fade runs in the mix
        control.play();
    });
    EXPECT_TRUE(control.isPlaying());
    pump(std::chrono::milliseconds(3500));
    EXPECT_TRUE(control.isPlaying()) << "the cancelled fade's timer stops nothing";
    const std::vector<double> level = levels(resumed);
    ASSERT_GT(level.size(), fadeAt + 100);
    ASSERT_GE(fadeAt, 40u);
    const double before = medianOf(level, fadeAt - 40, fadeAt - 5);
    EXPECT_NEAR(level[level.size() - 20], before, 0.1 * before);
}

TEST_F(MusicBedTest, HalfVolumeIsSixDecibelsDown)
{
    bed->addTrack(makeTone(dir / "bed.wav", 440, 20.0));
    bed->setVolume(1.5);
    EXPECT_EQ(bed->volume(), 1.0f);
    bed->start();
    MixTap tap(*this);
    tap.waitForSound(1.0);
    const auto at = static_cast<ptrdiff_t>(tap.mixedFrames());
    bed->setVolume(0.5);
    const std::vector<float> heard = tap.take(static_cast<double>(at) / kRate + 1.8);
    ASSERT_GE(heard.size(), static_cast<size_t>(at + kRate * 18 / 10));
    const std::vector<float> full(heard.begin() + at - kRate * 8 / 10, heard.begin() + at - kRate / 10);
    const std::vector<float> half(heard.begin() + at + kRate * 8 / 10, heard.begin() + at + kRate * 17 / 10);
    const double drop = 20 * std::log10(toneLevel(half, kRate) / toneLevel(full, kRate));
    EXPECT_NEAR(drop, -6.02, 0.3);
}

TEST_F(MusicBedTest, AMissingTrackIsLoggedAndTheBedStops)
{
    bed->addTrack(dir / "missing.wav");
    bed->addTrack(makeTone(dir / "fine.wav", 440, 1.0));
    bed->start();
    EXPECT_EQ(logs.count("[music] Can't play 'missing': "), 1) << logs.text();
    EXPECT_FALSE(bed->playing());
    EXPECT_EQ(bed->current(), std::nullopt) << "the following track is not tried";
    EXPECT_FALSE(bed->playIndex(0));
    EXPECT_FALSE(bed->playIndex(3));
}

// A track that plays no sound at all ends at once; moving on to it again would spin.
TEST_F(MusicBedTest, ATrackWithoutSoundStopsTheBedOnce)
{
    std::string error;
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "0", (dir / "empty.wav").string()},
                          &error))
        << error;
    bed->addTrack(dir / "empty.wav");
    bed->start();
    EXPECT_TRUE(pumpUntil([&] { return logs.count("Can't play 'empty'") > 0; })) << logs.text();
    pump(std::chrono::milliseconds(800));
    EXPECT_EQ(logs.count("Can't play 'empty'"), 1) << logs.text();
    EXPECT_FALSE(bed->playing());
}

} // namespace
} // namespace korvo::test
