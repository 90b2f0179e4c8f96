#include "show/music_playlist.h"

#include "audio/audio_engine.h"
#include "core/log.h"
#include "core/ui_thread.h"
#include "inputs/media/media_player.h"
#include "mixer/mixer_state.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cmath>

namespace korvo {
namespace {

// The timer that ends a fade-out waits this much longer than the fade, in case the fade's own
// completion never comes.
constexpr double kFadeTimerSlack = 0.25;
// A track that ends before this position delivered no sound.
constexpr double kSilentEnd = 0.01;

} // namespace

MusicPlaylist::MusicPlaylist(Gpu*, AudioEngine* engine)
    : engine_(engine)
{
    if (engine_)
        engine_->addSource(id_, &channel_);
}

MusicPlaylist::~MusicPlaylist()
{
    alive_.reset();
    UiThread::cancel(fadeTimer_);
    fadeTimer_ = 0;
    detach();
    player_.reset();
    if (engine_)
        engine_->removeSource(id_);
}

void MusicPlaylist::detach()
{
    if (mixer_)
        mixer_->changed.unsubscribe(mixerSubscription_);
    mixer_ = nullptr;
    mixerSubscription_ = 0;
}

void MusicPlaylist::attach(MixerState& mixer)
{
    detach();
    mixer_ = &mixer;
    lastProgram_ = mixer.state().program;
    mixerSubscription_ = mixer.changed.subscribe([this](unsigned mask) { onMixerChanged(mask); });
}

std::optional<Uuid> MusicPlaylist::addTrack(const std::filesystem::path& path)
{
    if (path.empty())
        return std::nullopt;
    Track track{Uuid::generate(), path, trackNameFromPath(path)};
    const Uuid id = track.id;
    appendTrack(std::move(track));
    return id;
}

void MusicPlaylist::appendTrack(Track track)
{
    if (track.displayName.empty())
        track.displayName = trackNameFromPath(track.path);
    tracks_.push_back(std::move(track));
    if (!selection_)
        selection_ = tracks_.front().id;
    changed.emit();
}

int MusicPlaylist::indexOf(const Uuid& id) const
{
    for (size_t i = 0; i < tracks_.size(); ++i) {
        if (tracks_[i].id == id)
            return static_cast<int>(i);
    }
    return -1;
}

void MusicPlaylist::removeTrack(const Uuid& id)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    tracks_.erase(tracks_.begin() + index);
    if (selection_ == id)
        selection_ = tracks_.empty() ? std::nullopt : std::optional<Uuid>(tracks_.front().id);
    if (current_ == id) {
        stop();
        unload();
    }
    changed.emit();
}

void MusicPlaylist::moveTrack(int from, int to)
{
    // A destination past the end moves the track to the end.
    const int count = static_cast<int>(tracks_.size());
    if (from < 0 || from >= count || to < 0 || from == to)
        return;
    Track moving = std::move(tracks_[static_cast<size_t>(from)]);
    tracks_.erase(tracks_.begin() + from);
    const int at = std::min(to, static_cast<int>(tracks_.size()));
    tracks_.insert(tracks_.begin() + at, std::move(moving));
    changed.emit();
}

void MusicPlaylist::select(const std::optional<Uuid>& id)
{
    if (id && indexOf(*id) < 0)
        return;
    if (id == selection_)
        return;
    selection_ = id;
    changed.emit();
}

void MusicPlaylist::setMode(int mode)
{
    if (mode == mode_)
        return;
    mode_ = mode;
    changed.emit();
}

void MusicPlaylist::setVolume(float volume)
{
    if (std::isnan(volume))
        return;
    volume = std::clamp(volume, 0.0f, 1.0f);
    if (volume == volume_)
        return;
    volume_ = volume;
    // A running fade-out restores the new volume when it ends.
    if (!fadeTimer_)
        channel_.setGain(volume_);
    changed.emit();
}

void MusicPlaylist::restore(int mode, std::vector<Track> tracks, const std::optional<Uuid>& selection)
{
    stop();
    cancelFade();
    unload();
    tracks_ = std::move(tracks);
    for (Track& track : tracks_) {
        if (track.displayName.empty())
            track.displayName = trackNameFromPath(track.path);
    }
    mode_ = mode;
    if (selection && indexOf(*selection) >= 0)
        selection_ = selection;
    else
        selection_ = tracks_.empty() ? std::nullopt : std::optional<Uuid>(tracks_.front().id);
    changed.emit();
}

void MusicPlaylist::unload()
{
    player_.reset();
    current_.reset();
    duration_ = 0;
}

