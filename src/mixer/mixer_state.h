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
// Ids that name nothing and numbers out of range make operations do nothing; only replaceInput,
// transition and editScene report a refusal.
//
// Fades and PIP transitions are not animated here: the mixer records where they start, when and
// for how long (or the T-bar position), and the compositor dissolves by that record. The sound of
// the inputs involved is switched or faded here, through their audio channels.

#include "core/signal.h"
#include "core/uuid.h"
#include "mixer/mixer_clock.h"
#include "mixer/mixer_snapshot.h"
#include "mixer/published_pointer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvo {

class IMediaTransport;
class IResizableVideoSource;
class Input;
class InputFactory;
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
    // snapshot() is never null and the first version is 1. A null clock is the system's.
    explicit MixerState(Preferences* preferences, MixerClock* clock = nullptr);
    // Deferred calls still queued do nothing from here on. The inputs are not stopped: the owner
    // calls stopAllInputs() first.
    ~MixerState();
    MixerState(const MixerState&) = delete;
    MixerState& operator=(const MixerState&) = delete;

    // Any thread.
    std::shared_ptr<const MixerSnapshot> snapshot() const;

    // The entry lists of the working state (inputs, auxInputs) are made from the input lists
    // once, at the end of the outermost batch that changed them, so that a show of thousands of
    // inputs is not listed again for every input it adds: inside an open batch they are still
    // those of when it opened. inputs() and auxInputs() are current at all times.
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
    // Stops and silences a tile, puts back whatever the show set on it (Input::forgetShowSettings),
    // and takes it out of every place that names it.
    void removeInput(const Uuid& id);
    // removeInput for many tiles as one change: the strip, the scenes and the other references
    // are walked once however many leave. Ids that are no tile are ignored; inputRemoved follows
    // for each tile that left, in strip order, once every reference to all of them is gone.
    void removeInputs(const std::vector<Uuid>& ids);
    // Stops and silences an auxiliary input and takes it out of the PIP slots.
    void removeAuxInput(const Uuid& id);
    // Puts the replacement in the old tile's place, with its mute flag, and moves every reference
    // from the old id to the new one. Unless the replacement is the old input itself, the old
    // input gets back what the show set on it; a new input of the same source (NDI source, OMT
    // address or device) first takes its sound settings. Answers the new id; empty when the old
    // id is not a tile, the replacement is null or its id is already another tile or an
    // auxiliary input.
    std::optional<Uuid> replaceInput(const Uuid& oldId, std::shared_ptr<Input> replacement);
    // Moves the tile at index `from` so that it ends at index `to` (indexes from 0).
    void moveInput(int from, int to);
    // The operator's mute of a tile; silences or restores its sound wherever it is live now.
    void setInputMuted(bool muted, const Uuid& id);
    // Inputs whose sound channel came after they were added (a camera whose sound source was
    // listed late) get their entries and gains (a live source's, and a camera's on Program);
    // nothing when no input's channel came or went.
    void refreshInputAudio();
    // The audio channels that are not inputs (the music bed's); an equal list changes nothing.
    void setExtraAudioChannels(std::vector<Uuid> ids);

    // By id, without walking the lists.
    std::shared_ptr<Input> findInput(const std::optional<Uuid>& id) const;    // tiles only
    std::shared_ptr<Input> findAnyInput(const std::optional<Uuid>& id) const; // tiles, then auxiliary
    std::shared_ptr<Input> inputAt(int position) const; // position from 1; null outside the strip
    int indexOfInput(const Uuid& id) const;             // from 0; -1 when not a tile

    // Shut-down: pauses every media input and stops every input, the background loop last.
    // Changes no snapshot field.
    void stopAllInputs();

    // Preview := the tile (empty clears); an id that is not a tile is ignored.
    void setPreview(const std::optional<Uuid>& id);
    void setPreviewByIndex(int position); // from 1
    // Program without a transition (loading a show, adding sources automatically); a follows-
    // Program input on it gets its gain. An id that is not a tile is ignored; empty clears.
    void setProgram(const std::optional<Uuid>& id);
    // Takes a tile to Program with a cut or a fade. A fade to a stopped media input prerolls it
    // first, for up to half a second, and commits afterwards; done (may be empty) runs at the
    // commit. False, without calling done, while a preroll is pending or when the id is no tile.
    bool transition(const Uuid& target, TransitionStyle style, std::function<void()> done);
    // CUT and FADE: Preview to Program; in PIP Mix mode the armed camera into PIP 1 and PIP 2.
    void cut();
    void fade();
    // Cuts a tile to Program and fades every PIP out.
    void takeDirect(const Uuid& id);
    // takeDirect by position (from 1); in PIP Mix mode positions 1 to 8 arm that camera instead.
    void takeDirectAt(int position);
    // The manual T-bar, 0..1: a move starts above 0.01, the sound switches at 0.5, the move
    // completes at 1 and is cancelled at 0. NaN and infinity are ignored.
    void setTBar(double position);

    // The five PIP slots at once (the project loader's path).
    void setPictureInPictures(const PipSlots& slots);
    // Edits one slot (1 to 5) through edit, at once; edit must not be empty.
    void editPip(int slot, const std::function<void(PictureInPictureConfig&)>& edit);
    void togglePIP(int slot);
    // Shows the input (a tile or an auxiliary input) in the slot, or turns the slot off keeping
    // its source, with a PIP transition of `seconds`, else of defaultFadeDuration.
    void showInPip(const Uuid& id, int slot, std::optional<double> seconds = std::nullopt);
    void hidePip(int slot, std::optional<double> seconds = std::nullopt);
    // Animates from the current slots to target; media newly shown prerolls first, for up to half
    // a second. Without seconds, or to the same layout, the slots change at once.
    void beginPIPTransition(const PipSlots& target, double seconds);
    // PIP Mix on or off; the armed camera and the slots stay as they are.
    void setPipMixEnabled(bool enabled);
    // Arms the tile at that position (from 1) and shows it in PIP 1 and PIP 2 at once.
    void selectPipMixCamera(int position);

    // Downstream keys (slots 1 and 2) and the countdown clock on them. toggleDsk takes tiles
    // only; setDsks takes both slots whole, an id that is no tile leaving its slot empty.
    void toggleDsk(int slot, const Uuid& input);
    void toggleDskAt(int slot, int position); // position from 1
    void setDsks(const std::optional<Uuid>& dsk1, const std::optional<Uuid>& dsk2);
    bool isDskInput(int slot, const Uuid& input) const;
    void toggleTimerOnDsk(int slot);
    void setTimerOnDsk(bool dsk1, bool dsk2);
    bool isTimerOnDsk(int slot) const;
    void setTimerSource(std::shared_ptr<IResizableVideoSource> source);

    // What each numbered output shows: a bus, or one input directly; setting one removes the
    // other. An empty bus removes the output's bus entry and keeps its direct input.
    void setOutputBus(int output, std::optional<OutputBus> bus);
    void setOutputInput(int output, const std::optional<Uuid>& input);
    void toggleOutputInput(int output, const Uuid& input);
    void replaceOutputBuses(std::map<int, OutputBus> buses);
    void replaceOutputInputs(std::map<int, Uuid> inputs);
    void setOutputContentMode(int output, OutputContentMode mode);
    // A tile count other than 4, 8, 12 or 16 becomes 4, and the tile list is cut or padded to it.
    void setMultiviewerConfig(int output, MultiviewerConfig config);
    void setOutputNdiEnabled(int output, bool enabled);
    void replaceOutputNdiEnabled(std::map<int, bool> enabled);
    void setOutputOmtEnabled(int output, bool enabled);
    void replaceOutputOmtEnabled(std::map<int, bool> enabled);

    // The NDI codec; a change is written to the preferences when the mixer has them.
    void setNdiUseHX(bool useHX);
    // Leaving dual4k also drops every output's wideLeft and wideRight selection.
    void setCanvasMode(CanvasMode mode);
    void setFrameRate(FrameRate rate);
    void setDual4KOutputResolution(Dual4KOutputResolution resolution);
    // The looping, silent backdrop behind Program (null clears); the one before is stopped.
    void setBackgroundLoop(std::shared_ptr<Input> input);
    void setAspectMode(AspectMode mode, const Uuid& input);
    // NaN and infinite sides count as 0, the others are held to 0..kLargestCropSide; a crop of
    // four zeros removes the entry.
    void setInputCrop(InputCrop crop, const Uuid& input);
    void setThumbnailScale(double scale);         // NaN and infinity ignored; else held to 0.7..1.6
    void setDefaultFadeDuration(double seconds);  // NaN and infinity ignored; not above 0 is 0

    // Scenes in button order. Without a name a new scene is called "Scene N", N counting on from
    // the number of scenes past every name already taken.
    Uuid addScene(std::optional<std::string> name = std::nullopt);
    // Edits the scene in place; its id cannot change and its fade is kept finite and not negative.
    // False, without calling edit, when the id is no scene.
    bool editScene(const Uuid& id, const std::function<void(MixerScene&)>& edit);
    // The scene in the working state, null when none; valid until the scene list next changes.
    const MixerScene* findScene(const Uuid& id) const;
    void removeScene(const Uuid& id);
    // The whole list (a show being loaded or a new show); the active scene is left alone.
    void setScenes(std::vector<MixerScene> scenes);
    // Takes the scene's source to Program with its fade (a cut at 0 s), then applies its keying,
    // DSK list, PIP layout (animated over the same time) and music track.
    void recallScene(const Uuid& id);
    // Stores Program, the five PIP slots, both DSK sources and the music bed's track into it.
    void recordCurrentOutput(const Uuid& id);
    // Forgets the active scene and its keying; runs inside its caller's batch.
    void clearActiveScene();

    // A still of the Preview tile, added as a new tile "Snapshot HH:MM:SS" (local time) once the
    // makeSnapshotInput hook delivers it; done (may be empty) learns whether it worked, on the UI
    // thread. Once the mixer is gone the result is dropped and done is not called.
    void captureSnapshot(std::function<void(bool)> done);
    // The makeSnapshotInput hook that grabs through the factory's stillFromInput on worker
    // threads. The hook owns them: the mixer that holds it waits for any grab still running when
    // it goes, so the factory must outlive that mixer.
    static decltype(Hooks::makeSnapshotInput) factorySnapshotHook(InputFactory& factory);

    Signal<unsigned> changed;              // the MixerChange mask of a finished batch
    Signal<Uuid, Uuid> inputReplaced;      // (old id, new id) of a tile replaced in place
    Signal<Uuid> inputRemoved;             // a tile or auxiliary input left the mixer
    Signal<Uuid> sceneRemoved;             // emitted before the scene leaves the list
    Hooks hooks;

