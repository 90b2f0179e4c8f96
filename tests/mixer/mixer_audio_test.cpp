// The gains the mixer gives the real audio channels of its inputs, by audio class.

#include "mixer_fixture.h"
#include "rendered_gain.h"

#include "audio/audio_engine.h"
#include "mixer/input_audio.h"
#include "audio/engine_test_channels.h"
#include "support/poll_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace korvo {
namespace {

using test::MixerTest;

// A gain the mixer never sets, so that "left alone" is visible.
constexpr float kUntouched = 0.25f;

using test::renderedGain;

TEST(AudioClasses, FollowTheChannelAndTheTransport)
{
    EXPECT_EQ(audioClassOf(*test::makeMicrophone("Mic")), AudioClass::live);
    EXPECT_EQ(audioClassOf(*test::makeCamera("Cam")), AudioClass::followsProgram);
    EXPECT_EQ(audioClassOf(*test::makeFakeClip("Clip")), AudioClass::media);
    EXPECT_EQ(audioClassOf(*test::makeSilentStill("Still")), AudioClass::none);
    // A transport makes a media input whatever its channel says, and also without one.
    test::FakeInput followingClip("Clip", InputKind::mediaFile, test::Sound::followsProgram, true);
    test::FakeInput silentVideo("Video", InputKind::mediaFile, test::Sound::none, true);
    EXPECT_EQ(audioClassOf(followingClip), AudioClass::media);
    EXPECT_EQ(audioClassOf(silentVideo), AudioClass::media);
}

TEST_F(MixerTest, OnlyLiveSourcesGetAGainWhenAdded)
{
    auto microphone = test::makeMicrophone("Mic");
    auto mutedMicrophone = test::makeMicrophone("Muted mic");
    auto camera = test::makeCamera("Cam");
    auto clip = test::makeFakeClip("Clip");
    mutedMicrophone->audioMuted = true;
    mutedMicrophone->channel->setGain(kUntouched);
    camera->channel->setGain(kUntouched);
    clip->channel->setGain(kUntouched);
    addTiles(microphone, mutedMicrophone, camera, clip);

    EXPECT_EQ(renderedGain(*microphone->channel), 1.0f);
    EXPECT_EQ(renderedGain(*mutedMicrophone->channel), 0.0f);
    EXPECT_EQ(renderedGain(*camera->channel), kUntouched);
    EXPECT_EQ(renderedGain(*clip->channel), kUntouched);
}

// Channels that come after their inputs were added (a camera whose sound source is listed late)
// get their entries, and the live ones their gain; when none came, nothing is published.
TEST_F(MixerTest, ChannelsThatComeLaterGetTheirEntriesAndGains)
{
    auto camera = std::make_shared<test::FakeInput>("Cam", InputKind::captureDevice, test::Sound::none, false);
    auto microphone = std::make_shared<test::FakeInput>("Mic", InputKind::audioDevice, test::Sound::none, false);
    auto mutedMicrophone = std::make_shared<test::FakeInput>("Muted", InputKind::audioDevice, test::Sound::none, false);
    mutedMicrophone->audioMuted = true;
    addTiles(camera, microphone, mutedMicrophone);

    mixer.refreshInputAudio();
    EXPECT_TRUE(masks.empty()) << "no channel came";

    camera->channel = std::make_unique<AudioChannel>("Cam", true, false);
    microphone->channel = std::make_unique<AudioChannel>("Mic", false, false);
    mutedMicrophone->channel = std::make_unique<AudioChannel>("Muted", false, false);
    for (AudioChannel* channel : {camera->channel.get(), microphone->channel.get(), mutedMicrophone->channel.get()})
        channel->setGain(kUntouched);
    mixer.refreshInputAudio();
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_TRUE(masks[0] & MixerChange::Inputs);
    const auto snapshot = mixer.snapshot();
    ASSERT_EQ(snapshot->inputs.size(), 3u);
    EXPECT_TRUE(snapshot->inputs[0].hasAudio);
    EXPECT_TRUE(snapshot->inputs[0].audioFollowsProgram);
    EXPECT_TRUE(snapshot->inputs[1].hasAudio);
    EXPECT_EQ(renderedGain(*camera->channel), kUntouched) << "a camera is heard when it goes on Program";
    EXPECT_EQ(renderedGain(*microphone->channel), 1.0f);
    EXPECT_EQ(renderedGain(*mutedMicrophone->channel), 0.0f);

    masks.clear();
    mixer.refreshInputAudio();
    EXPECT_TRUE(masks.empty()) << "nothing new";
}

// A camera put on Program before its sound source was listed: its channel, silent when made,
// takes the gain Program gives, which its mute decides.
TEST_F(MixerTest, ACameraOnProgramIsHeardOnceItsSoundComes)
{
    for (const bool muted : {false, true}) {
        SCOPED_TRACE(muted ? "muted" : "not muted");
        auto camera = std::make_shared<test::FakeInput>("Cam", InputKind::captureDevice, test::Sound::none, false);
        addTiles(camera);
        mixer.setInputMuted(muted, camera->id);
        peer.setProgram(camera->id);

        camera->channel = std::make_unique<AudioChannel>("Cam", true, false);
        camera->channel->setGain(kUntouched);
        mixer.refreshInputAudio();
        EXPECT_EQ(renderedGain(*camera->channel), muted ? 0.0f : 1.0f);
        mixer.removeInput(camera->id);
    }
}

TEST_F(MixerTest, AFollowsProgramInputIsHeardWhenPutOnProgram)
{
    auto camera = test::makeCamera("Cam");
    auto mutedCamera = test::makeCamera("Muted cam");
    addTiles(camera, mutedCamera);
    mixer.setInputMuted(true, mutedCamera->id);
    mutedCamera->channel->setGain(kUntouched);

    peer.setProgram(camera->id);
    EXPECT_EQ(renderedGain(*camera->channel), 1.0f);
    peer.setProgram(mutedCamera->id);
    EXPECT_EQ(renderedGain(*mutedCamera->channel), 0.0f);
}

// Where the input stands when the operator mutes or unmutes it.
enum class Place { program, enabledPip, disabledPip, offAir };

struct MuteCase {
    const char* name;
    std::shared_ptr<test::FakeInput> (*make)(std::string, std::vector<std::string>*);
    Place place;
    bool changesGain; // false: the channel keeps whatever gain it had
};

class MuteGains : public MixerTest, public ::testing::WithParamInterface<MuteCase> {};

TEST_P(MuteGains, MutingSilencesOnlyWhereTheInputIsLive)
{
    const MuteCase& c = GetParam();
    auto input = c.make("Input", nullptr);
    auto other = test::makeCamera("Other");
    addTiles(other, input);
    if (c.place == Place::program)
        peer.setProgram(input->id);
    if (c.place == Place::enabledPip || c.place == Place::disabledPip) {
        PipSlots slots = defaultPictureInPictures();
        slots[0].inputKey = input->id;
        slots[0].isEnabled = c.place == Place::enabledPip;
        peer.setPips(slots);
    }
    input->channel->setGain(kUntouched);
    masks.clear();
    int inputChanges = 0;
    input->changed.subscribe([&] { ++inputChanges; });

    mixer.setInputMuted(true, input->id);
    EXPECT_EQ(renderedGain(*input->channel), c.changesGain ? 0.0f : kUntouched);
    EXPECT_TRUE(input->audioMuted);
    EXPECT_TRUE(mixer.snapshot()->inputs[1].audioMuted);

    input->channel->setGain(kUntouched);
    mixer.setInputMuted(false, input->id);
    EXPECT_EQ(renderedGain(*input->channel), c.changesGain ? 1.0f : kUntouched);
    EXPECT_FALSE(mixer.snapshot()->inputs[1].audioMuted);

    EXPECT_EQ(inputChanges, 2);
    EXPECT_EQ(masks, (std::vector<unsigned>{MixerChange::Inputs, MixerChange::Inputs}));
    EXPECT_EQ(renderedGain(*other->channel), 0.0f); // a bystander is never touched
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MuteGains,
    ::testing::Values(MuteCase{"LiveOffAir", test::makeMicrophone, Place::offAir, true},
                      MuteCase{"LiveOnProgram", test::makeMicrophone, Place::program, true},
                      MuteCase{"FollowsProgramOnProgram", test::makeCamera, Place::program, true},
                      MuteCase{"FollowsProgramOffAir", test::makeCamera, Place::offAir, false},
                      MuteCase{"FollowsProgramInAPip", test::makeCamera, Place::enabledPip, false},
                      MuteCase{"MediaOnProgram", test::makeFakeClip, Place::program, true},
                      MuteCase{"MediaInAnEnabledPip", test::makeFakeClip, Place::enabledPip, true},
                      MuteCase{"MediaInADisabledPip", test::makeFakeClip, Place::disabledPip, false},
                      MuteCase{"MediaOffAir", test::makeFakeClip, Place::offAir, false}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(MixerTest, MutingWhatIsNotATileDoesNothing)
{
    auto aux = test::makeFakeClip("Lower third");
    mixer.addAuxInput(aux);
    masks.clear();
    mixer.setInputMuted(true, aux->id);
    mixer.setInputMuted(true, Uuid::generate());
    EXPECT_FALSE(aux->audioMuted);
    EXPECT_TRUE(masks.empty());
}

struct LiveCase {
    const char* name;
    std::shared_ptr<test::FakeInput> (*make)(std::string, std::vector<std::string>*);
    bool muted;
    bool playing;
    bool inPip;
    std::optional<float> gainOn; // empty: left alone
    std::optional<float> gainOff;
};

class AudioLive : public MixerTest, public ::testing::WithParamInterface<LiveCase> {};

// The switch that the T-bar throws at its midpoint.
TEST_P(AudioLive, SwitchesOnlyFollowersAndPlayingMediaOffThePips)
{
    const LiveCase& c = GetParam();
    auto input = c.make("Input", nullptr);
    addTiles(input);
    if (c.inPip) {
        PipSlots slots = defaultPictureInPictures();
        slots[2].inputKey = input->id;
        slots[2].isEnabled = true;
        peer.setPips(slots);
    }
    if (input->transport)
        input->transport->playing = c.playing;
    input->audioMuted = c.muted;

    for (const bool on : {true, false}) {
        input->channel->setGain(kUntouched);
        peer.setAudioLive(input->id, on);
        const std::optional<float> expected = on ? c.gainOn : c.gainOff;
        EXPECT_EQ(renderedGain(*input->channel), expected.value_or(kUntouched)) << (on ? "on" : "off");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioLive,
    ::testing::Values(LiveCase{"FollowsProgram", test::makeCamera, false, false, false, 1.0f, 0.0f},
                      LiveCase{"MutedFollowsProgram", test::makeCamera, true, false, false, 0.0f, 0.0f},
                      LiveCase{"PlayingMedia", test::makeFakeClip, false, true, false, 1.0f, 0.0f},
                      LiveCase{"PausedMedia", test::makeFakeClip, false, false, false, std::nullopt, std::nullopt},
                      LiveCase{"PlayingMediaInAPip", test::makeFakeClip, false, true, true, std::nullopt, std::nullopt},
                      LiveCase{"LiveSource", test::makeMicrophone, false, false, false, std::nullopt, std::nullopt}),
    [](const auto& named) { return std::string(named.param.name); });

// The same rules heard through a running engine without devices: the main mix carries the
// live microphone and the camera on Program, never the camera off air, and loses the microphone
// once it is removed (its channel stays registered; the mixer's gain alone silences it).
TEST_F(MixerTest, TheEngineHearsWhatTheMixerSwitchesOn)
{
    auto microphone = test::makeMicrophone("Mic");
    auto onAir = test::makeCamera("On air");
    auto offAir = test::makeCamera("Off air");
    addTiles(microphone, onAir, offAir);
    peer.setProgram(onAir->id);

    AudioEngine engine(false); // after the inputs, so that it stops before their channels go
    const std::shared_ptr<test::FakeInput> inputs[] = {microphone, onAir, offAir};
    const float levels[] = {0.1f, 0.2f, 0.4f};
    std::vector<std::unique_ptr<test::ChannelFeeder>> feeders;
    for (size_t i = 0; i < 3; ++i) {
        engine.addSource(inputs[i]->id, inputs[i]->channel.get());
        feeders.push_back(std::make_unique<test::ChannelFeeder>(*inputs[i]->channel,
                                                                test::ChannelFeeder::constant(levels[i])));
    }
    auto mainMix = engine.addTap({AudioTapSource::mainMix, {}}, 1.0);
    engine.start();

    float last = -1.0f;
    auto mainMixSettlesAt = [&](float expected) {
        return test::pollUntil([&] {
            std::vector<float> left(4800), right(4800);
            const int got = mainMix->read(left.data(), right.data(), 4800, nullptr);
            if (got > 0)
                last = left[static_cast<size_t>(got - 1)];
            return std::abs(last - expected) < 1e-5f;
        });
    };
    EXPECT_TRUE(mainMixSettlesAt(0.1f + 0.2f)) << last;
    mixer.removeInput(microphone->id);
    EXPECT_TRUE(mainMixSettlesAt(0.2f)) << last;
    feeders.clear();
    engine.stop();
}

} // namespace
} // namespace korvo
