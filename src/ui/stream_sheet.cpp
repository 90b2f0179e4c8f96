// The Stream sheet: the ingest URL, the stream key (kept in the system keyring, shown only
// masked), the quality preset, the live state with its counters, and START / STOP.

#include "streaming/rtmp_stream_manager.h"
#include "streaming/stream_settings.h"
#include "ui/logic/ui_texts.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

namespace korvo::ui {
namespace {

// Shown as the hint while the URL field is empty; it is never passed to the manager.
constexpr const char* exampleUrl = "rtmp://live.example.com/live2";

} // namespace

// The URL and the preset go to the stream manager as soon as they change, while the key goes
// through storeStreamKey and waits for an answer. The state read near the top decides both whether
// the fields are locked and what drawStreamStatusRow shows, so the two halves of the sheet agree
// within a frame.
void MainWindow::Impl::drawStreamSheet()
{
    // On false there is nothing to end: beginSheet has popped its own styles and set openSheet to
    // None. Once it returns true, every path must reach endSheet. The height of 0 makes the sheet
    // size itself to its content.
    if (!beginSheet("##sheetStream", 440, 0))
        return;
    RtmpStreamManager* stream = deps.stream;
    if (!stream) {
        wrappedText(font(regular, 11), colour(palette::mutedText), "Streaming isn't available.", 0);
        doneButton();
        endSheet();
        return;
    }
    // drawSheets clears this flag each time the sheet is opened, so the fields load once per
    // opening. Loading them every frame would overwrite what is being typed. A key typed but not
    // saved last time is dropped here.
    if (!streamSheetLoaded) {
        streamUrlEdit = stream->url();
        streamKeyEdit.clear();
        streamKeyMasked = stream->maskedStreamKey();
        streamNotice.clear();
        streamNoticeFailed = false;
        streamSheetLoaded = true;
    }
    // One state for the whole frame, though the stream thread may move it meanwhile.
    const StreamStatusKind state = stream->state();
    // A failed stream counts as busy as well, so the fields stay locked until STOP has cleared the
    // failure.
    const bool busy = state != StreamStatusKind::idle;
    const std::string reason = stream->unavailableReason();

    displayTitle("STREAM (RTMP)", 13);
    wrappedText(font(regular, 10), colour(palette::mutedText, 0.7f),
                "Pushes Program to YouTube, Twitch or a custom ingest \u2014 completely independent of local recording and "
                "NDI/OMT broadcast. The stream is always 16:9, whatever the canvas is.",
                0);
    if (!reason.empty())
        wrappedText(font(regular, 11), colour(palette::orange), "Unavailable: " + reason, 0);

    // Covers the URL, the key with its SAVE and FORGET, and the quality. It ends before the status
    // row, so STOP stays usable.
    ImGui::BeginDisabled(busy);
    sectionLabel("SERVER URL");
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    ImGui::PushFont(font(mono, 11));
    const bool urlEdited = ImGui::InputTextWithHint("##streamUrl", exampleUrl, &streamUrlEdit);
    // noteControl records the rectangle of the last item, so it has to follow its control
    // directly.
    noteControl("url");
    ImGui::PopFont();
    // Each edit is passed on, valid or not. The check below only puts a message on the sheet, and
    // an empty URL gets none.
    if (urlEdited)
        stream->setUrl(streamUrlEdit);
    tooltip("The ingest URL up to and including the application name \u2014 the stream key goes in its own field below. "
            "Saved for next time.");
    std::string urlMessage;
    if (!streamUrlEdit.empty() && !validateStreamUrl(streamUrlEdit, &urlMessage))
        wrappedText(font(regular, 10), colour(palette::orange), urlMessage, 0);

    drawStreamKeyFields();

    sectionLabel("QUALITY");
    // Looked up once for the frame, so after a new choice the combo label and the bitrate line
    // change on the next frame.
    const StreamPreset& current = findStreamPreset(stream->settingsId());
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (beginCombo("##streamQuality", current.label.c_str())) {
        for (const StreamPreset& preset : streamPresets()) {
            if (menuItem(preset.label.c_str(), preset.id == current.id, true) && preset.id != current.id)
                stream->setSettingsId(preset.id);
        }
        ImGui::EndCombo();
    }
    tooltip("A deliberately small set of its own, separate from the recording format: a stream wants a bitrate your "
            "uplink can hold continuously. Saved for next time.");
    // The bitrate is a whole-number division: 128000 shows as 128 kbps.
    wrappedText(font(regular, 10), colour(palette::mutedText, 0.6f),
                "H.264 High profile with a 2 s keyframe interval, AAC-LC 48 kHz stereo at " +
                    std::to_string(current.audioBitsPerSecond / 1000) + " kbps.",
                0);
    ImGui::EndDisabled();

    ImGui::Dummy(ImVec2(0, pts(6)));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    divider(ImGui::GetWindowDrawList(), at.x, at.x + ImGui::GetContentRegionAvail().x, at.y);
    ImGui::Dummy(ImVec2(0, pts(6)));
    drawStreamStatusRow(state);
    doneButton();
    endSheet();
}

// streamKeyEdit holds only what is being typed. The stored key is never loaded into it; its masked
// form appears as the field's hint and in the line with FORGET.
void MainWindow::Impl::drawStreamKeyFields()
{
    sectionLabel("STREAM KEY");
    // Leaves room for the SAVE button, 66 points wide, and the 6 point gap before it.
    ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x - pts(66 + 6)));
    ImGui::PushFont(font(mono, 11));
    // With EnterReturnsTrue the result is true only when Return is pressed, though the buffer
    // follows every keystroke, which is what enables SAVE.
    const bool entered = ImGui::InputTextWithHint(
        "##streamKey", streamKeyMasked.empty() ? "paste your stream key" : streamKeyMasked.c_str(), &streamKeyEdit,
        ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
    noteControl("key");
    ImGui::PopFont();
    tooltip("Stored in the system keyring, not in a file \u2014 it is never written to Korvo's own settings, never logged "
            "and never shown back to you in full");
    ImGui::SameLine(0, pts(6));
    const bool saved = chipButton("SAVE", ImVec2(pts(66), ImGui::GetFrameHeight()), font(semibold, 9), false, 0, 4,
                                  streamKeyEdit.empty());
    noteControl("save");
    tooltip("Saves the key to the system keyring (Return does the same)");
    // The check for an empty field matters for Return, which works where SAVE is disabled:
    // storeStreamKey takes an empty key as a request to delete the stored one.
    if ((entered || saved) && !streamKeyEdit.empty()) {
        std::string key;
        // The swap takes the key and empties the field in one step.
        key.swap(streamKeyEdit);
        storeStreamKey(std::move(key));
    }

    if (!streamKeyMasked.empty()) {
        ImGui::BeginGroup();
        text(font(regular, 10), colour(palette::mutedText, 0.7f), "A key is stored (" + streamKeyMasked + ").");
        ImGui::SameLine(0, pts(8));
        const bool forget = chipButton("FORGET", ImVec2(pts(62), pts(16)), font(semibold, 9), false, 0, 4, false);
        noteControl("forget");
        // The empty key is the request to delete.
        if (forget)
            storeStreamKey({});
        tooltip("Deletes the stored key from the system keyring");
        ImGui::EndGroup();
    }
    if (!streamNotice.empty())
        wrappedText(font(regular, 10), colour(streamNoticeFailed ? palette::orange : palette::accentGreen), streamNotice, 0);
}

