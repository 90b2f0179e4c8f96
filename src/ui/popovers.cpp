// The popovers a control asks for and the popover pass opens: a tile's crop and audio settings,
// the colour card of the "Color Card" add tile; and the keying block and the source list that the
// scene editor and the PIP window share. A popover whose input has gone closes itself in the frame it notices.

#include "audio/audio_channel.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "mixer/snapshot_views.h"
#include "ui/logic/ui_texts.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>

namespace korvo::ui {

void MainWindow::Impl::drawPopovers()
{
    drawCropPopover();
    drawAudioPopover();
    drawSceneEditor();
    drawColorCardPopover();
    drawTimerPresetEditor();
}

bool MainWindow::Impl::drawKeyingControls(const char* id, ChromaKeyConfig* keying)
{
    ImGui::PushID(id);
    const float rowTop = ImGui::GetCursorPosY();
    bool changed = switchButton("##keyOn", keying->isEnabled, false);
    ImFont* heading = font(bold, 9);
    ImGui::SameLine(0, pts(6));
    ImGui::SetCursorPosY(rowTop + (pts(15) - heading->FontSize) / 2);
    trackedText(heading, colour(palette::mutedText, 0.5f), "KEYING", 1);
    if (keying->isEnabled) {
        ImGui::SameLine();
        ImGui::SetCursorPos(ImVec2(ImGui::GetWindowContentRegionMax().x - pts(40), rowTop - pts(1)));
        changed |= colorWell("##keyColor", keying->colorRed, keying->colorGreen, keying->colorBlue, 40);
        changed |= labeledSlider("Tolerance", keying->tolerance, 0, 1, "%.2f", 56, 32);
        changed |= labeledSlider("Softness", keying->edgeSoftness, 0, 1, "%.2f", 56, 32);
        changed |= labeledSlider("Despill", keying->spillSuppression, 0, 1, "%.2f", 56, 32);
        changed |= labeledSlider("Lt. wrap", keying->lightWrap, 0, 1, "%.2f", 56, 32);
    }
    ImGui::PopID();
    return changed;
}

bool MainWindow::Impl::drawSourceCombo(const char* id, std::optional<Uuid>& source)
{
    const MixerSnapshot& state = deps.mixer->state();
    if (!beginCombo(id, sourceName(state, source).c_str()))
        return false;
    bool chosen = false;
    if (ImGui::Selectable("No source", !state.findInput(source))) {
        source.reset();
        chosen = true;
    }
    for (const InputEntry& entry : state.inputs) {
        if (!entry.input)
            continue;
        pushUuidId(entry.id);
        if (ImGui::Selectable(entry.input->name.c_str(), source == entry.id)) {
            source = entry.id;
            chosen = true;
        }
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return chosen;
}

void MainWindow::Impl::drawColorCardPopover()
{
    if (!beginPopover("##colorCardPopover", &colorCardOpen, colorCardAnchor, 220, ImVec2(0, 0), 12))
        return;
    if (!deps.inputFactory) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    popoverHeading("CARD COLOR");
    colorWell("##cardColor", colorCardColor[0], colorCardColor[1], colorCardColor[2], 180);
    tooltip("The card's flat colour \u2014 a 1920x1080 still you can cut or fade to like any other input");
    if (button("ADD COLOR CARD", 0, false, false, 28)) {
        const int rgb = logic::packCardColor(colorCardColor[0], colorCardColor[1], colorCardColor[2]);
        if (std::shared_ptr<Input> card = deps.inputFactory->createColorCard(rgb, "Color Card"))
            deps.mixer->addInput(std::move(card));
        else
            pushAlert("Color Card", "Couldn't create the color card.");
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void MainWindow::Impl::drawCropPopover()
{
    if (!beginPopover("##cropPopover", &cropOpening, cropAnchor, 260, ImVec2(0, 0), 12))
        return;
    const MixerSnapshot& state = deps.mixer->state();
    if (!cropTarget || !state.findInput(cropTarget)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    popoverHeading("CROP");
    InputCrop crop = state.cropFor(*cropTarget);
    bool changed = labeledSlider("Left", crop.left, 0, 0.49, "%.2f", 42, 32);
    changed |= labeledSlider("Right", crop.right, 0, 0.49, "%.2f", 42, 32);
    changed |= labeledSlider("Top", crop.top, 0, 0.49, "%.2f", 42, 32);
    changed |= labeledSlider("Bottom", crop.bottom, 0, 0.49, "%.2f", 42, 32);
    if (changed)
        deps.mixer->setInputCrop(crop, *cropTarget);
    ImGui::EndPopup();
}

void MainWindow::Impl::drawAudioPopover()
{
    if (!beginPopover("##audioPopover", &audioOpening, audioAnchor, 280, ImVec2(0, 0), 12))
        return;
    const std::shared_ptr<Input> input = audioTarget ? deps.mixer->state().findInput(audioTarget) : nullptr;
    AudioChannel* channel = input ? input->audioChannel() : nullptr;
    if (!channel) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(8), pts(10)));
    popoverHeading(logic::audioPopoverHeading(input->name));

    const ImVec2 meterAt = ImGui::GetCursorScreenPos();
    const ImVec2 meterSize(ImGui::GetContentRegionAvail().x, pts(4));
    drawMeter(ImGui::GetWindowDrawList(), ImRect(meterAt, ImVec2(meterAt.x + meterSize.x, meterAt.y + meterSize.y)),
              std::min(1.0f, 4 * channel->level.load()), 12, false);
    ImGui::Dummy(meterSize);

    auto delay = static_cast<double>(channel->delayMs.load());
    const std::string delayText = logic::delayMillisecondsText(delay);
    if (labeledSlider("Delay", delay, 0, 500, delayText.c_str(), 60, 44)) {
        // The render thread reads the delay while mixing; it is kept to whole milliseconds.
        channel->delayMs.store(static_cast<float>(std::floor(delay + 0.5)));
    }
    tooltip("Shifts this input's whole audio path later \u2014 for lip-sync against a video source that arrives a "
            "beat later through its own pipeline. Applies to both the live monitor output and whatever gets recorded.");
    wrappedText(font(regular, 9), colour(palette::mutedText, 0.5f),
                "Not sure what to set this to? Use the \u201cSync Test\u201d tool (toolbar) to measure it instead of "
                "guessing by ear.",
                0);
    bool excluded = channel->excludedFromMain.load();
    if (toggleSwitch("Exclude from Main Output", excluded, 11, false))
        channel->excludedFromMain.store(excluded);
    tooltip("Mutes this input's live/monitor audio only \u2014 recording still captures it normally whenever this input "
            "is Program or an armed ISO.");
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}

} // namespace korvo::ui
