#include "app/app_core.h"

#include "mixer/mixer_snapshot.h"
#include "mixer/mixer_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace korvo {
namespace {

// Fixed ids, so that a case reads as letters.
const Uuid A = *Uuid::parse("00000000-0000-4000-8000-00000000000A");
const Uuid B = *Uuid::parse("00000000-0000-4000-8000-00000000000B");
const Uuid C = *Uuid::parse("00000000-0000-4000-8000-00000000000C");
const Uuid M = *Uuid::parse("00000000-0000-4000-8000-00000000000D"); // a media clip
const Uuid L = *Uuid::parse("00000000-0000-4000-8000-00000000000E"); // a lower-third clip (auxiliary)
const Uuid Music = *Uuid::parse("00000000-0000-4000-8000-00000000000F");

std::string letters(const std::vector<Uuid>& ids)
{
    std::string text;
    for (const Uuid& id : ids)
        text += id == A ? "A" : id == B ? "B" : id == C ? "C" : id == M ? "M" : id == L ? "L" : id == Music ? "Music" : "?";
    return text;
}

InputEntry camera(const Uuid& id, bool muted = false)
{
    return {.input = nullptr, .id = id, .kind = InputKind::captureDevice, .audioMuted = muted, .hasAudio = true,
            .audioFollowsProgram = true};
}
InputEntry microphone(const Uuid& id, bool muted = false)
{
    return {.input = nullptr, .id = id, .kind = InputKind::audioDevice, .audioMuted = muted, .hasAudio = true};
}
InputEntry clip(const Uuid& id, bool muted = false)
{
    return {.input = nullptr, .id = id, .kind = InputKind::mediaFile, .audioMuted = muted, .hasAudio = true, .hasMedia = true};
}
PictureInPictureConfig pip(const Uuid& key, bool enabled)
{
    PictureInPictureConfig slot;
    slot.inputKey = key;
    slot.isEnabled = enabled;
    return slot;
}

InputEntry still(const Uuid& id)
{
    return {.input = nullptr, .id = id, .kind = InputKind::stillImage};
}

struct LiveCase {
    const char* name;
    MixerSnapshot snapshot;
    double now;
    std::string heard;
};

void PrintTo(const LiveCase& c, std::ostream* out)
{
    *out << c.name;
}

MixerSnapshot show(std::vector<InputEntry> tiles, std::optional<Uuid> program)
{
    MixerSnapshot snapshot;
    snapshot.inputs = std::move(tiles);
    snapshot.program = program;
    return snapshot;
}

MixerSnapshot fading(double start, double duration, bool outgoingMuted)
{
    MixerSnapshot snapshot = show({camera(A, outgoingMuted), camera(B)}, B);
    snapshot.fadeSource = A;
    snapshot.fadeStart = start;
    snapshot.fadeDuration = duration;
    return snapshot;
}

MixerSnapshot tBar(double position)
{
    MixerSnapshot snapshot = show({camera(A), camera(B)}, B);
    snapshot.fadeSource = A;
    snapshot.tBarPosition = position;
    return snapshot;
}

MixerSnapshot clipInPip(bool enabled, bool muted)
{
    MixerSnapshot snapshot = show({camera(A), clip(M, muted)}, A);
    snapshot.pictureInPictures[2].inputKey = M;
    snapshot.pictureInPictures[2].isEnabled = enabled;
    return snapshot;
}

MixerSnapshot lowerThirdInPips()
{
    MixerSnapshot snapshot = show({camera(A)}, A);
    snapshot.auxInputs = {clip(L)};
    snapshot.pictureInPictures[0] = pip(L, true);
    snapshot.pictureInPictures[4] = pip(L, true);
    return snapshot;
}

MixerSnapshot withMusic(MixerSnapshot snapshot)
{
    snapshot.extraAudioChannels = {Music};
    return snapshot;
}

class LiveAudioSources : public testing::TestWithParam<LiveCase> {};

TEST_P(LiveAudioSources, AreTheInputsHeardInTheProgramMix)
{
    const LiveCase& c = GetParam();
    EXPECT_EQ(letters(AppCore::liveAudioSources(c.snapshot, c.now)), c.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveAudioSources,
    testing::Values(
        LiveCase{"NothingOnProgram", show({camera(A), camera(B)}, std::nullopt), 0, ""},
        LiveCase{"ProgramCameraOnly", show({camera(A), camera(B)}, A), 0, "A"},
        LiveCase{"MutedProgramIsSilent", show({camera(A, true), camera(B)}, A), 0, ""},
        LiveCase{"StillOnProgramHasNoSound", show({still(A), camera(B)}, A), 0, ""},
        LiveCase{"MicrophonesAreAlwaysLiveUnlessMuted",
                 show({camera(A), microphone(B), microphone(C, true)}, A), 0, "AB"},
        LiveCase{"MicrophoneOnProgramCountsOnce", show({microphone(A), camera(B)}, A), 0, "A"},
        LiveCase{"ClipOffProgramIsSilent", show({camera(A), clip(M)}, A), 0, "A"},
        LiveCase{"ClipOnProgramIsHeard", show({camera(A), clip(M)}, M), 0, "M"},
        LiveCase{"MutedOutgoingHeardMidFade", fading(10.0, 2.0, true), 11.0, "BA"},
        LiveCase{"OutgoingDropsAtTheFadesEnd", fading(10.0, 2.0, true), 12.0, "B"},
        LiveCase{"FadeWithoutLengthHasNoPosition", fading(10.0, 0.0, false), 10.0, "B"},
        LiveCase{"OutgoingHeardAtTBarPointFour", tBar(0.4), 0, "BA"},
        LiveCase{"OutgoingGoneAtTBarEnd", tBar(1.0), 0, "B"},
        LiveCase{"ClipInEnabledPipIsHeard", clipInPip(true, false), 0, "AM"},
        LiveCase{"ClipInDisabledPipIsSilent", clipInPip(false, false), 0, "A"},
        LiveCase{"MutedClipInPipIsSilent", clipInPip(true, true), 0, "A"},
        LiveCase{"LowerThirdInTwoPipsHeardOnce", lowerThirdInPips(), 0, "AL"},
        LiveCase{"MusicBedAlwaysLast", withMusic(show({camera(A, true)}, A)), 0, "Music"}),
    testing::PrintToStringParamName());

TEST(PipMediaSources, OnlyMediaInEnabledSlotsOnceEach)
{
    MixerSnapshot snapshot = show({camera(A), clip(M), clip(C)}, A);
    snapshot.pictureInPictures[0] = pip(A, true);  // a camera: not media
    snapshot.pictureInPictures[1] = pip(C, false); // disabled
    snapshot.pictureInPictures[2] = pip(M, true);
    snapshot.pictureInPictures[3] = pip(M, true);
    snapshot.pictureInPictures[4] = pip(B, true); // names nothing
    EXPECT_EQ(letters(AppCore::pipMediaSources(snapshot)), "M");
}

struct FamilyCase {
    FrameRate rate;
    int family;
};

void PrintTo(const FamilyCase& c, std::ostream* out)
{
    *out << frameRateLabel(c.rate);
}

class CaptureRateFamily : public testing::TestWithParam<FamilyCase> {};

TEST_P(CaptureRateFamily, FollowsTheShowRate)
{
    EXPECT_EQ(AppCore::captureRateFamily(GetParam().rate), GetParam().family);
}

INSTANTIATE_TEST_SUITE_P(Rates, CaptureRateFamily,
                         testing::Values(FamilyCase{FrameRate::p23_98, 60}, FamilyCase{FrameRate::p25, 50},
                                         FamilyCase{FrameRate::p29_97, 60}, FamilyCase{FrameRate::p30, 60},
                                         FamilyCase{FrameRate::p48, 60}, FamilyCase{FrameRate::p50, 50},
                                         FamilyCase{FrameRate::p59_94, 60}, FamilyCase{FrameRate::p60, 60}),
                         [](const testing::TestParamInfo<FamilyCase>& c) {
                             std::string name(frameRateLabel(c.param.rate));
                             for (char& letter : name)
                                 letter = std::isalnum(static_cast<unsigned char>(letter)) ? letter : '_';
                             return "fps" + name;
                         });

} // namespace
} // namespace korvo
