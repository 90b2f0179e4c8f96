// AppCore's audio wiring: which inputs' channels the engine knows, which of them form the Program
// mix and the cue, and the audio settings kept in the preferences.

#include "app/app_core.h"

#include "core/monotonic_clock.h"
#include "audio/audio_engine.h"
#include "inputs/input.h"
#include "inputs/video_input_factory.h"
#include "mixer/mixer_snapshot.h"
#include "mixer/mixer_state.h"
#include "mixer/mixer_types.h"
#include "sync_test/sync_test_manager.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace korvo {
namespace {

void addOnce(std::vector<Uuid>& list, const Uuid& id)
{
    if (std::find(list.begin(), list.end(), id) == list.end())
        list.push_back(id);
}

bool heard(const InputEntry* entry)
{
    return entry && entry->hasAudio && !entry->audioMuted;
}

// How far the running fade or T-bar move has come, 0..1; none when no position can be told.
std::optional<double> fadePosition(const MixerSnapshot& snapshot, double now)
{
    if (snapshot.tBarPosition)
        return *snapshot.tBarPosition;
    if (snapshot.fadeStart && snapshot.fadeDuration > 0)
        return std::clamp((now - *snapshot.fadeStart) / snapshot.fadeDuration, 0.0, 1.0);
    return std::nullopt;
}

} // namespace

std::vector<Uuid> AppCore::liveAudioSources(const MixerSnapshot& snapshot, double now)
{
    std::vector<Uuid> ids;
    if (snapshot.program && heard(snapshot.findEntry(snapshot.program)))
        addOnce(ids, *snapshot.program);
    // The outgoing input is heard until the dissolve ends, muted or not: it is fading out.
    if (snapshot.fadeSource) {
        const std::optional<double> position = fadePosition(snapshot, now);
        const InputEntry* outgoing = snapshot.findEntry(snapshot.fadeSource);
        if (position && *position < 1.0 && outgoing && outgoing->hasAudio)
            addOnce(ids, *snapshot.fadeSource);
    }
    for (const InputEntry& tile : snapshot.inputs) {
        if (tile.hasAudio && !tile.audioFollowsProgram && !tile.hasMedia && !tile.audioMuted
            && tile.id != snapshot.program)
            addOnce(ids, tile.id);
    }
    for (const Uuid& id : pipMediaSources(snapshot)) {
        if (heard(snapshot.findEntry(id)))
            addOnce(ids, id);
    }
    for (const Uuid& id : snapshot.extraAudioChannels)
        addOnce(ids, id);
    return ids;
}

std::vector<Uuid> AppCore::pipMediaSources(const MixerSnapshot& snapshot)
{
    std::vector<Uuid> ids;
    for (const PictureInPictureConfig& pip : snapshot.pictureInPictures) {
        if (!pip.isEnabled || !pip.inputKey)
            continue;
        const InputEntry* entry = snapshot.findEntry(pip.inputKey);
        if (entry && entry->hasMedia)
            addOnce(ids, *pip.inputKey);
    }
    return ids;
}

int AppCore::captureRateFamily(FrameRate rate)
{
    const double fps = frameRateValue(rate);
    return std::abs(fps - 25.0) < 0.5 || std::abs(fps - 50.0) < 0.5 ? 50 : 60;
}

void AppCore::syncAudioTaps()
{
    if (!mixer_ || !audioEngine_)
        return;
    std::set<Uuid> seen;
    auto enlist = [&](const std::shared_ptr<Input>& input) {
        AudioChannel* channel = input->audioChannel();
        if (!channel)
            return;
        seen.insert(input->id);
        const auto found = audioSources_.find(input->id);
        if (found != audioSources_.end()) {
            if (found->second == input)
                return;
            // Another object under the same id: its channel goes before the new one comes.
            audioEngine_->removeSource(input->id);
        }
        audioEngine_->addSource(input->id, channel);
        audioSources_[input->id] = input;
    };
    for (const std::shared_ptr<Input>& input : mixer_->inputs())
        enlist(input);
    for (const std::shared_ptr<Input>& input : mixer_->auxInputs())
        enlist(input);
    std::vector<Uuid> gone;
    for (const auto& [id, input] : audioSources_) {
        if (!seen.contains(id))
            gone.push_back(id);
    }
    forgetAudioSources(gone);
}

// One engine change for all of them, however many inputs a show change took away; the entries
// keep their inputs, and so their channels, alive until the engine has let go.
void AppCore::forgetAudioSources(const std::vector<Uuid>& ids)
{
    if (ids.empty())
        return;
    audioEngine_->removeSources(ids);
    for (const Uuid& id : ids)
        audioSources_.erase(id);
}

void AppCore::updateAudioMix()
{
    if (!mixer_ || !audioEngine_)
        return;
    const std::shared_ptr<const MixerSnapshot> snapshot = mixer_->snapshot();
    audioEngine_->setProgramSources(liveAudioSources(*snapshot, MonotonicClock::now()));
    // The cue follows Program whenever Program has a channel the engine knows.
    std::optional<Uuid> cue;
    if (snapshot->program && audioSources_.contains(*snapshot->program))
        cue = snapshot->program;
    audioEngine_->setCueSource(cue);
}

void AppCore::saveAudioPrefs()
{
    if (!audioEngine_ || !preferences_)
        return;
    preferences_->setString("korvo.audio.mainDevice", audioEngine_->mainDevice());
    preferences_->setString("korvo.audio.cueDevice", audioEngine_->cueDevice());
    const double volume = static_cast<double>(audioEngine_->cueVolume());
    if (std::abs(volume - preferences_->getDouble("korvo.audio.cueVolume", 0.5)) > 1e-4)
        preferences_->set("korvo.audio.cueVolume", volume);
}

std::vector<Uuid> AppCore::registeredAudioSources() const
{
    std::vector<Uuid> ids;
    for (const auto& [id, input] : audioSources_)
        ids.push_back(id);
    return ids;
}

void AppCore::onMixerChanged(unsigned mask)
{
    if (mask & MixerChange::Inputs)
        syncAudioTaps();
    updateAudioMix();
    if (mask & MixerChange::Canvas)
        VideoInputFactory::setPreferredCaptureRate(captureRateFamily(mixer_->state().frameRate));
}

// A camera's sound source is often listed a moment after its video node: when the sound server's
// capture sources change, the cameras are paired again; the new list's sourcesChanged lets the
// mixer hear a camera that gained its sound.
void AppCore::pairLateCaptureSound()
{
    std::vector<std::string> ids;
    for (const AudioDeviceInfo& source : audioEngine_->inputDevices())
        ids.push_back(source.id);
    if (ids == captureSoundIds_)
        return;
    captureSoundIds_ = std::move(ids);
    inputFactory_->rescanDevices();
}

// The sync test lets go of the input, so that a removed device is closed. The engine lets go of
// its channel when the mixer's change ends (syncAudioTaps), together with every other input that
// change removed or replaced: a show cleared or loaded over another waits for the engine once.
void AppCore::onInputRemoved(const Uuid& id)
{
    if (syncTest_)
        syncTest_->forgetInput(id);
}

void AppCore::onInputReplaced(const Uuid& oldId, const Uuid&)
{
    onInputRemoved(oldId);
}

} // namespace korvo
