// The sheet frame: the dispatcher that opens a requested sheet and runs its refresh, the modal
// popup every sheet is drawn in, its DONE button and closing.

#include "audio/audio_engine.h"
#include "ui/imgui_compat.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>

namespace korvo::ui {
namespace {

const char* popupIdOf(Sheet sheet)
{
    switch (sheet) {
    case Sheet::AddInput:
        return "##sheetAddInput";
    case Sheet::Outputs:
        return "##sheetOutputs";
    case Sheet::Audio:
        return "##sheetAudio";
    case Sheet::Midi:
        return "##sheetMidi";
    case Sheet::SyncTest:
        return "##sheetSyncTest";
    case Sheet::Ptz:
        return "##sheetPtz";
    case Sheet::Help:
        return "##sheetHelp";
    case Sheet::Music:
        return "##sheetMusic";
    case Sheet::Stream:
        return "##sheetStream";
    case Sheet::LowerThirds:
        return "##sheetLowerThirds";
    case Sheet::Recording:
        return "##sheetRecording";
    default:
        return "##sheetNone";
    }
}

using SheetDrawer = void (MainWindow::Impl::*)();

SheetDrawer sheetDrawer(Sheet sheet)
{
    switch (sheet) {
    case Sheet::AddInput:
        return &MainWindow::Impl::drawAddInputSheet;
    case Sheet::Outputs:
        return &MainWindow::Impl::drawOutputsSheet;
    case Sheet::Audio:
        return &MainWindow::Impl::drawAudioSheet;
    case Sheet::SyncTest:
        return &MainWindow::Impl::drawSyncTestSheet;
    case Sheet::Help:
        return &MainWindow::Impl::drawHelpSheet;
    default:
        return nullptr;
    }
}

} // namespace

void MainWindow::Impl::drawSheets()
{
    // A request for a sheet that nothing draws stays pending rather than leaving an invisible
    // modal open.
    if (requestedSheet != Sheet::None && sheetDrawer(requestedSheet)) {
        openSheet = requestedSheet;
        requestedSheet = Sheet::None;
        ImGui::OpenPopup(popupIdOf(openSheet));
        if (openSheet == Sheet::AddInput && deps.inputFactory) {
            deps.inputFactory->refresh();
            lastSourceRefresh = -1;
        } else if (openSheet == Sheet::Audio && deps.audioEngine) {
            deps.audioEngine->refreshDevices();
        } else if (openSheet == Sheet::Outputs && deps.outputControl) {
            screens = deps.outputControl->screens();
        }
    }
    if (const SheetDrawer drawer = sheetDrawer(openSheet))
        (this->*drawer)();
}

bool MainWindow::Impl::beginSheet(const char* popupId, float widthPoints, float heightPoints)
{
    const float s = uiScale();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoSavedSettings;
    if (heightPoints > 0) {
        ImGui::SetNextWindowSize(ImVec2(widthPoints * s, std::min(viewport->Size.y - 20 * s, heightPoints * s)));
        flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    } else {
        ImGui::SetNextWindowSizeConstraints(ImVec2(widthPoints * s, 0),
                                            ImVec2(widthPoints * s, viewport->Size.y - 40 * s));
        flags |= ImGuiWindowFlags_AlwaysAutoResize;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16 * s, 16 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10 * s);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.055f, 0.043f, 0.086f, 1));
    const bool open = ImGui::BeginPopupModal(popupId, nullptr, flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    if (!open) {
        openSheet = Sheet::None;
        return false;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 16 * s));
    // An alert over the sheet takes its own Esc; only the sheet itself or its children count.
    if (compat::keyPressed(compat::Key::escape) &&
        ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows | ImGuiFocusedFlags_NoPopupHierarchy))
        closeSheet();
    return true;
}

void MainWindow::Impl::endSheet()
{
    ImGui::PopStyleVar();
    // Opened here, an alert sits above the sheet in its popup stack; opened at the root it would
    // close the sheet.
    if (openSheet != Sheet::None) {
        // A file dialog asked for from the sheet opens above it for the same reason.
        if (IFileDialogs* dialogs = activeFileDialogs())
            dialogs->draw();
        drawAlerts();
        alertsDrawnInSheet = true;
    }
    ImGui::EndPopup();
}

bool MainWindow::Impl::doneButton()
{
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - pts(90));
    if (!button("DONE", 90, true, false, 35))
        return false;
    closeSheet();
    return true;
}

void MainWindow::Impl::closeSheet()
{
    if (openSheet == Sheet::Ptz)
        closePtzSheet();
    ImGui::CloseCurrentPopup();
    openSheet = Sheet::None;
}

// The PTZ sheet applies the camera addresses typed in it when it closes; it has none yet.
void MainWindow::Impl::closePtzSheet() {}

} // namespace korvo::ui
