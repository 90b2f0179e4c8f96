// The sheet frame: the dispatcher that opens a requested sheet and runs its refresh, the modal
// popup every sheet is drawn in, its DONE button and closing.

#include "audio/audio_engine.h"
#include "control/midi/midi_controller.h"
#include "control/ptz/ptz_camera_manager.h"
#include "ui/imgui_compat.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>
#include <string>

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
    case Sheet::Midi:
        return &MainWindow::Impl::drawMidiSheet;
    case Sheet::Ptz:
        return &MainWindow::Impl::drawPtzSheet;
    case Sheet::SyncTest:
        return &MainWindow::Impl::drawSyncTestSheet;
    case Sheet::Music:
        return &MainWindow::Impl::drawMusicSheet;
    case Sheet::Stream:
        return &MainWindow::Impl::drawStreamSheet;
    case Sheet::LowerThirds:
        return &MainWindow::Impl::drawLowerThirdsSheet;
    case Sheet::Recording:
        return &MainWindow::Impl::drawRecordingSheet;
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
        if (openSheet != Sheet::None)
            sheetClosing(openSheet);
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
        } else if (openSheet == Sheet::Stream) {
            streamSheetLoaded = false;
        } else if (openSheet == Sheet::Ptz && deps.ptz) {
            ptzAddressEdits.fill({});
            ptzAddressesLoaded = false;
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
        sheetClosing(openSheet);
        openSheet = Sheet::None;
        return false;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 16 * s));
    // An alert over the sheet takes its own Esc; only the sheet itself or its children count.
    if (compat::keyPressed(compat::Key::escape) && compat::windowHasKeyboard())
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
        drawDialogsAndAlerts();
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
    sheetClosing(openSheet);
    ImGui::CloseCurrentPopup();
    openSheet = Sheet::None;
}

void MainWindow::Impl::noteRowButton(const char* control, int row)
{
    noteControl(std::string(control) + " " + std::to_string(row));
}

bool MainWindow::Impl::rowButton(const char* control, int row, const char* glyph, float x, float middle, bool disabled)
{
    const float size = pts(18);
    const std::string id = std::string("##") + control;
    ImGui::SetCursorScreenPos(ImVec2(x, middle - size / 2));
    ImDrawList* list = ImGui::GetWindowDrawList();
    bool pressed = false;
    if (glyph) {
        pressed = chipButton(id.c_str(), ImVec2(size, size), font(regular, 10), false, 0, 4, disabled);
        drawIcon(list, glyph, 10, ImVec2(x + size / 2, middle), colour(palette::mutedText));
    } else {
        pressed = ImGui::InvisibleButton(id.c_str(), ImVec2(size, size));
        drawCrossBadge(list, ImVec2(x + size / 2, middle), pts(7), IM_COL32(0, 0, 0, ImGui::IsItemHovered() ? 191 : 115),
                       colour(palette::mutedText));
    }
    noteRowButton(control, row);
    return pressed;
}

void MainWindow::Impl::noteControl(std::string name)
{
    controlRects[std::move(name)] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void MainWindow::Impl::sheetClosing(Sheet sheet)
{
    if (sheet == Sheet::Ptz) {
        closePtzSheet();
    } else if (sheet == Sheet::Midi && deps.midi) {
        // Learn left armed would take the next key pressed on the panel (Cut during the show) and
        // move its binding to a target the operator no longer sees.
        deps.midi->cancelLearn();
    }
}

// The addresses typed in the PTZ sheet reach the cameras when it closes, however it closes.
void MainWindow::Impl::closePtzSheet()
{
    if (deps.ptz)
        deps.ptz->reload();
}

} // namespace korvo::ui
