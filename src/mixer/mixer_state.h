#pragma once
// The switcher model of the show: the inputs in strip order, Preview and Program, fades and the
// T-bar, the PIP slots, the downstream keys, the scenes, the canvas and the output routing.
//
// Threads: the UI thread owns it and makes every call, with one exception: snapshot() may be
// called from any thread. All state lives in a working MixerSnapshot that changes in batches;
// the outermost end of a batch that changed something publishes an immutable copy behind an
// atomically replaced pointer and emits `changed` once with the batch's change mask. The render
// thread, the outputs, recording and streaming read only the published copies; UI-thread code
// reads state() or reacts to the mask. The published pointer is the only thing other threads
// touch.
//
// Ids that name nothing and numbers out of range make operations do nothing; only replaceInput
// among the operations here reports a refusal (an empty answer).

#include "app/signal.h"
#include "app/uuid.h"
#include "mixer/mixer_snapshot.h"
#include "mixer/published_pointer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo {

class IMediaTransport;
class Input;
class Preferences;

class MixerState {
public:
    // Callbacks the owner installs as a whole after construction; an empty one is not called.
    struct Hooks {
        // Makes a still of the source and hands it (null on failure) to the callback, from any thread.
        std::function<void(std::shared_ptr<Input> source, std::string name,
                           std::function<void(std::shared_ptr<Input>)> result)>
            makeSnapshotInput;
        // After every commit of a transition, once the buses are updated.
        std::function<void(const Uuid& program, TransitionStyle style)> onProgramCommitted;
        std::function<std::optional<Uuid>()> currentMusicTrack;
        std::function<void(const Uuid& track)> playMusicTrack;
    };

    // Opens a batch for its lifetime, so that a multi-step edit publishes once.
    class BatchScope {
    public:
        explicit BatchScope(MixerState* mixer);
        ~BatchScope();
        BatchScope(const BatchScope&) = delete;
        BatchScope& operator=(const BatchScope&) = delete;

    private:
        MixerState* mixer_;
    };

    // Reads the NDI codec preference when preferences is not null, then publishes once, so that
    // snapshot() is never null and the first version is 1.
    explicit MixerState(Preferences* preferences);
    // Deferred calls still queued do nothing from here on. The inputs are not stopped: the owner
    // calls stopAllInputs() first.
    ~MixerState();
    MixerState(const MixerState&) = delete;
    MixerState& operator=(const MixerState&) = delete;

    // Any thread.
    std::shared_ptr<const MixerSnapshot> snapshot() const;

    const MixerSnapshot& state() const { return working_; }
    const std::vector<std::shared_ptr<Input>>& inputs() const { return tiles_; }
    const std::vector<std::shared_ptr<Input>>& auxInputs() const { return aux_; }

    void beginBatch();
    void endBatch();

    // Appends a tile and starts it; a live source gets its gain from its mute flag. A null input
    // or an id that is already a tile or an auxiliary input is ignored.
    void addInput(std::shared_ptr<Input> input);
    // Appends a lower-third clip, which PIP slots can show but which has no tile; its gain is
    // left alone.
    void addAuxInput(std::shared_ptr<Input> input);
    // Stops and silences a tile and takes it out of every place that names it.
    void removeInput(const Uuid& id);
    // Stops and silences an auxiliary input and takes it out of the PIP slots.
    void removeAuxInput(const Uuid& id);
    // Puts the replacement in the old tile's place, with its mute flag, and moves every reference
    // from the old id to the new one. Answers the new id; empty when the old id is not a tile,
    // the replacement is null or its id is already another tile or an auxiliary input.
    std::optional<Uuid> replaceInput(const Uuid& oldId, std::shared_ptr<Input> replacement);
    // Moves the tile at index `from` so that it ends at index `to` (indexes from 0).
    void moveInput(int from, int to);
    // The operator's mute of a tile; silences or restores its sound wherever it is live now.
    void setInputMuted(bool muted, const Uuid& id);
    // The audio channels that are not inputs (the music bed's); an equal list changes nothing.
    void setExtraAudioChannels(std::vector<Uuid> ids);

    std::shared_ptr<Input> findInput(const std::optional<Uuid>& id) const;    // tiles only
    std::shared_ptr<Input> findAnyInput(const std::optional<Uuid>& id) const; // tiles, then auxiliary
    std::shared_ptr<Input> inputAt(int position) const; // position from 1; null outside the strip
    int indexOfInput(const Uuid& id) const;             // from 0; -1 when not a tile

    // Shut-down: pauses every media input and stops every input, the background loop last.
    // Changes no snapshot field.
    void stopAllInputs();

    Signal<unsigned> changed;              // the MixerChange mask of a finished batch
    Signal<Uuid, Uuid> inputReplaced;      // (old id, new id) of a tile replaced in place
    Signal<Uuid> inputRemoved;             // a tile or auxiliary input left the mixer
    Signal<Uuid> sceneRemoved;             // emitted before the scene leaves the list
    Hooks hooks;

private:
    friend class MixerStateTestPeer;

    void mark(unsigned bits) { pendingChanges_ |= bits; }
    void publish();
    // Runs fn on the UI thread after `seconds`, unless this mixer is gone by then.
    void after(double seconds, std::function<void()> fn);

    void rebuildInputEntries();
    // Appends and starts the input unless it is null or already in either list.
    bool enlistInput(std::vector<std::shared_ptr<Input>>& list, std::shared_ptr<Input> input);
    // Takes the input out of the list, retires it and rebuilds the entries; false when absent.
    bool withdrawInput(std::vector<std::shared_ptr<Input>>& list, const Uuid& id);
    // Pauses the input's media, stops it and silences its channel.
    void retireInput(Input& input);
    // Moves every reference to `from` over to `to`, or drops it when `to` is empty.
    void moveReferences(const Uuid& from, const std::optional<Uuid>& to);
    void movePipReferences(const Uuid& from, const std::optional<Uuid>& to);
    void moveInputSettings(const Uuid& from, const std::optional<Uuid>& to);

    // Switches a tile's sound on or off where the mixer may: a follows-Program input always, a
    // playing media input unless a PIP shows it; live sources are left alone.
    void setInputAudioLive(const Uuid& id, bool on);
    // Program without a transition; with setGain a follows-Program input on it gets its gain.
    void assignProgram(const std::optional<Uuid>& id, bool setGain);
    // Replaces the five slots, starting media newly shown and pausing media no longer shown.
    void assignPips(const PipSlots& next);
    // Gain from the mute flag, seek to the in-point unless playing, play.
    void startMediaAtCue(const Uuid& id);
    IMediaTransport* mediaTransportOf(const Uuid& id) const; // tiles and auxiliary inputs
    bool isVisibleInPip(const Uuid& id) const;               // an enabled slot shows it

    Preferences* preferences_;
    std::vector<std::shared_ptr<Input>> tiles_;
    std::vector<std::shared_ptr<Input>> aux_;
    MixerSnapshot working_;
    PublishedPointer<const MixerSnapshot> published_;
    uint64_t publishCount_ = 0;
    int batchDepth_ = 0;
    unsigned pendingChanges_ = 0;
    std::optional<Uuid> tBarFrom_; // during a T-bar move: Program before it
    std::optional<Uuid> tBarTo_;   // during a T-bar move: the input being taken
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvo
