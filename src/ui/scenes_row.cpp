// The scenes row at the bottom of the window, one button per scene (recall and its gear) and the
// add button, and the scene editor the gear opens: name, source, capturing Program, fade,
// keying, MIDI and delete. The editor works on a copy of the stored scene taken each frame and
// writes every change back at once, so edits are live while typing.

#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "ui/icons.h"
#include "ui/logic/ui_texts.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

namespace korvo::ui {
// Each frame lays the scene buttons out from left to right in a child window that scrolls
// sideways, with x as the running position that drawSceneButton moves on. A press on a button's
// main part comes back as the return value and is acted on after the loop. A press on its gear
// only leaves an id, an anchor and an opening flag behind, which drawSceneEditor turns into the
// popover.
void MainWindow::Impl::drawScenes(const ImRect& rect)
{
    // endRegion is called on this path too. drawSceneEditor differs: when its beginPopover returns
    // false, it ends nothing.
    if (!beginRegion("##scenesRegion", rect, 0, std::nullopt)) {
        endRegion();
        return;
    }
    ImFont* caption = font(bold, 10);
    drawTrackedText(ImGui::GetWindowDrawList(), caption,
                    ImVec2(rect.Min.x + pts(10), rect.Min.y + (rect.GetHeight() - caption->FontSize) / 2),
                    colour(palette::mutedText, 0.5f), "SCENES", 1);
    const float left = rect.Min.x + pts(10) + trackedTextWidth(caption, "SCENES", 1) + pts(8);
    ImGui::SetCursorScreenPos(ImVec2(left, rect.Min.y));
    // Both values matter only while the child window begins, so they are popped straight after it.
    // Without padding, position 0 inside the child is the strip's left edge, which the arithmetic
    // on x relies on.
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // ImGui reads a child size of zero or less as relative to the space that is left, so a very
    // narrow window is held at one pixel instead.
    ImGui::BeginChild("##scenes", ImVec2(std::max(1.0f, rect.Max.x - left), std::max(1.0f, rect.GetHeight())), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar(2);
    const ImGuiIO& io = ImGui::GetIO();
    // Wheel scrolling is switched off for the child, so both wheel axes are turned into sideways
    // movement here. One notch up (+1) moves the strip 60 points back towards its start.
    if (ImGui::IsWindowHovered() && (io.MouseWheel != 0 || io.MouseWheelH != 0))
        ImGui::SetScrollX(ImGui::GetScrollX() - (io.MouseWheel + io.MouseWheelH) * pts(60));

    const float height = pts(12) + font(semibold, 12)->FontSize;
    const float top = std::floor((rect.GetHeight() - height) / 2);
    // x counts from the start of the whole list, not from the visible edge. SetCursorPos takes the
    // scroll offset into account, so x can be compared directly with the scroll position below.
    float x = 0;
    // Buttons outside the visible stretch only take their room; a recall waits until the list
    // has been drawn, since it changes the state being read.
    const float visibleFrom = ImGui::GetScrollX();
    const float visibleTo = visibleFrom + ImGui::GetWindowWidth();
    std::optional<Uuid> recall;
    for (const MixerScene& scene : deps.mixer->state().scenes) {
        const float width = sceneButtonWidth(scene);
        // With the strip scrolled to 300, a button at 180 that is 100 wide ends at 280 and is
        // skipped. x still grows by 108 (at scale 1), just as if it had been drawn, so nothing
        // shifts as buttons scroll in.
        if (x + width < visibleFrom || x > visibleTo)
            x += width + pts(8);
        else if (drawSceneButton(scene, x, top, height))
            recall = scene.id;
    }
    if (recall)
        deps.mixer->recallScene(*recall);

    // This button is submitted even when it is out of view. As the last item, at the full x, it
    // gives the child its content width and so its scroll range, which skipped scenes don't add
    // to.
    ImGui::SetCursorPos(ImVec2(x, std::floor((rect.GetHeight() - pts(28)) / 2)));
    if (chipButton("##addScene", ImVec2(pts(28), pts(28)), font(bold, 11), false, 0, 5, false))
        deps.mixer->addScene();
    const ImRect add(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    drawIcon(ImGui::GetWindowDrawList(), icon::plus, 11, add.GetCenter(), colour(palette::mutedText, 0.7f));
    tooltip("Add a scene");
    ImGui::EndChild();
    endRegion();
}

// The sum is 20 points around the name, 13 for the key badge if there is one, the name itself and
// 22 for the gear. A name 60 wide at scale 1 gives 102, or 115 with the badge. The skipping in
// drawScenes and the drawing both use this width, and drawSceneButton repeats the badge condition,
// so the two conditions must stay the same.
float MainWindow::Impl::sceneButtonWidth(const MixerScene& scene)
{
    const bool badge = deps.mixer->state().activeScene == scene.id && scene.keying.isEnabled;
    ImFont* nameFont = font(semibold, 12);
    const float nameWidth = nameFont->CalcTextSizeA(nameFont->FontSize, FLT_MAX, 0, scene.name.c_str()).x;
    return pts(20) + (badge ? pts(13) : 0) + nameWidth + pts(22);
}

// Draws one button at x and moves x past it, gap included. Returns true only for a press on the
// recall part; a gear press is left in the sceneEditor fields instead.
bool MainWindow::Impl::drawSceneButton(const MixerScene& scene, float& x, float top, float height)
{
    // Every scene uses the same "##recall" and "##gear" labels, so the scene's id has to be on the
    // ID stack to tell them apart.
    pushUuidId(scene.id);
    const MixerSnapshot& state = deps.mixer->state();
    const bool active = state.activeScene == scene.id;
    const bool hasSource = scene.sourceInputKey.has_value();
    const float badge = active && scene.keying.isEnabled ? pts(13) : 0;
    ImFont* nameFont = font(semibold, 12);
    const float gearWidth = pts(22);
    const float recallWidth = sceneButtonWidth(scene) - gearWidth;
    ImDrawList* list = ImGui::GetWindowDrawList();

    ImGui::SetCursorPos(ImVec2(x, top));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImRect whole(origin, ImVec2(origin.x + recallWidth + gearWidth, origin.y + height));
    // The draw list paints in call order, so the background goes in before the hover tint, the
    // text and the outline.
    list->AddRectFilled(whole.Min, whole.Max, colour(active ? palette::accentGreen : palette::well), pts(5));
    // A scene without a source can't be recalled. The gear stays outside the disabled block, so
    // the editor can still be opened to choose one.
    ImGui::BeginDisabled(!hasSource);
    const bool recall = ImGui::InvisibleButton("##recall", ImVec2(recallWidth, height));
    ImGui::EndDisabled();
    const ImRect recallRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (hasSource && !active && ImGui::IsItemHovered())
        list->AddRectFilled(recallRect.Min, recallRect.Max, colour(palette::raised, 0.6f), pts(5),
                            ImDrawFlags_RoundCornersLeft);
    // Without this flag a disabled button doesn't count as hovered, and a scene with no source
    // would show no tooltip.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        tooltip(logic::sceneButtonTooltip(scene).c_str());
    const ImU32 textColour =
        active ? colour(palette::white) : colour(palette::mutedText, hasSource ? 1.0f : 0.35f);
    const float middle = whole.GetCenter().y;
    if (badge > 0)
        drawIcon(list, icon::key, 9, ImVec2(whole.Min.x + pts(14.5f), middle), textColour);
    list->AddText(nameFont, nameFont->FontSize,
                  ImVec2(whole.Min.x + pts(10) + badge, std::floor(middle - nameFont->FontSize / 2)), textColour,
                  scene.name.c_str());

    // The gear starts exactly where the recall part ends, so the two click areas neither overlap
    // nor leave a gap.
    ImGui::SetCursorScreenPos(ImVec2(recallRect.Max.x, origin.y));
    const bool gear = ImGui::InvisibleButton("##gear", ImVec2(gearWidth, height));
    const ImVec2 gearAt = ImGui::GetItemRectMin();
    const ImU32 gearColour =
        active ? colour(palette::white, 0.6f) : colour(palette::mutedText, ImGui::IsItemHovered() ? 1.0f : 0.6f);
    drawIcon(list, icon::gear, 10, ImVec2(recallRect.Max.x + pts(5), middle), gearColour);
    strokeRect(list, whole, colour(palette::outline), pts(5), pixel());

    // The id is kept, not a pointer to the scene, because the editor looks the scene up again in
    // every frame it is open.
    if (gear) {
        sceneEditorTarget = scene.id;
        sceneEditorOpening = true;
        sceneEditorAnchor = gearAt;
    }
    x += whole.GetWidth() + pts(8);
    ImGui::PopID();
    return recall;
}

void MainWindow::Impl::drawSceneEditor()
{
    if (!beginPopover("##scenePopover", &sceneEditorOpening, sceneEditorAnchor, 300, ImVec2(0, 1), 14))
        return;
    // The scene may have gone while the popover was open. The popup has already begun here, so it
    // must still be ended.
    const MixerScene* stored = sceneEditorTarget ? deps.mixer->findScene(*sceneEditorTarget) : nullptr;
    if (!stored) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    // The stored pointer isn't used after this copy, so the mixer calls below can change or remove
    // the scene without affecting what is drawn.
    MixerScene scene = *stored;
    const Uuid id = scene.id;
    bool edited = false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(8), pts(10)));

    ImGui::PushFont(font(bold, 13));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    for (const ImGuiCol transparent : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive})
        ImGui::PushStyleColor(transparent, ImVec4(0, 0, 0, 0));
    // A width of -FLT_MIN stretches the field to the right edge.
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::InputTextWithHint("##sceneName", "Scene name", &scene.name))
        edited = true;
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
    ImGui::PopFont();

    ImGui::SetNextItemWidth(-FLT_MIN);
    // Unlike ||, the |= form calls the control even when edited is already true; a short circuit
    // would make the control vanish for that frame.
    edited |= drawSourceCombo("##sceneSource", scene.sourceInputKey);

    if (drawRecordCurrentButton()) {
        // The name typed this frame is kept: it goes in before the capture.
        if (edited)
            deps.mixer->editScene(id, [&](MixerScene& s) { s = scene; });
        deps.mixer->recordCurrentOutput(id);
        // The copy is refreshed from the capture, so a later edit in this frame is written on top
        // of the recorded scene and doesn't put the old one back.
        if (const MixerScene* recorded = deps.mixer->findScene(id))
            scene = *recorded;
        edited = false;
    }
    wrappedText(font(regular, 9), colour(palette::mutedText, 0.5f), logic::scenePipSummary(scene), 0);
    edited |= labeledSlider("Fade", scene.fadeDuration, 0, 4, "fade", 56, 36);
    edited |= drawKeyingControls("##sceneKey", &scene.keying);
    ImGui::Separator();

    MidiBindingTarget sceneTarget;
    sceneTarget.kind = MidiBindingKind::Scene;
    sceneTarget.id = id;
    drawMidiLearnButton("##sceneMidi", sceneTarget, palette::accentGreen, nullptr, MidiLearnLook::sceneEditor);
    // This reads the last submitted item, so it must come before the trash button, which takes the
    // same height.
    const float midiHeight = ImGui::GetItemRectSize().y;
    ImDrawList* list = ImGui::GetWindowDrawList();

    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - pts(22));
    const bool remove = ImGui::InvisibleButton("##trash", ImVec2(pts(22), midiHeight));
    const ImRect trash(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    drawIcon(list, icon::trash, 12, trash.GetCenter(), colour(palette::recordRed, ImGui::IsItemHovered() ? 1.0f : 0.85f));
    tooltip("Delete this scene");

    ImGui::PopStyleVar();
    // The whole scene is replaced, at most once here, after all the controls have had their turn.
    // Deletion comes last and closes the popup itself.
    if (edited)
        deps.mixer->editScene(id, [&](MixerScene& s) { s = scene; });
    if (remove) {
        deps.mixer->removeScene(id);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// "Record current output": a full-width button with its glyph and text centred as one group.
bool MainWindow::Impl::drawRecordCurrentButton()
{
    ImFont* f = font(semibold, 10);
    const char* label = "Record current output";
    const float width = ImGui::GetContentRegionAvail().x;
    // ImGui asserts on an invisible button of zero size, hence the minimum width.
    const bool clicked = ImGui::InvisibleButton("##recordCurrent", ImVec2(std::max(1.0f, width), pts(10) + f->FontSize));
    const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(r.Min, r.Max, colour(ImGui::IsItemHovered() ? palette::buttonHovered : palette::well), pts(4));
    strokeRect(list, r, colour(palette::outline), pts(4), pixel());
    const float textWidth = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, label).x;
    // The group is 16 points for the glyph and its gap, plus the text. In a button 272 wide with
    // text 100 wide, at scale 1, it starts (272 - 116) / 2 = 78 from the left.
    const float groupLeft = std::floor(r.Min.x + (r.GetWidth() - (pts(16) + textWidth)) / 2);
    const float middle = r.GetCenter().y;
    drawIcon(list, icon::recordCurrent, 10, ImVec2(groupLeft + pts(5), middle), colour(palette::mutedText));
    list->AddText(f, f->FontSize, ImVec2(groupLeft + pts(16), std::floor(middle - f->FontSize / 2)),
                  colour(palette::mutedText), label);
    tooltip("Captures whatever's live on Program right now \u2014 source and PIP layout included \u2014 into this "
            "scene, so recalling it reproduces this exact look");
    return clicked;
}

} // namespace korvo::ui
