// Scenes: the stored looks, their recall to air and the active-scene marker.

#include "mixer/mixer_state.h"

#include "inputs/input.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace korvo {
namespace {

constexpr double kNewSceneFade = 0.5;

// A scene's fade stays finite and not negative; 0 makes its recall a cut.
double sanitizedSceneFade(double seconds)
{
    if (!std::isfinite(seconds))
        return kNewSceneFade;
    return seconds > 0 ? seconds : 0.0;
}

// The scene with the id in the list, null when none; const or not as the list is.
template <typename Scenes>
auto* sceneIn(Scenes& scenes, const Uuid& id)
{
    const auto it = std::find_if(scenes.begin(), scenes.end(), [&](const MixerScene& s) { return s.id == id; });
    return it == scenes.end() ? nullptr : &*it;
}

} // namespace

MixerScene* MixerState::sceneById(const Uuid& id)
{
    return sceneIn(working_.scenes, id);
}

const MixerScene* MixerState::findScene(const Uuid& id) const
{
    return sceneIn(working_.scenes, id);
}

Uuid MixerState::addScene(std::optional<std::string> name)
{
    BatchScope batch(this);
    MixerScene scene;
    scene.fadeDuration = kNewSceneFade;
    if (name) {
        scene.name = std::move(*name);
    } else {
        const auto& scenes = working_.scenes;
        size_t number = scenes.size() + 1;
        auto taken = [&](const std::string& candidate) {
            return std::any_of(scenes.begin(), scenes.end(), [&](const MixerScene& s) { return s.name == candidate; });
        };
        while (taken("Scene " + std::to_string(number)))
            ++number;
        scene.name = "Scene " + std::to_string(number);
    }
    const Uuid id = scene.id;
    working_.scenes.push_back(std::move(scene));
    mark(MixerChange::Scenes);
    return id;
}

bool MixerState::editScene(const Uuid& id, const std::function<void(MixerScene&)>& edit)
{
    MixerScene* scene = sceneById(id);
    if (!scene)
        return false;
    BatchScope batch(this);
    edit(*scene);
    scene->id = id;
    scene->fadeDuration = sanitizedSceneFade(scene->fadeDuration);
    mark(MixerChange::Scenes);
    return true;
}

void MixerState::removeScene(const Uuid& id)
{
    if (!sceneById(id))
        return;
    BatchScope batch(this);
    sceneRemoved.emit(id);
    std::erase_if(working_.scenes, [&](const MixerScene& s) { return s.id == id; });
    if (working_.activeScene == id) {
        working_.activeScene.reset();
        working_.sceneKeying.reset();
    }
    mark(MixerChange::Scenes);
}

void MixerState::setScenes(std::vector<MixerScene> scenes)
{
    BatchScope batch(this);
    working_.scenes = std::move(scenes);
    mark(MixerChange::Scenes);
}

void MixerState::recallScene(const Uuid& id)
{
    const MixerScene* found = sceneById(id);
    if (!found || !found->sourceInputKey || !findInput(found->sourceInputKey))
        return;
    MixerScene scene = *found;
    const TransitionStyle style = scene.fadeDuration > 0 ? TransitionStyle{TransitionKind::fade, scene.fadeDuration}
                                                         : TransitionStyle{TransitionKind::cut, 0};
    BatchScope batch(this);
    transition(*scene.sourceInputKey, style, [this, scene] { applyRecalledScene(scene); });
}

void MixerState::applyRecalledScene(const MixerScene& scene)
{
    BatchScope batch(this);
    working_.activeScene = scene.id;
    working_.sceneKeying = scene.keying.isEnabled ? std::optional<ChromaKeyConfig>(scene.keying) : std::nullopt;
    mark(MixerChange::Scenes);

    if (const auto& keys = scene.dskInputKeys) {
        for (size_t slot = 0; slot < working_.dskInputKeys.size(); ++slot) {
            const std::optional<Uuid> key = slot < keys->size() ? (*keys)[slot] : std::nullopt;
            working_.dskInputKeys[slot] = findInput(key) ? key : std::nullopt;
        }
        mark(MixerChange::Dsk);
    }

    if (const auto& pips = scene.pictureInPictures) {
        PipSlots target = working_.pictureInPictures;
        std::copy_n(pips->begin(), std::min(pips->size(), target.size()), target.begin());
        beginPIPTransition(target, scene.fadeDuration);
    }

    if (scene.musicTrackKey && hooks.playMusicTrack)
        hooks.playMusicTrack(*scene.musicTrackKey);
}

void MixerState::recordCurrentOutput(const Uuid& id)
{
    MixerScene* scene = sceneById(id);
    if (!scene)
        return;
    BatchScope batch(this);
    scene->sourceInputKey = working_.program;
    const PipSlots& slots = working_.pictureInPictures;
    scene->pictureInPictures = std::vector<PictureInPictureConfig>(slots.begin(), slots.end());
    scene->dskInputKeys = std::vector<std::optional<Uuid>>(working_.dskInputKeys.begin(), working_.dskInputKeys.end());
    scene->musicTrackKey = hooks.currentMusicTrack ? hooks.currentMusicTrack() : std::nullopt;
    scene->fadeDuration = sanitizedSceneFade(scene->fadeDuration);
    mark(MixerChange::Scenes);
}

void MixerState::clearActiveScene()
{
    if (!working_.activeScene && !working_.sceneKeying)
        return;
    working_.activeScene.reset();
    working_.sceneKeying.reset();
    mark(MixerChange::Scenes);
}

} // namespace korvo
