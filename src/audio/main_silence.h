#pragma once
// Whether Program sound has stopped reaching the main device for long enough to be an outage:
// since a main output was given up, no main device has taken sound for longer than the stall
// limit. A main output that is replaced, or a new one still waking, within the limit is no
// outage; one given up for taking nothing for the limit is one at once.
//
// Threads: the render thread only.

#include <cstdint>

namespace korvo {

class MainSilence {
public:
    explicit MainSilence(int64_t limitTicks)
        : limit_(limitTicks)
    {
    }

    // A main device took sound now (also where the counting begins).
    void heard(int64_t nowTicks)
    {
        heardAt_ = nowTicks;
        lost_ = false;
    }

    // A main output was given up.
    void lost() { lost_ = true; }

    bool silent(int64_t nowTicks) const { return lost_ && nowTicks - heardAt_ > limit_; }

private:
    int64_t limit_;
    int64_t heardAt_ = 0;
    bool lost_ = false;
};

} // namespace korvo
