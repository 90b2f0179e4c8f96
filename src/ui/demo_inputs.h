#pragma once
// The demonstration set-up that the start-up switch KORVO_UI_DEMO installs: a strip of stand-in
// sources with coloured pictures, so the window can be looked at and tried without cameras.
// UI thread only.

#include "inputs/input.h"

#include <memory>
#include <string>

namespace korvo {
class MixerState;
class StillImageInput;
} // namespace korvo

namespace korvo::ui {

// A stand-in source of any kind. It shows one colour so that Preview, Program and the tiles can
// be told apart; it has no sound and no media transport.
class DemoInput final : public Input {
public:
    DemoInput(std::string name, InputKind kind, int colour);

    InputKind kind() const override { return kind_; }
    bool hasAudio() override { return false; }
    IVideoSource* videoSource() override;
    void videoSize(int& width, int& height) const override;
    SourceDescriptor descriptor() const override;

private:
    InputKind kind_;
    std::shared_ptr<StillImageInput> picture_;
};

// Adds the demonstration inputs in one mixer batch: six named sources ("Cam 1" ... "Lectern
// mic"), then "Cam 7" ... up to the count in KORVO_UI_DEMO_INPUTS (at most 64); Preview is the
// second, Program the first, DSK 1 the fifth ("Logo"), and two scenes, the first on "Cam 1".
void addDemoInputs(MixerState& mixer);

} // namespace korvo::ui
