#include "app/app.h"

#include "app/app_core.h"
#include "app/error_message.h"
#include "core/gpu.h"
#include "core/log.h"
#include "app/loop_wait.h"
#include "core/paths.h"
#include "app/quit_signals.h"
#include "app/sdl_drop_events.h"
#include "app/sdl_frame_events.h"
#include "app/single_instance.h"
#include "app/source_auto_add.h"
#include "app/system_changes.h"
#include "core/ui_thread.h"
#include "inputs/input_factory.h"
#include "mixer/mixer_state.h"
#include "render/outputs/pane_renderer.h"
#include "ui/demo_inputs.h"
#include "ui/main_window.h"

#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace korvo {
namespace {

constexpr std::array<float, 4> clearColour = {0.055f, 0.043f, 0.086f, 1.0f};

std::string asciiLower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Dear ImGui keeps the pointer, so the text must outlive every context.
const char* imguiSettingsPath()
{
    static const std::string path = pathToUtf8(appDataDir() / "imgui.ini");
    return path.c_str();
}

} // namespace

struct App::Impl {
    ~Impl();

    void setUpImGui();
    void shutDownImGui();
    void mainLoop();
    void pumpEvents();
    void handleWindowEvent(const SDL_WindowEvent& event);
    void takeHandoff(uint32_t code, std::string text);
    void takeSystemChanges();
    void applyStartupSwitches();
    void handlePending();
    void resizeSwapChain();
    void renderFrame();
    void shutDown();

    std::vector<std::string> arguments;
    AppCore::Options coreOptions;
    // Declared in creation order: members are destroyed the other way round.
    QuitSignals quitSignals;
    SdlVideo video;
    Gpu gpu;
    SdlMainWindow window;
    bool imguiReady = false;
    std::unique_ptr<HandoffReceiver> handoff = std::make_unique<HandoffReceiver>();
    SystemChanges systemChanges;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<ui::MainWindow> mainWindow;
    std::unique_ptr<SourceAutoAdder> autoAdder;
    IPaneRenderer* paneRenderer = nullptr;
    std::unique_ptr<SdlDropEvents> drops;
    SdlFrameEvents frameEvents;

    int backBufferWidth = 0, backBufferHeight = 0;
    int pendingWidth = 0, pendingHeight = 0; // reported by the last resize, not yet applied
    int currentDpi = 96;
    int pendingDpi = 0; // a new DPI not yet applied
    bool quitRequested = false;
    bool firstFramePresented = false;
    std::optional<std::string> pendingProjectPath;
    std::optional<std::string> pendingUrl;
};

App::App(std::vector<std::string> arguments, AppCore::Options coreOptions)
    : impl_(std::make_unique<Impl>())
{
    impl_->arguments = std::move(arguments);
    impl_->coreOptions = std::move(coreOptions);
}

App::~App() = default;

std::optional<std::string> App::projectPathFromCommandLine() const
{
    for (const std::string& argument : impl_->arguments) {
        const std::filesystem::path path = pathFromUtf8(argument);
        if (asciiLower(path.extension().string()) != ".json")
            continue;
        std::error_code failed;
        const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
        return failed ? argument : pathToUtf8(absolute.lexically_normal());
    }
    return std::nullopt;
}

std::optional<std::string> App::urlFromCommandLine() const
{
    for (const std::string& argument : impl_->arguments) {
        if (argument.size() >= 8 && asciiLower(argument.substr(0, 8)) == "korvo://")
            return argument;
    }
    return std::nullopt;
}

