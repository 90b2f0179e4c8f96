// One frame of the operator's window as the UI thread makes it: the interface built with Dear
// ImGui over a mixer of 64 demonstration inputs, with the live pane images of the output
// manager's running render thread, and rendered by the OpenGL3 back-end into a 1920x1080
// picture, in CPU seconds of the UI thread. The anchor, in the same run, is a frame of a
// bare Dear ImGui window with one line of text, built and rendered the same way. The same frame
// with the Outputs sheet open over it (five cards, each a 16-tile multiviewer) has the frame
// without the sheet as its anchor; the goal is within 1.5 times. So has the frame with the
// editing surfaces in use: the PIP window open over five keyed slots, 200 scenes in the scenes
// row and the transport of a media file on Preview, and so has the MIDI sheet (a learn row per
// target, four learn buttons per input, a row per scene) over 64 inputs and 100 scenes, with the
// same frame without the sheet as its anchor. The Music sheet with 1,000 tracks and the Lower
// 3rds sheet with 200 clips each have the same sheet empty as their anchor; the goal is within
// 1.3 times.

#include "cpu_seconds.h"

#include "control/midi/fake_midi_devices.h"
#include "control/midi/midi_controller.h"
#include "core/gpu.h"
#include "core/ui_thread.h"
#include "mixer/fake_input.h"
#include "mixer/mixer_state.h"
#include "render/output_compositor.h"
#include "render/outputs/output_manager.h"
#include "show/lower_thirds_manager.h"
#include "show/music_playlist.h"
#include "support/temp_dir.h"
#include "ui/demo_inputs.h"
#include "ui/main_window.h"
#include "ui/system_file_dialogs.h"
#include "ui/theme.h"

#include <backends/imgui_impl_opengl3.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <imgui.h>
#include <time.h>

#include <fmt/format.h>

#include <algorithm>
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
    // Returns the UI thread's CPU seconds of building the frame alone (Dear ImGui's frame and the
    // window's draw, before the OpenGL back-end and the driver).
    double frame(const std::function<void()>& build, IPaneRenderer* panes = nullptr)
    {
        const double start = threadCpuSeconds();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        build();
        ImGui::Render();
        const double built = threadCpuSeconds() - start;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        glClearColor(0.055f, 0.043f, 0.086f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
        if (panes)
            panes->notePanesPresented();
        return built;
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
    // Beside the UI thread's CPU (the iteration time): the frame's build alone, and the whole
    // process, whose software OpenGL renders the picture on threads of its own.
    double built = 0;
    const double processBefore = bench::cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        built += ui.frame(build, panes);
        state.SetIterationTime(threadCpuSeconds() - start);
    }
    const double frames = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["build_cpu_ms"] = built * 1000.0 / frames;
    state.counters["process_cpu_ms"] = (bench::cpuSeconds(RUSAGE_SELF) - processBefore) * 1000.0 / frames;
    state.counters["load_1min"] = bench::loadAverage();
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

enum class Extra { none, outputsSheet, scenes, scenesMidiSheet, editing };

// Five keyed PIP slots in the open PIP window, 200 scenes and a media file on Preview.
void setUpEditing(MixerState& mixer, ui::MainWindow& window)
{
    for (int slot = 1; slot <= 5; ++slot) {
        mixer.editPip(slot, [&](PictureInPictureConfig& pip) {
            pip.isEnabled = true;
            pip.inputKey = mixer.inputs()[static_cast<size_t>(slot)]->id;
            pip.keying.isEnabled = true;
        });
    }
    for (int i = 0; i < 200; ++i) {
        const Uuid scene = mixer.addScene();
        mixer.editScene(scene, [&](MixerScene& s) { s.sourceInputKey = mixer.inputs()[static_cast<size_t>(i % 64)]->id; });
    }
    const auto clip = test::makeFakeClip("Clip");
    mixer.addInput(clip);
    mixer.setPreview(clip->id);
    window.openSheet("pip");
}

void frameOf64DemoInputs(benchmark::State& state, Extra extra)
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
    // The MIDI controller on two scripted ports, its device listing answered on the UI thread.
    UiThread::shutdown();
    UiThread::attach();
    auto midiSystem = std::make_shared<test::FakeMidiSystem>();
    midiSystem->setPorts({"Panel:in"}, {"Panel:out"});
    MidiController midi(mixer, nullptr, nullptr, std::make_unique<test::FakeMidiDevices>(midiSystem));
    const bool scenes = extra == Extra::scenes || extra == Extra::scenesMidiSheet;
    if (scenes) {
        for (int i = 1; i <= 100; ++i)
            mixer.addScene("Scene " + std::to_string(i));
        deps.midi = &midi;
    }
    ui::MainWindow window(deps);
    if (extra == Extra::scenesMidiSheet)
        window.openSheet("midi");
    const auto draw = [&] {
        UiThread::runPending();
        window.draw();
    };
    if (extra == Extra::outputsSheet) {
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
    } else if (extra == Extra::editing) {
        setUpEditing(mixer, window);
    }
    // The panes and the visible tiles have their images before the measured frames.
    for (int i = 0; i < 60; ++i)
        ui.frame(draw, &outputs);
    measureFrames(state, ui, draw, &outputs);
    outputs.stop();
    mixer.stopAllInputs();
    UiThread::shutdown();
}
void BM_UiFrame64DemoInputs(benchmark::State& state)
{
    frameOf64DemoInputs(state, Extra::none);
}
BENCHMARK(BM_UiFrame64DemoInputs)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UiFrame64DemoInputsOutputsSheet(benchmark::State& state)
{
    frameOf64DemoInputs(state, Extra::outputsSheet);
}
BENCHMARK(BM_UiFrame64DemoInputsOutputsSheet)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UiFrame64DemoInputs100Scenes(benchmark::State& state)
{
    frameOf64DemoInputs(state, Extra::scenes);
}
BENCHMARK(BM_UiFrame64DemoInputs100Scenes)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UiFrame64DemoInputs100ScenesMidiSheet(benchmark::State& state)
{
    frameOf64DemoInputs(state, Extra::scenesMidiSheet);
}
BENCHMARK(BM_UiFrame64DemoInputs100ScenesMidiSheet)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UiFrame64DemoInputsEditing(benchmark::State& state)
{
    frameOf64DemoInputs(state, Extra::editing);
}
BENCHMARK(BM_UiFrame64DemoInputsEditing)->UseManualTime()->Unit(benchmark::kMillisecond);

