#pragma once
// A video or audio file as an input: its MediaPlayer decodes the file, the newest picture is the
// input's video, the sound has its own AudioChannel, and the transport (play, pause, preroll,
// fade-out-and-pause, seek, in and out points, looping) drives the player.
//
// Threads: the UI thread makes the input and calls everything but latestFrame, which any thread
// may call. The player's callbacks run on its decode thread and only post to the UI thread.

#include "audio/audio_channel.h"
#include "inputs/input.h"
#include "inputs/media/media_player.h"
#include "inputs/media_transport.h"
#include "inputs/video_source.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace korvo {

class MediaFileInput final : public Input, public IVideoSource, public IMediaTransport {
    struct Passkey {};

public:
    // Null with the reason in error (may be null) when the file can't be played. The decode
    // thread starts at once and shows the first picture, paused.
    static std::shared_ptr<MediaFileInput> open(const std::filesystem::path& path, std::string* error);

    MediaFileInput(Passkey, std::filesystem::path path, std::unique_ptr<MediaPlayer> player);
    ~MediaFileInput() override;

    InputKind kind() const override { return InputKind::mediaFile; }
    void start() override;
    void stop() override; // the decode thread ends and the picture goes; start shows it again
    IVideoSource* videoSource() override;
    AudioChannel* audioChannel() override { return channel_.get(); }
    IMediaTransport* mediaTransport() override { return this; }
    void videoSize(int& width, int& height) const override;
    SourceDescriptor descriptor() const override;

    std::shared_ptr<const VideoFrame> latestFrame() override { return player_->latestFrame(); }

    void play() override;
    void pause() override;
    void preroll() override;
    void fadeOutAndMute(double seconds) override;
    void seek(double seconds) override;
    bool isPlaying() override { return playing_; }
    double position() override { return player_->position(); }
    double duration() override { return player_->duration(); }
    std::optional<double> inPoint() override { return inPoint_; }
    std::optional<double> outPoint() override { return outPoint_; }
    void setInPoint(std::optional<double> seconds) override;
    void setOutPoint(std::optional<double> seconds) override;
    void markInHere() override;
    void markOutHere() override;
    bool isLooping() override { return looping_; }
    void setLooping(bool looping) override;
    bool isPrerolled() override { return player_->prerolled(); }

    // The player's own state: its picture size and rate, whether it runs, why a damaged file
    // stopped.
    const MediaPlayer& player() const { return *player_; }

    const std::filesystem::path& path() const { return path_; }

private:
    void connectPlayer();
    void cancelFade();
    void holdRunningFade();
    void applyInOut();

    std::filesystem::path path_;
    std::unique_ptr<MediaPlayer> player_;
    std::unique_ptr<AudioChannel> channel_;
    bool playing_ = false;
    bool looping_ = false;
    std::optional<double> inPoint_;
    std::optional<double> outPoint_;
    uint64_t transportGeneration_ = 0;
    uint64_t fadeTimer_ = 0;
};

} // namespace korvo
