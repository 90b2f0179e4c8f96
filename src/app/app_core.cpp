#include "app/app_core.h"

#include "app/log.h"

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
    log("app", "Shutdown complete");
}

ui::MainWindow::Deps AppCore::uiDeps() const
{
    ui::MainWindow::Deps deps;
    deps.preferences = preferences_.get();
    return deps;
}

} // namespace korvo
