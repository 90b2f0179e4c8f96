// The toolbar: the title, the OSC indicator, the canvas and frame-rate menus, the 2 x 4K
// background loop, the thirteen text buttons and the music volume, fitted to the window's width
// (tighter gaps, narrower buttons, then a More menu).

#include "control/control_backends.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "show/music_playlist.h"
#include "streaming/rtmp_stream_manager.h"
#include "ui/icons.h"
#include "ui/logic/toolbar_fit.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>

namespace korvo::ui {
namespace {

namespace glyph {
constexpr const char* canvas = "\xEE\x8D\xB6";     // U+E376 a frame with corner marks
constexpr const char* frameRate = "\xEE\x87\xA0";  // U+E1E0 a stopwatch
constexpr const char* loop = "\xEE\x85\x85";       // U+E145 a looping arrow
constexpr const char* more = "\xEE\x82\xB6";       // U+E0B6 three dots
} // namespace glyph

enum class ItemKind { osc, canvas, rate, backgroundLoop, button, musicVolume };

struct Item {
    ItemKind kind;
    int button = -1; // index into the button table for buttons and the volume
};

constexpr const char* buttonTooltip(std::string_view label)
{
    if (label == "PIP MIX")
        return "While on, Cut/Fade and position-based Direct triggers 1-8 drive PIP 1 + PIP 2 instead of Program";
    if (label == "MUSIC")
        return "The music bed: a playlist that always reaches Main Output and the recording";
    if (label == "STREAM")
        return "Streaming (RTMP): push Program to YouTube, Twitch or a custom ingest \u2014 completely independent of "
               "local recording and NDI/OMT broadcast";
    if (label == "LOWER 3RDS")
        return "One-shot video clips, each pinned to a PIP slot \u2014 never an input, so the numbers stay put";
    return nullptr;
}

float textWidth(ImFont* f, std::string_view text)
{
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

// What a filled dropdown chip occupies for an icon and a label at a size.
float chipWidth(std::string_view label, float points)
{
    return pts(2 * 10) + pts(5) + font(icons, points)->FontSize + textWidth(font(semibold, points), label) + pts(4) +
           pts(0.8f * points) + pts(4);
}

} // namespace

void MainWindow::Impl::drawToolbar(const ImRect& rect)
{
    if (!beginRegion("##toolbar", rect, 0, palette::card)) {
        endRegion();
        return;
    }
    toolbarRects.clear();
    const MixerSnapshot& state = deps.mixer->state();
    const float s = uiScale();
    const float m = (rect.Min.y + rect.Max.y) / 2;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float titleWidth = titleTextWidth("KORVO", 15);
    drawGradientTitle(list, ImVec2(rect.Min.x + pts(16), std::floor(m - font(title, 15)->FontSize / 2)), "KORVO", 15);

    const OscIndicator osc = oscIndicator();
    const bool musicPlays = deps.music && deps.music->playing();
    const bool streamOn = deps.stream && deps.stream->state() != StreamStatusKind::idle;
    const bool dual = state.canvasMode == CanvasMode::dual4k;
    const std::shared_ptr<Input>& loopInput = state.backgroundLoop;

    std::vector<Item> kinds;
    std::vector<logic::ToolbarItem> items;
    auto add = [&](Item item, float width, float gapBefore, int priority, bool scalable) {
        kinds.push_back(item);
        items.push_back({width, gapBefore, priority, scalable});
    };
    add({ItemKind::osc}, pts(28) + textWidth(font(semibold, 11), osc.label), 0, 0, false);
    add({ItemKind::canvas}, chipWidth(canvasModeLabel(state.canvasMode), 12), 0, 0, false);
    add({ItemKind::rate}, chipWidth(frameRateLabel(state.frameRate), 12), 0, 0, false);
    if (dual) {
        const float iconSize = font(icons, 11)->FontSize;
        const float width = loopInput ? pts(16 + 6) + iconSize + std::min(textWidth(font(semibold, 11), loopInput->name), pts(120)) + pts(20)
                                      : pts(16 + 6) + iconSize + textWidth(font(semibold, 11), "Add background loop");
        add({ItemKind::backgroundLoop}, width, 0, 0, false);
    }
    const auto buttons = logic::toolbarButtons();
    for (size_t b = 0; b < buttons.size(); ++b) {
        add({ItemKind::button, static_cast<int>(b)}, pts(buttons[b].width), pts(buttons[b].gapBefore),
            buttons[b].priority, true);
        if (buttons[b].label == "MUSIC" && musicPlays)
            add({ItemKind::musicVolume, static_cast<int>(b)}, pts(64), 0, buttons[b].priority, false);
    }

    auto isOn = [&](std::string_view label) {
        return (label == "PIP MIX" && state.pipMixEnabled) || (label == "MUSIC" && musicPlays) ||
               (label == "STREAM" && streamOn);
    };

    const float left = rect.Min.x + pts(16) + titleWidth + pts(16);
    const float available = std::max(0.0f, rect.Max.x - pts(16) - left);
    const logic::ToolbarLayout layout = logic::fitToolbar(available, items, pts(16), pts(8), pts(44), 0.8f);
    const float x0 = std::max(rect.Max.x - pts(16) - layout.totalWidth, left);

    for (const logic::ToolbarPlacement& placed : layout.placed) {
        const Item item = kinds[static_cast<size_t>(placed.index)];
        const float x = x0 + placed.x;
        switch (item.kind) {
        case ItemKind::osc: {
            const float h = pts(12) + font(semibold, 11)->FontSize;
            ImGui::SetCursorScreenPos(ImVec2(x, m - h / 2));
            ImGui::InvisibleButton("##osc", ImVec2(placed.width, h));
            tooltip(osc.tooltip);
            const ImRect r(ImVec2(x, m - h / 2), ImVec2(x + placed.width, m + h / 2));
            list->AddRectFilled(r.Min, r.Max, colour(palette::well), pts(4));
            strokeRect(list, r, colour(palette::outline), pts(4), pixel());
            list->AddCircleFilled(ImVec2(x + pts(8 + 3), m), pts(3),
                                  colour(osc.lit ? palette::accentGreen : palette::outline), 12);
            ImFont* f = font(semibold, 11);
            list->AddText(f, f->FontSize, ImVec2(x + pts(8 + 12), std::floor(m - f->FontSize / 2)),
                          colour(palette::mutedText, 0.7f), osc.label.c_str());
            break;
        }
        case ItemKind::canvas:
        case ItemKind::rate: {
            const bool canvas = item.kind == ItemKind::canvas;
            ImGui::SetCursorScreenPos(ImVec2(x, m - (pts(12) + font(semibold, 12)->FontSize) / 2));
            const std::string_view label = canvas ? canvasModeLabel(state.canvasMode) : frameRateLabel(state.frameRate);
            if (dropdownButton(canvas ? "##canvas" : "##rate", canvas ? glyph::canvas : glyph::frameRate, label, 12, true))
                ImGui::OpenPopup(canvas ? "##canvasMenu" : "##rateMenu");
            tooltip(canvas ? "HD/4K are 16:9 (4K asks NDI sources for full bandwidth); 2 x 4K makes Program 32:9, "
                             "splitting across Output 1 (left) and Output 2 (right)"
                           : "The fixed frame rate for recording and every live output (NDI broadcast, physical "
                             "screen outputs)");
            break;
        }
        case ItemKind::backgroundLoop:
            drawBackgroundLoop(x, placed.width, m);
            break;
        case ItemKind::button: {
            const std::string_view label = buttons[static_cast<size_t>(item.button)].label;
            ImGui::SetCursorScreenPos(ImVec2(x, m - pts(35) / 2));
            const std::string id(label);
            const bool clicked = button(id.c_str(), placed.width / s, isOn(label), false, 35);
            toolbarRects[id] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            if (clicked)
                onToolbarButton(label);
            tooltip(buttonTooltip(label));
            break;
        }
        case ItemKind::musicVolume: {
            ImGui::SetCursorScreenPos(ImVec2(x, m - pts(8)));
            double volume = deps.music->volume();
            if (slider("##musicVol", volume, 0, 1, placed.width))
                deps.music->setVolume(static_cast<float>(volume));
            noteControl("music volume");
            tooltip("Music volume");
            break;
        }
        }
    }

    if (ImGui::BeginPopup("##canvasMenu")) {
        for (const CanvasMode mode : {CanvasMode::hd, CanvasMode::uhd, CanvasMode::dual4k}) {
            if (menuItem(std::string(canvasModeLabel(mode)).c_str(), mode == state.canvasMode, true))
                deps.mixer->setCanvasMode(mode);
        }
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopup("##rateMenu")) {
        for (int r = static_cast<int>(FrameRate::p23_98); r <= static_cast<int>(FrameRate::p60); ++r) {
            const auto rate = static_cast<FrameRate>(r);
            if (menuItem(std::string(frameRateLabel(rate)).c_str(), rate == deps.mixer->state().frameRate, true))
                deps.mixer->setFrameRate(rate);
        }
        ImGui::EndPopup();
    }

    if (!layout.overflow.empty()) {
        const bool moreOpen = ImGui::IsPopupOpen("##toolbarMore");
        const ImVec2 at(x0 + layout.moreX, m - pts(35) / 2);
        ImGui::SetCursorScreenPos(at);
        if (button("##toolbarMore", 44, moreOpen, false, 35))
            ImGui::OpenPopup("##toolbarMore");
        toolbarRects["##toolbarMore"] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        tooltip("More \u2014 the toolbar buttons this window is too narrow to show");
        drawIcon(list, glyph::more, 16, ImVec2(at.x + pts(22), m),
                 moreOpen ? colour(palette::white) : colour(palette::mutedText));
        if (ImGui::BeginPopup("##toolbarMore")) {
            for (const int index : layout.overflow) {
                const Item item = kinds[static_cast<size_t>(index)];
                const std::string_view label = buttons[static_cast<size_t>(std::max(0, item.button))].label;
                if (item.kind == ItemKind::button) {
                    if (menuItem(std::string(label).c_str(), isOn(label), true))
                        onToolbarButton(label);
                    tooltip(buttonTooltip(label));
                } else if (item.kind == ItemKind::musicVolume && deps.music) {
                    text(font(semibold, 11), colour(palette::mutedText, 0.7f), "Music volume");
                    ImGui::SameLine();
                    double volume = deps.music->volume();
                    if (slider("##moreMusicVol", volume, 0, 1, pts(110)))
                        deps.music->setVolume(static_cast<float>(volume));
                    tooltip("Music volume");
                }
            }
            ImGui::EndPopup();
        }
    }
    endRegion();
}

void MainWindow::Impl::drawBackgroundLoop(float x, float width, float m)
{
    ImDrawList* list = ImGui::GetWindowDrawList();
    const std::shared_ptr<Input> loopInput = deps.mixer->state().backgroundLoop;
    const float h = pts(12) + font(semibold, 11)->FontSize;
    const ImRect r(ImVec2(x, m - h / 2), ImVec2(x + width, m + h / 2));
    ImGui::SetCursorScreenPos(r.Min);
    const bool clicked = ImGui::InvisibleButton("##bgloop", ImVec2(std::max(1.0f, loopInput ? width - pts(20) : width), h));
    tooltip("A looping backdrop video filling the extra width around Program's centered content in 2 x 4K mode");
    list->AddRectFilled(r.Min, r.Max, colour(palette::well), pts(4));
    if (loopInput)
        strokeRect(list, r, colour(palette::outline), pts(4), pixel());
    else
        dashedRect(list, r, colour(palette::outline), 4, pts(4), pixel());
    drawIcon(list, glyph::loop, 11, ImVec2(x + pts(14), m),
             loopInput ? colour(palette::accentGreen) : colour(palette::mutedText, 0.8f));
    ImFont* f = font(semibold, 11);
    const float textX = x + pts(14) + font(icons, 11)->FontSize;
    if (!loopInput) {
        list->AddText(f, f->FontSize, ImVec2(textX, std::floor(m - f->FontSize / 2)), colour(palette::mutedText, 0.8f),
                      "Add background loop");
        if (clicked)
            setBackgroundLoopFromFile();
        return;
    }
    drawFittedText(list, f, ImVec2(textX, std::floor(m - f->FontSize / 2)), textX + pts(120),
                   colour(palette::mutedText, 0.8f), loopInput->name, 0);
    ImGui::SetCursorScreenPos(ImVec2(r.Max.x - pts(20), r.Min.y));
    if (ImGui::InvisibleButton("##bgloopClear", ImVec2(pts(20), h)))
        deps.mixer->setBackgroundLoop(nullptr);
    drawCrossBadge(list, ImVec2(r.Max.x - pts(11), m), pts(6), colour(palette::mutedText, 0.6f), colour(palette::well));
}

void MainWindow::Impl::onToolbarButton(std::string_view label)
{
    if (label == "OUTPUTS")
        requestedSheet = Sheet::Outputs;
    else if (label == "SAVE")
        saveProject(true);
    else if (label == "RECALL")
        openProjectDialog();
    else if (label == "PIP") {
        openPipWindow();
        pipWindowFocus = true; // the window may be open already, behind the main window's focus
    } else if (label == "MIDI")
        requestedSheet = Sheet::Midi;
    else if (label == "AUDIO")
        requestedSheet = Sheet::Audio;
    else if (label == "SYNC TEST")
        requestedSheet = Sheet::SyncTest;
    else if (label == "PTZ")
        requestedSheet = Sheet::Ptz;
    else if (label == "PIP MIX")
        deps.mixer->setPipMixEnabled(!deps.mixer->state().pipMixEnabled);
    else if (label == "MUSIC")
        requestedSheet = Sheet::Music;
    else if (label == "STREAM")
        requestedSheet = Sheet::Stream;
    else if (label == "LOWER 3RDS")
        requestedSheet = Sheet::LowerThirds;
    else if (label == "HELP")
        requestedSheet = Sheet::Help;
}

} // namespace korvo::ui
