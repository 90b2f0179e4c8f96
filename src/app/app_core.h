#pragma once
// The engine room: owns one instance of every engine object, creates them in a fixed order at
// start and stops and destroys them in another at shut-down. Today those are the preferences and
// the audio engine; the other subsystems join here as they arrive. UI thread only; takes no lock.

#include "app/preferences.h"
#include "ui/main_window.h"

#include <filesystem>
#include <memory>
#include <string>

struct SDL_Window;

namespace korvo {

class AudioEngine;
class Gpu;

class AppCore {
public:
    struct Options {
        std::filesystem::path preferencesPath{}; // empty: Preferences::defaultPath()
        bool inMemoryPreferences = false;        // never read or write a file
        bool audioDevices = true;                // let the audio engine open output devices
    };

    explicit AppCore(Gpu* gpu);
    AppCore(Gpu* gpu, Options options);
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // Creates the engine objects; false with the reason in `error` (which may be null).
    // A second call after success does nothing.
    bool start(SDL_Window* window, std::string* error);
    // Once the user interface exists: discovery and the control surfaces start here.
    void afterUiCreated();
    // Idempotent; the preferences stay until destruction.
    void shutdown();

    ui::MainWindow::Deps uiDeps() const;
    // Null before start() and after shutdown().
    AudioEngine* audioEngine() const { return audioEngine_.get(); }

private:
    Gpu* gpu_;
    Options options_;
    SDL_Window* window_ = nullptr;
    bool started_ = false;
    bool shutDown_ = false;
    std::unique_ptr<Preferences> preferences_;
    std::unique_ptr<AudioEngine> audioEngine_;
};

} // namespace korvo
