// When the main device's silence is a hiccup and when an outage, on times the test gives: a
// silence that began with a loss is an outage only past the hiccup bound, and one heard again
// within it is a hiccup; the start-up's silence is an outage only past the start-up grace, and
// counts nothing when sound comes in time.

#include "audio/main_silence.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace korvo {
namespace {

constexpr int64_t kBound = 2000;
constexpr int64_t kGrace = 5000;

struct Event {
    enum Kind { heard, lost, look } kind;
    int64_t at;
};

// What readers are told after the events.
struct Told {
    bool outage = false;
    uint64_t outages = 0;
    uint64_t outagesEnded = 0;
    uint64_t hiccups = 0;
    int64_t lastSilence = 0;
    int64_t outageEndedAt = 0;

    bool operator==(const Told&) const = default;
};

void PrintTo(const Told& t, std::ostream* out)
{
    *out << "outage " << t.outage << ", " << t.outages << " begun, " << t.outagesEnded << " ended, " << t.hiccups
         << " hiccups, last silence " << t.lastSilence << ", outage ended at " << t.outageEndedAt;
}

struct SilenceCase {
    std::string name;
    // In time order, after a start at 0.
    std::vector<Event> events;
    std::vector<bool> outages; // what each look answers of the outage
    Told told;
};

void PrintTo(const SilenceCase& c, std::ostream* out)
{
    *out << c.name;
}

class MainSilenceCases : public testing::TestWithParam<SilenceCase> {};

TEST_P(MainSilenceCases, TellsAnOutageOnlyAfterALossPastTheLimit)
{
    MainSilence silence(kBound, kGrace);
    silence.started(0);
    std::vector<bool> outages;
    for (const Event& event : GetParam().events) {
        if (event.kind == Event::heard) {
            silence.heard(event.at);
        } else if (event.kind == Event::lost) {
            silence.lost(event.at);
        } else {
            silence.look(event.at);
            outages.push_back(silence.sound().outage);
        }
    }
    EXPECT_EQ(outages, GetParam().outages);
    const MainSound& sound = silence.sound();
    EXPECT_EQ((Told{sound.outage, sound.outages, sound.outagesEnded, sound.hiccups, sound.lastSilenceTicks,
                    sound.outageEndedAt}),
              GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(
    MainSilence, MainSilenceCases,
    testing::Values(
        // A device that wakes within the grace: no outage, and no hiccup either.
        SilenceCase{"StartUpInTimeCountsNothing",
                    {{Event::look, 4999}, {Event::heard, 5000}, {Event::look, 9000}},
                    {false, false},
                    {.lastSilence = 5000}},
        // Nothing reached a device (no server, a device that never woke): an outage past the grace.
        SilenceCase{"NeverHeardSinceTheStart",
                    {{Event::lost, 3000}, {Event::look, 5000}, {Event::look, 5001}},
                    {false, true},
                    {.outage = true, .outages = 1}},
        // Sound heard on and on, however long one looks: nothing was given up.
        SilenceCase{"NoLossNoOutage", {{Event::heard, 1000}, {Event::look, 50000}}, {false}, {.lastSilence = 1000}},
        // A stall given up (or a device that went away) heard again within the bound: a hiccup.
        SilenceCase{"SoundInTimeIsNoOutage",
                    {{Event::heard, 1000}, {Event::lost, 1200}, {Event::look, 2000}, {Event::heard, 2000}},
                    {false},
                    {.hiccups = 1, .lastSilence = 800}},
        // Past the bound it is an outage from then on, until sound comes back.
        SilenceCase{"ALossWaitsForTheLimit",
                    {{Event::heard, 1000}, {Event::lost, 1200}, {Event::look, 3200}, {Event::look, 3201}},
                    {false, true},
                    {.outage = true, .outages = 1, .lastSilence = 1000}},
        SilenceCase{
            "SoundEndsTheOutage",
            {{Event::heard, 1000}, {Event::lost, 1200}, {Event::look, 3300}, {Event::heard, 9000}, {Event::look, 9001}},
            {true, false},
            {.outages = 1, .outagesEnded = 1, .lastSilence = 7800, .outageEndedAt = 9000}},
        // Heard past the bound before any look: it was an outage all the same, begun and ended.
        SilenceCase{"AnOutageNoOneLookedAtStillCounts",
                    {{Event::heard, 1000}, {Event::lost, 1200}, {Event::heard, 3500}},
                    {},
                    {.outages = 1, .outagesEnded = 1, .lastSilence = 2300, .outageEndedAt = 3500}},
        // Outputs opened and given up again meanwhile (a sink that never plays) are one silence,
        // counted from the first loss.
        SilenceCase{"LossesDuringASilenceAreOne",
                    {{Event::heard, 1000}, {Event::lost, 1200}, {Event::lost, 2500}, {Event::look, 3201}},
                    {true},
                    {.outage = true, .outages = 1, .lastSilence = 1000}},
        // Three short stops of the server: three hiccups, no outage.
        SilenceCase{"HiccupsAreCountedOneByOne",
                    {{Event::heard, 100},
                     {Event::lost, 1000},
                     {Event::heard, 1800},
                     {Event::lost, 4000},
                     {Event::heard, 4900},
                     {Event::lost, 7000},
                     {Event::look, 8500},
                     {Event::heard, 8500}},
                    {false},
                    {.hiccups = 3, .lastSilence = 1500}}),
    [](const testing::TestParamInfo<SilenceCase>& param) { return param.param.name; });

} // namespace
} // namespace korvo
