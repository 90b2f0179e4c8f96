// The Music sheet: playlist or single mode, the transport and volume of the music bed, and its
// track list. Changes made from a row wait until the whole list has been drawn, one per row and
// frame.

#include "show/music_playlist.h"
#include "ui/icons.h"
#include "ui/main_window_impl.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <algorithm>

namespace korvo::ui {

void MainWindow::Impl::drawMusicSheet()
{
    if (!beginSheet("##sheetMusic", 440, 0))
        return;
    MusicPlaylist* music = deps.music;
    if (!music) {
        text(font(regular, 11), colour(palette::mutedText), "The music player isn't available.");
        doneButton();
        endSheet();
        return;
    }
    displayTitle("MUSIC", 13);
    static const char* const modes[] = {"Playlist", "Single"};
    int mode = music->mode() == 1 ? 1 : 0;
    if (segmented("##musicMode", modes, 2, mode, 0, nullptr))
        music->setMode(mode);
    const bool single = music->mode() == 1;
    wrappedText(font(regular, 10), colour(palette::mutedText, 0.6f),
                single ? "Each track gets its own Play/Pause/Stop. The radio button picks which one Start (and a MIDI or "
                         "OSC trigger) plays."
                       : "Plays every track in order, then repeats from the top.",
                0);
    drawMusicTransport();

    sectionLabel("TRACKS");
    // Every change a row makes waits until the list has been drawn, so the list holds still
    // while it is drawn and needs no copy.
    const std::vector<MusicPlaylist::Track>& tracks = music->tracks();
    if (tracks.empty()) {
        wrappedText(font(regular, 11), colour(palette::mutedText, 0.6f),
                    "No tracks yet \u2014 add MP3, WAV, M4A or FLAC files below.", 0);
    } else {
        if (beginScrollList("##musicTracks", 260)) {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
            ImGuiListClipper clipper;
            clipper.Begin(static_cast<int>(tracks.size()), pts(24 + 2));
            while (clipper.Step()) {
                for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                    const MusicPlaylist::Track& track = tracks[static_cast<size_t>(i)];
                    MusicTrackRow row;
                    row.index = i;
                    row.count = static_cast<int>(tracks.size());
                    row.id = track.id;
                    row.name = track.displayName;
                    row.current = music->current() == track.id;
                    row.selected = music->selection() == track.id;
                    row.playing = row.current && music->playing();
                    row.single = single;
                    drawMusicRow(row);
                }
            }
            ImGui::PopStyleVar();
        }
        ImGui::EndChild();
    }
    runDeferredActions();

    const bool add = button("ADD TRACK\u2026", 140, false, false, 28);
    noteControl("add track");
    tooltip("Adds audio files to the end of the queue");
    if (add)
        addMusicTracks();
    doneButton();
    endSheet();
}

void MainWindow::Impl::drawMusicTransport()
{
    MusicPlaylist& music = *deps.music;
    const bool single = music.mode() == 1;
    const bool playing = music.playing();
    ImGui::BeginGroup();
    const bool start = button(playing ? "PLAYING##start" : "START##start", 90, playing, false, 28);
    noteControl("music start");
    if (start)
        music.start();
    tooltip(single ? "Plays the selected track from the start" : "Plays the playlist \u2014 it continues where it stopped");
    ImGui::SameLine(0, pts(8));
    if (button("PAUSE", 90, false, !playing, 28))
        music.pause();
    tooltip("Leaves the play head where it is");
    ImGui::SameLine(0, pts(8));
    if (button("STOP", 90, false, false, 28))
        music.stop();
    tooltip("Stops and rewinds to the start of the track");
    ImGui::SameLine(0, pts(8));
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pts(28 - 16) / 2);
    double volume = music.volume();
    if (slider("##musicVolume", volume, 0, 1, std::max(ImGui::GetContentRegionAvail().x - pts(4), pts(60))))
        music.setVolume(static_cast<float>(volume));
    tooltip("Music volume \u2014 it sets what you hear, what is recorded and what goes out over NDI/OMT");
    ImGui::EndGroup();
}

void MainWindow::Impl::drawMusicRow(const MusicTrackRow& row)
{
    ImGui::PushID(row.index);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const float height = pts(24);
    const float middle = origin.y + height / 2;
    if (row.current)
        list->AddRectFilled(origin, ImVec2(origin.x + w, origin.y + height), colour(palette::raised), pts(4));

    float nameLeft = origin.x + pts(4);
    bool pick = false;
    if (row.single) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x + pts(4), middle - pts(8)));
        pick = chipButton("##pick", ImVec2(pts(18), pts(16)), font(regular, 10), false, 0, 4, false);
        noteRowButton("pick", row.index);
        tooltip("Selects this track for Start and for the remote trigger");
        const ImVec2 centre(origin.x + pts(4) + pts(9), middle);
        list->AddCircle(centre, pts(5), colour(palette::mutedText, 0.8f), 16, pixel());
        if (row.selected)
            list->AddCircleFilled(centre, pts(3), colour(palette::accentGreen), 12);
        nameLeft += pts(22);
    } else if (row.current) {
        drawIcon(list, icon::waveform, 11, ImVec2(origin.x + pts(4) + pts(7), middle), colour(palette::accentGreen));
        nameLeft += pts(18);
    }
    ImFont* nameFont = font(regular, 11);
    drawFittedText(list, nameFont, ImVec2(nameLeft, std::floor(middle - nameFont->FontSize / 2)), origin.x + w - pts(96),
                   row.current ? colour(palette::white) : colour(palette::mutedText), row.name, 0);

    const float step = pts(18 + 4);
    float x = origin.x + w - pts(4) - pts(18);
    const bool remove = rowButton("remove", row.index, nullptr, x, middle, false);
    tooltip("Remove this track");
    x -= step;
    const bool down = rowButton("down", row.index, icon::chevronDown, x, middle, row.index == row.count - 1);
    x -= step;
    const bool up = rowButton("up", row.index, icon::chevronUp, x, middle, row.index == 0);
    bool play = false;
    if (row.single) {
        x -= step;
        play = rowButton("play", row.index, row.playing ? icon::pause : icon::play, x, middle, false);
        tooltip("Play this track from the start");
    }
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(w, pts(24 + 2)));
    ImGui::PopID();

    MusicPlaylist* music = deps.music;
    const Uuid id = row.id;
    const int index = row.index;
    if (pick)
        deferredActions.emplace_back([music, id] { music->select(id); });
    else if (remove)
        deferredActions.emplace_back([music, id] { music->removeTrack(id); });
    else if (up)
        deferredActions.emplace_back([music, index] { music->moveTrack(index, index - 1); });
    else if (down)
        deferredActions.emplace_back([music, index] { music->moveTrack(index, index + 1); });
    else if (play && row.playing)
        deferredActions.emplace_back([music] { music->pause(); });
    else if (play)
        deferredActions.emplace_back([music, id] { music->play(id); });
}

void MainWindow::Impl::addMusicTracks()
{
    chooseFiles(IFileDialogs::Kind::audio, [this](std::vector<std::filesystem::path> chosen) {
        if (!deps.music)
            return;
        for (const std::filesystem::path& path : chosen)
            deps.music->addTrack(path);
    });
}

} // namespace korvo::ui