int App::run(ShowCommand show)
{
    Impl& d = *impl_;
    const std::optional<std::string> projectPath = projectPathFromCommandLine();
    if (projectPath && sendToRunningInstance(*projectPath, handoffProjectPath))
        return 0;
    const std::optional<std::string> url = urlFromCommandLine();
    if (url && sendToRunningInstance(*url, handoffUrl))
        return 0;

    openLogFile();
    log("app", "Korvo for Linux starting");
    if (!d.systemChanges.error().empty())
        log("app", "Not following power and device changes: {}", d.systemChanges.error());
    std::string error;
    // Without a display there is no window to open: the log says why, and no box can appear.
    if (!d.video.open(&error)) {
        log("app", "{}", error);
        return 1;
    }
    if (!d.gpu.initialize(GpuDisplay::x11)) {
        showErrorMessage("Korvo needs an OpenGL 3.3 graphics card.");
        return 1;
    }
    if (!d.window.create(d.gpu, show, &error) || !d.window.createSurface(&error)) {
        log("app", "{}", error);
        return 1;
    }
    d.window.sizeInPixels(d.backBufferWidth, d.backBufferHeight);
    d.currentDpi = d.window.dpi();

    UiThread::attach();
    d.setUpImGui();
    if (!d.handoff->listen(&error))
        log("app", "Not receiving shows from other instances: {}", error);

    d.core = std::make_unique<AppCore>(&d.gpu, d.coreOptions);
    if (!d.core->start(d.window.handle(), &error)) {
        // An empty window behind the message would only look like a program that hangs.
        d.window.hide();
        showErrorMessage("Korvo couldn't start its video engine.\n\n" + error);
        // Work posted by the engine may hold frames: it goes with the engine, before the Gpu.
        UiThread::shutdown();
        d.core.reset();
        return 1;
    }

    const ui::MainWindow::Deps deps = d.core->uiDeps();
    d.paneRenderer = deps.panes;
    d.mainWindow = std::make_unique<ui::MainWindow>(deps);
    d.mainWindow->attach(d.window.handle());
    d.drops = std::make_unique<SdlDropEvents>();
    d.mainWindow->setDpiScale(static_cast<float>(d.currentDpi) / 96.0f);
    for (const std::string& problem : d.core->startProblems())
        d.mainWindow->showAlert("Korvo", problem);
    d.core->attachWindow(d.mainWindow.get());
    d.core->afterUiCreated();
    d.applyStartupSwitches();

    if (!d.pendingProjectPath)
        d.pendingProjectPath = projectPath;
    if (!d.pendingUrl)
        d.pendingUrl = url;

    d.mainLoop();
    d.shutDown();
    log("app", "Korvo exited cleanly");
    return 0;
}

App::Impl::~Impl()
{
    // Start-up failures leave here with Dear ImGui still set up.
    shutDownImGui();
}

void App::Impl::setUpImGui()
{
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = imguiSettingsPath();
    // Dear ImGui's renderer keeps its objects on the window's own context, current on this thread.
    ImGui_ImplSDL2_InitForOpenGL(window.handle(), window.context());
    ImGui_ImplOpenGL3_Init("#version 330 core");
    imguiReady = true;
}

void App::Impl::shutDownImGui()
{
    if (!imguiReady)
        return;
    imguiReady = false;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
}

void App::Impl::mainLoop()
{
    const int paneReady = paneRenderer ? paneRenderer->paneReadyEvent() : -1;
    while (!quitRequested) {
        const bool eventsWaiting = frameEvents.holding() || window.hasQueuedEvents();
        const int timeout = eventsWaiting ? 0 : loopTimeoutMs(UiThread::secondsUntilNextTimer());
        std::array<pollfd, 6> waitOn = {{{window.connectionFd(), 0, 0},
                                         {UiThread::wakeFd(), 0, 0},
                                         {handoff->fd(), 0, 0},
                                         {paneReady, 0, 0},
                                         {quitSignals.fd(), 0, 0},
                                         {systemChanges.fd(), 0, 0}}};
        waitForAny(waitOn, timeout);
        if (waitOn[5].revents & POLLIN)
            takeSystemChanges();
        if (waitOn[3].revents & POLLIN) {
            uint64_t count = 0; // the event resets when read
            [[maybe_unused]] auto ignored = ::read(paneReady, &count, sizeof count);
        }
        if (waitOn[4].revents & POLLIN) {
            if (const std::string name = quitSignals.take(); !name.empty()) {
                log("app", "Quitting on {}", name);
                quitRequested = true;
            }
        }

        pumpEvents();
        // A show handed over while quitting would be accepted and never opened: left waiting,
        // its sender is refused when the socket closes and starts on its own.
        if (!quitRequested)
            handoff->service([this](uint32_t code, std::string text) { takeHandoff(code, std::move(text)); });
        UiThread::runPending();
        handlePending();
        if (pendingWidth != 0 && pendingHeight != 0)
            resizeSwapChain();
        if (window.isMinimized())
            continue;
        renderFrame();
        if (paneRenderer)
            paneRenderer->notePanesPresented();
        if (!firstFramePresented) {
            firstFramePresented = true;
            log("app", "First frame presented");
        }
    }
}

