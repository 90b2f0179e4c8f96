#include "ui/main_window.h"

#include "app/paths.h"

#include <imgui.h>

namespace korvo::ui {

MainWindow::MainWindow(const Deps& deps)
    : deps_(deps)
{
}

void MainWindow::attach(SDL_Window* window)
{
    window_ = window;
}

void MainWindow::detach()
{
    window_ = nullptr;
}

void MainWindow::draw()
{
    constexpr ImGuiWindowFlags overlay = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                         ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBackground;
    const float margin = 12.0f * ImGui::GetIO().FontGlobalScale;
    ImGui::SetNextWindowPos(ImVec2(margin, margin));
    if (ImGui::Begin("##korvo", nullptr, overlay)) {
        ImGui::TextUnformatted("Korvo");
        if (!requestedShow_.empty())
            ImGui::Text("Shows can't be opened yet: %s", requestedShow_.c_str());
    }
    ImGui::End();
}

void MainWindow::openProject(const std::filesystem::path& path)
{
    requestedShow_ = sanitizeUtf8(pathToUtf8(path));
}

void MainWindow::openSheet(const std::string&)
{
    // No sheets exist yet, so every name opens nothing.
}

void MainWindow::setDpiScale(float scale)
{
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.ScaleAllSizes(scale);
    ImGui::GetStyle() = style;
    ImGui::GetIO().FontGlobalScale = scale;
}

} // namespace korvo::ui
