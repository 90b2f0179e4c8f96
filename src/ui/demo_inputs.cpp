#include "ui/demo_inputs.h"

#include "inputs/still_image_input.h"
#include "mixer/mixer_state.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace korvo::ui {
namespace {

constexpr int maxDemoInputs = 64;

// Muted studio colours, one per position, repeating past the table.
constexpr std::array<int, 8> demoColours = {0x2E6FD8, 0xD8452E, 0x2EA86B, 0xC9A227,
                                            0x8A4FD0, 0x2AA5B8, 0xB8407A, 0x6E7A2A};

// Leading white space, an optional sign and digits; anything else ends the number. A value longer
// than 15 characters counts as empty.
int demoInputCount()
{
    const char* text = std::getenv("KORVO_UI_DEMO_INPUTS");
    if (!text || std::strlen(text) > 15)
        return 0;
    std::string_view rest(text);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
        rest.remove_prefix(1);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    long long value = 0;
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) {
        value = std::min<long long>(value * 10 + (rest.front() - '0'), maxDemoInputs);
        rest.remove_prefix(1);
    }
    return negative ? 0 : static_cast<int>(value);
}

} // namespace

DemoInput::DemoInput(std::string displayName, InputKind kind, int colour)
    : Input(displayName)
    , kind_(kind)
    , picture_(makeColorCard(std::move(displayName), colour))
{
}

IVideoSource* DemoInput::videoSource()
{
    return picture_ ? picture_->videoSource() : nullptr;
}

void DemoInput::videoSize(int& width, int& height) const
{
    if (picture_) {
        picture_->videoSize(width, height);
        return;
    }
    width = height = 0;
}

SourceDescriptor DemoInput::descriptor() const
{
    SourceDescriptor descriptor;
    descriptor.kind = kind_;
    descriptor.name = name;
    return descriptor;
}

void addDemoInputs(MixerState& mixer)
{
    struct Named {
        const char* name;
        InputKind kind;
    };
    constexpr std::array<Named, 6> named = {{{"Cam 1", InputKind::captureDevice},
                                             {"Cam 2", InputKind::ndi},
                                             {"Stage wide", InputKind::ndi},
                                             {"Intro.mp4", InputKind::mediaFile},
                                             {"Logo", InputKind::stillImage},
                                             {"Lectern mic", InputKind::audioDevice}}};
    MixerState::BatchScope batch(&mixer);
    int position = 0;
    const auto add = [&](std::string name, InputKind kind) {
        const int colour = demoColours[static_cast<size_t>(position) % demoColours.size()];
        ++position;
        mixer.addInput(std::make_shared<DemoInput>(std::move(name), kind, colour));
    };
    for (const Named& input : named)
        add(input.name, input.kind);
    for (int n = static_cast<int>(named.size()) + 1; n <= demoInputCount(); ++n)
        add("Cam " + std::to_string(n), InputKind::ndi);

    mixer.setPreviewByIndex(2);
    const std::shared_ptr<Input> first = mixer.inputAt(1);
    mixer.setProgram(first->id);
    mixer.toggleDsk(1, mixer.inputAt(5)->id);
    const Uuid withSource = mixer.addScene();
    mixer.addScene();
    mixer.editScene(withSource, [&](MixerScene& scene) { scene.sourceInputKey = first->id; });
}

} // namespace korvo::ui