void App::Impl::takeSystemChanges()
{
    const SystemChanges::Taken taken = systemChanges.take();
    if (taken.power)
        core->onPowerChange();
    if (taken.devices)
        core->onDeviceChange();
}

// The switches take the whole value of their variable; an empty one counts as not set.
void App::Impl::applyStartupSwitches()
{
    if (const char* demo = std::getenv("KORVO_UI_DEMO"); demo && *demo) {
        ui::addDemoInputs(*core->mixer());
        mainWindow->openSheet(demo);
    }
    // The factory's life ends inside core->shutdown(), before autoAdder goes.
    autoAdder = startAutoAddFromEnvironment(*core->inputFactory(), *core->mixer());
}

void App::Impl::pumpEvents()
{
    // The frame's events are taken before a quit takes effect. Dear ImGui's handler claims every
    // window event too, so both always see each one.
    frameEvents.take([this](const SDL_Event& event) {
        if (event.type == SDL_QUIT)
            quitRequested = true;
        else if (event.type == SDL_WINDOWEVENT)
            handleWindowEvent(event.window);
        else if (drops)
            drops->handle(event, mainWindow.get());
    });
}

void App::Impl::handleWindowEvent(const SDL_WindowEvent& event)
{
    switch (event.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (!window.isMinimized()) {
            pendingWidth = event.data1;
            pendingHeight = event.data2;
        }
        break;
    case SDL_WINDOWEVENT_RESTORED:
        window.sizeInPixels(pendingWidth, pendingHeight);
        break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: {
        const int dpi = window.dpi();
        window.setMinimumSizeForDpi(dpi);
        if (dpi != currentDpi) {
            currentDpi = dpi;
            pendingDpi = dpi;
        }
        break;
    }
    case SDL_WINDOWEVENT_CLOSE:
        // The window stays until the shut-down hides it.
        quitRequested = true;
        break;
    default:
        break;
    }
}

void App::Impl::takeHandoff(uint32_t code, std::string text)
{
    if (code == handoffProjectPath)
        pendingProjectPath = std::move(text);
    else
        pendingUrl = std::move(text);
    window.bringToFront();
}

void App::Impl::handlePending()
{
    if (pendingProjectPath) {
        const std::string path = *std::exchange(pendingProjectPath, std::nullopt);
        log("app", "Opening {}", path);
        mainWindow->openProject(pathFromUtf8(path));
    }
    if (pendingUrl) {
        const std::string url = *std::exchange(pendingUrl, std::nullopt);
        log("app", "Opened URL {}", url);
    }
}

void App::Impl::resizeSwapChain()
{
    // The window surface follows the window's size by itself; what changes is the area drawn.
    backBufferWidth = pendingWidth;
    backBufferHeight = pendingHeight;
    pendingWidth = pendingHeight = 0;
}

// The frame is drawn and presented on the window's own context without the Gpu's lock, so a
// present that waits for the vertical blank never holds up the engine's GPU work (core/GPU.md).
void App::Impl::renderFrame()
{
    if (pendingDpi != 0) {
        mainWindow->setDpiScale(static_cast<float>(pendingDpi) / 96.0f);
        pendingDpi = 0;
        ImGui_ImplOpenGL3_DestroyDeviceObjects();
        ImGui_ImplOpenGL3_CreateDeviceObjects();
    }
    ImGui_ImplOpenGL3_NewFrame();
    frameEvents.newFrame();
    mainWindow->draw();
    ImGui::Render();

    window.drawFrame([this] {
        glViewport(0, 0, backBufferWidth, backBufferHeight);
        glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    });
}

void App::Impl::shutDown()
{
    log("app", "Korvo quitting");
    window.hide();
    // Pending work may hold pointers into the interface and the engine: it goes first.
    UiThread::shutdown();
    core->attachWindow(nullptr);
    mainWindow->detach();
    mainWindow.reset();
    core->shutdown();
    core.reset();
    shutDownImGui();
    handoff.reset();
    window.destroy();
}

} // namespace korvo
