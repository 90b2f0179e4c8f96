#pragma once
// The background music bed: a list of audio files played through its own audio channel "Music"
// into the program mix, as a playlist (the first again after the last) or one selected track at
// a time. It fades out by itself when a media file is taken to Program, so that the clip's own
// sound is heard.
//
// Threads: the UI thread owns it and makes every call. The player's decode thread feeds the
// channel and only posts the end of a track to the UI thread; fade completions and the fade
// timer run on the UI thread.

#include "audio/audio_channel.h"
#include "core/signal.h"
#include "core/uuid.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo {

class AudioEngine;
class Gpu;
class MediaPlayer;
class MixerState;

class MusicPlaylist {
public:
    struct Track {
        Uuid id;
        std::filesystem::path path;
        std::string displayName; // UTF-8; the file name without its extension when not given
    };

    static constexpr double kMediaCutFade = 2.0;

    // Registers the "Music" channel with the engine under id(). The Gpu is not used: the bed
    // decodes sound only.
    MusicPlaylist(Gpu* gpu, AudioEngine* engine);
    ~MusicPlaylist();
    MusicPlaylist(const MusicPlaylist&) = delete;
    MusicPlaylist& operator=(const MusicPlaylist&) = delete;

    // Follows Program: a media input taken to it fades the bed out.
    void attach(MixerState& mixer);

    // Nothing for an empty path; no check that the file exists or plays.
    std::optional<Uuid> addTrack(const std::filesystem::path& path);
    void appendTrack(Track track);
    void removeTrack(const Uuid& id);
    void moveTrack(int from, int to);
    void select(const std::optional<Uuid>& id);
    void setMode(int mode); // 0 playlist, 1 single
    void setVolume(float volume);
    // A show being loaded: stops and replaces the list.
    void restore(int mode, std::vector<Track> tracks, const std::optional<Uuid>& selection);

    void start();
    void play(const Uuid& id);
    bool playIndex(int n); // from 1
    void pause();
    void stop();
    void fadeOutAndStop(double seconds);

    std::string trackName(int n) const; // from 1; empty when out of range

    static std::optional<int> parseMode(const std::string& word);
    static const char* modeName(int mode);
    static std::string trackNameFromPath(const std::filesystem::path& path);

    const std::vector<Track>& tracks() const { return tracks_; }
    int mode() const { return mode_; }
    const std::optional<Uuid>& selection() const { return selection_; }
    const std::optional<Uuid>& current() const { return current_; }
    bool playing() const { return playing_; }
    float volume() const { return volume_; }
    double duration() const { return duration_; }
    const Uuid& id() const { return id_; }

    Signal<> changed;

private:
    int indexOf(const Uuid& id) const;
    void loadTrack(const Uuid& id, bool restart);
    void resume();
    void onTrackEnded();
    void cancelFade();
    void finishFade(uint64_t generation);
    void unload();
    void onMixerChanged(unsigned mask);
    void detach();

    Uuid id_ = Uuid::generate();
    AudioEngine* engine_;
    AudioChannel channel_{"Music", false, false};
    std::unique_ptr<MediaPlayer> player_;
    std::vector<Track> tracks_;
    int mode_ = 0;
    std::optional<Uuid> selection_;
    std::optional<Uuid> current_;
    bool playing_ = false;
    double duration_ = 0;
    float volume_ = 1.0f;
    uint64_t fadeTimer_ = 0;
    uint64_t fadeGeneration_ = 0;
    uint64_t loadGeneration_ = 0;
    MixerState* mixer_ = nullptr;
    uint64_t mixerSubscription_ = 0;
    std::optional<Uuid> lastProgram_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvo
