/*
 * Runs the real main window inside a test, one frame at a time, and feeds it input through the X
 * server. start() builds the SDL window, Dear ImGui and either a whole core or a separate mixer,
 * compositor and outputs, and must succeed before frames are drawn. frame() is the one place where
 * events reach the window, and it counts them by SDL type. The input methods note a count, send
 * the input and draw frames until the count has risen, so no test depends on a fixed delay.
 * Waiting for sizes, for controls to hold still and for typed text rests on the same loop,
 * framesUntil().
 */
#include "window_rig.h"

#include <algorithm>

#include "main_window_peer.h"
#include "x_pointer.h"

#include "core/ui_thread.h"
#include "support/poll_until.h"

#include "inputs/io/bgra_image.h"
#include "inputs/io/png_file.h"
#include "ui/demo_inputs.h"

#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace korvo::test {

// Takes things down from the user to the used: the window goes before the core or mixer it draws
// from. Each part is checked first, since start() may have failed half way and only one of the two
// set-ups is ever built.
WindowRig::~WindowRig()
{
    if (core_)
        core_->attachWindow(nullptr);
    window_.reset();
    if (core_)
        core_->shutdown();
    core_.reset();
    // The output manager holds a plain pointer to the compositor and is attached to the mixer, so
    // it stops and goes before both.
    if (outputs_)
        outputs_->stop();
    outputs_.reset();
    compositor_.reset();
    if (mixer_)
        mixer_->stopAllInputs();
    mixer_.reset();
    // The flag is set only once both back-ends are up. They go before the SDL window because the
    // OpenGL one deletes its objects in that window's context.
    if (imgui_) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    sdlWindow_.destroy();
}

// Stops at the first step that fails and leaves what was built so far to the destructor.
bool WindowRig::start(int width, int height, std::string* error)
{
    if (!video_.open(error))
        return false;
    if (!gpu_.initialize(GpuDisplay::x11)) {
        *error = gpu_.error();
        return false;
    }
    if (!sdlWindow_.create(gpu_, ShowCommand::normal, error) || !sdlWindow_.createSurface(error))
        return false;
    SDL_SetWindowSize(sdlWindow_.handle(), width, height);
    SDL_SetWindowPosition(sdlWindow_.handle(), 0, 0);
    width_ = width;
    height_ = height;

    ImGui::CreateContext();
    // Without an ini file no layout is loaded or saved, so one run cannot change where the next
    // finds its windows.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(sdlWindow_.handle(), sdlWindow_.context());
    ImGui_ImplOpenGL3_Init("#version 330 core");
    imgui_ = true;

    ui::MainWindow::Deps deps;
    // The core fills in the dependencies itself; otherwise only the mixer and the panes are set
    // here, and the configure callback may add more.
    if (coreOptions_) {
        core_ = std::make_unique<AppCore>(&gpu_, *coreOptions_);
        if (!core_->start(sdlWindow_.handle(), error))
            return false;
        deps = core_->uiDeps();
    } else {
        mixer_ = std::make_unique<MixerState>(nullptr);
        compositor_ = std::make_unique<OutputCompositor>(&gpu_);
        outputs_ = std::make_unique<OutputManager>(&gpu_, compositor_.get());
        outputs_->attachMixer(*mixer_);
        deps.mixer = mixer_.get();
        deps.panes = outputs_.get();
    }
    if (configure_)
        configure_(gpu_, deps);
    // After the test's configuration, so that it can give the outputs senders and screens.
    if (outputs_ && !outputs_->start(error))
        return false;
    window_ = std::make_unique<ui::MainWindow>(deps);
    window_->attach(sdlWindow_.handle());
    if (core_) {
        core_->attachWindow(window_.get());
        core_->afterUiCreated();
    }
    drops_ = std::make_unique<SdlDropEvents>();
    window_->setDpiScale(1.0f);
    // An empty variable counts as unset. Its value also names the sheet to open.
    if (const char* demo = std::getenv("KORVO_UI_DEMO"); demo && *demo) {
        ui::addDemoInputs(mixer());
        window_->openSheet(demo);
    }
    return true;
}

// The order matters: posted work and events come before the drawing, so that this frame already
// shows their effect.
void WindowRig::frame()
{
    UiThread::runPending();
    // The count goes up as an event is handed over, not when SDL receives it, which is what the
    // waiting methods rely on.
    frameEvents_.take([&](const SDL_Event& event) {
        ++taken_[event.type];
        if (event.type == SDL_MOUSEMOTION)
            pointerTaken_ = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
        if (drops_)
            drops_->handle(event, window_.get());
    });
    // Read after the events, so that the viewport, the capture and the wait in resize() all use
    // the size this frame is drawn at.
    int w = 0, h = 0;
    sdlWindow_.sizeInPixels(w, h);
    width_ = w;
    height_ = h;
    ImGui_ImplOpenGL3_NewFrame();
    frameEvents_.newFrame();
    window_->draw();
    ImGui::Render();
    sdlWindow_.drawFrame([&] {
        glViewport(0, 0, width_, height_);
        glClearColor(0.055f, 0.043f, 0.086f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (!capture_)
            return;
        // A request covers one frame only.
        capture_ = false;
        // OpenGL gives the bottom row first, so the rows are turned over: with a height of 3, row
        // 0 of the result comes from row 2 of what was read.
        std::vector<uint8_t> bottomUp(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
        const size_t row = static_cast<size_t>(width_) * 4;
        rgba_.resize(bottomUp.size());
        for (int y = 0; y < height_; ++y)
            std::copy_n(bottomUp.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(height_ - 1 - y)), row,
                        rgba_.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(y)));
    });
    outputs().notePanesPresented();
}

