#pragma once
// The whole life of the process on its main thread, which becomes the UI thread: the hand-off to
// an instance that already runs, the GPU, the main window with its Dear ImGui frame, the engine,
// the main loop and the shut-down. One App per process; run() runs once, on the main thread,
// after blockQuitSignals() (app/quit_signals.h).

#include "app/app_core.h"
#include "app/sdl_main_window.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo {

class App {
public:
    // The command line's arguments, the program's own name left out. The program runs its engine
    // with the default options; tests may change them.
    explicit App(std::vector<std::string> arguments, AppCore::Options coreOptions = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // 0 after a hand-off or a normal end, 1 when start-up fails.
    int run(ShowCommand show);

    // The first argument whose extension is ".json" in any letter case, made absolute.
    std::optional<std::string> projectPathFromCommandLine() const;
    // The first argument that begins with "korvo://" in any letter case, unchanged.
    std::optional<std::string> urlFromCommandLine() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvo
