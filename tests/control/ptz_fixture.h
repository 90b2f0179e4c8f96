#pragma once
// The camera manager on the real mixer: nine still inputs in the strip, Preview set the way the
// switcher sets it (one batch reporting the buses), and the UI thread's posted work and timers
// run by the test itself.

#include "core/preferences.h"
#include "core/ui_thread.h"
#include "control/ptz/ptz_camera_manager.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_state.h"
#include "mixer/mixer_state_peer.h"
#include "support/run_ui_until.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvo::test {

class PtzTest : public ::testing::Test {
protected:
    static constexpr int kInputs = 9;

    PtzTest()
    {
        UiThread::shutdown();
        UiThread::attach();
        for (int i = 1; i <= kInputs; ++i)
            mixer.addInput(makeSilentStill("Camera " + std::to_string(i)));
    }
    ~PtzTest() override { UiThread::shutdown(); }

    void setPreview(int position)
    {
        mixerPeer.edit(MixerChange::Buses, [&](MixerSnapshot& s) {
            s.preview = s.inputs[static_cast<size_t>(position - 1)].id;
        });
    }

    // Runs the UI thread's work until the condition holds.
    template <typename Condition>
    bool runUiUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return test::runUiUntil(std::forward<Condition>(condition), limit);
    }

    MixerState mixer{nullptr};
    MixerStateTestPeer mixerPeer{mixer};
    Preferences preferences{""};
};

} // namespace korvo::test
