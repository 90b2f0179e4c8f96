#pragma once
// Outputs whose screens the test puts over the window's display, counting how often Esc clears them.

#include "render/outputs/output_control_stub.h"

namespace korvo::test {

class ScreenedOutputs final : public OutputControlStub {
public:
    void clearScreens() override
    {
        ++cleared;
        onWindowScreen = false;
    }
    bool isWindowOnOutputScreen() override { return onWindowScreen; }

    bool onWindowScreen = false;
    int cleared = 0;
};

} // namespace korvo::test
