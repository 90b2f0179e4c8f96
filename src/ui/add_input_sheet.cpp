// The Add Input sheet: the discovered cameras, NDI and OMT sources and audio inputs, each a row
// that adds the source as a new tile, or replaces the source of the tile it was opened for.

#include "core/monotonic_clock.h"
#include "mixer/mixer_state.h"
#include "ui/icon_glyphs.h"
#include "ui/logic/source_menus.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <cmath>
#include <optional>

namespace korvo::ui {
namespace {

struct Section {
    const char* heading;
    const std::vector<SourceCandidate>* candidates;
    const char* emptyText;
    const char* glyph;
};

// One row; true when clicked.
bool sourceRow(const SourceCandidate& candidate, const char* glyph, ImRect& drawnAt)
{
    ImGui::PushID(candidate.id.empty() ? candidate.label.c_str() : candidate.id.c_str());
    ImFont* labelFont = font(regular, 13);
    const float width = ImGui::GetContentRegionAvail().x;
    const bool clicked = ImGui::InvisibleButton("##row", ImVec2(width, pts(16) + labelFont->FontSize));
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    drawnAt = rect;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec4 fill = ImGui::IsItemHovered() ? ImVec4(0.1255f, 0.105f, 0.1725f, 1) : palette::card;
    list->AddRectFilled(rect.Min, rect.Max, colour(fill), pts(4));
    const float middle = (rect.Min.y + rect.Max.y) / 2;
    drawIcon(list, glyph, 13, ImVec2(rect.Min.x + pts(17), middle), colour(palette::mutedText, 0.7f));
    drawFittedText(list, labelFont, ImVec2(rect.Min.x + pts(34), std::floor(middle - labelFont->FontSize / 2)),
                   rect.Max.x - pts(34), colour(palette::mutedText), candidate.label, 0);
    drawIcon(list, icon::plusInCircle, 14, ImVec2(rect.Max.x - pts(17), middle), colour(palette::accentGreen));
    ImGui::PopID();
    return clicked;
}

} // namespace

void MainWindow::Impl::drawAddInputSheet()
{
    if (!beginSheet("##sheetAddInput", 420, 0))
        return;
    displayTitle(replaceTarget ? "REPLACE SOURCE" : "ADD INPUT", 13);

    const double now = MonotonicClock::now();
    if (deps.inputFactory && (lastSourceRefresh < 0 || now - lastSourceRefresh > 0.5)) {
        logic::SourceGroups groups = logic::groupSources(deps.inputFactory->listSources(), deps.mixer->inputs());
        cameraSources = std::move(groups.cameras);
        ndiSources = std::move(groups.ndi);
        omtSources = std::move(groups.omt);
        audioSources = std::move(groups.audio);
        lastSourceRefresh = now;
    }

    std::optional<SourceCandidate> chosen;
    sourceRowRects.clear();
    if (beginScrollList("##addList", 320)) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(8), pts(8)));
        const Section sections[] = {
            {"CAMERAS & CAPTURE CARDS", &cameraSources, "No devices found.", icon::cable},
            {"NDI SOURCES", &ndiSources, "No NDI sources found on the network.", icon::network},
            {"OMT SOURCES", &omtSources, "No OMT sources found on the network.", icon::network},
            {"AUDIO INPUTS", &audioSources, "No audio input devices found.", icon::waveform},
        };
        for (const Section& section : sections) {
            sectionLabel(section.heading);
            const ImU32 quiet = colour(palette::mutedText, 0.5f);
            if (!deps.inputFactory)
                text(font(regular, 10), quiet, "Source discovery isn't running.");
            else if (section.candidates->empty())
                text(font(regular, 10), quiet, section.emptyText);
            for (const SourceCandidate& candidate : *section.candidates) {
                if (sourceRow(candidate, section.glyph, sourceRowRects[candidate.id]))
                    chosen = candidate;
            }
        }
        ImGui::Dummy(ImVec2(0, pts(4)));
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();

    if (button("REFRESH", 100, false, !deps.inputFactory, 35)) {
        deps.inputFactory->refresh();
        lastSourceRefresh = -1;
    }
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - pts(90));
    const bool done = button("DONE", 90, true, false, 35);
    if (chosen)
        addOrReplaceSource(*chosen);
    if (done) {
        replaceTarget.reset();
        if (openSheet == Sheet::AddInput)
            closeSheet();
    }
    if (openSheet != Sheet::AddInput)
        replaceTarget.reset();
    endSheet();
}

void MainWindow::Impl::addOrReplaceSource(const SourceCandidate& candidate)
{
    if (!deps.inputFactory)
        return;
    std::shared_ptr<Input> input = deps.inputFactory->create(candidate);
    if (!input) {
        pushAlert("Couldn't do that", "Couldn't open \u201C" + candidate.label + "\u201D.");
        return;
    }
    if (replaceTarget) {
        deps.mixer->replaceInput(*replaceTarget, std::move(input));
        replaceTarget.reset();
        closeSheet();
        return;
    }
    deps.mixer->addInput(std::move(input));
    lastSourceRefresh = -1;
}

} // namespace korvo::ui
