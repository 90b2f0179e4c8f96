// The PTZ sheet: the addresses of the eight cameras (one per strip position), where the joystick's
// speed limits come from, which camera is active, a TEST nudge per camera, and the tally switches.
// An address is stored as it is typed; the cameras are reconnected only when the sheet closes or
// TEST is pressed (closePtzSheet in the sheet frame).

#include "control/ptz/lumbra_ptz_client.h"
#include "control/ptz/ptz_camera_manager.h"
#include "control/tally/tally_coordinator.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <imgui_stdlib.h>

#include <cstdio>
#include <string>

namespace korvo::ui {

void MainWindow::Impl::drawPtzSheet()
{
    if (!beginSheet("##sheetPtz", 420, 0))
        return;
    // Esc closed the sheet and applied the addresses: a focused field would take the same Esc as
    // "revert" and store the text it had before.
    if (openSheet != Sheet::Ptz) {
        endSheet();
        return;
    }
    displayTitle("PTZ CAMERAS", 13);
    wrappedText(font(regular, 11), colour(palette::mutedText, 0.7f),
                "One IP address per camera, matching input position (Camera 1 = whatever's in the input strip's 1st "
                "slot, and so on). The joystick/zoom rocker always steers whichever of these is currently on Preview; "
                "leave a slot blank if that position isn't a PTZ camera.",
                ImGui::GetContentRegionAvail().x);
    if (PtzCameraManager* ptz = deps.ptz) {
        if (!ptzAddressesLoaded) {
            ptzAddressEdits = ptz->cameraAddresses();
            ptzAddressesLoaded = true;
        }
        drawPtzSpeedSource();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(8), pts(8)));
        for (int camera = 1; camera <= PtzCameraManager::kCameraCount; ++camera)
            drawPtzCameraRow(camera);
        ImGui::PopStyleVar();
    } else {
        text(font(regular, 11), colour(palette::mutedText, 0.6f), "PTZ control unavailable.");
    }
    drawTallySwitches();
    doneButton();
    endSheet();
}

std::pair<std::string, std::string> MainWindow::Impl::ptzSpeedSourceTexts() const
{
    if (!deps.lumbra)
        return {"Lumbra client not running", ""};
    const PtzSpeedLimits limits = deps.lumbra->limits();
    char line[64];
    std::snprintf(line, sizeof line, "Pan %d \u00B7 Tilt %d \u00B7 Zoom %d", limits.pan, limits.tilt, limits.zoom);
    return {deps.lumbra->statusText(), line};
}

void MainWindow::Impl::drawPtzSpeedSource()
{
    const auto [status, limits] = ptzSpeedSourceTexts();
    ImFont* mono10 = font(mono, 10);
    ImGui::BeginGroup();
    trackedText(font(bold, 9), colour(palette::mutedText, 0.5f), "SPEED SOURCE", 0.5f);
    ImGui::SameLine(0, pts(6));
    text(mono10, colour(palette::mutedText, 0.7f), status);
    if (!limits.empty()) {
        ImGui::SameLine(0, pts(6));
        text(mono10, colour(palette::mutedText, 0.5f), limits);
    }
    ImGui::EndGroup();
}

void MainWindow::Impl::drawPtzCameraRow(int camera)
{
    PtzCameraManager& ptz = *deps.ptz;
    std::string& field = ptzAddressEdits[static_cast<size_t>(camera - 1)];
    const bool active = ptz.activeCamera() == camera;
    ImGui::PushID(camera - 1);
    ImFont* f = font(regular, 11);
    ImGui::PushFont(f);
    const float frameHeight = ImGui::GetFrameHeight();
    const float top = ImGui::GetCursorPosY();

    char label[16];
    std::snprintf(label, sizeof label, "Camera %d", camera);
    ImGui::SetCursorPosY(top + (frameHeight - f->FontSize) / 2);
    text(f, active ? colour(palette::accentGreen) : colour(palette::mutedText), label);
    ImGui::SameLine(ImGui::GetCursorStartPos().x + pts(76));
    ImGui::SetCursorPosY(top);
    // Room for TEST (and its gap) when there is an address, for the ACTIVE mark when active.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - (field.empty() ? 0 : pts(50)) - (active ? pts(52) : 0));
    if (ImGui::InputTextWithHint("##ip", "IP address", &field))
        ptz.setCameraAddress(camera, field);
    noteControl("ip " + std::to_string(camera));
    ImGui::PopFont();

    if (!field.empty()) {
        ImGui::SameLine(0, pts(6));
        if (chipButton("TEST", ImVec2(pts(44), frameHeight), font(semibold, 9), false, 0, 4, false)) {
            ptz.reload();
            ptz.testMove(camera);
        }
        tooltip("Nudge this camera briefly to check the address (applies the addresses first)");
        noteControl("TEST " + std::to_string(camera));
    }
    if (active) {
        ImFont* mark = font(bold, 8);
        ImGui::SameLine(0, pts(6));
        ImGui::SetCursorPosY(top + (frameHeight - mark->FontSize) / 2);
        trackedText(mark, colour(palette::accentGreen), "ACTIVE", 0.5f);
        noteControl("ACTIVE " + std::to_string(camera));
    }
    ImGui::SetCursorPosY(top + frameHeight + ImGui::GetStyle().ItemSpacing.y);
    ImGui::PopID();
}

void MainWindow::Impl::drawTallySwitches()
{
    TallyCoordinator* tally = deps.tally;
    if (!tally)
        return;
    trackedText(font(bold, 9), colour(palette::mutedText, 0.5f), "TALLY", 0.5f);
    bool lights = tally->cameraLightsEnabled();
    ImGui::BeginGroup();
    if (toggleSwitch("Camera tally lights (NDI)", lights, 11, false))
        tally->setCameraLights(lights);
    ImGui::EndGroup();
    noteControl("Camera tally lights (NDI)");
    ImGui::SameLine(0, pts(20));
    bool publish = tally->publishEnabled();
    ImGui::BeginGroup();
    if (toggleSwitch("Publish tally for Lumbra", publish, 11, false))
        tally->setPublish(publish);
    ImGui::EndGroup();
    noteControl("Publish tally for Lumbra");
}

} // namespace korvo::ui
