// The "/korvo/..." commands run by dispatch on the real mixer and on recording stand-ins of the
// control backends: the index forms, each command's effect, and what does nothing.

#include "osc_fixture.h"

#include <cmath>
#include <limits>

namespace korvo {
namespace {

using test::FakeBackends;

OscMessage message(std::string address)
{
    OscMessage m;
    m.address = std::move(address);
    return m;
}

OscMessage withInt(std::string address, int32_t value)
{
    OscMessage m = message(std::move(address));
    m.intArg = value;
    m.typeTag = 'i';
    return m;
}

OscMessage withFloat(std::string address, float value)
{
    OscMessage m = message(std::move(address));
    m.floatArg = value;
    m.typeTag = 'f';
    return m;
}

OscMessage withString(std::string address, std::string value)
{
    OscMessage m = message(std::move(address));
    m.stringArg = std::move(value);
    m.typeTag = 's';
    return m;
}

class OscCommands : public test::OscTest {};

TEST_F(OscCommands, SplitsAddressesIntoTheirParts)
{
    using Parts = std::vector<std::string_view>;
    EXPECT_EQ(OscReceiver::splitAddress("/korvo/play/3"), (Parts{"korvo", "play", "3"}));
    EXPECT_EQ(OscReceiver::splitAddress("//korvo///cut//"), (Parts{"korvo", "cut"}));
    EXPECT_EQ(OscReceiver::splitAddress("korvo/cut"), (Parts{"korvo", "cut"}));
    EXPECT_EQ(OscReceiver::splitAddress("/"), Parts{});
    EXPECT_EQ(OscReceiver::splitAddress(""), Parts{});
}

TEST_F(OscCommands, TakesTheIndexFromTheAddressOrTheArgument)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        OscMessage message;
        bool recognised;
        int preview; // from position 1
    } cases[] = {
        {message("/korvo/preview/3"), true, 3},
        {withInt("/korvo/preview", 3), true, 3},
        {withInt("/korvo/preview/3", 5), true, 3},
        {withFloat("/korvo/preview", 1.5f), true, 2},
        {withFloat("/korvo/preview", 2.5f), true, 3},
        {withFloat("/korvo/preview", 3.49f), true, 3},
        {withFloat("/korvo/preview", 0.49f), true, 1},   // 0 reaches the mixer, which ignores it
        {withFloat("/korvo/preview", nan), true, 1},
        {withFloat("/korvo/preview", std::numeric_limits<float>::infinity()), true, 1},
        {withFloat("/korvo/preview", 1e10f), true, 1},   // beyond 32 bits
        {withString("/korvo/preview", "3"), true, 1},
        {message("/korvo/preview"), true, 1},
        {withInt("/korvo/preview/x", 3), true, 1},
        {withInt("/korvo/preview/3.0", 3), true, 1},
        {message("/korvo/preview/+2"), true, 2},
        {message("/korvo/preview/-1"), true, 1},
        {message("/korvo/preview/+-2"), true, 1},
        {message("/korvo/preview/-"), true, 1},
        {message("/korvo/preview/2147483648"), true, 1},
        {message("/korvo/preview/0004"), true, 4},
        {message("//korvo//preview//4//"), true, 4},
        {message("/korvo/preview/4/9"), true, 4},
        {message("/KORVO/preview/3"), false, 1},
        {message("/korvo/Preview/3"), false, 1},
        {message("/other/preview/3"), false, 1},
        {message("/korvo"), false, 1},
        {message("/korvo/nosuchcommand/3"), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.address);
        mixer.setPreviewByIndex(1);
        EXPECT_EQ(receiver.dispatch(c.message), c.recognised);
        EXPECT_EQ(preview(), c.preview);
    }
}

TEST_F(OscCommands, SwitchesTheMixer)
{
    EXPECT_TRUE(receiver.dispatch(withInt("/korvo/play", 3)));
    EXPECT_EQ(program(), 3);

    mixer.setPreviewByIndex(5);
    EXPECT_TRUE(receiver.dispatch(message("//korvo//cut/")));
    EXPECT_EQ(program(), 5);
    EXPECT_EQ(preview(), 3);

    EXPECT_TRUE(receiver.dispatch(message("/korvo/fade")));
    EXPECT_TRUE(mixer.state().fadeStart.has_value());
    EXPECT_EQ(program(), 3);

    EXPECT_TRUE(receiver.dispatch(withInt("/korvo/dsk1", 2)));
    EXPECT_TRUE(receiver.dispatch(message("/korvo/dsk2/4")));
    EXPECT_EQ(positionOf(mixer.state().dskInputKeys[0]), 2);
    EXPECT_EQ(positionOf(mixer.state().dskInputKeys[1]), 4);
    EXPECT_TRUE(receiver.dispatch(message("/korvo/dsk1/2")));
    EXPECT_FALSE(mixer.state().dskInputKeys[0]) << "a second press takes the key off";

    EXPECT_TRUE(receiver.dispatch(message("/korvo/piptoggle/2")));
    EXPECT_TRUE(mixer.state().pictureInPictures[1].isEnabled);
    EXPECT_TRUE(receiver.dispatch(message("/korvo/piptoggle/6")));
    EXPECT_TRUE(receiver.dispatch(message("/korvo/pipmix/4")));
    EXPECT_EQ(mixer.state().pipMixCamera, 4);
    EXPECT_TRUE(receiver.dispatch(message("/korvo/pipmixtoggle")));
    EXPECT_TRUE(mixer.state().pipMixEnabled);
    EXPECT_TRUE(receiver.dispatch(message("/korvo/pipmixtoggle")));
    EXPECT_FALSE(mixer.state().pipMixEnabled);
}

