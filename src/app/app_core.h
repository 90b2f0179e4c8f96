#pragma once
// The engine room: owns exactly one instance of every engine object, creates them in a fixed
// order at start, wires them together, hands the user interface a record of plain pointers, and
// stops and destroys them in another fixed order at shut-down. Nothing else creates these
// objects. Subsystems that do not exist yet have one marked seam each in app_core.cpp.
//
// Threads: UI thread only; takes no lock. Four bridges it installs are called on other threads
// and only forward: the sync test's flash level (render thread), the brightness probe (the sync
// test's worker), the recording feed's snapshot getter and the outputs' tap hooks.

#include "control/control_backends.h"
#include "control/midi/midi_devices.h"
#include "core/preferences.h"
#include "core/uuid.h"
#include "ui/main_window.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SDL_Window;

namespace korvo {

class AudioDevices;
class AudioEngine;
class CountdownTimer;
class CountdownTimerControl;
class FunctionRecordingState;
class IRecordingState;
class Gpu;
class Input;
class InputFactory;
class LowerThirdsManager;
class MidiController;
class MixerState;
class MusicPlaylist;
class MusicPlaylistControl;
class NetworkSenderFactory;
class OutputCompositor;
class OutputManager;
class OutputManagerRecordingFeed;
class OutputManagerStreamFeed;
class OscReceiver;
class ProjectManager;
class PtzCameraManager;
class PtzJoystickReader;
class JoystickDevices;
class RtmpStreamManager;
class LumbraPtzClient;
class TallyCoordinator;
class RecordingManager;
class SyncTestManager;
class VideoInputFactory;
class X11ScreenHost;
enum class FrameRate : int32_t;
struct MixerSnapshot;

class AppCore {
public:
    struct Options {
        std::filesystem::path preferencesPath{}; // empty: Preferences::defaultPath()
        bool inMemoryPreferences = false;        // never read or write a file
        bool audioDevices = true;                // let the audio engine open output devices
        uint16_t oscPort = 8000;
        bool loopbackOnly = false;               // OSC and tally listen on loopback only
        bool advertiseTally = true;
        bool unloadNetworkRuntimes = true;       // unload NDI and OMT at the end of shutdown
        int64_t recordingFramesPerPart = 0;      // above 0: split recordings into parts this long
        MidiSystem midiSystem = MidiSystem::alsa; // the tests' MIDI ports are on JACK
        // Where the PTZ joystick reader finds its joysticks; empty: the system's, through udev.
        std::function<std::unique_ptr<JoystickDevices>()> joystickDevices{};
    };

    explicit AppCore(Gpu* gpu);
    AppCore(Gpu* gpu, Options options);
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // Creates, wires and starts the engine objects; false with the reason in `error` (which may
    // be null) when the video engine cannot start. A second call after success does nothing.
    bool start(SDL_Window* window, std::string* error);
    // Once the user interface exists: discovery and the control surfaces start here.
    void afterUiCreated();
    // Idempotent; the preferences stay until destruction.
    void shutdown();

    ui::MainWindow::Deps uiDeps() const;

    // The interfaces of the window's own that the core implements (ui_adapters.h).
    struct UiAdapters;

    // The record toggle of OSC and MIDI: stops a running recording, or starts one in the
    // recording folder, asking for the folder first when the operator wants to be asked.
    void toggleRecording();
    // Shows the operator one text of something that went wrong while running (a recording that
    // can't start or stopped on its own); without one the texts are only logged.
    void setAlertHandler(std::function<void(const std::string& text)> show);
    // Asks the operator for a folder, opened at the folder given, one question at a time, and
    // answers later on the UI thread (none: cancelled); false when it could not ask (a question is
    // already open), and then no answer comes. Without one, a toggle that should ask starts nothing.
    using FolderPicker = std::function<bool(const std::filesystem::path& folder,
                                            std::function<void(std::optional<std::filesystem::path>)> answer)>;
    void setFolderPicker(FolderPicker picker);
    // The window shows the alerts and asks the folder question (the Record button's own, so one
    // question is open at a time whoever asked); null: neither, as before the window exists.
    void attachWindow(ui::MainWindow* window);

    // The power source changed: the GPU keep-warm choice is made again.
    void onPowerChange();
    // A device came or went.
    void onDeviceChange();

    // What went wrong at start without stopping it, for the operator to read (UTF-8 sentences).
    const std::vector<std::string>& startProblems() const { return startProblems_; }

    // The inputs heard in the Program mix at `now` (MonotonicClock seconds).
    static std::vector<Uuid> liveAudioSources(const MixerSnapshot& snapshot, double now);
    // Media inputs shown in an enabled PIP slot, each once.
    static std::vector<Uuid> pipMediaSources(const MixerSnapshot& snapshot);
    // The capture rate family a show frame rate asks of capture devices: 50 or 60.
    static int captureRateFamily(FrameRate rate);

    bool gpuKeepWarmWanted() const;
    void applyGpuKeepWarm();
    void saveAudioPrefs();
    void syncAudioTaps();
    void updateAudioMix();

