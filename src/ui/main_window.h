#pragma once
// The user interface, drawn with Dear ImGui once per UI frame. Until the real interface exists
// this stand-in shows only the program's name and the show it was asked to open.
// UI thread only.

#include <filesystem>
#include <string>

struct SDL_Window;

namespace korvo {
class IPaneRenderer;
class Preferences;
} // namespace korvo

namespace korvo::ui {

class MainWindow {
public:
    // What the interface works with; it owns none of it.
    struct Deps {
        Preferences* preferences = nullptr;
        IPaneRenderer* paneRenderer = nullptr;
    };

    explicit MainWindow(const Deps& deps);

    void attach(SDL_Window* window);
    void detach();

    // Between Dear ImGui's new frame and its render.
    void draw();

    void openProject(const std::filesystem::path& path);
    // Opens the named sheet or popover; unknown names, the empty one included, open nothing.
    void openSheet(const std::string& name);
    // Rebuilds the style and the text size for DPI / 96.
    void setDpiScale(float scale);

private:
    Deps deps_;
    SDL_Window* window_ = nullptr;
    std::string requestedShow_;
};

} // namespace korvo::ui
