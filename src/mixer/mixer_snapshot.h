#pragma once
// The whole switcher state as one plain value record. MixerState changes its working copy on the
// UI thread and publishes immutable copies of it; a published copy is never changed, so any
// thread may read it and call its queries without a lock. The inputs, the background loop and the
// timer picture are shared with the copies, every list and map is copied.

#include "core/uuid.h"
#include "mixer/mixer_types.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvo {

class Input;
class IResizableVideoSource;

// The bits of the change mask that MixerState::changed carries: which part of the snapshot may
// have changed in the batch.
namespace MixerChange {
constexpr unsigned Inputs = 0x1;        // inputs, auxInputs, extraAudioChannels
constexpr unsigned Buses = 0x2;         // preview, program
constexpr unsigned Transition = 0x4;    // fade record and T-bar
constexpr unsigned Pips = 0x8;          // the five slots and their transition
constexpr unsigned PipMix = 0x10;       // PIP Mix mode and its camera
constexpr unsigned Dsk = 0x20;          // downstream keys, timer flags, timer picture
constexpr unsigned Scenes = 0x40;       // scenes, active scene, scene keying
constexpr unsigned Outputs = 0x80;      // the six output maps
constexpr unsigned Canvas = 0x100;      // canvas, frame rate, dual-4K size, NDI codec, background
constexpr unsigned InputSettings = 0x200; // aspect modes, crops, thumbnail scale
constexpr unsigned DefaultFade = 0x400; // defaultFadeDuration
} // namespace MixerChange

enum class TransitionKind : int32_t { cut = 0, fade = 1 };

// How Program changes; a cut ignores seconds.
struct TransitionStyle {
    TransitionKind kind = TransitionKind::cut;
    double seconds = 0;
};

// One input as the snapshot shows it, rebuilt whenever the input lists change.
struct InputEntry {
    std::shared_ptr<Input> input; // keeps the input alive while any snapshot names it
    Uuid id;
    InputKind kind = InputKind::missing;
    bool audioMuted = false;
    bool hasAudio = false;            // it has an audio channel
    bool hasMedia = false;            // it has a media transport
    bool audioFollowsProgram = false; // its channel follows Program
};

// Fractions of the picture cut away at each edge. An all-zero crop is never stored.
struct InputCrop {
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;

    friend bool operator==(const InputCrop&, const InputCrop&) = default;
};

// The multiviewer of one output: its tile count and the input of each tile.
struct MultiviewerConfig {
    int tileCount = 4;
    std::vector<std::optional<Uuid>> tileInputKeys = std::vector<std::optional<Uuid>>(4);

    friend bool operator==(const MultiviewerConfig&, const MultiviewerConfig&) = default;
};

// A stored look that can be recalled.
struct MixerScene {
    Uuid id = Uuid::generate();
    std::string name;                    // UTF-8, shown on the scene button
    std::optional<Uuid> sourceInputKey;  // taken to Program on recall
    double fadeDuration = 0.5;           // seconds; 0 cuts
    ChromaKeyConfig keying;              // applied when its isEnabled is set
    // The PIP layout to animate to; none leaves the PIPs alone.
    std::optional<std::vector<PictureInPictureConfig>> pictureInPictures;
    // Sources of DSK 1 and DSK 2; none leaves the keys alone.
    std::optional<std::vector<std::optional<Uuid>>> dskInputKeys;
    std::optional<Uuid> musicTrackKey;

    friend bool operator==(const MixerScene&, const MixerScene&) = default;
};

struct MixerSnapshot {
    uint64_t version = 0; // the publication that made this copy, 1 for the first
    std::vector<InputEntry> inputs;    // the tiles in strip order; position n is inputs[n - 1]
    std::vector<InputEntry> auxInputs; // lower-third clips: shown in PIP slots, never tiles
    std::optional<Uuid> preview;
    std::optional<Uuid> program;
    double defaultFadeDuration = 2.0; // FADE, PIP transitions without a time, fade after a direct take
    double cutAudioFade = 0.3;        // the outgoing sound's fade on a cut
    double fadeDuration = 0;          // the running fade's length, 0 when none
    std::optional<Uuid> fadeSource;   // what the running fade or T-bar move dissolves from
    std::optional<double> fadeStart;  // MonotonicClock seconds when the running fade began
    std::optional<double> tBarPosition; // 0..1, only while a manual T-bar move is under way
    PipSlots pictureInPictures = defaultPictureInPictures();
    std::optional<PipSlots> pipTransitionFrom; // the layout a running PIP transition starts from
    std::optional<double> pipTransitionStart;  // MonotonicClock seconds
    double pipTransitionDuration = 0;          // seconds of the last PIP transition
    bool pipMixEnabled = false;
    std::optional<int> pipMixCamera;  // the armed camera's tile position, from 1
    std::vector<Uuid> extraAudioChannels; // audio channels that are not inputs (the music bed)
    std::vector<MixerScene> scenes;   // in button order
    std::optional<Uuid> activeScene;  // the scene last recalled, until the next take
    std::optional<ChromaKeyConfig> sceneKeying; // the active scene's keying while it is on
    CanvasMode canvasMode = CanvasMode::hd;
    FrameRate frameRate = FrameRate::p25;
    Dual4KOutputResolution dual4KOutputResolution = Dual4KOutputResolution::standard4K;
    std::shared_ptr<Input> backgroundLoop; // looping backdrop behind Program
    std::array<std::optional<Uuid>, 2> dskInputKeys; // DSK 1 and DSK 2
    std::array<bool, 2> timerOnDsk = {false, false};
    std::shared_ptr<IResizableVideoSource> timerSource; // the countdown clock's picture, at the size drawn
    // Per output number (the callers use 1 to 5; the maps take any number).
    std::map<int, OutputBus> outputBuses;
    std::map<int, Uuid> outputInputs; // the input an output shows directly
    std::map<int, OutputContentMode> outputContentModes;
    std::map<int, MultiviewerConfig> multiviewerConfigs;
    std::map<int, bool> outputNdiEnabled;
    std::map<int, bool> outputOmtEnabled;
    bool ndiUseHX = false; // NDI sends use H.264 instead of full bandwidth
    std::unordered_map<Uuid, AspectMode> aspectModes;
    std::unordered_map<Uuid, InputCrop> inputCrops;
    double thumbnailScale = 1.0; // size factor of the input tiles, 0.7..1.6

    // The entry among the tiles, else among the auxiliary inputs; null for an empty or unknown id.
    const InputEntry* findEntry(const std::optional<Uuid>& id) const;
    std::shared_ptr<Input> findInput(const std::optional<Uuid>& id) const;
    AspectMode aspectModeFor(const Uuid& id) const; // crop when the input has no override
    InputCrop cropFor(const Uuid& id) const;        // all zero when it has none
    bool hasCrop(const Uuid& id) const;             // any side not exactly 0 (NaN counts as not 0)
    // DSK 1 or 2's source while that input is in the snapshot; empty for any other slot.
    std::optional<Uuid> dskInput(int slot) const;
    // The output shows an input directly: it has one stored and its bus does not override it.
    bool routesDirectInput(int output) const;
    // The stored layout, or 4 tiles with none assigned.
    MultiviewerConfig multiviewerConfig(int output) const;
};

} // namespace korvo