void MusicPlaylist::loadTrack(const Uuid& id, bool restart)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    if (current_ == id && player_) {
        if (restart)
            player_->seek(0);
        return;
    }
    player_.reset();
    channel_.flush();
    const Track& track = tracks_[static_cast<size_t>(index)];
    std::string error;
    std::unique_ptr<MediaPlayer> player = MediaPlayer::open(track.path, MediaPlayer::Options{true}, &error);
    if (!player) {
        log("music", "Can't play '{}': {}", track.displayName, error);
        current_.reset();
        duration_ = 0;
        playing_ = false;
        changed.emit();
        return;
    }
    current_ = id;
    duration_ = player->duration();
    player->audioChannel = &channel_;
    const uint64_t generation = ++loadGeneration_;
    // Decode thread: only hands the end over to the UI thread, with where it ended.
    player->onEnded = [this, generation, raw = player.get(), alive = std::weak_ptr<bool>(alive_)](uint64_t count) {
        const double endedAt = raw->position();
        UiThread::post([this, generation, count, endedAt, alive] {
            if (!alive.lock() || generation != loadGeneration_ || !player_ || player_->commandCount() != count)
                return;
            if (endedAt < kSilentEnd || !player_->hasAudio()) {
                // Moving on would load the same silence again at once, without end.
                const std::string reason = player_->error().empty() ? "it holds no sound" : player_->error();
                const int at = current_ ? indexOf(*current_) : -1;
                log("music", "Can't play '{}': {}", at < 0 ? std::string() : tracks_[static_cast<size_t>(at)].displayName,
                    reason);
                stop();
                return;
            }
            onTrackEnded();
        });
    };
    player_ = std::move(player);
    player_->start();
}

void MusicPlaylist::resume()
{
    if (!player_)
        return;
    channel_.setGain(volume_);
    player_->play();
    playing_ = true;
    changed.emit();
}

void MusicPlaylist::start()
{
    cancelFade();
    if (mode_ == 1) {
        if (selection_)
            play(*selection_);
        return;
    }
    if (tracks_.empty())
        return;
    if (playing_) {
        if (!current_)
            loadTrack(tracks_.front().id, true);
    } else if (current_) {
        loadTrack(*current_, false);
    } else {
        loadTrack(tracks_.front().id, true);
    }
    resume();
}

void MusicPlaylist::play(const Uuid& id)
{
    if (indexOf(id) < 0)
        return;
    cancelFade();
    selection_ = id;
    loadTrack(id, true);
    resume();
}

bool MusicPlaylist::playIndex(int n)
{
    if (n < 1 || n > static_cast<int>(tracks_.size()))
        return false;
    play(tracks_[static_cast<size_t>(n - 1)].id);
    return true;
}

void MusicPlaylist::pause()
{
    if (player_)
        player_->pause();
    if (playing_) {
        playing_ = false;
        changed.emit();
    }
}

void MusicPlaylist::stop()
{
    if (player_) {
        player_->pause();
        player_->seek(0);
    }
    channel_.flush();
    if (playing_) {
        playing_ = false;
        changed.emit();
    }
}

void MusicPlaylist::onTrackEnded()
{
    const int at = current_ ? indexOf(*current_) : -1;
    if (mode_ == 0 && at >= 0) {
        const Uuid next = tracks_[static_cast<size_t>(at + 1) % tracks_.size()].id;
        loadTrack(next, true);
        if (player_) {
            channel_.setGain(volume_);
            player_->play();
            playing_ = true;
            changed.emit();
        }
        return;
    }
    // Stopped at the end without the rewind and flush of stop(): the media clock that declares
    // the end can run a few blocks ahead of the sound mixed (after a stall of the decoder or the
    // engine), and flushing would cut those off. The player starts from the beginning at its
    // next play by itself.
    if (player_)
        player_->pause();
    if (playing_) {
        playing_ = false;
        changed.emit();
    }
}

void MusicPlaylist::fadeOutAndStop(double seconds)
{
    cancelFade();
    if (!playing_) {
        channel_.setGain(volume_);
        return;
    }
    if (!(seconds >= 0) || std::isinf(seconds))
        seconds = 0;
    const uint64_t generation = ++fadeGeneration_;
    auto finish = [this, generation, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            finishFade(generation);
    };
    fadeTimer_ = UiThread::after(seconds + kFadeTimerSlack, finish);
    channel_.fadeTo(0.0f, seconds, finish);
    changed.emit();
}

void MusicPlaylist::finishFade(uint64_t generation)
{
    if (generation != fadeGeneration_)
        return;
    // Whichever of the fade and the timer comes second finds a newer generation.
    ++fadeGeneration_;
    UiThread::cancel(fadeTimer_);
    fadeTimer_ = 0;
    stop();
    channel_.setGain(volume_);
}

void MusicPlaylist::cancelFade()
{
    if (!fadeTimer_)
        return;
    ++fadeGeneration_;
    UiThread::cancel(fadeTimer_);
    fadeTimer_ = 0;
    channel_.setGain(volume_);
}

void MusicPlaylist::onMixerChanged(unsigned mask)
{
    if (!(mask & MixerChange::Buses) || !mixer_)
        return;
    const std::optional<Uuid> program = mixer_->state().program;
    if (program == lastProgram_)
        return;
    lastProgram_ = program;
    if (!program)
        return;
    const InputEntry* entry = mixer_->state().findEntry(program);
    if (entry && entry->hasMedia)
        fadeOutAndStop(kMediaCutFade);
}

std::string MusicPlaylist::trackName(int n) const
{
    if (n < 1 || n > static_cast<int>(tracks_.size()))
        return {};
    return tracks_[static_cast<size_t>(n - 1)].displayName;
}

std::optional<int> MusicPlaylist::parseMode(const std::string& word)
{
    if (word == "playlist")
        return 0;
    if (word == "single")
        return 1;
    return std::nullopt;
}

const char* MusicPlaylist::modeName(int mode)
{
    return mode == 1 ? "single" : "playlist";
}

std::string MusicPlaylist::trackNameFromPath(const std::filesystem::path& path)
{
    return sanitizeUtf8(path.stem().string());
}

} // namespace korvo
