// The decoding work of the media player, all on its decode thread: jumping, the playback step
// that paces pictures against the media clock, publishing pictures and supplying the sound.

#include "core/log.h"
#include "core/monotonic_clock.h"
#include "audio/audio_channel.h"
#include "inputs/media/audio_feed.h"
#include "inputs/media/media_player.h"

#include <algorithm>

namespace korvo {
namespace {

// A jump to a picture's exact end shows the next picture.
constexpr double kSeekMargin = 0.0001;
// A picture is published at most this long before its time.
constexpr double kEarlyPublish = 0.002;
constexpr double kLongestWait = 0.005;
constexpr double kShortestWait = 0.0005;
constexpr double kTickPeriod = 0.25;
// The longest one step drops late pictures before it shows one.
constexpr double kCatchUpBudget = 0.02;

} // namespace

void MediaPlayer::fail(const std::string& reason)
{
    failed_ = true;
    {
        std::lock_guard guard(errorLock_);
        // Both streams meet the same early end of a file; it is told once.
        if (error_ == reason)
            return;
        error_ = reason;
    }
    log("media", "{}: {}", name_, reason);
    if (onError)
        onError();
}

AudioFeed::Decoded MediaPlayer::decodeAudio(std::vector<float>& samples, int64_t& start)
{
    switch (reader_->readAudio(samples, start)) {
    case MediaReader::Status::ok: return AudioFeed::Decoded::ok;
    case MediaReader::Status::failed: fail(reader_->error()); return AudioFeed::Decoded::ended;
    case MediaReader::Status::ended: return AudioFeed::Decoded::ended;
    case MediaReader::Status::interrupted:
    case MediaReader::Status::later: return AudioFeed::Decoded::later;
    }
    return AudioFeed::Decoded::ended;
}

// Turns the picture into a frame and makes it the newest; false when it can't be made.
bool MediaPlayer::publish(const MediaReader::VideoSample& sample)
{
    auto frame = reader_->makeFrame(*sample.picture);
    if (!frame)
        return false;
    if (!decodePathLogged_) {
        decodePathLogged_ = true;
        log("media", "Software decode, {}x{}", frame->width, frame->height);
    }
    frame->timestamp = MonotonicClock::ticks();
    lastFrameEnd_ = sample.pts + sample.duration;
    newest_.publish(std::move(frame));
    if (!firstFrameSent_) {
        firstFrameSent_ = true;
        if (onFirstFrame)
            onFirstFrame();
    }
    return true;
}

void MediaPlayer::readNextFrame()
{
    pending_.reset();
    if (videoEnded_)
        return;
    MediaReader::VideoSample sample;
    switch (reader_->readVideo(sample)) {
    case MediaReader::Status::ok: pending_ = std::move(sample); break;
    case MediaReader::Status::failed:
        fail(reader_->error());
        videoEnded_ = true;
        break;
    case MediaReader::Status::ended: videoEnded_ = true; break;
    case MediaReader::Status::interrupted:
    case MediaReader::Status::later: break;
    }
}

bool MediaPlayer::seekTo(double target, bool fromCommand)
{
    const double t = duration_ > 0 ? std::clamp(target, 0.0, duration_) : std::max(target, 0.0);
    if (fromCommand)
        prerolled_ = false;
    // A file that can't jump is decoded on from where it is.
    if (!reader_->seek(t))
        log("media", "{}: {}", name_, reader_->error());

    videoEnded_ = false;
    failed_ = false;
    pending_.reset();
    if (feed_)
        feed_->clear(t);
    if (audioChannel)
        audioChannel->flush();
    clock_.resetBacklogWatch();

    if (hasVideo_) {
        // Decode forward to the picture that is showing at t; the one before it stands in when
        // that picture can't be made or the stream ends first.
        std::optional<MediaReader::VideoSample> previous;
        MediaReader::VideoSample sample;
        for (;;) {
            const MediaReader::Status status = reader_->readVideo(sample);
            if (status == MediaReader::Status::interrupted || interrupt_.load())
                return false;
            // The picture comes once the sound has been read on; the one before stands in.
            if (status == MediaReader::Status::later)
                break;
            if (status != MediaReader::Status::ok) {
                if (status == MediaReader::Status::failed)
                    fail(reader_->error());
                videoEnded_ = true;
                break;
            }
            if (sample.pts + sample.duration > t + kSeekMargin) {
                if (publish(sample))
                    previous.reset();
                break;
            }
            previous = std::move(sample);
        }
        if (previous)
            publish(*previous);
        readNextFrame();
    }

    clock_.setPosition(t, now_());
    position_ = t;
    prerolled_ = true;
    return true;
}

bool MediaPlayer::mediaEnded(double pos) const
{
    const bool videoDone = !hasVideo_ || (videoEnded_ && !pending_ && pos >= lastFrameEnd_);
    const bool audioDone = !feedsAudio() || feed_->exhausted();
    if (!videoDone || !audioDone)
        return false;
    // Without pictures the end is when the pushed sound has been played.
    return hasVideo_ || !feedsAudio() || pos >= feed_->fedSeconds();
}

double MediaPlayer::step()
{
    const int64_t now = now_();
    // Catching up is bounded in real time, whatever time the media clock runs on.
    const int64_t began = MonotonicClock::ticks();
    if (feedsAudio() && feed_->fedAnything()) {
        const bool audible = audioChannel->targetGain() > 0 || audioChannel->gain() > 0;
        clock_.correct(now, audioChannel->backlog(), feed_->fedSeconds(), audible);
    }
    const double pos = clock_.position(now);
    position_ = pos;

    // Playback that reached the out point, even in a step that came late, stops showing the
    // picture of the out point.
    const double out = outPoint_.load();
    const bool atOutPoint = out >= 0 && pos >= out;
    const double shownAt = atOutPoint ? out : pos;

    if (hasVideo_) {
        if (!pending_ && !videoEnded_)
            readNextFrame();
        while (pending_ && shownAt + kEarlyPublish >= pending_->pts) {
            MediaReader::VideoSample taken = std::move(*pending_);
            readNextFrame();
            // A late picture is not shown when the one after it is due as well, unless catching
            // up has taken so long that the sound and the commands must be served first: a
            // decoder that can't keep up then shows every few pictures instead of none.
            const bool catchingUpTooLong =
                MonotonicClock::ticks() - began > MonotonicClock::secondsToTicks(kCatchUpBudget);
            if (pending_ && shownAt + kEarlyPublish >= pending_->pts && (!catchingUpTooLong || atOutPoint))
                continue;
            publish(taken);
            break;
        }
    }
    if (atOutPoint) {
        onEnd(true, pos);
        return 0;
    }
    if (feedsAudio())
        feed_->feed(pos, *audioChannel, began);

    if (mediaEnded(pos)) {
        onEnd(false, pos);
        return 0;
    }
    if (onTick && now - lastTick_ > MonotonicClock::secondsToTicks(kTickPeriod)) {
        lastTick_ = now;
        onTick();
    }
    const double untilDue = pending_ ? std::min(pending_->pts - pos - 0.001, kLongestWait) : kLongestWait;
    return std::clamp(untilDue, kShortestWait, kLongestWait);
}

} // namespace korvo
