#pragma once
// A mixer on an attached UI-thread dispatcher and a clock the test moves by hand, with every change
// mask it emits recorded.

#include "fake_input.h"
#include "manual_clock.h"
#include "mixer_state_peer.h"

#include "core/ui_thread.h"
#include "mixer/mixer_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace korvo::test {

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiThread::shutdown();
        UiThread::attach();
        mixer.changed.subscribe([this](unsigned mask) { masks.push_back(mask); });
    }
    void TearDown() override { UiThread::shutdown(); }

    // Adds the inputs as tiles and forgets the masks that adding them emitted.
    template <typename... Inputs>
    void addTiles(const Inputs&... inputs)
    {
        (mixer.addInput(inputs), ...);
        masks.clear();
    }

    uint64_t version() const { return mixer.snapshot()->version; }

    ManualClock clock;
    MixerState mixer{nullptr, &clock};
    MixerStateTestPeer peer{mixer};
    std::vector<unsigned> masks;
};

} // namespace korvo::test
