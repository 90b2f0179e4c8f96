#pragma once
// The music bed as the control surfaces reach it: forwards to the playlist and turns its changes
// into tracksChanged and playingChanged. UI thread only.

#include "control/control_backends.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

class MusicPlaylist;

class MusicPlaylistControl : public IMusicPlaylist {
public:
    explicit MusicPlaylistControl(MusicPlaylist& playlist);
    ~MusicPlaylistControl() override;
    MusicPlaylistControl(const MusicPlaylistControl&) = delete;
    MusicPlaylistControl& operator=(const MusicPlaylistControl&) = delete;

    int trackCount() override;
    std::string trackName(int index) override;
    void play() override;
    void fadeOut(double seconds) override;
    bool playIndex(int index) override;
    bool isPlaying() override;

private:
    std::vector<std::string> currentNames() const;
    void onPlaylistChanged();

    MusicPlaylist& playlist_;
    std::vector<std::string> names_;
    bool playing_ = false;
    uint64_t subscription_ = 0;
};

} // namespace korvo
