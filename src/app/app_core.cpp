#include "app/app_core.h"

#include "core/log.h"
#include "app/countdown_timer_control.h"
#include "app/function_recording_state.h"
#include "app/music_playlist_control.h"
#include "app/power_source.h"
#include "app/project_hooks.h"
#include "app/ui_adapters.h"
#include "core/ui_thread.h"
#include "audio/audio_engine.h"
#include "sync_test/sync_test_manager.h"
#include "control/midi/midi_controller.h"
#include "control/osc/osc_receiver.h"
#include "control/ptz/lumbra_ptz_client.h"
#include "control/ptz/ptz_camera_manager.h"
#include "control/ptz/ptz_joystick_reader.h"
#include "control/ptz/udev_joystick_devices.h"
#include "control/tally/tally_coordinator.h"
#include "inputs/audio_devices.h"
#include "inputs/ndi/ndi_runtime.h"
#include "inputs/omt/omt_runtime.h"
#include "inputs/video_input_factory.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "render/output_compositor.h"
#include "render/outputs/output_feeds.h"
#include "render/outputs/output_manager.h"
#include "render/screens/x11_screen_host.h"
#include "render/senders/network_sender_factory.h"
#include "show/countdown_timer.h"
#include "show/lower_thirds_manager.h"
#include "show/music_playlist.h"
#include "streaming/rtmp_stream_manager.h"

#include <SDL2/SDL.h>