void WindowRig::reattach()
{
    window_->detach();
    window_->attach(sdlWindow_.handle());
}

bool WindowRig::resize(int width, int height)
{
    // Narrower than the program allows, for what the window does when a desktop squeezes it.
    SDL_SetWindowMinimumSize(sdlWindow_.handle(), std::min(width, 640), std::min(height, 480));
    SDL_SetWindowSize(sdlWindow_.handle(), width, height);
    return framesUntil([&] { return width_ == width && height_ == height; });
}

void WindowRig::frames(int count)
{
    for (int i = 0; i < count; ++i)
        frame();
}

// The condition is checked after each new frame, so it sees what that frame has just changed.
bool WindowRig::framesUntil(const std::function<bool()>& condition)
{
    return pollUntil(
        [&] {
            frame();
            return condition();
        },
        std::chrono::seconds(60));
}

bool WindowRig::settle(const std::function<const ImGuiWindow*()>& find)
{
    // The window is looked up again in each frame, because it may not exist yet in the first ones.
    return settleRect([&]() -> std::optional<ImRect> {
        const ImGuiWindow* window = find();
        if (!window)
            return std::nullopt;
        return ImRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y));
    });
}

// Compares each rectangle with the one before, exactly. If the bottom edge goes 100, 140, 140, the
// third frame settles it.
bool WindowRig::settleRect(const std::function<std::optional<ImRect>()>& find, ImRect* settled)
{
    ImRect last;
    return framesUntil([&] {
        const std::optional<ImRect> now = find();
        if (!now)
            return false;
        const bool same = now->Min.x == last.Min.x && now->Min.y == last.Min.y && now->Max.x == last.Max.x &&
                          now->Max.y == last.Max.y;
        last = *now;
        if (same && settled)
            *settled = last;
        return same;
    });
}

int WindowRig::taken(uint32_t type) const
{
    const auto found = taken_.find(type);
    return found == taken_.end() ? 0 : found->second;
}

// The caller must read `before` ahead of sending the input, or an event already counted would be
// waited for in vain. After a failure the test goes on.
void WindowRig::waitForTaken(uint32_t type, int before, const char* what, const std::function<bool()>& done)
{
    if (!framesUntil([&] { return taken(type) > before && done(); }))
        ADD_FAILURE() << "the window never took " << what;
}

void WindowRig::moveTo(XPointer& pointer, ImVec2 at)
{
    int x = 0, y = 0;
    windowOrigin(x, y);
    // The X pointer stands on whole pixels, so 10.7 becomes 10; without this the exact comparison
    // below could never hold.
    const ImVec2 target(std::floor(at.x), std::floor(at.y));
    pointer.moveTo(x + static_cast<int>(target.x), y + static_cast<int>(target.y));
    const auto there = [&](ImVec2 p) { return p.x == target.x && p.y == target.y; };
    // Both are needed: the event must have been handed over, and Dear ImGui must have applied it
    // to its own pointer position.
    if (!framesUntil([&] { return pointerTaken_ && there(*pointerTaken_) && there(ImGui::GetIO().MousePos); }))
        ADD_FAILURE() << "the window never took the pointer's move to " << target.x << ", " << target.y;
    frame();
}

namespace {

// Dear ImGui's number for an X button: left, right, middle.
int imguiButton(unsigned button)
{
    // X counts the middle button as 2 and the right as 3, Dear ImGui the right as 1 and the middle
    // as 2.
    return button == 3 ? 1 : button == 2 ? 2 : 0;
}

} // namespace

void WindowRig::press(XPointer& pointer, unsigned button)
{
    const int before = taken(SDL_MOUSEBUTTONDOWN);
    pointer.press(button);
    waitForTaken(SDL_MOUSEBUTTONDOWN, before, "the button's press",
                 [&] { return ImGui::GetIO().MouseDown[imguiButton(button)]; });
}

void WindowRig::release(XPointer& pointer, unsigned button)
{
    const int before = taken(SDL_MOUSEBUTTONUP);
    pointer.release(button);
    waitForTaken(SDL_MOUSEBUTTONUP, before, "the button's release",
                 [&] { return !ImGui::GetIO().MouseDown[imguiButton(button)]; });
    // A widget may act on the release while the last frame is being drawn, so what it changed may
    // first show in this one.
    frame();
}

