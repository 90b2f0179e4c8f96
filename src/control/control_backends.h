#pragma once
// What the control surfaces (OSC and MIDI) reach of recording, the countdown clock, the music bed,
// the lower thirds, the PTZ cameras and streaming: small interfaces, never the engine classes.
// AppCore implements them with adapters of its own and hands every surface one ControlBackends
// record. UI thread only: the surfaces call from there and the signals are emitted there.

#include "core/signal.h"

#include <string>

namespace korvo {

class PtzCameraManager;

class IRecordingState {
public:
    virtual ~IRecordingState() = default;
    virtual bool isRecording() = 0;
    virtual void toggleRecording() = 0;
    // Whether recordings include the Program file.
    virtual bool recordProgramEnabled() { return true; }
    virtual void toggleRecordProgram() {}

    Signal<> recordingChanged;
    Signal<> recordProgramChanged;
};

class ICountdownTimer {
public:
    virtual ~ICountdownTimer() = default;
    virtual int presetCount() = 0;
    // Minutes of the preset at a 0-based index.
    virtual int presetMinutes(int index) = 0;
    // Arms the preset and counts down from its full length.
    virtual void startPreset(int index) = 0;
    virtual void start() = 0;
    // Stops and resets.
    virtual void stop() = 0;
    virtual bool isRunning() = 0;
    // Shows or hides the clock on DSK 1 or 2.
    virtual void toggleOnDsk(int slot) = 0;
    // 0 full screen, 1 picture-in-picture.
    virtual void setDisplayMode(int mode) = 0;

    Signal<> presetsChanged;
    Signal<> runningChanged;
};

class IMusicPlaylist {
public:
    virtual ~IMusicPlaylist() = default;
    virtual int trackCount() = 0;
    // The display name of the track at a 1-based index; empty when out of range.
    virtual std::string trackName(int index) = 0;
    virtual void play() = 0;
    // Fades the bed to silence over that many seconds, then stops it.
    virtual void fadeOut(double seconds) = 0;
    // Plays the track at a 1-based index; false when out of range.
    virtual bool playIndex(int index) = 0;
    virtual bool isPlaying() = 0;

    Signal<> tracksChanged;
    Signal<> playingChanged;
};

class ILowerThirds {
public:
    virtual ~ILowerThirds() = default;
    virtual int clipCount() = 0;
    // 1-based clip numbers.
    virtual void show(int n) = 0;
    virtual void hide(int n) = 0;
};

enum class StreamStatusKind : int { idle = 0, connecting = 1, live = 2, failed = 3, reconnecting = 4 };

class IStreamControl {
public:
    virtual ~IStreamControl() = default;
    virtual StreamStatusKind state() = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;

    // Emitted when the state changes.
    Signal<> statusChanged;
};

// Each pointer may be null: the surface then does nothing for that part.
struct ControlBackends {
    IRecordingState* recording = nullptr;
    ICountdownTimer* timer = nullptr;
    IMusicPlaylist* music = nullptr;
    PtzCameraManager* ptz = nullptr;
    IStreamControl* stream = nullptr;
    ILowerThirds* lowerThirds = nullptr;
};

} // namespace korvo