TEST_F(OscCommands, MovesTheTBarByTheArgumentOnly)
{
    mixer.setProgram(mixer.inputAt(1)->id);
    mixer.setPreviewByIndex(2);
    EXPECT_TRUE(receiver.dispatch(message("/korvo/fader")));
    EXPECT_FALSE(mixer.state().tBarPosition);
    EXPECT_TRUE(receiver.dispatch(message("/korvo/fader/1")));
    EXPECT_FALSE(mixer.state().tBarPosition) << "the address index is never the T-bar's value";
    EXPECT_TRUE(receiver.dispatch(withFloat("/korvo/fader", std::numeric_limits<float>::quiet_NaN())));
    EXPECT_FALSE(mixer.state().tBarPosition);
    EXPECT_TRUE(receiver.dispatch(withFloat("/korvo/fader/7", 0.5f)));
    EXPECT_EQ(mixer.state().tBarPosition, 0.5);
    EXPECT_TRUE(receiver.dispatch(withInt("/korvo/fader", 1)));
    EXPECT_EQ(program(), 2) << "an int 1 completes the move";
}

TEST_F(OscCommands, RecallsScenesWithinTheList)
{
    const Uuid first = mixer.addScene("Wide");
    const Uuid second = mixer.addScene("Close");
    mixer.editScene(second, [&](MixerScene& scene) {
        scene.sourceInputKey = mixer.inputAt(6)->id;
        scene.fadeDuration = 0;
    });
    for (const char* outside : {"/korvo/scene/0", "/korvo/scene/3", "/korvo/scene/-1"}) {
        SCOPED_TRACE(outside);
        EXPECT_TRUE(receiver.dispatch(message(outside)));
        EXPECT_FALSE(mixer.state().activeScene);
    }
    EXPECT_TRUE(receiver.dispatch(withInt("/korvo/scene", 2)));
    EXPECT_EQ(mixer.state().activeScene, second);
    EXPECT_EQ(program(), 6);
    EXPECT_NE(first, second);
}

TEST_F(OscCommands, ReachTheControlBackends)
{
    FakeBackends backends;
    receiver.setBackends(backends.record());
    const struct {
        OscMessage message;
        std::vector<std::string> calls;
    } cases[] = {
        {message("/korvo/record"), {"toggleRecording"}},
        {message("/korvo/recordprogramtoggle"), {"toggleRecordProgram"}},
        {message("/korvo/streamstart"), {"stream start"}},
        {message("/korvo/streamstop"), {"stream stop"}},
        {message("/korvo/lowerthirdplay/1"), {"show 1"}},
        {withInt("/korvo/lowerthirdstop", 2), {"hide 2"}},
        {message("/korvo/lowerthirdplay/3"), {}},
        {message("/korvo/lowerthirdstop/0"), {}},
        {message("/korvo/lowerthirdplay"), {}},
        {message("/korvo/startmusic"), {"music play"}},
        {message("/korvo/musicstop"), {"fadeOut 3"}},
        {message("/korvo/musicplaysingle/2"), {"playIndex 2"}},
        {withFloat("/korvo/musicplaysingle", 0.6f), {"playIndex 1"}},
        {message("/korvo/musicplaysingle/3"), {}},
        {message("/korvo/musicplaysingle/0"), {}},
        {message("/korvo/timerstart"), {"timer start"}},
        {message("/korvo/timerstop"), {"timer stop"}},
        {message("/korvo/timerpreset/8"), {"startPreset 7"}},
        {message("/korvo/timerpreset/1"), {"startPreset 0"}},
        {message("/korvo/timerpreset/9"), {}},
        {message("/korvo/timerpreset/0"), {}},
        {message("/korvo/timerdsk1"), {"toggleOnDsk 1"}},
        {message("/korvo/timerdsk2"), {"toggleOnDsk 2"}},
        {message("/korvo/timerfullscreen"), {"setDisplayMode 0"}},
        {message("/korvo/timerpip"), {"setDisplayMode 1"}},
        {message("/korvo/ptzfocusnearstart"), {}}, // no camera manager in this record
        {message("/korvo/querystate"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.address);
        backends.calls.clear();
        EXPECT_TRUE(receiver.dispatch(c.message));
        EXPECT_EQ(backends.calls, c.calls);
    }
    receiver.setBackends({});
}

TEST_F(OscCommands, DoNothingWithoutBackends)
{
    FakeBackends backends;
    receiver.setBackends(backends.record());
    receiver.setBackends({});
    for (const char* address :
         {"/korvo/record", "/korvo/recordprogramtoggle", "/korvo/streamstart", "/korvo/streamstop",
          "/korvo/lowerthirdplay/1", "/korvo/lowerthirdstop/1", "/korvo/startmusic", "/korvo/musicstop",
          "/korvo/musicplaysingle/1", "/korvo/timerstart", "/korvo/timerstop", "/korvo/timerpreset/1",
          "/korvo/timerdsk1", "/korvo/timerdsk2", "/korvo/timerfullscreen", "/korvo/timerpip",
          "/korvo/ptzfocusnearstart", "/korvo/ptzfocusfarstart", "/korvo/ptzfocusnearstop",
          "/korvo/ptzfocusfarstop", "/korvo/ptzfocusauto", "/korvo/ptzfocusmanual"}) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(receiver.dispatch(message(address)));
    }
    EXPECT_TRUE(backends.calls.empty());
}

} // namespace
} // namespace korvo