void WindowRig::click(XPointer& pointer, ImVec2 at, unsigned button)
{
    moveTo(pointer, at);
    press(pointer, button);
    release(pointer, button);
}

void WindowRig::turnWheel(XPointer& pointer, bool up)
{
    // X makes the wheel's steps presses of buttons 4 and 5; SDL gives one wheel event for each.
    const unsigned button = up ? 4 : 5;
    const int before = taken(SDL_MOUSEWHEEL);
    pointer.press(button);
    pointer.release(button);
    // A wheel step leaves no lasting state like a held button, so the event's count alone decides.
    waitForTaken(SDL_MOUSEWHEEL, before, "the wheel's step", [] { return true; });
    frame();
}

void WindowRig::key(XPointer& pointer, unsigned long keysym, bool down)
{
    const uint32_t type = down ? SDL_KEYDOWN : SDL_KEYUP;
    const int before = taken(type);
    pointer.key(keysym, down);
    waitForTaken(type, before, down ? "the key's press" : "the key's release", [] { return true; });
    if (!down)
        frame();
}

void WindowRig::tapKey(XPointer& pointer, unsigned long keysym)
{
    key(pointer, keysym, true);
    key(pointer, keysym, false);
}

bool WindowRig::framesUntilInputTaken(std::chrono::milliseconds apart)
{
    return framesUntil([&] {
        // Pumping moves what X has sent into SDL's queue, so the check below sees it. The range
        // runs from key through text to mouse events, and holding() covers those already out of
        // the queue but not yet handed over.
        SDL_PumpEvents();
        const bool taken = !frameEvents_.holding() && !SDL_HasEvents(SDL_KEYDOWN, SDL_MOUSEWHEEL);
        if (!taken)
            std::this_thread::sleep_for(apart);
        return taken;
    });
}

void WindowRig::clickDone(XPointer& pointer, const ImGuiWindow* popup)
{
    if (popup)
        click(pointer, ImVec2(popup->Pos.x + popup->Size.x - 16 - 45, popup->Pos.y + popup->Size.y - 16 - 17));
}

void WindowRig::clickControl(XPointer& pointer, const std::string& name)
{
    // A reference, not a copy, so each lookup below sees what the latest frame noted.
    const auto& controls = ui::MainWindowTestPeer::impl(*window_).controlRects;
    ImRect control;
    // FAIL() also returns from the method, so nothing is clicked when the control never holds
    // still.
    if (!settleRect(
            [&]() -> std::optional<ImRect> {
                const auto found = controls.find(name);
                return found == controls.end() ? std::nullopt : std::optional<ImRect>(found->second);
            },
            &control))
        FAIL() << "the window never drew the control \"" << name << "\"";
    click(pointer, control.GetCenter());
}

void WindowRig::type(XPointer& pointer, const std::string& text)
{
    // Each character is the text SDL makes of its key and the key changes that made it (Shift's
    // too); every one has been taken at the end.
    const int textBefore = taken(SDL_TEXTINPUT);
    // Presses and releases are added together, because typeCharacter() answers with the number of
    // key changes. Both totals must be reached, as text and key events are counted apart.
    const int keysBefore = taken(SDL_KEYDOWN) + taken(SDL_KEYUP);
    int keys = 0;
    for (const char c : text) {
        keys += pointer.typeCharacter(c);
        frame();
    }
    const int characters = static_cast<int>(text.size());
    if (!framesUntil([&] {
            return taken(SDL_TEXTINPUT) - textBefore >= characters &&
                   taken(SDL_KEYDOWN) + taken(SDL_KEYUP) - keysBefore >= keys;
        }))
        ADD_FAILURE() << "the window never took the typing of \"" << text << "\"";
    frame();
}

Pixel WindowRig::pixel(int x, int y) const
{
    // Four bytes to a pixel, row by row: at a width of 800, (3, 2) starts at byte (2 * 800 + 3) *
    // 4 = 6412. Before any capture the answer is black.
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4;
    if (at + 3 >= rgba_.size())
        return {};
    return {rgba_[at], rgba_[at + 1], rgba_[at + 2]};
}

bool WindowRig::savePng(const std::filesystem::path& path, std::string* error) const
{
    io::BgraImage image;
    image.width = width_;
    image.height = height_;
    image.pixels.resize(rgba_.size());
    // The capture is RGBA and the image BGRA, so red and blue change places. Alpha is set to
    // opaque, whatever the frame buffer held.
    for (size_t i = 0; i + 3 < rgba_.size(); i += 4) {
        image.pixels[i] = rgba_[i + 2];
        image.pixels[i + 1] = rgba_[i + 1];
        image.pixels[i + 2] = rgba_[i];
        image.pixels[i + 3] = 255;
    }
    std::string bytes;
    // Encoded in memory first, so a failed encoding leaves the file untouched.
    if (!io::encodePng(image, bytes, *error))
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void WindowRig::windowOrigin(int& x, int& y) const
{
    SDL_GetWindowPosition(sdlWindow_.handle(), &x, &y);
}

} // namespace korvo::test
