// The record and stream buttons at the top of the centre column, each with the status under it,
// and the record toggle with its folder question.

#include "streaming/rtmp_stream_manager.h"
#include "ui/logic/layout.h"
#include "ui/main_window_impl.h"
#include "ui/recording_backend.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <cmath>
#include <string>
#include <system_error>

namespace korvo::ui {
namespace {

// A dot and a word centred on the button as one group.
void drawDotAndWord(const ImRect& button, ImU32 dotColour, ImU32 wordColour, const char* word)
{
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImFont* label = font(semibold, 11);
    const float dot = pts(9), space = pts(6);
    const float wordWidth = label->CalcTextSizeA(label->FontSize, FLT_MAX, 0, word).x;
    const float left = button.GetCenter().x - (dot + space + wordWidth) / 2;
    list->AddCircleFilled(ImVec2(left + dot / 2, button.GetCenter().y), dot / 2, dotColour, 16);
    list->AddText(label, label->FontSize,
                  ImVec2(std::floor(left + dot + space), std::floor(button.GetCenter().y - label->FontSize / 2)), wordColour,
                  word);
}

// A status word over an optional figure, centred on the column.
void drawStatusLines(const ImRect& column, float top, const ImVec4& tint, const char* word, const std::string& figure)
{
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImFont* wordFont = font(bold, 8);
    const float wordWidth = trackedTextWidth(wordFont, word, 0.5f);
    drawTrackedText(list, wordFont, ImVec2(std::floor(column.GetCenter().x - wordWidth / 2), top), colour(tint), word, 0.5f);
    if (figure.empty())
        return;
    ImFont* figureFont = font(monoBold, 13);
    const float figureWidth = figureFont->CalcTextSizeA(figureFont->FontSize, FLT_MAX, 0, figure.c_str()).x;
    list->AddText(figureFont, figureFont->FontSize,
                  ImVec2(std::floor(column.GetCenter().x - figureWidth / 2), top + wordFont->FontSize), colour(tint),
                  figure.c_str());
}

bool isDirectory(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace

void MainWindow::Impl::drawRecordButton(const ImRect& column, float& y)
{
    IRecordingBackend* recorder = deps.recording;
    const bool recording = recorder && recorder->isRecording();
    ImFont* label = font(semibold, 11);
    ImGui::SetCursorScreenPos(ImVec2(column.Min.x, y));
    ImGui::BeginDisabled(!recorder);
    const bool clicked = ImGui::InvisibleButton("##record", ImVec2(column.GetWidth(), pts(16) + label->FontSize));
    ImGui::EndDisabled();
    noteControl("record");
    const bool hovered = recorder && ImGui::IsItemHovered();
    const ImRect button(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 fill = recording ? colour(palette::onAirRed, 0.85f)
                                 : colour(hovered ? palette::buttonHovered : palette::well);
    list->AddRectFilled(button.Min, button.Max, fill, pts(4));
    strokeRect(list, button, colour(palette::outline), pts(4), pixel());
    drawDotAndWord(button, colour(palette::recordRed, recording ? 1.0f : 0.35f),
                   recording ? colour(palette::white) : colour(palette::mutedText, recorder ? 1.0f : 0.35f), "Record");
    if (!recorder)
        tooltip("Recording isn't available");
    else if (recording)
        tooltip("Stop recording");
    else if (recorder->recordProgramEnabled())
        tooltip("Start recording Program (and any enabled ISOs)");
    else
        tooltip("Start recording the enabled ISOs (Record Program is off)");
    if (clicked && recorder)
        toggleRecording();

    const float statusTop = button.Max.y + pts(3);
    drawRecordStatus(column, statusTop);
    // The stream button keeps its place whatever the status shows.
    y = statusTop + pts(29);
}

void MainWindow::Impl::drawRecordStatus(const ImRect& column, float top)
{
    IRecordingBackend* recorder = deps.recording;
    if (!recorder)
        return;
    if (recorder->isRecording()) {
        drawStatusLines(column, top, palette::recordRed, "RECORDING",
                        logic::formatRecordingClock(recorder->elapsedSeconds()));
        return;
    }
    std::string chip(recordingFormatName(recorder->format()));
    if (!recorder->recordProgramEnabled())
        chip += " \u00b7 ISO only";
    ImFont* chipFont = font(semibold, 8); // the face dropdownButton draws its label in
    const float labelWidth = chipFont->CalcTextSizeA(chipFont->FontSize, FLT_MAX, 0, chip.c_str()).x;
    ImGui::SetCursorScreenPos(ImVec2(std::floor(column.GetCenter().x - (labelWidth + pts(14)) / 2), top));
    if (dropdownButton("##recSettings", nullptr, chip, 8, false))
        requestedSheet = Sheet::Recording;
    tooltip("Recording Settings \u2014 format, bitrate, Record Program, split recording, destination folder");
}

void MainWindow::Impl::toggleRecording()
{
    IRecordingBackend* recorder = deps.recording;
    if (!recorder)
        return;
    if (recorder->isRecording()) {
        recorder->stop();
        return;
    }
    // The chooser is open: its answer decides, not a second press.
    if (folderQuestionOpen)
        return;
    const std::optional<std::filesystem::path> folder = recorder->recordingFolder();
    if (folder && isDirectory(*folder)) {
        recorder->start(*folder);
        return;
    }
    chooseRecordingFolder(folder.value_or(std::filesystem::path()), [this](std::optional<std::filesystem::path> chosen) {
        // A recording started meanwhile (OSC, MIDI) is left alone.
        if (chosen && deps.recording && !deps.recording->isRecording())
            deps.recording->start(*chosen);
    });
}

float MainWindow::Impl::drawStreamButton(const ImRect& column, float y)
{
    RtmpStreamManager* stream = deps.stream;
    const StreamStatusKind state = stream ? stream->state() : StreamStatusKind::idle;
    ImFont* label = font(semibold, 11);
    ImGui::SetCursorScreenPos(ImVec2(column.Min.x, y));
    ImGui::BeginDisabled(!stream);
    const bool clicked = ImGui::InvisibleButton("##stream", ImVec2(column.GetWidth(), pts(16) + label->FontSize));
    ImGui::EndDisabled();
    noteControl("stream");
    const ImRect button(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const bool hovered = stream && ImGui::IsItemHovered();

    ImU32 fill = colour(hovered ? palette::buttonHovered : palette::well);
    ImU32 dot = colour(palette::liveGreen, 0.35f);
    switch (state) {
    case StreamStatusKind::live:
        fill = colour(palette::liveGreen, 0.85f);
        dot = colour(palette::liveGreen);
        break;
    case StreamStatusKind::connecting:
        fill = colour(palette::amber, 0.5f);
        dot = colour(palette::amber);
        break;
    case StreamStatusKind::reconnecting:
        fill = colour(palette::orange, 0.5f);
        dot = colour(palette::orange);
        break;
    case StreamStatusKind::failed:
        dot = colour(palette::recordRed);
        break;
    case StreamStatusKind::idle:
        break;
    }
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(button.Min, button.Max, fill, pts(4));
    strokeRect(list, button, colour(palette::outline), pts(4), pixel());
    drawDotAndWord(button, dot,
                   state == StreamStatusKind::live ? colour(palette::white) : colour(palette::mutedText, stream ? 1.0f : 0.35f),
                   "Stream");
    if (!stream)
        tooltip("Streaming isn't available");
    else if (state != StreamStatusKind::idle)
        tooltip("Stop the RTMP push");
    else
        tooltip("Open Stream settings \u2014 a stream needs a server URL and a key before it can start");
    if (clicked && stream) {
        if (state == StreamStatusKind::idle)
            requestedSheet = Sheet::Stream;
        else
            stream->stop();
    }

    const float top = button.Max.y + pts(3);
    if (stream) {
        switch (state) {
        case StreamStatusKind::live:
            drawStatusLines(column, top, palette::liveGreen, "STREAMING", stream->onAirTime());
            break;
        case StreamStatusKind::connecting:
            drawStatusLines(column, top, palette::amber, "CONNECTING\u2026", {});
            break;
        case StreamStatusKind::reconnecting:
            drawStatusLines(column, top, palette::orange, "RECONNECTING\u2026", "#" + std::to_string(stream->stats().attempt));
            break;
        case StreamStatusKind::failed: {
            drawStatusLines(column, top, palette::recordRed, "STREAM FAILED", {});
            ImFont* wordFont = font(bold, 8);
            const float width = trackedTextWidth(wordFont, "STREAM FAILED", 0.5f);
            ImGui::SetCursorScreenPos(ImVec2(std::floor(column.GetCenter().x - width / 2), top));
            const bool reasonAsked =
                ImGui::InvisibleButton("##streamFailed", ImVec2(std::max(1.0f, width), wordFont->FontSize + pts(4)));
            noteControl("stream failed");
            if (reasonAsked)
                requestedSheet = Sheet::Stream;
            tooltip("Open Stream settings to see why and try again");
            break;
        }
        case StreamStatusKind::idle:
            break;
        }
    }
    return top + pts(22);
}

} // namespace korvo::ui
