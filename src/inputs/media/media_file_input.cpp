#include "inputs/media/media_file_input.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/ui_thread.h"
#include "inputs/source_thread.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvo {

MediaFileInput::MediaFileInput(Passkey, std::filesystem::path path, std::unique_ptr<MediaPlayer> player)
    : Input(pathToUtf8(path.stem()))
    , path_(std::move(path))
    , player_(std::move(player))
{
    if (player_->hasAudio()) {
        channel_ = std::make_unique<AudioChannel>("Media " + name, false, false);
        player_->audioChannel = channel_.get();
    }
}

std::shared_ptr<MediaFileInput> MediaFileInput::open(const std::filesystem::path& path, std::string* error)
{
    std::string reason;
    auto player = MediaPlayer::open(path, {.decodeAudio = true}, &reason);
    if (!player) {
        log("media", "Can't open {}: {}", pathToUtf8(path), reason);
        if (error)
            *error = reason;
        return nullptr;
    }
    auto input = std::make_shared<MediaFileInput>(Passkey{}, path, std::move(player));
    input->connectPlayer();
    input->player_->start();
    return input;
}

void MediaFileInput::connectPlayer()
{
    std::weak_ptr<Input> weak = weak_from_this();
    player_->onEnded = [weak](uint64_t count) {
        UiThread::post([weak, count] {
            auto alive = std::static_pointer_cast<MediaFileInput>(weak.lock());
            // A command that came in after the end makes this end stale.
            if (!alive || alive->player_->commandCount() != count)
                return;
            alive->playing_ = false;
            alive->changed.emit();
            alive->ended.emit();
        });
    };
    player_->onFirstFrame = [weak] { io::postChanged(weak); };
    player_->onTick = [weak] { io::postChanged(weak); };
    player_->onError = [weak] { io::postChanged(weak); };
}

MediaFileInput::~MediaFileInput()
{
    ++transportGeneration_;
    cancelFade();
    player_->stop();
    // The channel goes before the player that feeds it could touch it again: the thread is gone.
    player_->audioChannel = nullptr;
}

void MediaFileInput::start() { player_->start(); }

void MediaFileInput::stop()
{
    player_->stop();
}

IVideoSource* MediaFileInput::videoSource()
{
    return player_->hasVideo() ? this : nullptr;
}

void MediaFileInput::videoSize(int& width, int& height) const
{
    const bool quarterTurn = player_->rotation() == 90 || player_->rotation() == 270;
    width = quarterTurn ? player_->height() : player_->width();
    height = quarterTurn ? player_->width() : player_->height();
}

SourceDescriptor MediaFileInput::descriptor() const
{
    SourceDescriptor descriptor;
    descriptor.kind = InputKind::mediaFile;
    descriptor.name = name;
    descriptor.mediaAbsolutePath = pathToUtf8(path_);
    descriptor.markIn = inPoint_;
    descriptor.markOut = outPoint_;
    return descriptor;
}

void MediaFileInput::cancelFade()
{
    if (fadeTimer_ != 0) {
        UiThread::cancel(fadeTimer_);
        fadeTimer_ = 0;
    }
}

void MediaFileInput::holdRunningFade()
{
    if (channel_ && channel_->gain() != channel_->targetGain())
        channel_->setGain(channel_->gain());
}

void MediaFileInput::play()
{
    ++transportGeneration_;
    cancelFade();
    if (channel_)
        channel_->setGain(audioMuted ? 0.0f : 1.0f);
    player_->play();
    playing_ = true;
    changed.emit();
}

void MediaFileInput::pause()
{
    ++transportGeneration_;
    cancelFade();
    holdRunningFade();
    player_->pause();
    playing_ = false;
    changed.emit();
}

void MediaFileInput::preroll()
{
    ++transportGeneration_;
    cancelFade();
    if (channel_)
        channel_->setGain(0.0f);
    player_->play();
    playing_ = true;
    changed.emit();
}

void MediaFileInput::fadeOutAndMute(double seconds)
{
    if (!playing_)
        return;
    ++transportGeneration_;
    cancelFade();
    const uint64_t generation = transportGeneration_;
    std::weak_ptr<Input> weak = weak_from_this();
    auto completion = [weak, generation] {
        auto alive = std::static_pointer_cast<MediaFileInput>(weak.lock());
        if (!alive || alive->transportGeneration_ != generation)
            return;
        alive->fadeTimer_ = 0;
        ++alive->transportGeneration_;
        alive->holdRunningFade();
        alive->player_->pause();
        alive->playing_ = false;
        alive->changed.emit();
        if (alive->channel_)
            alive->channel_->setGain(1.0f);
    };
    if (channel_)
        channel_->fadeTo(0.0f, seconds, completion, AudioChannel::FadeCurve::linear);
    else
        fadeTimer_ = UiThread::after(std::max(seconds, 0.0), completion);
    changed.emit();
}

void MediaFileInput::seek(double seconds)
{
    player_->seek(seconds);
    changed.emit();
}

void MediaFileInput::applyInOut()
{
    player_->setInOut(inPoint_, outPoint_);
    changed.emit();
}

// A mark that is no time (NaN, an infinity) would be saved as 0; it is ignored instead.
void MediaFileInput::setInPoint(std::optional<double> seconds)
{
    if (seconds && !std::isfinite(*seconds))
        return;
    inPoint_ = seconds;
    applyInOut();
}

void MediaFileInput::setOutPoint(std::optional<double> seconds)
{
    if (seconds && !std::isfinite(*seconds))
        return;
    outPoint_ = seconds;
    applyInOut();
}

void MediaFileInput::markInHere()
{
    double here = player_->position();
    if (outPoint_ && here > *outPoint_)
        here = *outPoint_;
    inPoint_ = here;
    applyInOut();
}

void MediaFileInput::markOutHere()
{
    double here = player_->position();
    if (inPoint_ && here < *inPoint_)
        here = *inPoint_;
    outPoint_ = here;
    applyInOut();
}

void MediaFileInput::setLooping(bool looping)
{
    looping_ = looping;
    player_->looping = looping;
    changed.emit();
}

} // namespace korvo
