#include "ui/main_window.h"

#include "mixer/mixer_state.h"
#include "render/outputs/output_control.h"
#include "ui/imgui_compat.h"
#include "ui/main_window_impl.h"
#include "ui/system_file_dialogs.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <SDL2/SDL_video.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace korvo::ui {
namespace {

constexpr ImGuiWindowFlags fixedWindow = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoCollapse;

// Exactly these modifiers are held.
bool chord(bool ctrl, bool shift)
{
    const ImGuiIO& io = ImGui::GetIO();
    return io.KeyCtrl == ctrl && io.KeyShift == shift && !io.KeyAlt && !io.KeySuper;
}

void placeOverViewport()
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos, ImGuiCond_None, ImVec2(0, 0));
    ImGui::SetNextWindowSize(viewport->Size);
}

// The lines of the message that fit in the height, and then how many did not: a long list (a
// save's warnings, each on its own line) would push the alert's OK button off the window.
std::string linesThatFit(const std::string& message, ImFont* font, float wrapWidth, float height)
{
    float used = 0;
    size_t kept = 0; // where the lines end that fit with the count below them
    size_t keptLines = 0;
    size_t lines = 0;
    for (size_t begin = 0; begin <= message.size(); ++lines) {
        const size_t end = std::min(message.find('\n', begin), message.size());
        used += font->CalcTextSizeA(font->FontSize, FLT_MAX, wrapWidth, message.data() + begin, message.data() + end).y;
        if (used > height) {
            const auto all = static_cast<size_t>(std::count(message.begin(), message.end(), '\n')) + 1;
            std::string shown = message.substr(0, kept);
            return shown + (keptLines > 0 ? "\n" : "") + "\u2026and " + std::to_string(all - keptLines) + " more.";
        }
        if (used + font->FontSize <= height) {
            kept = end;
            keptLines = lines + 1;
        }
        begin = end + 1;
    }
    return message;
}

} // namespace

MainWindow::MainWindow(const Deps& deps)
    : impl_(std::make_unique<Impl>(deps))
{
}

MainWindow::~MainWindow()
{
    detach();
}

void MainWindow::attach(SDL_Window* window)
{
    impl_->window = window;
    impl_->ownFileDialogs = makeSystemFileDialogs(window);
}

void MainWindow::detach()
{
    impl_->ownFileDialogs.reset();
    impl_->window = nullptr;
}

void MainWindow::draw()
{
    impl_->draw();
}

void MainWindow::openProject(const std::filesystem::path& path)
{
    impl_->handOverShow(path);
}

void MainWindow::openSheet(const std::string& name)
{
    static const std::pair<const char*, Sheet> sheets[] = {
        {"add", Sheet::AddInput}, {"outputs", Sheet::Outputs}, {"audio", Sheet::Audio},
        {"midi", Sheet::Midi},    {"sync", Sheet::SyncTest},   {"ptz", Sheet::Ptz},
        {"help", Sheet::Help},    {"music", Sheet::Music},     {"lowerthirds", Sheet::LowerThirds}};
    for (const auto& [word, sheet] : sheets) {
        if (name == word) {
            impl_->requestedSheet = sheet;
            return;
        }
    }
    if (name == "pip") {
        impl_->openPipWindow();
    } else if (name == "colorcard") {
        impl_->colorCardOpen = true;
        impl_->colorCardAnchor = ImVec2(300 * uiScale(), 300 * uiScale());
    }
}

void MainWindow::setDpiScale(float scale)
{
    buildFonts(scale);
}

void MainWindow::showAlert(const std::string& title, const std::string& message)
{
    impl_->pushAlert(title, message);
}

bool MainWindow::askRecordingFolder(const std::filesystem::path& folder,
                                    std::function<void(std::optional<std::filesystem::path>)> answer)
{
    return impl_->chooseRecordingFolder(folder, std::move(answer));
}

void MainWindow::setDragHover(bool hovering)
{
    impl_->dragHover = hovering;
}

void MainWindow::dropFiles(std::vector<std::string> names)
{
    for (std::string& name : names)
        impl_->pendingDrops.push_back(std::move(name));
}