namespace korvo {
namespace {

constexpr const char* keepWarmKey = "korvo.outputs.gpuKeepWarm";
constexpr double outputAudioTapSeconds = 4.0;

const char* availability(bool available)
{
    return available ? "available" : "unavailable";
}

} // namespace

AppCore::AppCore(Gpu* gpu)
    : AppCore(gpu, Options{})
{
}

AppCore::AppCore(Gpu* gpu, Options options)
    : gpu_(gpu)
    , options_(std::move(options))
{
}

AppCore::~AppCore()
{
    shutdown();
}

bool AppCore::start(SDL_Window* window, std::string* error)
{
    // Shut down is final: a start now would build what the destructor cannot stop in order.
    if (shutDown_) {
        if (error)
            *error = "the engine has been shut down";
        return false;
    }
    if (started_)
        return true;
    // A start that failed half-way is not tried again over what it left: the core only goes.
    if (preferences_) {
        if (error)
            *error = "the video engine could not start";
        return false;
    }
    window_ = window;
    // A missing runtime only makes its features unavailable.
    NdiRuntime::ensureLoaded();
    OmtRuntime::ensureLoaded();

    if (options_.inMemoryPreferences)
        preferences_ = std::make_unique<Preferences>(std::filesystem::path());
    else
        preferences_ = std::make_unique<Preferences>(options_.preferencesPath.empty() ? Preferences::defaultPath()
                                                                                      : options_.preferencesPath);

    audioEngine_ = std::make_unique<AudioEngine>(options_.audioDevices);
    audioEngine_->setMainDevice(preferences_->getString("korvo.audio.mainDevice", ""));
    audioEngine_->setCueDevice(preferences_->getString("korvo.audio.cueDevice", ""));
    audioEngine_->setCueVolume(static_cast<float>(preferences_->getDouble("korvo.audio.cueVolume", 0.5)));
    audioEngine_->start();

    audioDeviceProvider_ = std::make_unique<AudioDevices>(*audioEngine_);
    inputFactory_ = std::make_unique<VideoInputFactory>(*gpu_, audioDeviceProvider_.get());
    mixer_ = std::make_unique<MixerState>(preferences_.get());
    mixer_->hooks.makeSnapshotInput = MixerState::factorySnapshotHook(*inputFactory_);

    // The show elements: the bed's channel is mixed into Program, and scenes record and recall
    // its track through the mixer's music hooks.
    music_ = std::make_unique<MusicPlaylist>(gpu_, audioEngine_.get());
    music_->attach(*mixer_);
    mixer_->setExtraAudioChannels({music_->id()});
    timer_ = std::make_unique<CountdownTimer>(gpu_);
    timer_->attach(*mixer_);
    lowerThirds_ = std::make_unique<LowerThirdsManager>();
    lowerThirds_->setMixer(mixer_.get());
    mixer_->hooks.currentMusicTrack = [music = music_.get()] { return music->current(); };
    mixer_->hooks.playMusicTrack = [music = music_.get()](const Uuid& track) { music->play(track); };

    projects_ = std::make_unique<ProjectManager>(*mixer_, inputFactory_.get());
    sourcesChangedSubscription_ = inputFactory_->sourcesChanged.subscribe([this] {
        if (const int count = projects_->rematchMissingSources(); count > 0)
            log("app", "Re-matched {} missing source(s)", count);
        // A new device list may have paired a camera with its sound.
        mixer_->refreshInputAudio();
    });

    mixerChangedSubscription_ = mixer_->changed.subscribe([this](unsigned mask) { onMixerChanged(mask); });
    inputRemovedSubscription_ = mixer_->inputRemoved.subscribe([this](Uuid id) { onInputRemoved(id); });
    inputReplacedSubscription_ =
        mixer_->inputReplaced.subscribe([this](Uuid oldId, Uuid newId) { onInputReplaced(oldId, newId); });

    if (!startOutputs(error))
        return false;

    ptzCameras_ = std::make_unique<PtzCameraManager>(*mixer_, preferences_.get());
    ptzCameras_->reload();
    // The joystick scales its speeds by the limits Lumbra publishes, while the link finds it.
    lumbra_ = std::make_unique<LumbraPtzClient>();
    lumbra_->start();
    PtzJoystickReader::Callbacks joystickCalls = PtzJoystickReader::managerCallbacks(*ptzCameras_);
    joystickCalls.limits = [lumbra = lumbra_.get()] { return lumbra->limits(); };
    ptzJoysticks_ = std::make_unique<PtzJoystickReader>(
        *ptzCameras_, std::move(joystickCalls),
        options_.joystickDevices ? options_.joystickDevices() : makeUdevJoystickDevices());
    ptzJoysticks_->start();
    // MIDI opens its devices once the window exists (afterUiCreated).
    midi_ = std::make_unique<MidiController>(*mixer_, preferences_.get(), ptzCameras_.get(),
                                             makeRtMidiDevices(options_.midiSystem));
    osc_ = std::make_unique<OscReceiver>(*mixer_, options_.oscPort);

    // Tally follows the mixer from here on.
    tally_ = std::make_unique<TallyCoordinator>(
        *mixer_, preferences_.get(), TallyCoordinator::Options{options_.advertiseTally, options_.loopbackOnly});

    recordingFeed_ = std::make_unique<OutputManagerRecordingFeed>(
        outputs_.get(), [mixer = mixer_.get()] { return mixer->snapshot(); });
    startRecording();
    if (recording_) {
        midi_->isRecording = [this] { return recording_ && recording_->isRecording(); };
        midi_->toggleRecording = [this] { toggleRecording(); };
    }

    streamFeed_ = std::make_unique<OutputManagerStreamFeed>(outputs_.get());
    // The control surfaces get no stream control: streaming starts only from the window.
    streamManager_ = std::make_unique<RtmpStreamManager>(RtmpStreamManager::Deps{
        .feed = streamFeed_.get(), .engine = audioEngine_.get(), .mixer = mixer_.get(), .prefs = preferences_.get()});

    musicControl_ = std::make_unique<MusicPlaylistControl>(*music_);
    timerControl_ = std::make_unique<CountdownTimerControl>(*timer_, *mixer_);
    // Once the objects they reach exist, the control surfaces get their backends.
    osc_->setBackends(controlBackends());
    midi_->setBackends(controlBackends());

    // The project hooks, once everything they reach exists.
    ProjectManager::Hooks projectHooks;
    projectHooks.midiBindings = [midi = midi_.get()] { return midi->saveBindings(); };
    projectHooks.applyMidiBindings = [midi = midi_.get()](const project::Json& bindings) { midi->loadBindings(bindings); };
    setScreenHooks(projectHooks, *outputs_);
    setShowElementHooks(projectHooks, *music_, *timer_);
    projects_->setHooks(std::move(projectHooks));

    audioChangedSubscription_ = audioEngine_->changed.subscribe([this] {
        saveAudioPrefs();
        pairLateCaptureSound();
    });
    audioPrefsTimer_ = UiThread::every(1.0, [this] { saveAudioPrefs(); });
    syncAudioTaps();
    updateAudioMix();

    started_ = true;
    log("app", "Subsystems started (NDI {}, OMT {})", availability(NdiRuntime::api() != nullptr),
        availability(OmtRuntime::api() != nullptr));
    return true;
}

bool AppCore::startOutputs(std::string* error)
{
    compositor_ = std::make_unique<OutputCompositor>(gpu_);
    std::string reason;
    if (!compositor_->initialize(reason)) {
        log("app", "Compositor failed to start: {}", reason);
        if (error)
            *error = reason;
        return false;
    }

    senderFactory_ = std::make_unique<NetworkSenderFactory>();
    // Screen outputs are windows beside the main one, on its X11 display.
    if (window_)
        screenHost_ = std::make_unique<X11ScreenHost>(*gpu_, [window = window_]() -> std::optional<std::pair<int, int>> {
            int x = 0, y = 0, width = 0, height = 0;
            SDL_GetWindowPosition(window, &x, &y);
            SDL_GetWindowSize(window, &width, &height);
            return std::pair{x + width / 2, y + height / 2};
        });
    outputs_ = std::make_unique<OutputManager>(gpu_, compositor_.get());
    outputs_->attachMixer(*mixer_);
    outputs_->setSenderFactory(senderFactory_.get());
    if (screenHost_)
        outputs_->setScreenHost(screenHost_.get());
    outputs_->setAudioTapHooks(
        [engine = audioEngine_.get()] {
            return engine->addTap(AudioTapSource{AudioTapSource::programMix, Uuid{}}, outputAudioTapSeconds);
        },
        [engine = audioEngine_.get()](const std::shared_ptr<AudioTapReader>& reader) { engine->removeTap(reader); });

    syncTest_ = std::make_unique<SyncTestManager>(audioEngine_.get());
    compositor_->setFlashLevelSource([sync = syncTest_.get()](int64_t frameTime) { return sync->flashLevel(frameTime); });
    syncTest_->setFlashDetector([compositor = compositor_.get()](Input& input) { return compositor->inputBrightness(input); });
    applyGpuKeepWarm();
    preferencesSubscription_ = preferences_->changed.subscribe([this](const std::string& key) {
        if (key == keepWarmKey)
            applyGpuKeepWarm();
    });

    if (std::string outputsError; !outputs_->start(&outputsError)) {
        log("app", "Outputs failed to start: {}", outputsError);
        startProblems_.push_back("Korvo's outputs couldn't start, so nothing is shown or sent: " + outputsError);
    }
    return true;
}

void AppCore::afterUiCreated()
{
    if (!started_)
        return;
    inputFactory_->startDiscovery();
    if (!osc_->isListening())
        osc_->start(options_.loopbackOnly);
    if (!midi_->running())
        midi_->start();
}

void AppCore::shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    if (!preferences_)
        return;
    log("app", "Shutting down");
    // Every recording file is closed before anything it reads from stops.
    if (recording_)
        recording_->shutdown();
    UiThread::cancel(audioPrefsTimer_);
    audioPrefsTimer_ = 0;
    if (audioEngine_)
        saveAudioPrefs();

