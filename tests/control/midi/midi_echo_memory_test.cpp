// The echo memory on its own, with the send and arrival times handed in.

#include "control/midi/midi_echo_memory.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

using Kind = MidiTriggerKind;

TEST(MidiEchoMemory, AnArrivalWithinSixtyMillisecondsAfterASendOfItsKeyIsAnEcho)
{
    MidiEchoMemory memory;
    const MidiTrigger light{Kind::NoteOn, 0, 32};
    memory.sent(light, 10.0);
    memory.sent(light, 10.05); // the second of the light's three sends
    const struct {
        MidiTrigger trigger;
        double arrivedAt;
        bool echo;
    } cases[] = {
        {light, 10.0, true},
        {light, 10.03, true}, // the first send's echo, looked at after the second went
        {light, 10.109, true},
        {light, 10.111, false},
        {light, 9.99, false}, // arrived before any light left: a press
        {{Kind::NoteOff, 0, 32}, 10.01, false},
        {{Kind::NoteOn, 1, 32}, 10.01, false},
        {{Kind::NoteOn, 0, 33}, 10.01, false},
        {{Kind::ControlChange, 0, 32}, 10.01, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arrivedAt);
        EXPECT_EQ(memory.isEcho(c.trigger, c.arrivedAt), c.echo);
    }
}

TEST(MidiEchoMemory, SendsOlderThanASecondAreForgotten)
{
    MidiEchoMemory memory;
    const MidiTrigger light{Kind::NoteOff, 2, 70};
    memory.sent(light, 10.0);
    memory.sent({Kind::NoteOn, 0, 1}, 11.5);
    EXPECT_FALSE(memory.isEcho(light, 10.01));
    memory.sent(light, 12.0);
    EXPECT_TRUE(memory.isEcho(light, 12.01));
}

} // namespace
} // namespace korvo