MainWindow::Impl::Impl(const Deps& dependencies)
    : deps(dependencies)
{
}

void MainWindow::Impl::draw()
{
    if (!deps.mixer) {
        drawNoMixer();
        return;
    }
    controlRects.clear(); // this frame's controls note where they were drawn
    openHandedOverShow();
    handleShortcuts();
    takeDrops();
    reportSnapshotFailures();

    placeOverViewport();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin("##KorvoMain", nullptr,
                 fixedWindow | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus);
    ImGui::PopStyleVar(3);

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float x0 = viewport->Pos.x, y0 = viewport->Pos.y;
    const float x1 = x0 + viewport->Size.x, y1 = y0 + viewport->Size.y;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), colour(palette::window));

    const float s = uiScale();
    const float g = pixel();
    const float toolbarHeight = 67 * s;
    const float scenesHeight = 44 * s;
    const float stripHeight = std::round(static_cast<float>(deps.mixer->state().thumbnailScale) * 170 * s) + 22 * s;
    const float transportBand = transportHeight();
    const float monitorTop = y0 + toolbarHeight + g;
    const float monitorBottom =
        std::max(y1 - (transportBand + g + stripHeight + g + scenesHeight), monitorTop);
    const float transportBottom = monitorBottom + transportBand;
    const float stripTop = transportBottom + g;
    const float stripBottom = stripTop + stripHeight;

    drawToolbar(ImRect(x0, y0, x1, y0 + toolbarHeight));
    drawMonitorRow(ImRect(x0, monitorTop, x1, monitorBottom));
    drawTransport(ImRect(x0, monitorBottom, x1, transportBottom));
    drawInputStrip(ImRect(x0, stripTop, x1, stripBottom));
    drawScenes(ImRect(x0, stripBottom + g, x1, std::max(y1, stripBottom + g)));
    divider(list, x0, x1, y0 + toolbarHeight);
    divider(list, x0, x1, transportBottom);
    divider(list, x0, x1, stripBottom);
    ImGui::End();

    drawPopovers();
    alertsDrawnInSheet = false;
    drawSheets();
    drawPipWindow();
    if (!alertsDrawnInSheet)
        drawDialogsAndAlerts();
    drawHandedOverNotice();
    drawDropOutline();
}

void MainWindow::Impl::drawNoMixer()
{
    placeOverViewport();
    ImGui::Begin("##KorvoMain", nullptr, fixedWindow);
    ImGui::TextUnformatted("Korvo: the mixer isn't running.");
    ImGui::End();
}

void MainWindow::Impl::handleShortcuts()
{
    // Esc gives the operator the screen back before anything else, whatever is open: the stroke
    // does nothing more, so the alert, the dialog or the sheet the output covered stays to be seen.
    if (deps.outputControl && compat::keyPressed(compat::Key::escape) && deps.outputControl->isWindowOnOutputScreen()) {
        deps.outputControl->clearScreens();
        compat::spendKeyPress(compat::Key::escape);
    }
    if (compat::keyPressed(compat::Key::f11))
        toggleFullScreen();
    // Alerts take only Enter and Esc, and only once shown, so nothing else waits behind them. What
    // a file dialog holds back (a new show, an open, a save that asks) says so in an alert.
    const bool noSheet = openSheet == Sheet::None;
    const bool typing = compat::textFieldHasKeyboard();
    if (noSheet && compat::keyPressed(compat::Key::f1))
        requestedSheet = Sheet::Help;
    if (noSheet && !typing && chord(true, true) && compat::keyPressed(compat::Key::slash))
        requestedSheet = Sheet::Help;
    if (!noSheet || typing)
        return;
    if (chord(true, false) && compat::keyPressed(compat::Key::s))
        saveProject(false);
    if (chord(true, true) && compat::keyPressed(compat::Key::s))
        saveProject(true);
    if (chord(true, false) && compat::keyPressed(compat::Key::o))
        openProjectDialog();
    if (chord(true, false) && compat::keyPressed(compat::Key::n))
        newShow();
}

