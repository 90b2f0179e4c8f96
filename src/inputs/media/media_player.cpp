// The player object: opening, the transport commands, the decode thread's loop and the end of
// playback. The decoding work the loop calls is in media_playback.cpp.

#include "inputs/media/media_player.h"

#include "core/log.h"
#include "core/paths.h"
#include "audio/audio_channel.h"
#include "inputs/media/audio_feed.h"
#include "inputs/media/media_reader.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace korvo {
namespace {

// An out point this close after the in point plays once instead of looping.
constexpr double kShortestLoop = 0.05;

} // namespace

MediaPlayer::MediaPlayer(std::unique_ptr<MediaReader> reader, std::string name)
    : reader_(std::move(reader))
    , name_(std::move(name))
{
}

std::unique_ptr<MediaPlayer> MediaPlayer::open(const std::filesystem::path& path, Options options, std::string* error)
{
    auto player = std::unique_ptr<MediaPlayer>(new MediaPlayer(nullptr, pathToUtf8(path)));
    std::string reason;
    player->now_ = std::move(options.now);
    player->reader_ = MediaReader::open(path, options.decodeAudio, &player->interrupt_, &reason);
    if (!player->reader_) {
        if (error)
            *error = reason;
        return nullptr;
    }
    const MediaReader::Info& info = player->reader_->info();
    player->duration_ = info.duration;
    player->width_ = info.width;
    player->height_ = info.height;
    player->rotation_ = info.rotation;
    player->frameRate_ = info.fpsNum > 0 && info.fpsDen > 0 ? static_cast<double>(info.fpsNum) / info.fpsDen : 0;
    player->hasVideo_ = info.hasVideo;
    player->hasAudio_ = info.hasAudio;
    if (info.hasAudio) {
        MediaPlayer* self = player.get();
        player->feed_ = std::make_unique<AudioFeed>(
            MediaReader::kSampleRate, info.channels,
            [self](std::vector<float>& samples, int64_t& start) { return self->decodeAudio(samples, start); });
    }
    const std::string audio =
        info.hasAudio ? fmt::format("{} Hz {} ch", info.sourceSampleRate, info.sourceChannels) : std::string("none");
    log("media", "Opened {}: {}x{} {:.3f} fps, {:.2f} s, rotation {}, audio {}", player->name_, player->width_,
        player->height_, player->frameRate_, player->duration_, player->rotation_, audio);
    log("media", "Streams of {}: {}", player->name_, player->reader_->describe());
    return player;
}

MediaPlayer::~MediaPlayer()
{
    stop();
}

void MediaPlayer::start()
{
    if (thread_.joinable())
        return;
    {
        std::lock_guard guard(commandLock_);
        stopRequested_ = false;
    }
    reader_->setSoundRead(feedsAudio());
    thread_ = std::thread([this] { run(); });
}

void MediaPlayer::stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard guard(commandLock_);
        stopRequested_ = true;
        interrupt_ = true;
    }
    wake_.notify_all();
    thread_.join();
    interrupt_ = false;
    newest_.clear();
}

void MediaPlayer::requestSeek(double seconds)
{
    seekTarget_ = seconds;
    seekPending_ = true;
    endReached_ = false;
    prerolled_ = false;
    position_ = std::max(seconds, 0.0);
    interrupt_ = true;
}

void MediaPlayer::play()
{
    {
        std::lock_guard guard(commandLock_);
        ++commandCount_;
        wantPlaying_ = true;
        if (endReached_)
            requestSeek(std::max(inPoint_.load(), 0.0));
    }
    wake_.notify_all();
}

void MediaPlayer::pause()
{
    {
        std::lock_guard guard(commandLock_);
        ++commandCount_;
        wantPlaying_ = false;
    }
    wake_.notify_all();
}

void MediaPlayer::seek(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    {
        std::lock_guard guard(commandLock_);
        ++commandCount_;
        requestSeek(seconds);
    }
    wake_.notify_all();
}

void MediaPlayer::setInOut(std::optional<double> in, std::optional<double> out)
{
    // A point that is no number leaves the one there was.
    if (!in || std::isfinite(*in))
        inPoint_ = in ? std::max(*in, 0.0) : -1.0;
    if (!out || std::isfinite(*out))
        outPoint_ = out ? std::max(*out, 0.0) : -1.0;
    wake_.notify_all();
}

std::string MediaPlayer::error() const
{
    std::lock_guard guard(errorLock_);
    return error_;
}

void MediaPlayer::run()
{
    setCurrentThreadName("Media decode");
    // Every start first goes to where the player last was, which also shows its picture.
    bool initialPending = true;
    const double initialTarget = position_.load();

    std::unique_lock lock(commandLock_);
    for (;;) {
        wake_.wait(lock, [&] {
            return initialPending || stopRequested_ || seekPending_ || clock_.running() || wantPlaying_;
        });
        if (stopRequested_) {
            lock.unlock();
            if (clock_.running())
                stopClock(clock_.position(now_()), QueuedSound::discard);
            return;
        }
        const bool seeking = seekPending_ || initialPending;
        const double target = seekPending_ ? seekTarget_ : initialTarget;
        seekPending_ = false;
        initialPending = false;
        interrupt_ = false;
        const bool want = wantPlaying_;
        lock.unlock();

        if (seeking) {
            if (!seekTo(target, true)) {
                lock.lock();
                continue;
            }
            // The time spent seeking does not count.
            if (clock_.running())
                clock_.rebase(now_());
        }
        if (want && !clock_.running()) {
            clock_.start(now_());
            playing_ = true;
            lastTick_ = 0;
        }
        if (!want && clock_.running()) {
            stopClock(clock_.position(now_()), QueuedSound::discard);
            if (onTick)
                onTick();
        }
        if (clock_.running()) {
            const double wait = step();
            if (wait > 0) {
                lock.lock();
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
                wake_.wait_until(lock, deadline,
                                 [&] { return stopRequested_ || seekPending_ || wantPlaying_ != clock_.running(); });
                lock.unlock();
            }
        }
        lock.lock();
    }
}

void MediaPlayer::stopClock(double at, QueuedSound queued)
{
    clock_.stopAt(at);
    playing_ = false;
    position_ = at;
    if (audioChannel && queued == QueuedSound::discard)
        audioChannel->flush();
    if (feed_)
        feed_->restartAt(at);
}

void MediaPlayer::onEnd(bool atOutPoint, double pos)
{
    const double in = std::max(inPoint_.load(), 0.0);
    const double out = outPoint_.load();
    // A span this short plays once, whether it ends at the out point or at the media's end (an in
    // point at or past the end would otherwise jump back to the end again and again). A damaged
    // file stops where it broke instead of running into the damage again and again.
    const double end = atOutPoint ? out : pos;
    const bool loop = looping.load() && !failed_ && end - in > kShortestLoop;
    if (loop) {
        // Interrupted by a newer command, which the loop serves next.
        seekTo(in, false);
        return;
    }
    // The end is recorded before the clock stops, so a command that sees playback stopped comes
    // after the end: it changes the count and, being a play, starts again from the in point.
    uint64_t count = 0;
    {
        std::lock_guard guard(commandLock_);
        count = commandCount_.load();
        wantPlaying_ = false;
        endReached_ = true;
    }
    // At the media's own end the sound still queued is its last, not yet mixed where the clock
    // ran ahead of an output that was held up: it is played out. Past an out point it is unwanted.
    stopClock(atOutPoint ? out : pos, atOutPoint ? QueuedSound::discard : QueuedSound::keep);
    if (onEnded)
        onEnded(count);
}

} // namespace korvo
