#include "app/project_hooks.h"

#include "core/paths.h"
#include "render/outputs/output_control.h"
#include "show/countdown_timer.h"
#include "show/music_playlist.h"

namespace korvo {
namespace {

constexpr int outputCount = 5;

} // namespace

void setScreenHooks(ProjectManager::Hooks& hooks, IOutputControl& outputs)
{
    hooks.screenAssignments = [&outputs] {
        std::map<int, std::string> assigned;
        const std::vector<ScreenInfo> screens = outputs.screens();
        for (int output = 1; output <= outputCount; ++output) {
            const std::optional<std::string> display = outputs.screenForOutput(output);
            for (const ScreenInfo& screen : screens) {
                if (display && screen.id == *display)
                    assigned[output] = screen.label;
            }
        }
        return assigned;
    };
    hooks.restoreScreen = [&outputs](int output, const std::string& label) {
        for (const ScreenInfo& screen : outputs.screens()) {
            if (screen.label == label) {
                outputs.setScreen(output, screen.id);
                return;
            }
        }
    };
}

void setShowElementHooks(ProjectManager::Hooks& hooks, MusicPlaylist& music, CountdownTimer& timer)
{
    hooks.musicPlaylist = [&music] {
        ProjectMusicPlaylist playlist;
        playlist.mode = MusicPlaylist::modeName(music.mode());
        for (const MusicPlaylist::Track& track : music.tracks())
            playlist.tracks.push_back({Uuid::toString(track.id), track.displayName, pathToUtf8(track.path)});
        playlist.volume = music.volume();
        return playlist;
    };
    hooks.applyMusicPlaylist = [&music](ProjectMusicPlaylist playlist) {
        std::vector<MusicPlaylist::Track> tracks;
        for (const ProjectMusicTrack& saved : playlist.tracks) {
            MusicPlaylist::Track track;
            track.id = Uuid::parse(saved.key).value_or(Uuid::generate());
            track.path = pathFromUtf8(saved.path);
            track.displayName = saved.name.empty() ? MusicPlaylist::trackNameFromPath(track.path) : saved.name;
            tracks.push_back(std::move(track));
        }
        music.restore(MusicPlaylist::parseMode(playlist.mode).value_or(0), std::move(tracks), std::nullopt);
        if (playlist.volume)
            music.setVolume(static_cast<float>(*playlist.volume));
    };
    hooks.timer = [&timer] {
        project::SavedTimer saved;
        saved.presetMinutes.assign(timer.presets().begin(), timer.presets().end());
        saved.selectedPresetIndex = timer.armedPreset();
        saved.displayMode = CountdownTimer::displayModeName(timer.displayMode());
        saved.pipX = timer.pipX();
        saved.pipY = timer.pipY();
        return saved;
    };
    hooks.applyTimer = [&timer](const project::SavedTimer& saved) {
        if (saved.presetMinutes.size() == timer.presets().size()) {
            std::array<int, 8> minutes{};
            std::copy(saved.presetMinutes.begin(), saved.presetMinutes.end(), minutes.begin());
            timer.setPresets(minutes);
        }
        timer.selectPreset(saved.selectedPresetIndex);
        if (const std::optional<int> mode = CountdownTimer::parseDisplayMode(saved.displayMode))
            timer.setDisplayMode(*mode);
        timer.setPipPosition(saved.pipX, saved.pipY);
    };
}

} // namespace korvo
