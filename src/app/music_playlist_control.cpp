#include "app/music_playlist_control.h"

#include "show/music_playlist.h"

namespace korvo {

MusicPlaylistControl::MusicPlaylistControl(MusicPlaylist& playlist)
    : playlist_(playlist)
    , names_(currentNames())
    , playing_(playlist.playing())
{
    subscription_ = playlist_.changed.subscribe([this] { onPlaylistChanged(); });
}

MusicPlaylistControl::~MusicPlaylistControl()
{
    playlist_.changed.unsubscribe(subscription_);
}

std::vector<std::string> MusicPlaylistControl::currentNames() const
{
    std::vector<std::string> names;
    names.reserve(playlist_.tracks().size());
    for (const MusicPlaylist::Track& track : playlist_.tracks())
        names.push_back(track.displayName);
    return names;
}

void MusicPlaylistControl::onPlaylistChanged()
{
    if (playlist_.playing() != playing_) {
        playing_ = playlist_.playing();
        playingChanged.emit();
    }
    if (std::vector<std::string> names = currentNames(); names != names_) {
        names_ = std::move(names);
        tracksChanged.emit();
    }
}

int MusicPlaylistControl::trackCount()
{
    return static_cast<int>(playlist_.tracks().size());
}

std::string MusicPlaylistControl::trackName(int index)
{
    return playlist_.trackName(index);
}

void MusicPlaylistControl::play()
{
    playlist_.start();
}

void MusicPlaylistControl::fadeOut(double seconds)
{
    playlist_.fadeOutAndStop(seconds);
}

bool MusicPlaylistControl::playIndex(int index)
{
    return playlist_.playIndex(index);
}

bool MusicPlaylistControl::isPlaying()
{
    return playlist_.playing();
}

} // namespace korvo
