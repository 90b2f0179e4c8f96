#pragma once
// The recording state the control surfaces see, made of functions AppCore lends it: whether a
// recording runs and the toggle. An empty function answers as the interface's base does.
// UI thread only.

#include "control/control_backends.h"

#include <functional>
#include <utility>

namespace korvo {

class FunctionRecordingState final : public IRecordingState {
public:
    FunctionRecordingState(std::function<bool()> isRecording, std::function<void()> toggleRecording)
        : isRecordingFn(std::move(isRecording)), toggleRecordingFn(std::move(toggleRecording))
    {
    }

    bool isRecording() override { return isRecordingFn ? isRecordingFn() : false; }
    void toggleRecording() override
    {
        if (toggleRecordingFn)
            toggleRecordingFn();
    }
    bool recordProgramEnabled() override { return recordProgramEnabledFn ? recordProgramEnabledFn() : true; }
    void toggleRecordProgram() override
    {
        if (toggleRecordProgramFn)
            toggleRecordProgramFn();
    }

    std::function<bool()> isRecordingFn;
    std::function<void()> toggleRecordingFn;
    std::function<bool()> recordProgramEnabledFn;
    std::function<void()> toggleRecordProgramFn;
};

} // namespace korvo