    // MIDI first among the surfaces: no key reaches the engine while it stops.
    if (midi_) {
        midi_->stop();
        midi_->setBackends({});
    }
    // No camera is left moving: the joystick stops first, then every camera is sent its stops.
    if (ptzJoysticks_)
        ptzJoysticks_->stop();
    // OSC lets go of the backends before anything they point to goes.
    if (osc_) {
        osc_->stop();
        osc_->setBackends({});
    }
    if (lumbra_)
        lumbra_->stop();
    shutDownRecording();
    if (ptzCameras_)
        ptzCameras_->disconnectAll();
    // The cameras' tally lights go off while their inputs still exist.
    if (tally_)
        tally_->shutdown();
    // The stream ends while its feed and the outputs still run.
    if (streamManager_)
        streamManager_->stop();
    // Nothing renders or reads frames from here on.
    if (outputs_)
        outputs_->stop();
    if (music_)
        music_->stop();
    if (timer_)
        timer_->stop();
    if (lowerThirds_)
        lowerThirds_->clear();
    if (syncTest_)
        syncTest_->setPatternLive(false);
    if (mixer_)
        mixer_->stopAllInputs();

    recordingFeed_.reset();
    streamManager_.reset();
    streamFeed_.reset();
    osc_.reset();
    musicControl_.reset();
    timerControl_.reset();
    lowerThirds_.reset();
    // Its hooks reach the outputs.
    if (inputFactory_)
        inputFactory_->sourcesChanged.unsubscribe(sourcesChangedSubscription_);
    sourcesChangedSubscription_ = 0;
    projects_.reset();
    midi_.reset(); // after the project manager, whose hooks reach it
    tally_.reset();
    ptzJoysticks_.reset();
    lumbra_.reset();
    ptzCameras_.reset();
    // The compositor's probe and the sync test point at each other: both bridges go first.
    if (compositor_)
        compositor_->setFlashLevelSource({});
    if (syncTest_)
        syncTest_->setFlashDetector({});
    outputs_.reset();
    screenHost_.reset();
    senderFactory_.reset();
    compositor_.reset();
    syncTest_.reset();

