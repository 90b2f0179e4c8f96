// The Help sheet: the topics in a sidebar on the left and the selected topic's text on the right.

#include "ui/help_topics.h"
#include "ui/main_window_impl.h"
#include "ui/rich_text.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>
#include <cstring>

namespace korvo::ui {
namespace {

const ImVec4 dividerColour{0.30f, 0.26f, 0.38f, 1};
const ImVec4 selectedRow{0.165f, 0.14f, 0.22f, 1};

void drawHelpLine(const char* line, float wrapWidth, ImRect& linkRect)
{
    if (std::strlen(line) > 5 && std::strncmp(line, "@link:", 6) == 0) {
        textLink(line + 6, line + 6, 12);
        linkRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        return;
    }
    const char* shown = std::strcmp(line, "@version") == 0 ? aboutText().c_str() : line;
    drawRichText(shown, 12, colour(palette::mutedText, 0.85f), wrapWidth);
}

} // namespace

void MainWindow::Impl::drawHelpSheet()
{
    if (!beginSheet("##sheetHelp", 720, 560))
        return;
    const float s = uiScale();
    const float px = pixel();
    ImGui::PopStyleVar(); // the sheet lays itself out
    const ImVec2 P = ImGui::GetWindowPos();
    const ImVec2 S = ImGui::GetWindowSize();
    ImDrawList* list = ImGui::GetWindowDrawList();

    ImFont* titleFont = font(title, 13);
    ImGui::SetCursorScreenPos(ImVec2(P.x + 16 * s, P.y + 16 * s + (35 * s - titleFont->FontSize) / 2));
    displayTitle("HELP", 13);
    ImGui::SetCursorScreenPos(ImVec2(P.x + S.x - 16 * s - 90 * s, P.y + 16 * s));
    if (button("DONE", 90, true, false, 35))
        closeSheet();
    list->AddRectFilled(ImVec2(P.x, P.y + 67 * s), ImVec2(P.x + S.x, P.y + 67 * s + px), colour(dividerColour));

    const std::vector<HelpTopic>& topics = helpTopics();
    helpTopic = std::clamp(helpTopic, 0, static_cast<int>(topics.size()) - 1);
    const float yb = P.y + 67 * s + px;
    const float H = std::max(1.0f, P.y + S.y - yb);

    ImGui::SetCursorScreenPos(ImVec2(P.x, yb));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8 * s, 8 * s));
    ImGui::BeginChild("##helpSidebar", ImVec2(190 * s, H), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
    ImDrawList* sidebar = ImGui::GetWindowDrawList();
    ImFont* rowFont = font(regular, 12);
    for (int i = 0; i < static_cast<int>(topics.size()); ++i) {
        ImGui::PushID(i);
        const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
        if (ImGui::InvisibleButton("##topic", ImVec2(width, 10 * s + rowFont->FontSize)))
            helpTopic = i;
        const ImRect row(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        const bool selected = i == helpTopic;
        if (selected || ImGui::IsItemHovered())
            sidebar->AddRectFilled(row.Min, row.Max, colour(selectedRow, selected ? 1.0f : 0.45f), 5 * s);
        const float middle = row.GetCenter().y;
        drawIcon(sidebar, topics[static_cast<size_t>(i)].icon, 12, ImVec2(row.Min.x + 15 * s, middle),
                 selected ? colour(palette::accentGreen) : colour(palette::mutedText, 0.8f));
        sidebar->AddText(rowFont, rowFont->FontSize, ImVec2(row.Min.x + 30 * s, std::floor(middle - rowFont->FontSize / 2)),
                         selected ? colour(palette::white) : colour(palette::mutedText), topics[static_cast<size_t>(i)].title);
        ImGui::PopID();
    }
    ImGui::EndChild();
    list->AddRectFilled(ImVec2(P.x + 190 * s, yb), ImVec2(P.x + 190 * s + px, P.y + S.y), colour(dividerColour));

    ImGui::SetCursorScreenPos(ImVec2(P.x + 190 * s + px, yb));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20 * s, 20 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6 * s);
    ImGui::BeginChild("##helpDetail", ImVec2(std::max(1.0f, S.x - 190 * s - px), H), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 6 * s));
    const float wrap = ImGui::GetContentRegionAvail().x;
    const HelpTopic& topic = topics[static_cast<size_t>(helpTopic)];
    text(font(bold, 18), colour(palette::mutedText), topic.title);
    for (const HelpSection& section : topic.sections) {
        ImGui::Dummy(ImVec2(0, 8 * s));
        if (section.heading)
            trackedText(font(bold, 12), colour(palette::accentGreen), *section.heading, 0.5f);
        for (const char* line : section.lines)
            drawHelpLine(line, wrap, helpLinkRect);
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 16 * s));
    endSheet();
}

} // namespace korvo::ui
