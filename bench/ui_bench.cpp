// One frame of the operator's window as the UI thread makes it: the interface built with Dear
// ImGui over a mixer of 64 demonstration inputs, with the live pane images of the output
// manager's running render thread, and rendered by the OpenGL3 back-end into a 1920x1080
// picture, in CPU seconds of the UI thread. The anchor, in the same run, is a frame of a
// bare Dear ImGui window with one line of text, built and rendered the same way. The same frame
// with the Outputs sheet open over it (five cards, each a 16-tile multiviewer) has the frame
// without the sheet as its anchor; the goal is within 1.5 times.

#include "core/gpu.h"
#include "core/ui_thread.h"
#include "mixer/mixer_state.h"
#include "render/output_compositor.h"
#include "render/outputs/output_manager.h"
#include "ui/demo_inputs.h"
#include "ui/main_window.h"
#include "ui/system_file_dialogs.h"
#include "support/temp_dir.h"
#include "ui/theme.h"

#include <backends/imgui_impl_opengl3.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <imgui.h>
#include <time.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace korvo::ui_bench {

constexpr int width = 1920;
constexpr int height = 1080;

double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A UI thread without a window: its own context in the Gpu's share group, current without a
// surface, drawing into a picture of the window's size; Dear ImGui with the interface's fonts.
class HeadlessUi {
public:
    bool start()
    {
        if (!gpu.initialize())
            return false;
        context = gpu.createSharedContext();
        if (context == EGL_NO_CONTEXT)
            return false;
        eglBindAPI(EGL_OPENGL_API);
        eglMakeCurrent(gpu.display(), EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60;
        ui::buildFonts(1.0f);
        ImGui_ImplOpenGL3_Init("#version 330 core");
        return true;
    }

    ~HeadlessUi()
    {
        if (ImGui::GetCurrentContext()) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui::DestroyContext();
        }
        if (context != EGL_NO_CONTEXT) {
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteTextures(1, &target);
            eglMakeCurrent(gpu.display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(gpu.display(), context);
        }
    }

    // Builds and renders one frame; the GPU's own work is waited for, the wait costing no CPU.
    void frame(const std::function<void()>& build, IPaneRenderer* panes = nullptr)
    {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        build();
        ImGui::Render();
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        glClearColor(0.055f, 0.043f, 0.086f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
        if (panes)
            panes->notePanesPresented();
    }

    Gpu gpu;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint target = 0;
    GLuint framebuffer = 0;
};

void measureFrames(benchmark::State& state, HeadlessUi& ui, const std::function<void()>& build,
                   IPaneRenderer* panes = nullptr)
{
    for (int i = 0; i < 5; ++i) // the first frames build the font texture and settle the layout
        ui.frame(build, panes);
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        ui.frame(build, panes);
        state.SetIterationTime(threadCpuSeconds() - start);
    }
}

void BM_UiFrameBareWindow(benchmark::State& state)
{
    HeadlessUi ui;
    if (!ui.start()) {
        state.SkipWithError("no OpenGL");
        return;
    }
    measureFrames(state, ui, [] {
        ImGui::Begin("##bare");
        ImGui::TextUnformatted("Korvo");
        ImGui::End();
    });
}
BENCHMARK(BM_UiFrameBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond);

void frameOf64DemoInputs(benchmark::State& state, bool outputsSheet)
{
    HeadlessUi ui;
    if (!ui.start()) {
        state.SkipWithError("no OpenGL");
        return;
    }
    MixerState mixer(nullptr);
    ::setenv("KORVO_UI_DEMO_INPUTS", "64", 1);
    ui::addDemoInputs(mixer);
    ::unsetenv("KORVO_UI_DEMO_INPUTS");
    OutputCompositor compositor(&ui.gpu);
    OutputManager outputs(&ui.gpu, &compositor);
    outputs.attachMixer(mixer);
    std::string error;
    if (!outputs.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    ui::MainWindow::Deps deps;
    deps.mixer = &mixer;
    deps.panes = &outputs;
    deps.outputControl = &outputs;
    ui::MainWindow window(deps);
    if (outputsSheet) {
        MultiviewerConfig grid;
        grid.tileCount = 16;
        grid.tileInputKeys.resize(16);
        for (size_t i = 0; i < 16; ++i)
            grid.tileInputKeys[i] = mixer.inputs()[i]->id;
        for (int output = 1; output <= 5; ++output) {
            mixer.setOutputContentMode(output, OutputContentMode::multiviewer);
            mixer.setMultiviewerConfig(output, grid);
        }
        window.openSheet("outputs");
    }
    // The panes and the visible tiles have their images before the measured frames.
    for (int i = 0; i < 60; ++i)
        ui.frame([&] { window.draw(); }, &outputs);
    measureFrames(state, ui, [&] { window.draw(); }, &outputs);
    outputs.stop();
    mixer.stopAllInputs();
}
void BM_UiFrame64DemoInputs(benchmark::State& state)
{
    frameOf64DemoInputs(state, false);
}
BENCHMARK(BM_UiFrame64DemoInputs)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UiFrame64DemoInputsOutputsSheet(benchmark::State& state)
{
    frameOf64DemoInputs(state, true);
}
BENCHMARK(BM_UiFrame64DemoInputsOutputsSheet)->UseManualTime()->Unit(benchmark::kMillisecond);

// The window's own file browser open on a folder of 10,000 videos, against the same frame
// without it; the goal is within 1.5 times.
void frameWithFileBrowser(benchmark::State& state, bool browserOpen)
{
    HeadlessUi ui;
    if (!ui.start()) {
        state.SkipWithError("no OpenGL");
        return;
    }
    static const test::TempDir folder;
    if (!std::filesystem::exists(folder / "clip09999.mov")) {
        for (int i = 0; i < 10000; ++i)
            test::writeFile(folder / fmt::format("clip{:05}.mov", i), "");
    }
    UiThread::attach();
    MixerState mixer(nullptr);
    ui::SystemFileDialogs dialogs("", false);
    ui::MainWindow::Deps deps;
    deps.mixer = &mixer;
    deps.fileDialogs = &dialogs;
    ui::MainWindow window(deps);
    if (browserOpen) {
        dialogs.openFile(ui::IFileDialogs::Kind::video, [](std::optional<std::filesystem::path>) {});
        dialogs.browser().enter(folder.path());
        while (dialogs.browser().listing()) {
            UiThread::runPending();
            ui.frame([&] { window.draw(); });
        }
        if (dialogs.browser().shownCount() != 10000) {
            state.SkipWithError("the folder was not listed");
            return;
        }
    }
    measureFrames(state, ui, [&] { window.draw(); });
    dialogs.browser().cancel();
    UiThread::shutdown();
}
void BM_UiFrameWithoutFileBrowser(benchmark::State& state)
{
    frameWithFileBrowser(state, false);
}
BENCHMARK(BM_UiFrameWithoutFileBrowser)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UiFrameFileBrowser10000Files(benchmark::State& state)
{
    frameWithFileBrowser(state, true);
}
BENCHMARK(BM_UiFrameFileBrowser10000Files)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace korvo::ui_bench