// The Music sheet over a playlist of state.range(0) tracks, on an empty mixer.
void BM_UiFrameMusicSheet(benchmark::State& state)
{
    HeadlessUi ui;
    if (!ui.start()) {
        state.SkipWithError("no OpenGL");
        return;
    }
    MixerState mixer(nullptr);
    MusicPlaylist music(nullptr, nullptr);
    for (int64_t i = 0; i < state.range(0); ++i)
        music.addTrack("/music/Track " + std::to_string(i) + ".mp3");
    ui::MainWindow::Deps deps;
    deps.mixer = &mixer;
    deps.music = &music;
    ui::MainWindow window(deps);
    window.openSheet("music");
    measureFrames(state, ui, [&] { window.draw(); });
}
BENCHMARK(BM_UiFrameMusicSheet)->Arg(0)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The Lower 3rds sheet over state.range(0) clips, on PIP slots 1 to 5 in turn.
void BM_UiFrameLowerThirdsSheet(benchmark::State& state)
{
    HeadlessUi ui;
    if (!ui.start()) {
        state.SkipWithError("no OpenGL");
        return;
    }
    MixerState mixer(nullptr);
    LowerThirdsManager clips;
    clips.setMixer(&mixer);
    for (int64_t i = 0; i < state.range(0); ++i)
        clips.addClip(std::make_shared<test::FakeInput>("Lower third " + std::to_string(i), InputKind::mediaFile,
                                                        test::Sound::none, true),
                      static_cast<int>(i % 5) + 1);
    ui::MainWindow::Deps deps;
    deps.mixer = &mixer;
    deps.lowerThirds = &clips;
    ui::MainWindow window(deps);
    window.openSheet("lowerthirds");
    measureFrames(state, ui, [&] { window.draw(); });
    clips.clear();
    mixer.stopAllInputs();
}
BENCHMARK(BM_UiFrameLowerThirdsSheet)->Arg(0)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);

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
