#include "inputs/input.h"

#include "audio/audio_channel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvo {

bool isSameSource(const SourceDescriptor& a, const SourceDescriptor& b)
{
    if (a.kind != b.kind)
        return false;
    const auto same = [](const std::string& x, const std::string& y) { return !x.empty() && x == y; };
    switch (a.kind) {
    case InputKind::ndi:
        return same(a.ndiSourceName, b.ndiSourceName);
    case InputKind::omt:
        return same(a.omtAddress, b.omtAddress);
    case InputKind::captureDevice:
    case InputKind::audioDevice:
        return same(a.deviceUniqueID, b.deviceUniqueID);
    case InputKind::mediaFile:
    case InputKind::stillImage:
    case InputKind::missing:
        break;
    }
    return false;
}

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

void Input::applyStoredSound(const StoredSound& stored)
{
    AudioChannel* channel = audioChannel();
    if (!channel)
        return;
    if (stored.delayMs) {
        const double delay = std::isnan(*stored.delayMs) ? 0.0 : *stored.delayMs;
        channel->delayMs.store(static_cast<float>(std::clamp(delay, 0.0, double{AudioChannel::kMaxDelayMs})));
    }
    if (stored.excludedFromMain)
        channel->excludedFromMain.store(*stored.excludedFromMain);
}

StoredSound Input::storedSound()
{
    AudioChannel* channel = audioChannel();
    if (!channel)
        return {};
    return {static_cast<double>(channel->delayMs.load()), channel->excludedFromMain.load()};
}

void Input::forgetShowSettings()
{
    audioMuted = false;
    setTally(false, false);
    if (AudioChannel* channel = audioChannel())
        channel->resetSettings();
}

void Input::setName(std::string displayName)
{
    name = std::move(displayName);
    changed.emit();
}

} // namespace korvo