private:
    friend class MixerStateTestPeer;

    // The longest wait for media going on air to show its first picture before the transition
    // goes ahead anyway.
    static constexpr double kPrerollDeadline = 0.5;

    // The UI's crop sliders stop here; a larger side would leave the renderer no picture.
    static constexpr double kLargestCropSide = 0.49;

    void mark(unsigned bits) { pendingChanges_ |= bits; }
    // Stores a field of the working state in a batch of its own that reports bits, changed or not.
    template <typename T>
    void assignField(T& field, T value, unsigned bits)
    {
        BatchScope batch(this);
        field = std::move(value);
        mark(bits);
    }
    void publish();
    // Runs fn on the UI thread after `seconds`, unless this mixer is gone by then.
    void after(double seconds, std::function<void()> fn);

    using InputList = std::vector<std::shared_ptr<Input>>;
    using InputIndex = std::unordered_map<Uuid, std::shared_ptr<Input>>;
    // Inputs whose references move: each id to the id that stands in its place, or to nothing.
    using ReferenceMoves = std::unordered_map<Uuid, std::optional<Uuid>>;

    // Sets Inputs and has the entry lists made again when the outermost batch ends.
    void markInputsChanged();
    // Makes the entry lists from the input lists now, if a rebuild is due.
    void settleInputEntries();
    // Appends and starts the input unless it is null or already in either list.
    bool enlistInput(InputList& list, InputIndex& index, std::shared_ptr<Input> input);
    // Takes the inputs out of the list in one pass, retires them and puts their channels' delay
    // and main-output choice back to their defaults; answers those that were in it, in list order.
    InputList withdrawInputs(InputList& list, InputIndex& index, const std::vector<Uuid>& ids);
    // Pauses the input's media, stops it and silences its channel.
    void retireInput(Input& input);
    // Moves every reference to each input of `moves` over to where it went, or drops it, in one
    // walk of the show.
    void moveReferences(const ReferenceMoves& moves);
    void movePipReferences(const ReferenceMoves& moves);
    void moveInputSettings(const ReferenceMoves& moves);

    // Makes the tile Program now: settles a T-bar move, records the fade, moves the buses and
    // switches or fades the sound.
    void commitTransition(const Uuid& target, TransitionStyle style, bool prerolled);
    // The audio of a commit, from what was noted before the buses moved.
    struct CommitAudio;
    void switchCommitAudio(const CommitAudio& audio, TransitionStyle style, bool faded);
    // Clears the fade record's source and start once the fade of that serial has ended.
    void endFadeIfCurrent(uint64_t serial);
    // Calls then once every input of ids with a media transport has prerolled, or at the deadline.
    void waitForPreroll(std::vector<Uuid> ids, double deadline, std::function<void()> then);
    void beginTBar(const Uuid& target);
    void switchTBarAudio(bool past);
    void finishTBar(bool keep);
    void settleTBar();
    // Fades a playing media input's sound out, then pauses it unless it is on air again.
    void fadeOutMediaAndPause(const std::shared_ptr<Input>& input, double seconds, bool equalPower);
    // CUT or FADE: Preview to Program with the style, or in PIP Mix mode the armed camera into
    // PIP 1 and PIP 2, animated when the style is a fade.
    void takePreview(TransitionStyle style);
    // The PIP transition's second half, once its media has prerolled.
    void startPIPTransition(const PipSlots& requested, const PipSlots& target, double seconds);
    void setPipMixLayout(const Uuid& id, bool animate);
    // The second half of a recall, right after its commit.
    void applyRecalledScene(const MixerScene& scene);
    // The scene in the working state, for changing it.
    MixerScene* sceneById(const Uuid& id);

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
    void pauseIfOffAir(const Uuid& id); // media neither on Program nor in a shown PIP stops where it is

    Preferences* preferences_;
    MixerClock* clock_;
    InputList tiles_;
    InputList aux_;
    InputIndex tilesById_; // the same inputs as tiles_, by id
    InputIndex auxById_;   // the same inputs as aux_, by id
    bool entriesDue_ = false; // the entry lists wait to be made again
    MixerSnapshot working_;
    PublishedPointer<const MixerSnapshot> published_;
    uint64_t publishCount_ = 0;
    int batchDepth_ = 0;
    unsigned pendingChanges_ = 0;
    bool prerollPending_ = false;   // a fade waits for its media input to preroll
    uint64_t transitionSerial_ = 0; // counts commits and T-bar starts
    std::optional<Uuid> tBarFrom_;  // during a T-bar move: Program before it
    std::optional<Uuid> tBarTo_;    // during a T-bar move: the input being taken
    bool tBarAudioSwitched_ = false; // the T-bar stands at or past its middle
    bool tBarStartedMedia_ = false;  // the move started its target's media
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvo
