// One numbered output's card in the Outputs sheet: NDI and OMT sending, the display it is shown
// on, and what it shows (a bus or an input, or a multiviewer grid), with its network name and
// timing. Everything is read again every frame and written back at once.

#include "mixer/mixer_state.h"
#include "ui/icon_glyphs.h"
#include "ui/logic/layout.h"
#include "ui/logic/source_menus.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <cstdio>
#include <functional>
#include <string>

namespace korvo::ui {
namespace {

bool mapFlag(const std::map<int, bool>& flags, int output)
{
    const auto it = flags.find(output);
    return it != flags.end() && it->second;
}

float textWidth(ImFont* f, const char* label)
{
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, label).x;
}

float switchWidth(const char* label)
{
    return pts(26) + pts(6) + textWidth(font(semibold, 11), label);
}

// Two stacked arrow buttons beside a multiviewer tile; -1 up, 1 down, 0 neither. `note` is told
// "up" and "down" right after each button.
int tileMoveButtons(bool first, bool last, float height, const std::function<void(const char*)>& note)
{
    int move = 0;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size(pts(16), height / 2);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const struct {
        const char* id;
        const char* glyph;
        bool disabled;
        int delta;
    } buttons[] = {{"##up", icon::chevronUp, first, -1}, {"##down", icon::chevronDown, last, 1}};
    for (int i = 0; i < 2; ++i) {
        const ImVec2 top(at.x, at.y + static_cast<float>(i) * size.y);
        ImGui::SetCursorScreenPos(top);
        ImGui::BeginDisabled(buttons[i].disabled);
        if (ImGui::InvisibleButton(buttons[i].id, size))
            move = buttons[i].delta;
        ImGui::EndDisabled();
        note(buttons[i].id + 2);
        tooltip("Rearrange this tile's position in the grid");
        drawIcon(list, buttons[i].glyph, 8, ImVec2(top.x + size.x / 2, top.y + size.y / 2),
                 colour(palette::mutedText, buttons[i].disabled ? 0.25f : 0.7f));
    }
    return move;
}

} // namespace

bool MainWindow::Impl::outputActive(int output)
{
    const MixerSnapshot& state = deps.mixer->state();
    if (deps.outputControl && deps.outputControl->screenForOutput(output))
        return true;
    return mapFlag(state.outputNdiEnabled, output) || mapFlag(state.outputOmtEnabled, output);
}

