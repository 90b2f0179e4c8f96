// The MIDI sheet: the panel profile and the MIDI devices with their switches, then one learn row
// for every bindable target. Nothing is kept between frames: the rows read the controller's tables
// every frame, so a binding learned elsewhere (the scene editor, a show load, the profile) shows
// at once. The learn button is shared with the scene editor.

#include "control/midi/midi_controller.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "ui/icon_glyphs.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace korvo::ui {
namespace {

constexpr const char* profileTooltip =
    "Its own DSK/Overlay banks, PTZ joystick, transition-effect buttons (Zoom/Cube/Wipe) and replay/stinger "
    "controls aren't mapped \u2014 Korvo either has no equivalent yet or the mapping wouldn't match what's printed "
    "on the panel. The T-bar is mapped: it scrubs Program's crossfade. Direct-take/Preview bindings are by input "
    "position (1st input in the strip, 2nd, \u2026), so they keep working as inputs are added/removed/reordered. "
    "The applied profile is saved with the show.";

ImFont* learnFont(MidiLearnLook look)
{
    return font(look == MidiLearnLook::sheet ? bold : semibold, 10);
}

std::string_view learnText(MidiLearnLook look, bool learning, bool bound, const char* label)
{
    if (label)
        return learning ? "\u2026" : label;
    if (learning)
        return "Waiting\u2026";
    if (look == MidiLearnLook::sceneEditor)
        return bound ? "MIDI bound" : "MIDI learn";
    return bound ? "Bound" : "Learn";
}

float textWidth(ImFont* f, std::string_view text)
{
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

MidiBindingTarget actionTarget(MidiAction action)
{
    MidiBindingTarget target;
    target.kind = MidiBindingKind::Action;
    target.action = action;
    return target;
}

MidiBindingTarget indexTarget(MidiBindingKind kind, int index)
{
    MidiBindingTarget target;
    target.kind = kind;
    target.index = index;
    return target;
}

MidiBindingTarget idTarget(MidiBindingKind kind, const Uuid& id)
{
    MidiBindingTarget target;
    target.kind = kind;
    target.id = id;
    return target;
}

// Rows keep their Dear ImGui state by the id of their input or scene, wherever it moves.
void pushUuid(const Uuid& id)
{
    const char* bytes = reinterpret_cast<const char*>(&id);
    ImGui::PushID(bytes, bytes + sizeof id);
}

// A row the list has scrolled out of sight keeps only its place: hundreds of rows (an input's
// four buttons, every scene) would otherwise be laid out and drawn each frame for nothing.
bool keepPlaceOnly(float rowHeight)
{
    const ImVec2 size(ImGui::GetContentRegionAvail().x, rowHeight);
    if (ImGui::IsRectVisible(size))
        return false;
    ImGui::Dummy(size);
    return true;
}

void sectionGap()
{
    ImGui::Dummy(ImVec2(0, pts(6)));
}

} // namespace

std::string MainWindow::Impl::midiLearnTooltip(const MidiBindingTarget& target, MidiLearnLook look) const
{
    if (!deps.midi)
        return look == MidiLearnLook::sceneEditor ? "MIDI isn't available" : "";
    if (!deps.midi->bindingFor(target))
        return "";
    return deps.midi->bindingLabel(target) + " \u2014 click to clear";
}

bool MainWindow::Impl::drawMidiLearnButton(const char* id, const MidiBindingTarget& target, const ImVec4& boundColour,
                                           const char* label, MidiLearnLook look)
{
    MidiController* midi = deps.midi;
    const bool learning = midi && midi->isLearning(target);
    const bool bound = midi && midi->bindingFor(target).has_value();
    ImFont* f = learnFont(look);
    const std::string_view shown = learnText(look, learning, bound, label);
    const float padding = look == MidiLearnLook::sheet ? 8 : 10;
    const ImVec2 size(textWidth(f, shown) + pts(30), f->FontSize + pts(padding));

    ImGui::BeginDisabled(!midi);
    const bool pressed = ImGui::InvisibleButton(id, size);
    ImGui::EndDisabled();
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImVec4 fill = ImGui::IsItemHovered() ? palette::chipHovered : palette::well;
    if (learning)
        fill = palette::titleViolet;
    else if (bound)
        fill = boundColour;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(rect.Min, rect.Max, ImGui::ColorConvertFloat4ToU32(fill), pts(4));
    strokeRect(list, rect, colour(palette::outline), pts(4), pixel());
    const ImU32 foreground =
        learning || bound ? colour(palette::white) : colour(palette::mutedText, midi ? 1.0f : 0.35f);
    const float middle = (rect.Min.y + rect.Max.y) / 2;
    drawIcon(list, icon::midi, 10, ImVec2(rect.Min.x + pts(13), middle), foreground);
    list->AddText(f, f->FontSize, ImVec2(rect.Min.x + pts(8 + 14), middle - f->FontSize / 2), foreground,
                  shown.data(), shown.data() + shown.size());
    tooltip(midiLearnTooltip(target, look).c_str());

    if (!pressed || !midi)
        return false;
    if (learning)
        midi->cancelLearn();
    else if (bound)
        midi->clearBinding(target);
    else
        midi->beginLearn(target);
    return true;
}

void MainWindow::Impl::drawMidiLearnRow(const char* label, const MidiBindingTarget& target, const ImVec4& boundColour,
                                        const char* secondary)
{
    ImFont* buttonFont = learnFont(MidiLearnLook::sheet);
    const float rowHeight = pts(8) + buttonFont->FontSize;
    const std::string name = secondary ? std::string(label) + " \u00B7 " + secondary : std::string(label);
    if (keepPlaceOnly(rowHeight)) {
        noteControl(name);
        return;
    }
    ImGui::PushID(label);
    const float top = ImGui::GetCursorPosY();
    ImFont* labelFont = font(regular, 12);
    ImGui::SetCursorPosY(top + (rowHeight - labelFont->FontSize) / 2);
    text(labelFont, colour(palette::mutedText), label);
    if (secondary) {
        ImFont* small = font(regular, 10);
        ImGui::SameLine(0, pts(8));
        ImGui::SetCursorPosY(top + (rowHeight - small->FontSize) / 2);
        text(small, colour(palette::mutedText, 0.5f), secondary);
    }
    ImGui::SameLine();
    const bool learning = deps.midi && deps.midi->isLearning(target);
    const bool bound = deps.midi && deps.midi->bindingFor(target).has_value();
    const float width = textWidth(buttonFont, learnText(MidiLearnLook::sheet, learning, bound, nullptr)) + pts(30);
    ImGui::SetCursorPos(ImVec2(ImGui::GetWindowContentRegionMax().x - width, top));
    drawMidiLearnButton("##bind", target, boundColour);
    ImGui::PopID();
    noteControl(name);
}

void MainWindow::Impl::drawMidiSheet()
{
    if (!beginSheet("##sheetMidi", 480, 0))
        return;
    displayTitle("MIDI MAPPING", 13);
    if (!deps.midi)
        text(font(regular, 11), colour(palette::mutedText, 0.6f), "MIDI unavailable.");
    drawMidiProfileCard();
    drawMidiLearnList();
    // Closing the sheet, however it closes, cancels learn (sheetClosing).
    doneButton();
    endSheet();
}

void MainWindow::Impl::drawMidiProfileCard()
{
    MidiController* midi = deps.midi;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(8), pts(8)));
    if (beginCard("##hwProfile", 10, 1)) {
        sectionLabel("HARDWARE PROFILE");
        const bool applied = midi && midi->hardwareProfileName() == std::string(MidiController::hardwareProfile);
        const float top = ImGui::GetCursorPosY();
        ImGui::BeginGroup();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(8), pts(2)));
        text(font(regular, 12), colour(palette::mutedText), MidiController::hardwareProfile);
        if (applied)
            text(font(regular, 10), colour(palette::accentGreen),
                 "Applied \u2014 Direct/Preview 1-24, Cut, Fade, Record, T-bar");
        else
            text(font(regular, 10), colour(palette::mutedText, 0.5f),
                 "Direct/Preview take buttons (1-24) + Cut, Fade, Record, T-bar");
        ImGui::PopStyleVar();
        ImGui::EndGroup();
        tooltip(profileTooltip);
        ImGui::SameLine();
        ImGui::SetCursorPos(ImVec2(ImGui::GetWindowContentRegionMax().x - pts(80), top));
        if (applied) {
            if (button("CLEAR", 80, false, false, 35))
                midi->clearHardwareProfile();
        } else if (button("APPLY", 80, true, !midi, 35)) {
            midi->applyHardwareProfile();
        }
        noteControl(applied ? "CLEAR" : "APPLY");

        if (midi) {
            const std::vector<MidiDeviceInfo> devices = midi->listDevices();
            if (devices.empty())
                text(font(regular, 10), colour(palette::mutedText, 0.5f), "No MIDI devices connected.");
            for (const MidiDeviceInfo& device : devices) {
                ImGui::PushID(device.name.c_str());
                ImGui::PushID(device.isOutput ? 1 : 0);
                const std::string label =
                    (device.isOutput ? "Out: " : "In: ") + device.name + (device.open ? "" : "  (not open)");
                bool enabled = device.enabled;
                ImGui::BeginGroup();
                if (toggleSwitch(label.c_str(), enabled, 10, false))
                    midi->setDeviceEnabled(device.isOutput, device.name, enabled);
                ImGui::EndGroup();
                noteControl(label);
                ImGui::PopID();
                ImGui::PopID();
            }
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

void MainWindow::Impl::drawMidiLearnList()
{
    MidiController* midi = deps.midi;
    const ImVec4& green = palette::accentGreen;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(8), pts(8)));
    if (beginScrollList("##midiList", 420)) {
        sectionLabel("CONSOLE");
        drawMidiLearnRow("Cut", actionTarget(MidiAction::Cut), green);
        drawMidiLearnRow("Fade", actionTarget(MidiAction::Fade), green);
        drawMidiLearnRow("Record", actionTarget(MidiAction::Record), green);

        sectionGap();
        sectionLabel("MUSIC \u2014 STARTS THE PLAYLIST, OR THE SELECTED TRACK IN SINGLE MODE (SEE THE MUSIC PANEL)");
        drawMidiLearnRow("Start Music", actionTarget(MidiAction::StartMusic), green);

        sectionGap();
        sectionLabel("COUNTDOWN TIMER \u2014 SEE THE TIMER PANEL NEXT TO THE DSK BUSES");
        drawMidiLearnRow("Start Timer", actionTarget(MidiAction::StartCountdownTimer), green);
        drawMidiLearnRow("Stop Timer", actionTarget(MidiAction::StopCountdownTimer), green);

        sectionGap();
        sectionLabel("COUNTDOWN TIMER PRESETS \u2014 EACH DIRECTLY SELECTS AND STARTS THAT PRESET, A HOT-KEY PER "
                     "DURATION");
        const int presets = midi ? midi->timerPresetCount() : 0;
        for (int i = 0; i < presets; ++i) {
            const MidiBindingTarget target = indexTarget(MidiBindingKind::TimerPreset, i);
            ImGui::PushID(i);
            drawMidiLearnRow(midi->targetLabel(target).c_str(), target, green);
            ImGui::PopID();
        }

        sectionGap();
        sectionLabel("TRANSITION FADER \u2014 A PHYSICAL FADER DRIVING THE CROSSFADE CONTINUOUSLY, NOT JUST "
                     "TRIGGERING IT");
        drawMidiLearnRow("Wipe / T-bar", indexTarget(MidiBindingKind::Fader, 0), green);

        sectionGap();
        sectionLabel("PIP MIX \u2014 EACH BUTTON PUTS THAT CAMERA INTO BOTH PIP1 AND PIP2 AT ONCE (SEE THE PIP MIX "
                     "TOGGLE AND THE BUTTON ROW BETWEEN DSK1/DSK2)");
        drawMidiLearnRow("Toggle PIP Mix", actionTarget(MidiAction::TogglePipMix), green);
        const auto& inputs = deps.mixer->inputs();
        for (int n = 1; n <= 8; ++n) {
            char label[32];
            std::snprintf(label, sizeof label, "Camera %d", n);
            const size_t at = static_cast<size_t>(n - 1);
            const char* name = at < inputs.size() ? inputs[at]->name.c_str() : "\u2014";
            drawMidiLearnRow(label, indexTarget(MidiBindingKind::PipMixPosition, n), palette::onAirRed, name);
        }

        sectionGap();
        sectionLabel("PIP ON/OFF \u2014 TOGGLES THAT OVERLAY SLOT, SAME AS ITS OWN CHECKBOX IN PIP SETTINGS");
        for (int n = 1; n <= 5; ++n) {
            char label[32];
            std::snprintf(label, sizeof label, "PIP %d", n);
            drawMidiLearnRow(label, indexTarget(MidiBindingKind::PipToggle, n), green);
        }

        sectionGap();
        sectionLabel("PTZ FOCUS \u2014 DRIVES WHICHEVER CAMERA (1-8) IS CURRENTLY ON PREVIEW");
        drawMidiLearnRow("Focus Near", actionTarget(MidiAction::PtzFocusNear), green);
        drawMidiLearnRow("Focus Far", actionTarget(MidiAction::PtzFocusFar), green);
        drawMidiLearnRow("Autofocus", actionTarget(MidiAction::PtzFocusAuto), green);
        drawMidiLearnRow("Manual Focus", actionTarget(MidiAction::PtzFocusManual), green);

        sectionGap();
        sectionLabel("INPUTS \u2014 DIRECT (RED) / PREVIEW (GREEN) / DSK 1 / DSK 2 (PURPLE)");
        if (inputs.empty())
            text(font(regular, 10), colour(palette::mutedText, 0.5f), "No inputs added yet.");
        for (const auto& input : inputs)
            drawMidiInputRow(*input);

        const std::vector<MixerScene>& scenes = deps.mixer->state().scenes;
        if (!scenes.empty()) {
            sectionGap();
            sectionLabel("SCENES");
        }
        for (const MixerScene& scene : scenes) {
            pushUuid(scene.id);
            drawMidiLearnRow(scene.name.empty() ? "Scene" : scene.name.c_str(),
                             idTarget(MidiBindingKind::Scene, scene.id), green);
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    noteControl("midi list");
    ImGui::PopStyleVar();
}

void MainWindow::Impl::drawMidiInputRow(const Input& input)
{
    struct Button {
        const char* label;
        const char* id;
        MidiBindingKind kind;
        const ImVec4& fill;
    };
    const Button buttons[] = {{"Direct", "##direct", MidiBindingKind::Direct, palette::onAirRed},
                              {"Preview", "##preview", MidiBindingKind::Preview, palette::accentGreen},
                              {"DSK1", "##dsk1", MidiBindingKind::Dsk1, palette::titleViolet},
                              {"DSK2", "##dsk2", MidiBindingKind::Dsk2, palette::titleViolet}};
    const auto name = [&](const Button& b) { return std::string(b.label) + " \u00B7 " + input.name; };
    ImFont* buttonFont = learnFont(MidiLearnLook::sheet);
    const float rowHeight = pts(8) + buttonFont->FontSize;
    if (keepPlaceOnly(rowHeight)) {
        for (const Button& b : buttons)
            noteControl(name(b));
        return;
    }
    pushUuid(input.id);
    float group = pts(4 * 30 + 3 * 4);
    for (const Button& b : buttons)
        group += textWidth(buttonFont, b.label);
    const float top = ImGui::GetCursorPosY();
    const float available = ImGui::GetContentRegionAvail().x;
    ImFont* nameFont = font(regular, 12);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    drawFittedText(ImGui::GetWindowDrawList(), nameFont,
                   ImVec2(origin.x, origin.y + (rowHeight - nameFont->FontSize) / 2),
                   origin.x + available - group - pts(8), colour(palette::mutedText), input.name, 0);
    // Each button keeps its place while another shows "…".
    float x = ImGui::GetWindowContentRegionMax().x - group;
    for (const Button& b : buttons) {
        ImGui::SetCursorPos(ImVec2(x, top));
        drawMidiLearnButton(b.id, idTarget(b.kind, input.id), b.fill, b.label);
        noteControl(name(b));
        x += textWidth(buttonFont, b.label) + pts(30 + 4);
    }
    ImGui::PopID();
}

} // namespace korvo::ui