    // Null before start() and after shutdown().
    Preferences* preferences() const { return preferences_.get(); }
    AudioEngine* audioEngine() const { return audioEngine_.get(); }
    MixerState* mixer() const { return mixer_.get(); }
    InputFactory* inputFactory() const;
    OutputManager* outputs() const { return outputs_.get(); }
    SyncTestManager* syncTest() const { return syncTest_.get(); }
    PtzCameraManager* ptzCameras() const { return ptzCameras_.get(); }
    OscReceiver* oscReceiver() const { return osc_.get(); }
    MidiController* midi() const { return midi_.get(); }
    MusicPlaylist* musicPlaylist() const { return music_.get(); }
    CountdownTimer* countdownTimer() const { return timer_.get(); }
    LowerThirdsManager* lowerThirds() const { return lowerThirds_.get(); }
    // What the control surfaces (OSC, MIDI) reach; all null before start() and after shutdown().
    ControlBackends controlBackends() const;
    ProjectManager* projects() const { return projects_.get(); }
    RtmpStreamManager* streamManager() const { return streamManager_.get(); }
    LumbraPtzClient* lumbra() const { return lumbra_.get(); }
    TallyCoordinator* tally() const { return tally_.get(); }
    RecordingManager* recording() const { return recording_.get(); }
    // What the control surfaces see of recording.
    IRecordingState* recordingControl() const;
    // The ids whose audio channels are registered with the engine, in id order.
    std::vector<Uuid> registeredAudioSources() const;

private:
    // The compositor, the network senders, the screens and the outputs over them, and the sync
    // test bridged to the compositor; false with the reason when the compositor cannot start.
    // Outputs that cannot start only add a start problem.
    bool startOutputs(std::string* error);
    void onMixerChanged(unsigned mask);
    void onInputRemoved(const Uuid& id);
    // The engine no longer reads these inputs' channels, and their entries go.
    void forgetAudioSources(const std::vector<Uuid>& ids);
    void pairLateCaptureSound();
    void onInputReplaced(const Uuid& oldId, const Uuid& newId);
    void unsubscribeAll();
    // The recorder over the recording feed, its window adapter and its control-surface state.
    void startRecording();
    // The recorder (its files closed first) and its adapters gone.
    void shutDownRecording();

    Gpu* gpu_;
    Options options_;
    SDL_Window* window_ = nullptr;
    bool started_ = false;
    bool shutDown_ = false;
    // Owners, in creation order; destroyed the other way round.
    std::unique_ptr<Preferences> preferences_;
    std::unique_ptr<AudioEngine> audioEngine_;
    std::unique_ptr<AudioDevices> audioDeviceProvider_;
    std::unique_ptr<VideoInputFactory> inputFactory_;
    std::unique_ptr<MixerState> mixer_;
    std::unique_ptr<MusicPlaylist> music_;
    std::unique_ptr<CountdownTimer> timer_;
    std::unique_ptr<LowerThirdsManager> lowerThirds_;
    std::unique_ptr<ProjectManager> projects_;
    std::unique_ptr<OutputCompositor> compositor_;
    std::unique_ptr<NetworkSenderFactory> senderFactory_;
    std::unique_ptr<X11ScreenHost> screenHost_; // only with a main window on an X11 display
    std::unique_ptr<OutputManager> outputs_;
    std::unique_ptr<SyncTestManager> syncTest_;
    std::unique_ptr<PtzCameraManager> ptzCameras_;
    std::unique_ptr<LumbraPtzClient> lumbra_;
    std::unique_ptr<PtzJoystickReader> ptzJoysticks_;
    std::unique_ptr<MidiController> midi_;
    std::unique_ptr<OscReceiver> osc_;
    std::unique_ptr<TallyCoordinator> tally_;
    std::unique_ptr<OutputManagerRecordingFeed> recordingFeed_;
    std::unique_ptr<OutputManagerStreamFeed> streamFeed_;
    std::unique_ptr<MusicPlaylistControl> musicControl_;
    std::unique_ptr<CountdownTimerControl> timerControl_;
    std::unique_ptr<RtmpStreamManager> streamManager_;
    std::unique_ptr<RecordingManager> recording_;
    std::unique_ptr<UiAdapters> uiAdapters_;
    std::unique_ptr<FunctionRecordingState> recordingControl_;
    std::function<void(const std::string&)> alertHandler_;
    FolderPicker folderPicker_;
    // Answers that come after the core is gone find this expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::map<Uuid, std::shared_ptr<Input>> audioSources_;
    std::vector<std::string> captureSoundIds_; // the sound server's capture sources, last seen
    uint64_t mixerChangedSubscription_ = 0;
    uint64_t inputRemovedSubscription_ = 0;
    uint64_t inputReplacedSubscription_ = 0;
    uint64_t sourcesChangedSubscription_ = 0;
    uint64_t preferencesSubscription_ = 0;
    uint64_t audioChangedSubscription_ = 0;
    uint64_t audioPrefsTimer_ = 0;
    std::vector<std::string> startProblems_;
};

} // namespace korvo
