#include "app/app_core.h"

#include "core/log.h"
#include "app/power_source.h"
#include "core/ui_thread.h"
#include "audio/audio_engine.h"
#include "sync_test/sync_test_manager.h"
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
#include "render/output_compositor.h"
#include "render/outputs/output_feeds.h"
#include "render/outputs/output_manager.h"
#include "render/screens/x11_screen_host.h"
#include "render/senders/network_sender_factory.h"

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

    audioDeviceProvider_ = std::make_unique<AudioDevices>();
    inputFactory_ = std::make_unique<VideoInputFactory>(*gpu_, audioDeviceProvider_.get());
    mixer_ = std::make_unique<MixerState>(preferences_.get());
    mixer_->hooks.makeSnapshotInput = MixerState::factorySnapshotHook(*inputFactory_);

    // Seam (show elements): the music bed, the countdown clock and the lower thirds are created
    // here and attached to the mixer; the bed's channel becomes the mixer's extra audio channel
    // and its current and play-track functions fill the mixer's music hooks.

    // Seam (project files): the project manager is created here over the mixer and the input
    // factory; its hooks are installed once the objects they reach exist, and the factory's
    // sourcesChanged re-matches its missing sources.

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
    ptzJoysticks_ = std::make_unique<PtzJoystickReader>(*ptzCameras_, std::move(joystickCalls), makeUdevJoystickDevices());
    ptzJoysticks_->start();

    // Seam (control surfaces): the Lumbra link, MIDI, the OSC receiver on options_.oscPort and
    // tally are created here, the control adapters handed to OSC and MIDI, and MIDI's recording
    // hooks set; afterUiCreated starts OSC and MIDI, shutdown stops and disconnects them.
    tally_ = std::make_unique<TallyCoordinator>(
        *mixer_, preferences_.get(), TallyCoordinator::Options{options_.advertiseTally, options_.loopbackOnly});

    recordingFeed_ = std::make_unique<OutputManagerRecordingFeed>(
        outputs_.get(), [mixer = mixer_.get()] { return mixer->snapshot(); });
    // Seam (recording): the recording manager is created here over recordingFeed_, with the
    // recording backend of the user interface's adapters.

    streamFeed_ = std::make_unique<OutputManagerStreamFeed>(outputs_.get());
    // Seam (streaming): the RTMP stream manager is created here over streamFeed_; the user
    // interface reaches it as its stream control.

    audioChangedSubscription_ = audioEngine_->changed.subscribe([this] { saveAudioPrefs(); });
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
}

void AppCore::shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    if (!preferences_)
        return;
    log("app", "Shutting down");
    UiThread::cancel(audioPrefsTimer_);
    audioPrefsTimer_ = 0;
    if (audioEngine_)
        saveAudioPrefs();

    // No camera is left moving: the joystick stops first, then every camera is sent its stops.
    if (ptzJoysticks_)
        ptzJoysticks_->stop();
    if (lumbra_)
        lumbra_->stop();
    if (ptzCameras_)
        ptzCameras_->disconnectAll();
    // The cameras' tally lights go off while their inputs still exist.
    if (tally_)
        tally_->shutdown();
    // Nothing renders or reads frames from here on.
    if (outputs_)
        outputs_->stop();
    if (syncTest_)
        syncTest_->setPatternLive(false);
    if (mixer_)
        mixer_->stopAllInputs();

    recordingFeed_.reset();
    streamFeed_.reset();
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
    for (const auto& [id, input] : audioSources_)
        audioEngine_->removeSource(id);
    audioSources_.clear();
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
    deps.tally = tally_.get();
    deps.lumbra = lumbra_.get();
    return deps;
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
    // Seam (control surfaces) again: MIDI re-enumerates its devices here while it runs.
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