void MainWindow::Impl::reportSnapshotFailures()
{
    if (snapshotFailures->exchange(0) > 0)
        pushAlert("Couldn't capture a still", "No frame is available from this source yet \u2014 it may not have "
                                              "produced a frame yet. Try again in a moment.");
}

void MainWindow::Impl::pushAlert(std::string title, std::string message)
{
    alerts.push_back({std::move(title), std::move(message)});
}

// Alerts stand over the file dialog that shows: opened beside it, an alert would close it, and
// with it a save waiting for the operator's word.
void MainWindow::Impl::drawDialogsAndAlerts()
{
    if (IFileDialogs* dialogs = activeFileDialogs())
        dialogs->draw([this] { drawAlerts(); });
    else
        drawAlerts();
}

void MainWindow::Impl::drawAlerts()
{
    if (alerts.empty())
        return;
    if (!ImGui::IsPopupOpen("##alert"))
        ImGui::OpenPopup("##alert");
    const float s = uiScale();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(300 * s, 0), ImVec2(420 * s, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16 * s, 16 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8 * s);
    const bool open = ImGui::BeginPopupModal("##alert", nullptr,
                                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar(2);
    if (!open)
        return;
    const Alert& front = alerts.front();
    ImFont* titleFont = font(bold, 13);
    ImFont* messageFont = font(regular, 11);
    text(titleFont, colour(palette::white), front.title);
    ImGui::Dummy(ImVec2(0, 2 * s));
    // What the alert holds besides its message, and a margin to the window's edges.
    const float around = 2 * 16 * s + titleFont->CalcTextSizeA(titleFont->FontSize, FLT_MAX, 0, front.title.c_str()).y +
                         (2 + 6 + 35) * s + 4 * ImGui::GetStyle().ItemSpacing.y + 2 * 16 * s;
    wrappedText(messageFont, colour(palette::mutedText),
                linesThatFit(front.message, messageFont, 380 * s, viewport->Size.y - around), 380 * s);
    ImGui::Dummy(ImVec2(0, 6 * s));
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 90 * s);
    const bool ok = button("OK", 90, true, false, 35);
    // Dear ImGui shows a popup only from the frame after it opens: a key takes the alert off once
    // it has shown in an earlier frame, never one pressed before the operator could see it.
    const int frame = ImGui::GetFrameCount();
    if (ImGui::GetCurrentWindow()->Hidden)
        alertShownFrom = -1;
    else if (alertShownFrom < 0)
        alertShownFrom = frame;
    const bool seen = alertShownFrom >= 0 && alertShownFrom < frame;
    if (ok || (seen && (compat::keyPressed(compat::Key::enter) || compat::keyPressed(compat::Key::keypadEnter) ||
                        compat::keyPressed(compat::Key::escape)))) {
        alerts.pop_front();
        alertShownFrom = -1;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// SDL takes the window over its display and back, keeping the rectangle it had.
void MainWindow::Impl::toggleFullScreen()
{
    if (!window)
        return;
    fullScreen = !fullScreen;
    SDL_SetWindowFullscreen(window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

ImTextureID MainWindow::Impl::paneTexture(PaneKind kind, const ImRect& rect, const std::optional<Uuid>& input)
{
    if (!deps.panes || rect.GetWidth() < 2 || rect.GetHeight() < 2)
        return nullptr;
    PaneRequest request;
    request.kind = kind;
    request.width = static_cast<int>(rect.GetWidth());
    request.height = static_cast<int>(rect.GetHeight());
    request.input = input;
    const PaneImage image = deps.panes->requestPane(request);
    // The OpenGL3 back-end takes a texture name as its texture id.
    return image ? reinterpret_cast<ImTextureID>(static_cast<intptr_t>(image.texture)) : nullptr;
}

void MainWindow::Impl::openPipWindow()
{
    pipWindowOpen = true;
}

void MainWindow::Impl::runDeferredActions()
{
    // An action may queue another; that one waits for the next frame's run.
    std::vector<std::function<void()>> queued;
    queued.swap(deferredActions);
    for (const auto& action : queued)
        action();
}

} // namespace korvo::ui
