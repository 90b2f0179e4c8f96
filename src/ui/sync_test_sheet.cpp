// The Sync Test sheet: the test pattern, the camera that films it and the microphone that hears
// it, MEASURE and APPLY DELAY, and a fine-tune of the microphone's delay. Everything shown is read
// from the sync-test manager every frame; the measurement runs on its worker.

#include "audio/audio_channel.h"
#include "inputs/input.h"
#include "mixer/mixer_state.h"
#include "sync_test/sync_test_manager.h"
#include "ui/icon_glyphs.h"
#include "ui/logic/ui_texts.h"
#include "ui/main_window_impl.h"
#include "ui/rich_text.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>

namespace korvo::ui {

// Choices go straight to the sync-test manager, and the rows below read them back: the pattern
// switch, the camera and the microphone together decide whether MEASURE is enabled, and a finished
// measurement enables APPLY DELAY. The microphone also decides whether the fine-tune row is drawn
// at all. After beginSheet returns true, both ways out pass through doneButton and endSheet.
void MainWindow::Impl::drawSyncTestSheet()
{
    if (!beginSheet("##sheetSyncTest", 520, 0))
        return;
    displayTitle("SYNC TEST", 13);
    // The single asterisks around "and" are drawRichText's italic markers and aren't drawn.
    drawRichText("Put an external screen's output on \u201CSync Test\u201D (its own source picker in Outputs) and aim "
                 "the camera being calibrated at that screen. Below, pick that camera *and* the microphone/soundcard "
                 "channel actually miking this same shot \u2014 two separate inputs \u2014 then press Measure. The "
                 "result is written to the microphone's own Delay setting.",
                 11, colour(palette::mutedText, 0.7f), ImGui::GetContentRegionAvail().x);
    SyncTestManager* sync = deps.syncTest;
    if (!sync) {
        text(font(regular, 11), colour(palette::mutedText, 0.6f), "Sync test unavailable (no audio engine).");
        doneButton();
        endSheet();
        return;
    }

    // A local copy that the switch changes in place. MEASURE tests it further down, so it reacts
    // in the same frame as the click.
    bool live = sync->isPatternLive();
    // The group turns the switch and its label into one item, so noteControl records the rectangle
    // of both.
    ImGui::BeginGroup();
    if (toggleSwitch("Sync test pattern is live", live, 12, false))
        sync->setPatternLive(live);
    ImGui::EndGroup();
    noteControl("Sync test pattern is live");
    const std::vector<std::shared_ptr<Input>>& inputs = deps.mixer->inputs();
    drawSyncTestCandidates("CAMERA FILMING THE SCREEN", SyncTestManager::cameraCandidates(inputs),
                           "No NDI, OMT or capture-device inputs yet", true);
    drawSyncTestCandidates("MICROPHONE / SOUNDCARD CHANNEL", SyncTestManager::microphoneCandidates(inputs),
                           "No audio inputs yet", false);
    wrappedText(font(semibold, 11), colour(palette::mutedText, 0.85f), sync->statusText(),
                ImGui::GetContentRegionAvail().x);

    // Read after the candidate lists, so a microphone picked in this frame already counts. Holding
    // the shared pointer keeps the input alive while its channel is in use.
    const std::shared_ptr<Input> microphone = sync->microphone();
    if (AudioChannel* channel = microphone ? microphone->audioChannel() : nullptr) {
        ImFont* label = font(regular, 10);
        const float rowHeight = pts(8) + font(semibold, 10)->FontSize;
        const float top = ImGui::GetCursorPosY();
        const float right = ImGui::GetWindowContentRegionMax().x;
        ImGui::SetCursorPosY(top + (rowHeight - label->FontSize) / 2);
        text(label, colour(palette::mutedText, 0.6f), "Fine-tune");
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pts(4), pts(4)));
        const int steps[] = {-10, -5, -1, 1, 5, 10};
        const float chip = pts(28);
        // Works leftwards from the right edge: 52 points for the delay value and its gap, then six
        // chips of 28 and five gaps of 4, which is 188. With the edge at 504 and scale 1, the
        // first chip starts at 264 and the last ends at 452. The 6 and the 5 must follow the
        // number of steps.
        float x = right - pts(8 + 44) - (6 * chip + 5 * pts(4));
        for (const int step : steps) {
            char name[8];
            // The plus flag writes the sign of positive steps too, as in "+5". The longest name,
            // "-10", fits well within the buffer.
            std::snprintf(name, sizeof name, "%+d", step);
            ImGui::SetCursorPos(ImVec2(x, top));
            if (chipButton(name, ImVec2(chip, rowHeight), font(mono, 10), false, 0, 3, false))
                sync->nudgeDelay(step);
            x += chip + pts(4);
        }
        ImGui::PopStyleVar();
        ImFont* value = font(monoBold, 11);
        const std::string delay = logic::delayMillisecondsText(channel->delayMs.load());
        const float width = value->CalcTextSizeA(value->FontSize, FLT_MAX, 0, delay.c_str()).x;
        ImGui::SetCursorPos(ImVec2(right - width, top + (rowHeight - value->FontSize) / 2));
        text(value, colour(palette::mutedText), delay);
        // The row was placed with absolute positions, so the cursor is moved below it by hand. The
        // spacing is the sheet's own again, as the tighter one was popped above.
        ImGui::SetCursorPosY(top + rowHeight + ImGui::GetStyle().ItemSpacing.y);
    }

    // Read once, so that the MEASURE or CANCEL button and APPLY DELAY agree within the frame.
    const bool measuring = sync->isMeasuring();
    if (measuring) {
        if (button("CANCEL##measure", 110, true, false, 35))
            sync->cancel();
    } else {
        // All three are needed: the pattern on screen, a camera to film it and a microphone to
        // hear it.
        const bool ready = live && sync->camera() && microphone;
        if (button("MEASURE##measure", 110, false, !ready, 35))
            sync->measure();
    }
    noteControl("measure");
    ImGui::SameLine(0, pts(8));
    // An earlier result can't be applied while a new measurement is running.
    const bool canApply = sync->measuredDelay().has_value() && !measuring;
    if (button("APPLY DELAY", 110, canApply, !canApply, 35))
        sync->apply();
    noteControl("APPLY DELAY");
    ImGui::SameLine();
    // doneButton sets its own horizontal position at the right edge, so SameLine serves only to
    // keep it on this row.
    doneButton();
    endSheet();
}

