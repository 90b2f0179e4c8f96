// When the main device's silence becomes an outage, on times the test gives: only after a main
// output was given up, and only once no device took sound for longer than the stall limit.

#include "audio/main_silence.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace korvo {
namespace {

constexpr int64_t kLimit = 200;

struct Event {
    enum Kind { heard, lost, look } kind;
    int64_t at;
};

struct SilenceCase {
    std::string name;
    // In time order, from a start heard at 0. A loss counts from when sound was last heard: its
    // time is there for the reader.
    std::vector<Event> events;
    std::vector<bool> silences; // what each look answers
};

void PrintTo(const SilenceCase& c, std::ostream* out)
{
    *out << c.name;
}

class MainSilenceCases : public testing::TestWithParam<SilenceCase> {};

TEST_P(MainSilenceCases, TellsAnOutageOnlyAfterALossPastTheLimit)
{
    MainSilence silence(kLimit);
    silence.heard(0);
    std::vector<bool> silences;
    for (const Event& event : GetParam().events) {
        if (event.kind == Event::heard)
            silence.heard(event.at);
        else if (event.kind == Event::lost)
            silence.lost();
        else
            silences.push_back(silence.silent(event.at));
    }
    EXPECT_EQ(silences, GetParam().silences);
}

INSTANTIATE_TEST_SUITE_P(
    MainSilence, MainSilenceCases,
    testing::Values(
        // Nothing was given up: a device that is still waking, however long, is no outage.
        SilenceCase{"NoLossNoOutage", {{Event::look, 5000}}, {false}},
        // A device that stalled is given up past the limit: an outage at once.
        SilenceCase{"AStallIsAnOutageAtOnce", {{Event::heard, 1000}, {Event::lost, 1201}, {Event::look, 1201}}, {true}},
        // A device that went away and was replaced: an outage only once the limit has passed.
        SilenceCase{
            "ALossWaitsForTheLimit",
            {{Event::heard, 1000}, {Event::lost, 1005}, {Event::look, 1010}, {Event::look, 1200}, {Event::look, 1201}},
            {false, false, true}},
        SilenceCase{"SoundInTimeIsNoOutage",
                    {{Event::heard, 1000}, {Event::lost, 1005}, {Event::heard, 1150}, {Event::look, 1400}},
                    {false}},
        // A sink that never played since the start is given up after its grace: an outage.
        SilenceCase{"NeverHeardSinceTheStart", {{Event::lost, 3000}, {Event::look, 3000}}, {true}},
        SilenceCase{
            "SoundEndsTheOutage",
            {{Event::lost, 3000}, {Event::look, 3000}, {Event::heard, 4000}, {Event::look, 4001}, {Event::look, 9000}},
            {true, false, false}}),
    [](const testing::TestParamInfo<SilenceCase>& param) { return param.param.name; });

} // namespace
} // namespace korvo
