#include "ui/replace_question.h"

#include "core/paths.h"
#include "ui/imgui_compat.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <imgui.h>

#include <optional>
#include <utility>

namespace korvo::ui {
namespace {

constexpr const char* popupId = "##replaceFile";

} // namespace

void ReplaceQuestion::ask(std::filesystem::path target, std::function<void(bool)> done)
{
    target_ = std::move(target);
    done_ = std::move(done);
}

void ReplaceQuestion::answer(bool replace)
{
    if (done_)
        std::exchange(done_, nullptr)(replace);
}

bool ReplaceQuestion::draw(const std::function<void()>& above)
{
    if (!ImGui::IsPopupOpen(popupId)) {
        if (!done_)
            return false;
        ImGui::OpenPopup(popupId);
    }
    const float s = uiScale();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(300 * s, 0), ImVec2(420 * s, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16 * s, 16 * s));
    const bool open = ImGui::BeginPopupModal(popupId, nullptr,
                                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    if (!open)
        return false;
    if (!done_) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    text(font(bold, 13), colour(palette::white), "Replace \u201c" + pathToUtf8(target_.filename()) + "\u201d?");
    wrappedText(font(regular, 11), colour(palette::mutedText), "A file with that name already exists in this folder.",
                380 * s);
    std::optional<bool> replace;
    // Esc belongs to an alert standing over the question.
    if (button("CANCEL##replace", 90, false, false, 35) ||
        (compat::keyPressed(compat::Key::escape) && compat::windowHasKeyboard())) {
        replace = false;
    } else {
        ImGui::SameLine();
        if (button("REPLACE", 90, true, false, 35))
            replace = true;
    }
    if (replace) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        answer(*replace);
        return false;
    }
    above();
    ImGui::EndPopup();
    return true;
}

} // namespace korvo::ui