    unsubscribeAll();
    forgetAudioSources(registeredAudioSources());
    timer_.reset();
    music_.reset();
    mixer_.reset();
    // The inputs and their frame textures go here, while the Gpu they were made on still exists.
    if (inputFactory_)
        inputFactory_->stopAll();
    inputFactory_.reset();
    audioDeviceProvider_.reset();
    // The audio engine is the last engine object with threads: everything that feeds it or
    // reads its taps has stopped by now.
    if (audioEngine_) {
        audioEngine_->changed.unsubscribe(audioChangedSubscription_);
        audioChangedSubscription_ = 0;
        audioEngine_->stop();
        audioEngine_.reset();
    }
    preferences_->changed.unsubscribe(preferencesSubscription_);
    preferencesSubscription_ = 0;
    if (options_.unloadNetworkRuntimes) {
        NdiRuntime::unload();
        OmtRuntime::unload();
    }
    log("app", "Shutdown complete");
}

void AppCore::unsubscribeAll()
{
    if (!mixer_)
        return;
    mixer_->changed.unsubscribe(mixerChangedSubscription_);
    mixer_->inputRemoved.unsubscribe(inputRemovedSubscription_);
    mixer_->inputReplaced.unsubscribe(inputReplacedSubscription_);
    mixerChangedSubscription_ = inputRemovedSubscription_ = inputReplacedSubscription_ = 0;
}

ui::MainWindow::Deps AppCore::uiDeps() const
{
    ui::MainWindow::Deps deps;
    deps.mixer = mixer_.get();
    deps.inputFactory = inputFactory_.get();
    deps.preferences = preferences_.get();
    deps.audioEngine = audioEngine_.get();
    deps.panes = outputs_.get();
    deps.outputControl = outputs_.get();
    deps.osc = osc_.get();
    deps.music = music_.get();
    deps.lowerThirds = lowerThirds_.get();
    deps.timer = timer_.get();
    deps.projects = projects_.get();
    deps.stream = streamManager_.get();
    deps.tally = tally_.get();
    deps.lumbra = lumbra_.get();
    deps.recording = uiAdapters_ ? &uiAdapters_->recording : nullptr;
    deps.broadcast = uiAdapters_ ? &uiAdapters_->broadcast : nullptr;
    deps.syncTest = syncTest_.get();
    deps.midi = midi_.get();
    deps.ptz = ptzCameras_.get();
    return deps;
}

ControlBackends AppCore::controlBackends() const
{
    ControlBackends backends;
    backends.recording = recordingControl_.get();
    backends.timer = timerControl_.get();
    backends.music = musicControl_.get();
    backends.ptz = ptzCameras_.get();
    backends.lowerThirds = lowerThirds_.get();
    return backends;
}

InputFactory* AppCore::inputFactory() const
{
    return inputFactory_.get();
}

void AppCore::onPowerChange()
{
    applyGpuKeepWarm();
}

void AppCore::onDeviceChange()
{
    // Sound cards, MIDI ports and USB devices: MIDI lists its ports again at once.
    if (midi_ && midi_->running())
        midi_->refreshDevices(false);
}

bool AppCore::gpuKeepWarmWanted() const
{
    if (preferences_ && preferences_->has(keepWarmKey))
        return preferences_->getBool(keepWarmKey, true);
    return onMainsPower();
}

void AppCore::applyGpuKeepWarm()
{
    if (!outputs_)
        return;
    const bool wanted = gpuKeepWarmWanted();
    outputs_->setGpuKeepWarm(wanted);
    log("app", "GPU keep-warm {}", wanted ? "on" : "off");
}

} // namespace korvo
