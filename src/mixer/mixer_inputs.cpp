// The tile and auxiliary input lists: adding, removing, replacing, reordering and muting inputs,
// and the sweep that keeps every reference to an input in step.

#include "mixer/mixer_state.h"

#include "audio/audio_channel.h"
#include "inputs/input.h"
#include "inputs/media_transport.h"
#include "mixer/input_audio.h"

#include <unordered_map>
#include <utility>

namespace korvo {
namespace {

using InputList = std::vector<std::shared_ptr<Input>>;
using InputIndex = std::unordered_map<Uuid, std::shared_ptr<Input>>;
using ReferenceMoves = std::unordered_map<Uuid, std::optional<Uuid>>;

std::shared_ptr<Input> lookUp(const InputIndex& index, const std::optional<Uuid>& id)
{
    if (!id)
        return nullptr;
    const auto it = index.find(*id);
    return it == index.end() ? nullptr : it->second;
}

// The input's index in the list, -1 when absent. Searched from the end, where the tiles just
// added stand.
int positionOf(const InputList& list, const Uuid& id)
{
    for (size_t i = list.size(); i-- > 0;) {
        if (list[i]->id == id)
            return static_cast<int>(i);
    }
    return -1;
}

InputEntry entryFor(const std::shared_ptr<Input>& input)
{
    AudioChannel* channel = input->audioChannel();
    InputEntry entry;
    entry.input = input;
    entry.id = input->id;
    entry.kind = input->kind();
    entry.audioMuted = input->audioMuted;
    entry.hasAudio = channel != nullptr;
    entry.hasMedia = input->mediaTransport() != nullptr;
    entry.audioFollowsProgram = channel && channel->followsProgram;
    return entry;
}

std::vector<InputEntry> entriesFor(const InputList& list)
{
    std::vector<InputEntry> entries;
    entries.reserve(list.size());
    for (const auto& input : list)
        entries.push_back(entryFor(input));
    return entries;
}

// A key naming an input that moves names where it went instead (nothing when it left).
void moveKey(std::optional<Uuid>& key, const ReferenceMoves& moves)
{
    if (!key)
        return;
    if (const auto it = moves.find(*key); it != moves.end())
        key = it->second;
}

// Each id that leaves, to nothing.
ReferenceMoves departures(const InputList& gone)
{
    ReferenceMoves moves;
    for (const auto& input : gone)
        moves.emplace(input->id, std::nullopt);
    return moves;
}

void giveLiveSourceItsGain(Input& input)
{
    if (audioClassOf(input) == AudioClass::live)
        setChannelGain(input, gainFromMute(input));
}

} // namespace

void MixerState::addInput(std::shared_ptr<Input> input)
{
    BatchScope batch(this);
    if (enlistInput(tiles_, tilesById_, input))
        giveLiveSourceItsGain(*input);
}

void MixerState::addAuxInput(std::shared_ptr<Input> input)
{
    BatchScope batch(this);
    enlistInput(aux_, auxById_, std::move(input));
}

void MixerState::removeInput(const Uuid& id)
{
    removeInputs({id});
}

void MixerState::removeInputs(const std::vector<Uuid>& ids)
{
    BatchScope batch(this);
    const InputList gone = withdrawInputs(tiles_, tilesById_, ids);
    if (gone.empty())
        return;
    moveReferences(departures(gone));
    for (const auto& input : gone)
        inputRemoved.emit(input->id);
}

void MixerState::removeAuxInput(const Uuid& id)
{
    BatchScope batch(this);
    const InputList gone = withdrawInputs(aux_, auxById_, {id});
    if (gone.empty())
        return;
    const ReferenceMoves moves = departures(gone);
    movePipReferences(moves);
    moveInputSettings(moves);
    inputRemoved.emit(id);
}

std::optional<Uuid> MixerState::replaceInput(const Uuid& oldId, std::shared_ptr<Input> replacement)
{
    const int index = indexOfInput(oldId);
    if (index < 0 || !replacement)
        return std::nullopt;
    const Uuid newId = replacement->id;
    // An input is in at most one of the two lists, so an auxiliary input cannot become a tile.
    if (newId != oldId && findAnyInput(newId))
        return std::nullopt;
    BatchScope batch(this);
    const std::shared_ptr<Input> old = std::exchange(tiles_[static_cast<size_t>(index)], replacement);
    tilesById_.erase(oldId);
    tilesById_.emplace(newId, replacement);
    retireInput(*old);
    replacement->audioMuted = old->audioMuted;
    if (old != replacement) {
        // A source chosen again in its own place keeps its settings, also as a new input of it.
        if (isSameSource(old->descriptor(), replacement->descriptor()))
            replacement->applyStoredSound(old->storedSound());
        old->forgetShowSettings();
    }
    replacement->changed.emit();
    replacement->start();
    giveLiveSourceItsGain(*replacement);
    markInputsChanged();
    moveReferences({{oldId, newId}});
    inputReplaced.emit(oldId, newId);
    return newId;
}

void MixerState::refreshInputAudio()
{
    settleInputEntries(); // the comparison pairs each input with its entry
    std::vector<Input*> gained;
    bool anyChanged = false;
    const auto compare = [&](const InputList& list, const std::vector<InputEntry>& entries) {
        for (size_t i = 0; i < list.size() && i < entries.size(); ++i) {
            const bool hasAudio = list[i]->audioChannel() != nullptr;
            if (entries[i].hasAudio == hasAudio)
                continue;
            anyChanged = true;
            if (hasAudio)
                gained.push_back(list[i].get());
        }
    };
    compare(tiles_, working_.inputs);
    compare(aux_, working_.auxInputs);
    if (!anyChanged)
        return;
    BatchScope batch(this);
    for (Input* input : gained) {
        giveLiveSourceItsGain(*input);
        // A camera on Program is heard as soon as its sound comes.
        if (working_.program == input->id && audioClassOf(*input) == AudioClass::followsProgram)
            setChannelGain(*input, gainFromMute(*input));
    }
    markInputsChanged();
}

void MixerState::moveInput(int from, int to)
{
    const auto count = static_cast<int>(tiles_.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    BatchScope batch(this);
    std::shared_ptr<Input> input = std::move(tiles_[static_cast<size_t>(from)]);
    tiles_.erase(tiles_.begin() + from);
    tiles_.insert(tiles_.begin() + to, std::move(input));
    markInputsChanged();
}

void MixerState::setInputMuted(bool muted, const Uuid& id)
{
    const std::shared_ptr<Input> input = findInput(id);
    if (!input)
        return;
    BatchScope batch(this);
    input->audioMuted = muted;
    input->changed.emit();
    markInputsChanged();
    const float gain = gainFromMute(*input);
    switch (audioClassOf(*input)) {
    case AudioClass::live:
        setChannelGain(*input, gain);
        break;
    case AudioClass::followsProgram:
        if (working_.program == id)
            setChannelGain(*input, gain);
        break;
    case AudioClass::media:
        if (working_.program == id || isVisibleInPip(id))
            setChannelGain(*input, gain);
        break;
    case AudioClass::none:
        break;
    }
}

void MixerState::setExtraAudioChannels(std::vector<Uuid> ids)
{
    if (ids == working_.extraAudioChannels)
        return;
    BatchScope batch(this);
    working_.extraAudioChannels = std::move(ids);
    mark(MixerChange::Inputs);
}

std::shared_ptr<Input> MixerState::findInput(const std::optional<Uuid>& id) const
{
    return lookUp(tilesById_, id);
}

std::shared_ptr<Input> MixerState::findAnyInput(const std::optional<Uuid>& id) const
{
    if (auto tile = findInput(id))
        return tile;
    return lookUp(auxById_, id);
}

std::shared_ptr<Input> MixerState::inputAt(int position) const
{
    if (position < 1 || position > static_cast<int>(tiles_.size()))
        return nullptr;
    return tiles_[static_cast<size_t>(position - 1)];
}

int MixerState::indexOfInput(const Uuid& id) const
{
    return tilesById_.contains(id) ? positionOf(tiles_, id) : -1;
}

void MixerState::stopAllInputs()
{
    for (const InputList* list : {&tiles_, &aux_}) {
        for (const auto& input : *list) {
            if (IMediaTransport* transport = input->mediaTransport())
                transport->pause();
        }
    }
    for (const InputList* list : {&tiles_, &aux_}) {
        for (const auto& input : *list)
            input->stop();
    }
    if (const auto& loop = working_.backgroundLoop) {
        if (IMediaTransport* transport = loop->mediaTransport())
            transport->pause();
        loop->stop();
    }
}

void MixerState::setInputAudioLive(const Uuid& id, bool on)
{
    const std::shared_ptr<Input> input = findInput(id);
    if (!input)
        return;
    const float gain = on && !input->audioMuted ? 1.0f : 0.0f;
    switch (audioClassOf(*input)) {
    case AudioClass::followsProgram:
        setChannelGain(*input, gain);
        break;
    case AudioClass::media:
        if (input->mediaTransport()->isPlaying() && !isVisibleInPip(id))
            setChannelGain(*input, gain);
        break;
    case AudioClass::live:
    case AudioClass::none:
        break;
    }
}

void MixerState::markInputsChanged()
{
    entriesDue_ = true;
    mark(MixerChange::Inputs);
}

void MixerState::settleInputEntries()
{
    if (!std::exchange(entriesDue_, false))
        return;
    working_.inputs = entriesFor(tiles_);
    working_.auxInputs = entriesFor(aux_);
}

bool MixerState::enlistInput(InputList& list, InputIndex& index, std::shared_ptr<Input> input)
{
    if (!input || findAnyInput(input->id))
        return false;
    list.push_back(input);
    index.emplace(input->id, input);
    input->start();
    markInputsChanged();
    return true;
}

MixerState::InputList MixerState::withdrawInputs(InputList& list, InputIndex& index, const std::vector<Uuid>& ids)
{
    InputList gone;
    size_t leaving = 0;
    for (const Uuid& id : ids)
        leaving += index.erase(id);
    if (leaving == 0)
        return gone;
    // One pass over the list, however many leave: what the index no longer holds goes.
    gone.reserve(leaving);
    std::erase_if(list, [&](const std::shared_ptr<Input>& input) {
        if (index.contains(input->id))
            return false;
        gone.push_back(input);
        return true;
    });
    for (const auto& input : gone) {
        retireInput(*input);
        input->forgetShowSettings();
    }
    markInputsChanged();
    return gone;
}

void MixerState::retireInput(Input& input)
{
    if (IMediaTransport* transport = input.mediaTransport())
        transport->pause();
    input.stop();
    setChannelGain(input, 0.0f);
}

void MixerState::moveReferences(const ReferenceMoves& moves)
{
    if (working_.preview) {
        if (const auto it = moves.find(*working_.preview); it != moves.end()) {
            working_.preview = it->second;
            mark(MixerChange::Buses);
        }
    }
    if (working_.program) {
        if (const auto it = moves.find(*working_.program); it != moves.end())
            assignProgram(it->second, true);
    }
    moveKey(tBarFrom_, moves);
    moveKey(tBarTo_, moves);

    auto& routes = working_.outputInputs;
    for (auto route = routes.begin(); route != routes.end();) {
        const auto it = moves.find(route->second);
        if (it == moves.end()) {
            ++route;
        } else if (it->second) {
            route->second = *it->second;
            ++route;
        } else {
            route = routes.erase(route);
        }
    }
    for (auto& key : working_.dskInputKeys)
        moveKey(key, moves);
    moveInputSettings(moves);
    mark(MixerChange::Dsk | MixerChange::Outputs);

    movePipReferences(moves);

    for (auto& scene : working_.scenes) {
        moveKey(scene.sourceInputKey, moves);
        if (scene.pictureInPictures) {
            for (auto& pip : *scene.pictureInPictures)
                moveKey(pip.inputKey, moves);
        }
        if (scene.dskInputKeys) {
            for (auto& key : *scene.dskInputKeys)
                moveKey(key, moves);
        }
    }
    for (auto& entry : working_.multiviewerConfigs) {
        for (auto& key : entry.second.tileInputKeys)
            moveKey(key, moves);
    }
    mark(MixerChange::Scenes);
}

void MixerState::movePipReferences(const ReferenceMoves& moves)
{
    PipSlots slots = working_.pictureInPictures;
    bool moved = false;
    for (auto& slot : slots) {
        const std::optional<Uuid> before = slot.inputKey;
        moveKey(slot.inputKey, moves);
        moved = moved || slot.inputKey != before;
    }
    if (moved)
        assignPips(slots);
}

void MixerState::moveInputSettings(const ReferenceMoves& moves)
{
    auto moveEntries = [&](auto& map) {
        for (const auto& [from, to] : moves) {
            auto node = map.extract(from);
            if (node && to)
                map.insert_or_assign(*to, std::move(node.mapped()));
        }
    };
    moveEntries(working_.aspectModes);
    moveEntries(working_.inputCrops);
    mark(MixerChange::InputSettings);
}

} // namespace korvo
