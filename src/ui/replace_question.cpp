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
    opening_ = true;
}

void ReplaceQuestion::answer(bool replace)
{
    if (done_)
        std::exchange(done_, nullptr)(replace);
}

void ReplaceQuestion::draw()
{
    if (!done_ && !shown_)
        return;
    if (opening_) {
        ImGui::OpenPopup(popupId);
        opening_ = false;
        shown_ = true;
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
    if (!open) {
        // Closed from outside (another modal took its place): the file is kept.
        shown_ = false;
        answer(false);
        return;
    }
    if (!done_) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        shown_ = false;
        return;
    }
    text(font(bold, 13), colour(palette::white), "Replace \u201c" + pathToUtf8(target_.filename()) + "\u201d?");
    wrappedText(font(regular, 11), colour(palette::mutedText), "A file with that name already exists in this folder.",
                380 * s);
    std::optional<bool> replace;
    if (button("CANCEL##replace", 90, false, false, 35) || compat::keyPressed(compat::Key::escape)) {
        replace = false;
    } else {
        ImGui::SameLine();
        if (button("REPLACE", 90, true, false, 35))
            replace = true;
    }
    if (replace) {
        ImGui::CloseCurrentPopup();
        shown_ = false;
        answer(*replace);
    }
    ImGui::EndPopup();
}

} // namespace korvo::ui
