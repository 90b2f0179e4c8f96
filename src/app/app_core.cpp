#include "app/app_core.h"

#include "app/log.h"
#include "audio/audio_engine.h"

namespace korvo {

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

bool AppCore::start(SDL_Window* window, std::string*)
{
    if (started_)
        return true;
    window_ = window;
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

    started_ = true;
    return true;
}

void AppCore::afterUiCreated()
{
    // Nothing to start yet: source discovery, OSC and MIDI begin here once they exist.
}

void AppCore::shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    if (!preferences_)
        return;
    log("app", "Shutting down");
    // The audio engine is the last engine object with threads: everything that feeds it or
    // reads its taps has stopped by now.
    if (audioEngine_) {
        audioEngine_->stop();
        audioEngine_.reset();
    }
    log("app", "Shutdown complete");
}

ui::MainWindow::Deps AppCore::uiDeps() const
{
    ui::MainWindow::Deps deps;
    deps.preferences = preferences_.get();
    return deps;
}

} // namespace korvo
