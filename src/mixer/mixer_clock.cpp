#include "mixer/mixer_clock.h"

#include "core/monotonic_clock.h"
#include "core/ui_thread.h"

#include <utility>

namespace korvo {
namespace {

class SystemMixerClock final : public MixerClock {
public:
    double now() override { return MonotonicClock::now(); }
    void after(double seconds, std::function<void()> fn) override { UiThread::after(seconds, std::move(fn)); }
};

} // namespace

MixerClock& systemMixerClock()
{
    static SystemMixerClock clock;
    return clock;
}

} // namespace korvo
