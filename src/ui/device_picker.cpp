#include "ui/device_picker.h"

#include "ui/theme.h"
#include "ui/widgets.h"

#include <imgui.h>

namespace korvo::ui {
namespace {

constexpr const char* systemDefault = "@default";

} // namespace

std::string devicePickerPreview(const std::vector<AudioDeviceInfo>& devices, const std::string& choice,
                                bool offerOff)
{
    if (offerOff && choice.empty())
        return "Off";
    if (choice.empty() || choice == systemDefault)
        return "System Default";
    for (const AudioDeviceInfo& device : devices) {
        if (device.id == choice)
            return device.name;
    }
    return choice;
}

void devicePicker(const std::vector<AudioDeviceInfo>& devices, const char* label, const char* comboId,
                  const std::string& choice, bool offerOff, const std::function<void(const std::string&)>& pick,
                  const std::function<void(const std::string&)>& note)
{
    const auto noted = [&](const std::string& name) {
        if (note)
            note(name);
    };
    ImFont* labelFont = font(regular, 12);
    const float rowTop = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(rowTop + (ImGui::GetFrameHeight() - labelFont->FontSize) / 2);
    text(labelFont, colour(palette::mutedText), label);
    ImGui::SameLine(pts(100));
    ImGui::SetCursorPosY(rowTop);
    ImGui::SetNextItemWidth(-FLT_MIN);
    const std::string preview = devicePickerPreview(devices, choice, offerOff);
    if (!beginCombo(comboId, preview.c_str())) {
        noted(""); // while open, the popup's own window is the last item
        return;
    }
    if (offerOff) {
        if (ImGui::Selectable("Off", choice.empty()))
            pick("");
        noted("Off");
    }
    if (ImGui::Selectable("System Default", choice == systemDefault || (choice.empty() && !offerOff)))
        pick(systemDefault);
    noted(systemDefault);
    for (const AudioDeviceInfo& device : devices) {
        ImGui::PushID(device.id.c_str());
        if (ImGui::Selectable(device.name.c_str(), device.id == choice))
            pick(device.id);
        noted(device.id);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

} // namespace korvo::ui