// The keyring answers later; what the sheet says follows that answer, never the request. An
// answer after the window has gone is dropped.
void MainWindow::Impl::storeStreamKey(std::string key)
{
    // Worked out first, because the key is moved away in the next statement and the answer comes
    // later.
    const bool removing = key.empty();
    deps.stream->storeStreamKey(std::move(key), whileAlive([this, removing](const StreamKeyWrite& result) {
        // Checked again, since this runs later than the request and the manager may no longer be
        // set.
        if (!deps.stream)
            return;
        // The mask is read back whatever the outcome, not built from the typed key, so after a
        // failed write it still shows what the manager holds.
        streamKeyMasked = deps.stream->maskedStreamKey();
        streamNoticeFailed = !result.stored;
        if (result.stored)
            streamNotice = removing ? "Stream key removed." : "Stream key saved.";
        else
            streamNotice = result.reason.empty() ? "The system keyring didn't take the change." : result.reason;
    }));
}

// Puts the state text on the left and the START or STOP button on the right. The caller must have
// checked that deps.stream is set, as it is dereferenced at once.
void MainWindow::Impl::drawStreamStatusRow(StreamStatusKind state)
{
    RtmpStreamManager& stream = *deps.stream;
    const bool busy = state != StreamStatusKind::idle;
    const float buttonWidth = pts(90);
    // The sheet is 440 points wide with 16 of padding on each side, so at scale 1 there are 408
    // available: the text gets 408 - 90 - 10 = 308 and the button starts at 318.
    const float statusWidth = std::max(ImGui::GetContentRegionAvail().x - buttonWidth - pts(10), pts(40));
    const float rowLeft = ImGui::GetCursorPosX();
    const float available = ImGui::GetContentRegionAvail().x;

    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(rowLeft + statusWidth);
    ImFont* small = font(regular, 10);
    switch (state) {
    case StreamStatusKind::live: {
        text(font(bold, 11), colour(palette::liveGreen), "Live \u2014 " + stream.onAirTime());
        // Taken once, so the counters and the error text come from the same reading.
        const RtmpStreamManager::Stats stats = stream.stats();
        wrappedText(small, colour(palette::mutedText, 0.6f),
                    logic::streamCountersText(stats.framesSent, stats.framesDropped, stats.lastError), statusWidth);
        break;
    }
    case StreamStatusKind::connecting:
        text(font(regular, 11), colour(palette::amber), "Connecting\u2026");
        break;
    case StreamStatusKind::reconnecting: {
        text(font(bold, 11), colour(palette::orange),
             "Reconnecting\u2026 (attempt " + std::to_string(stream.stats().attempt) + ")");
        // The manager may have no reason to give, in which case a general sentence stands in for
        // it.
        const std::string why = stream.statusText();
        wrappedText(small, colour(palette::mutedText, 0.6f),
                    why.empty() ? std::string("Retrying until it comes back \u2014 press Stop to give up.")
                                : why + " \u2014 retrying until it comes back.",
                    statusWidth);
        break;
    }
    case StreamStatusKind::failed:
        wrappedText(font(regular, 11), colour(palette::recordRed), stream.statusText(), statusWidth);
        break;
    case StreamStatusKind::idle:
        text(font(regular, 11), colour(palette::mutedText, 0.5f), "Not streaming.");
        break;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();

    // The group makes the text lines one item, so the button lands beside its first line, however
    // many lines it has.
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(rowLeft + std::max(0.0f, available - buttonWidth));
    const bool canStart = stream.canStart();
    const bool pressed = button(busy ? "STOP" : "START", 90, busy, !busy && !canStart, 28);
    noteControl("start");
    // Uses the same busy value as the label, so a press does what the button said even if the
    // stream has changed state since the frame began.
    if (pressed) {
        if (busy)
            stream.stop();
        else
            stream.start();
    }
    if (busy)
        tooltip("Stops the push (and clears a failure)");
    else if (canStart)
        tooltip("Connects and starts pushing Program");
    else
        tooltip("Fill in a valid server URL and save a stream key first");
}

} // namespace korvo::ui
