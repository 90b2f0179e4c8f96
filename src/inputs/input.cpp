#include "inputs/input.h"

#include <utility>

namespace korvo {

Input::Input(std::string displayName)
    : name(std::move(displayName))
{
}

Input::~Input() = default;

bool Input::hasAudio() { return audioChannel() != nullptr; }
bool Input::isAvailable() { return true; }
std::string Input::whyUnavailable() const { return {}; }
void Input::start() {}
void Input::stop() {}

void Input::restart()
{
    stop();
    start();
}

IVideoSource* Input::videoSource() { return nullptr; }
AudioChannel* Input::audioChannel() { return nullptr; }
IMediaTransport* Input::mediaTransport() { return nullptr; }
void Input::setTally(bool, bool) {}

void Input::videoSize(int& width, int& height) const
{
    width = 0;
    height = 0;
}

void Input::setName(std::string displayName)
{
    name = std::move(displayName);
    changed.emit();
}

} // namespace korvo