// Draws one row of tiles that scrolls sideways, for cameras or for microphones. The camera flag
// selects the child window's id, the choice that is read and set, and whether a tile shows a live
// picture or a waveform with a level meter.
void MainWindow::Impl::drawSyncTestCandidates(const char* title, const std::vector<std::shared_ptr<Input>>& candidates,
                                              const char* emptyText, bool camera)
{
    trackedText(font(bold, 10), colour(palette::mutedText, 0.6f), title, 0);
    if (candidates.empty()) {
        text(font(regular, 11), colour(palette::mutedText, 0.5f), emptyText);
        return;
    }
    // Fetched before the loop, so the outline moves to a newly clicked tile on the next frame.
    const std::shared_ptr<Input> current = camera ? deps.syncTest->camera() : deps.syncTest->microphone();
    ImFont* nameFont = font(regular, 9);
    const float tileWidth = pts(110), pictureHeight = pts(62);
    // With a name font 9 pixels high at scale 1 this is 4 + 62 + 9 = 75. The child window gets 8
    // more, which leaves room for the 4 point scrollbar.
    const float tileHeight = pts(4) + pictureHeight + nameFont->FontSize;
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, pts(4));
    ImGui::BeginChild(camera ? "##videoCandidates" : "##audioCandidates", ImVec2(0, pts(8) + tileHeight), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    ImDrawList* list = ImGui::GetWindowDrawList();
    bool first = true;
    for (const std::shared_ptr<Input>& input : candidates) {
        if (!first)
            ImGui::SameLine(0, pts(10));
        first = false;
        // All tiles share the label "##cand", so the input's id keeps them apart.
        ImGui::PushID(Uuid::toString(input->id).c_str());
        // The click area is the whole tile, including the name under the picture.
        if (ImGui::InvisibleButton("##cand", ImVec2(tileWidth, tileHeight))) {
            if (camera)
                deps.syncTest->setCamera(input);
            else
                deps.syncTest->setMicrophone(input);
        }
        noteControl((camera ? "camera " : "microphone ") + input->name);
        const ImVec2 at = ImGui::GetItemRectMin();
        const ImRect picture(at, ImVec2(at.x + tileWidth, at.y + pictureHeight));
        list->AddRectFilled(picture.Min, picture.Max, IM_COL32(0, 0, 0, 255), pts(4));
        if (camera) {
            // Passing true intersects this with the child's own clip area, so a tile scrolled
            // halfway out doesn't paint over the rest of the sheet.
            list->PushClipRect(picture.Min, picture.Max, true);
            drawImage(list, paneTexture(PaneKind::input, picture, input->id), picture, 1);
            list->PopClipRect();
        } else {
            const ImVec2 middle = picture.GetCenter();
            drawIcon(list, icon::waveform, 18, ImVec2(middle.x, middle.y - pts(8)), colour(palette::mutedText, 0.7f));
            const AudioChannel* channel = input->audioChannel();
            // The level is multiplied by four to make quiet sound visible: 0.1 fills 0.4 of the
            // meter, and anything from 0.25 up fills it. An input without a channel shows an empty
            // meter.
            const float level = channel ? std::min(1.0f, 4 * channel->level.load()) : 0.0f;
            drawMeter(list, ImRect(picture.Min.x + pts(14), middle.y + pts(10), picture.Max.x - pts(14), middle.y + pts(14)),
                      level, 6, false);
        }
        // Compared by id, and with nothing chosen every tile keeps the plain outline.
        const bool chosen = current && current->id == input->id;
        strokeRect(list, picture, colour(chosen ? palette::accentGreen : palette::outline), pts(4),
                   chosen ? pts(2) : pixel());
        drawFittedText(list, nameFont, ImVec2(picture.Min.x, picture.Max.y + pts(4)), picture.Max.x,
                       colour(palette::mutedText, 0.8f), input->name, 0);
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

} // namespace korvo::ui
