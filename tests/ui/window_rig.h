#pragma once
// The operator's window as the program runs it, in this test process: an SDL window on the
// test's X server with its OpenGL context, Dear ImGui with its SDL2 and OpenGL3 back-ends, a live
// mixer, the output manager rendering its pane images, and the MainWindow drawing it all. Frames run when the test asks, on the test's thread, which
// is the UI thread. $DISPLAY must name the test's X server before start().

#include "core/gpu.h"
#include "app/app_core.h"
#include "app/sdl_drop_events.h"
#include "app/sdl_frame_events.h"
#include "app/sdl_main_window.h"
#include "mixer/mixer_state.h"
#include "render/output_compositor.h"
#include "render/outputs/output_manager.h"
#include "ui/main_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo::test {

class XPointer;

struct Pixel {
    int red = 0, green = 0, blue = 0;
};

class WindowRig {
public:
    WindowRig() = default;
    ~WindowRig();
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    // Called by start() with the GPU before the output side starts and the window is built, to add
    // engines of the test's own to the window's dependencies (and senders or screens to outputs()).
    void setConfigure(std::function<void(Gpu&, ui::MainWindow::Deps&)> configure) { configure_ = std::move(configure); }

    // Before start(): the window runs over the whole engine room as the program builds it (the
    // core started on the window, attached to it), not over a mixer and outputs of the rig's own.
    void useCore(AppCore::Options options) { coreOptions_ = std::move(options); }

    // Opens the window at this size and builds the interface over an empty mixer; with
    // KORVO_UI_DEMO set, the demonstration inputs are added as the program adds them.
    bool start(int width, int height, std::string* error);

    // Runs the UI thread's posted work, takes the window's events, draws one frame and presents it,
    // as the program's main loop does.
    void frame();
    void frames(int count);
    // Draws frames until the condition holds; false after a minute (a loaded machine is slow).
    bool framesUntil(const std::function<bool()>& condition);
    // Draws frames until the window that `find` answers exists and has stopped growing and
    // moving over two frames (cards and lists take their content's height over the first frames).
    bool settle(const std::function<const ImGuiWindow*()>& find);
    // The same for a rectangle (none: not drawn yet); `settled` holds it once it held still.
    bool settleRect(const std::function<std::optional<ImRect>()>& find, ImRect* settled = nullptr);
    // Input through the X server, each waited for: frames are drawn until the window has taken
    // it (a loaded machine may take seconds), and a test fails when it never does.
    // Points there (window coordinates): Dear ImGui has the pointer there, and one frame more.
    void moveTo(XPointer& pointer, ImVec2 at);
    // A button (1 left, 2 middle, 3 right) goes down: a frame has drawn with it down.
    void press(XPointer& pointer, unsigned button = 1);
    // It goes up: a frame has drawn with it up, and one frame more.
    void release(XPointer& pointer, unsigned button = 1);
    // Moving there, a press and a release, as a person's.
    void click(XPointer& pointer, ImVec2 at, unsigned button = 1);
    // One step of the wheel (up or down) where the pointer is.
    void turnWheel(XPointer& pointer, bool up);
    // A key (an X key symbol) goes down or up; up, one frame more.
    void key(XPointer& pointer, unsigned long keysym, bool down);
    // Pressed and released.
    void tapKey(XPointer& pointer, unsigned long keysym);
    // Draws frames until every key and pointer event SDL has taken from the X server has reached
    // the window, each frame at least `apart` after the one before; false after a minute.
    bool framesUntilInputTaken(std::chrono::milliseconds apart = std::chrono::milliseconds(0));
    // The DONE or OK button of a sheet or alert: its bottom right corner, inside 16 points of
    // padding, 90 wide and 35 high.
    void clickDone(XPointer& pointer, const ImGuiWindow* popup);
    // The middle of the control the window noted under this name, once it has held still over
    // two frames (a sheet takes its content's size and place over its first frames).
    void clickControl(XPointer& pointer, const std::string& name);
    // Types the text (printable ASCII) into the focused field, key by key.
    void type(XPointer& pointer, const std::string& text);
    // The last frame's pixels are kept when asked before it is drawn.
    void captureNextFrame() { capture_ = true; }
    // Of the last captured frame, from its top left.
    Pixel pixel(int x, int y) const;
    int width() const { return width_; }
    int height() const { return height_; }
    bool savePng(const std::filesystem::path& path, std::string* error) const;

    // Gives the window fresh file dialogs, as a new attach does.
    void reattach();
    // Resizes the window, below the program's minimum size too, frames following until it has
    // the size.
    bool resize(int width, int height);

    // Where the window's client area starts on the X screen.
    void windowOrigin(int& x, int& y) const;

    MixerState& mixer() { return core_ ? *core_->mixer() : *mixer_; }
    OutputManager& outputs() { return core_ ? *core_->outputs() : *outputs_; }
    AppCore* core() { return core_.get(); }
    ui::MainWindow& mainWindow() { return *window_; }

private:
    // How many events of this SDL type the frames have handed to the window.
    int taken(uint32_t type) const;
    // Draws frames until `taken` of the type has passed `before` and `done` holds; the test fails,
    // naming `what`, when that never comes.
    void waitForTaken(uint32_t type, int before, const char* what, const std::function<bool()>& done);

    SdlVideo video_;
    Gpu gpu_;
    SdlMainWindow sdlWindow_;
    bool imgui_ = false;
    std::optional<AppCore::Options> coreOptions_;
    std::unique_ptr<AppCore> core_;
    std::unique_ptr<MixerState> mixer_;
    std::unique_ptr<OutputCompositor> compositor_;
    std::unique_ptr<OutputManager> outputs_;
    std::unique_ptr<ui::MainWindow> window_;
    std::unique_ptr<SdlDropEvents> drops_;
    SdlFrameEvents frameEvents_;
    std::map<uint32_t, int> taken_;      // events handed to the window, by SDL type
    std::optional<ImVec2> pointerTaken_; // where the last pointer move handed over went
    int width_ = 0, height_ = 0;
    bool capture_ = false;
    std::function<void(Gpu&, ui::MainWindow::Deps&)> configure_;
    std::vector<uint8_t> rgba_; // top row first
};

} // namespace korvo::test