void MainWindow::Impl::drawOutputRow(int output)
{
    ImGui::PushID(output);
    char id[16];
    std::snprintf(id, sizeof id, "##out%d", output);
    // Drawn at full strength and faded at the end, background included, so that a switch turned
    // on in this frame shows the card at full strength at once.
    if (!beginCard(id, 10, 1.0f)) {
        ImGui::EndChild();
        ImGui::PopID();
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(8), pts(10)));
    const MixerSnapshot& state = deps.mixer->state();
    IOutputControl* outputs = deps.outputControl;

    // Header: the name left, the switches and the display button right-aligned.
    const float rowTop = ImGui::GetCursorPosY();
    ImFont* header = font(bold, 12);
    char name[16];
    std::snprintf(name, sizeof name, "OUTPUT %d", output);
    ImGui::SetCursorPosY(rowTop + (pts(20) - header->FontSize) / 2);
    text(header, colour(palette::mutedText), name);

    const bool ndiUsable = !outputs || outputs->ndiAvailable();
    const bool omtUsable = outputs && outputs->omtAvailable();
    const std::optional<std::string> display = outputs ? outputs->screenForOutput(output) : std::nullopt;
    const char* screenText = display ? "Screen" : "Off";
    // The framed button's own measure (margins, icon, text, chevron), so it ends at the card's edge.
    const float screenWidth = pts(2 * 10 + 5 + 11 + 4 + 0.8f * 11) + textWidth(font(semibold, 11), screenText);
    float width = switchWidth("NDI") + pts(16) + screenWidth;
    if (omtUsable)
        width += switchWidth("OMT") + pts(16);
    const float right = ImGui::GetWindowContentRegionMax().x;

    const std::string number = std::to_string(output);
    ImGui::SetCursorPos(ImVec2(right - width, rowTop + pts(2)));
    bool ndi = mapFlag(state.outputNdiEnabled, output);
    ImGui::BeginGroup();
    if (toggleSwitch("NDI", ndi, 11, !ndiUsable))
        deps.mixer->setOutputNdiEnabled(output, ndi);
    ImGui::EndGroup();
    if (!ndiUsable) // over the switch and its label alike
        tooltip("The NDI runtime isn't installed on this PC");
    noteControl("NDI " + number);
    float x = right - width + switchWidth("NDI") + pts(16);
    if (omtUsable) {
        ImGui::SetCursorPos(ImVec2(x, rowTop + pts(2)));
        bool omt = mapFlag(state.outputOmtEnabled, output);
        ImGui::BeginGroup();
        if (toggleSwitch("OMT", omt, 11, false))
            deps.mixer->setOutputOmtEnabled(output, omt);
        ImGui::EndGroup();
        noteControl("OMT " + number);
        x += switchWidth("OMT") + pts(16);
    }
    ImGui::SetCursorPos(ImVec2(x, rowTop));
    if (dropdownButton("##screen", display ? icon::screen : icon::television, screenText, 11, true)) {
        if (outputs)
            screens = outputs->screens();
        ImGui::OpenPopup("##screenMenu");
    }
    noteControl("screen " + number);
    drawOutputScreenMenu(output);
    const bool active = outputActive(output);

    const char* modes[] = {"Program", "Multiviewer"};
    const auto modeEntry = state.outputContentModes.find(output);
    int mode = modeEntry != state.outputContentModes.end() && modeEntry->second == OutputContentMode::multiviewer;
    if (segmented("##mode", modes, 2, mode, 0, nullptr))
        deps.mixer->setOutputContentMode(output, mode == 1 ? OutputContentMode::multiviewer : OutputContentMode::program);
    noteControl("mode " + number);

    if (mode == 1)
        drawMultiviewerTiles(output);
    else
        drawOutputSourceMenu(output);

    ImFont* small = font(regular, 10);
    char line[160];
    if (ndi) {
        std::snprintf(line, sizeof line, "Broadcasting as NDI source \u201CKorvo Output %d\u201D", output);
        text(small, colour(palette::mutedText, 0.5f), line);
        noteControl(line);
    }
    if (mapFlag(state.outputOmtEnabled, output)) {
        std::snprintf(line, sizeof line, "Broadcasting as OMT source \u201CKorvo Output %d\u201D", output);
        text(small, colour(palette::mutedText, 0.5f), line);
        noteControl(line);
    }
    if (showOutputTiming && outputs && active) {
        const OutputStats stats = outputs->outputStats(output);
        std::snprintf(line, sizeof line, "p50 %.1f ms \u00B7 p95 %.1f ms \u00B7 p99 %.1f ms \u00B7 %.2f fps \u00B7 %d dropped",
                      stats.p50, stats.p95, stats.p99, stats.fps, stats.drops);
        text(font(mono, 10), colour(palette::mutedText, 0.6f), line);
    }

    ImGui::PopStyleVar();
    if (!active)
        fadeVertices(ImGui::GetWindowDrawList(), 0, 0.5f);
    ImGui::EndChild();
    ImGui::PopID();
}

void MainWindow::Impl::drawOutputScreenMenu(int output)
{
    if (!ImGui::BeginPopup("##screenMenu"))
        return;
    IOutputControl* outputs = deps.outputControl;
    const std::optional<std::string> display = outputs ? outputs->screenForOutput(output) : std::nullopt;
    if (menuItem("None", !display, true) && outputs)
        outputs->setScreen(output, std::nullopt);
    if (screens.empty())
        menuItem("No displays found", false, false);
    for (const ScreenInfo& screen : screens) {
        ImGui::PushID(screen.id.c_str());
        std::string label = screen.label.empty() ? screen.id : screen.label;
        if (screen.hostsMainWindow)
            label += "  (this window)";
        if (menuItem(label.c_str(), display == screen.id, true) && outputs)
            outputs->setScreen(output, screen.id);
        noteControl("screen " + std::to_string(output) + " " + screen.id);
        ImGui::PopID();
    }
    ImGui::EndPopup();
}

