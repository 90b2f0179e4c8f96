#pragma once
// Whether Program sound reaches the main device, as the render thread finds it. It stops reaching
// it when the engine starts, and when a main output is given up or replaced by none; it reaches it
// again when a main device takes sound. A silence that began with a loss and ended within the
// hiccup bound was a hiccup; one that lasts longer is an outage from the bound on. The start-up's
// silence is no hiccup: it is an outage only past the start-up grace, in which a sleeping device
// wakes.
//
// Threads: the render thread only; it publishes MainSound for the others.

#include <cstdint>

namespace korvo {

// What readers are told (plain values, published whole).
struct MainSound {
    bool silent = false;       // no main device took sound since silentSince
    bool outage = false;       // that silence has passed its bound
    int64_t silentSince = 0;   // ticks
    int64_t outageBegunAt = 0; // ticks when the last outage began
    uint64_t outages = 0;      // begun since the engine was made
    uint64_t outagesEnded = 0;
    uint64_t hiccups = 0;
    int64_t lastSilenceTicks = 0; // how long the last silence that ended lasted
    int64_t outageEndedAt = 0;    // ticks when the last outage ended (0: none has)
};

class MainSilence {
public:
    MainSilence(int64_t hiccupTicks, int64_t startGraceTicks)
        : hiccup_(hiccupTicks)
        , startGrace_(startGraceTicks)
    {
    }

    // Each answers whether what readers are told changed.

    // The engine starts: silent from now, as a start-up.
    bool started(int64_t nowTicks)
    {
        sound_.silent = true;
        sound_.outage = false;
        sound_.silentSince = nowTicks;
        startUp_ = true;
        return true;
    }

    // A main output was given up, or replaced by none: the silence begins, unless one lasts.
    bool lost(int64_t nowTicks)
    {
        if (sound_.silent)
            return false;
        sound_.silent = true;
        sound_.silentSince = nowTicks;
        return true;
    }

    // A main device took sound: the silence ends, counted as what it was by now.
    bool heard(int64_t nowTicks)
    {
        if (!sound_.silent)
            return false;
        look(nowTicks);
        if (sound_.outage) {
            sound_.outagesEnded += 1;
            sound_.outageEndedAt = nowTicks;
        } else if (!startUp_) {
            sound_.hiccups += 1;
        }
        sound_.lastSilenceTicks = nowTicks - sound_.silentSince;
        sound_.silent = false;
        sound_.outage = false;
        startUp_ = false;
        return true;
    }

    // The outage begins once the silence has lasted past its bound.
    bool look(int64_t nowTicks)
    {
        if (!sound_.silent || sound_.outage || nowTicks - sound_.silentSince <= (startUp_ ? startGrace_ : hiccup_))
            return false;
        sound_.outage = true;
        sound_.outages += 1;
        sound_.outageBegunAt = nowTicks;
        return true;
    }

    const MainSound& sound() const { return sound_; }

private:
    int64_t hiccup_;
    int64_t startGrace_;
    bool startUp_ = false; // the silence is the start-up's
    MainSound sound_;
};

} // namespace korvo