void MainWindow::Impl::drawMultiviewerTiles(int output)
{
    const MixerSnapshot& state = deps.mixer->state();
    MultiviewerConfig config = state.multiviewerConfig(output);
    bool changed = false;

    ImFont* small = font(regular, 10);
    const float rowTop = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(rowTop + (ImGui::GetFrameHeight() - small->FontSize) / 2);
    text(small, colour(palette::mutedText, 0.7f), "Tiles");
    ImGui::SameLine();
    ImGui::SetCursorPosY(rowTop);
    ImGui::SetNextItemWidth(pts(70));
    char count[16];
    std::snprintf(count, sizeof count, "%d", config.tileCount);
    const std::string tilesName = "tiles " + std::to_string(output);
    if (beginCombo("##tiles", count)) {
        for (const int option : {4, 8, 12, 16}) {
            char label[16];
            std::snprintf(label, sizeof label, "%d", option);
            if (ImGui::Selectable(label, option == config.tileCount) && option != config.tileCount) {
                config.tileCount = option;
                config.tileInputKeys.resize(static_cast<size_t>(option));
                changed = true;
            }
            noteControl(tilesName + " " + label);
        }
        ImGui::EndCombo();
    } else {
        noteControl(tilesName);
    }
    ImFont* note = font(regular, 9);
    const char* noteText = "+ Preview & Program";
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - textWidth(note, noteText));
    ImGui::SetCursorPosY(rowTop + (ImGui::GetFrameHeight() - note->FontSize) / 2);
    text(note, colour(palette::mutedText, 0.5f), noteText);

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(6), pts(4)));
    const int tiles = static_cast<int>(config.tileInputKeys.size());
    for (int i = 0; i < tiles; ++i) {
        ImGui::PushID(i);
        const float top = ImGui::GetCursorPosY();
        const float frame = ImGui::GetFrameHeight();
        char number[16];
        std::snprintf(number, sizeof number, "%d", i + 1);
        ImFont* mono10 = font(mono, 10);
        const float left = ImGui::GetCursorPosX();
        ImGui::SetCursorPos(ImVec2(left + pts(16) - textWidth(mono10, number), top + (frame - mono10->FontSize) / 2));
        text(mono10, colour(palette::mutedText, 0.5f), number);
        ImGui::SetCursorPos(ImVec2(left + pts(16) + pts(8), top));
        std::optional<Uuid>& tile = config.tileInputKeys[static_cast<size_t>(i)];
        const InputEntry* entry = state.findEntry(tile);
        const std::string preview = entry && entry->input ? entry->input->name : "Empty";
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - pts(22));
        // "tile 2.1", "tile 2.1 Empty", "tile 2.1 <input>", "down 2.1": output, then tile.
        const std::string tileName = std::to_string(output) + "." + number;
        if (beginCombo("##tile", preview.c_str())) {
            if (ImGui::Selectable("Empty", !tile)) {
                changed = changed || tile.has_value();
                tile.reset();
            }
            noteControl("tile " + tileName + " Empty");
            for (const InputEntry& input : state.inputs) {
                ImGui::PushID(Uuid::toString(input.id).c_str());
                const std::string inputName = input.input ? input.input->name : "";
                if (ImGui::Selectable(inputName.c_str(), tile == input.id) && tile != input.id) {
                    tile = input.id;
                    changed = true;
                }
                noteControl("tile " + tileName + " " + inputName);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        } else {
            noteControl("tile " + tileName);
        }
        ImGui::SameLine(0, pts(6));
        const auto noteMove = [&](const char* direction) { noteControl(std::string(direction) + " " + tileName); };
        if (const int move = tileMoveButtons(i == 0, i == tiles - 1, frame, noteMove))
            changed = logic::moveElement(config, i, move) || changed;
        ImGui::SetCursorPosY(top + frame + pts(4));
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    if (changed)
        deps.mixer->setMultiviewerConfig(output, std::move(config));
}

void MainWindow::Impl::drawOutputSourceMenu(int output)
{
    const MixerSnapshot& state = deps.mixer->state();
    if (dropdownButton("##source", icon::arrowInCircle, logic::outputSourceLabel(state, output), 11, true))
        ImGui::OpenPopup("##sourceMenu");
    if (!ImGui::BeginPopup("##sourceMenu"))
        return;
    const std::vector<logic::OutputSourceChoice> choices = logic::outputSourceChoices(state);
    // Copies, not iterators: choosing an entry changes the routing maps while the rows below it
    // are still drawn.
    const auto direct = state.outputInputs.find(output);
    const bool routesInput = direct != state.outputInputs.end();
    const Uuid directInput = routesInput ? direct->second : Uuid{};
    const auto bus = state.outputBuses.find(output);
    const OutputBus currentBus = bus == state.outputBuses.end() ? OutputBus::program : bus->second;
    for (size_t i = 0; i < choices.size(); ++i) {
        const logic::OutputSourceChoice& choice = choices[i];
        if (choice.kind == logic::OutputSourceChoice::separator) {
            ImGui::Separator();
            continue;
        }
        const bool current = choice.kind == logic::OutputSourceChoice::input
                                 ? routesInput && directInput == choice.inputId
                                 : !routesInput && currentBus == choice.outputBus;
        ImGui::PushID(static_cast<int>(i));
        if (menuItem(choice.label.c_str(), current, true))
            logic::applyOutputSourceChoice(*deps.mixer, output, choice);
        ImGui::PopID();
    }
    ImGui::EndPopup();
}

} // namespace korvo::ui
