#include "recording_fakes.h"

#include "audio/audio_tap.h"
#include "core/monotonic_clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace korvo::test {

std::vector<int64_t> WrittenFile::slots() const
{
    std::vector<int64_t> numbers;
    for (const auto& call : calls)
        if (call.kind != WriterCall::audio)
            numbers.push_back(call.position);
    return numbers;
}

int64_t WrittenFile::audioFrames() const
{
    int64_t frames = 0;
    for (const auto& call : calls)
        if (call.kind == WriterCall::audio)
            frames += call.frames;
    return frames;
}

class FakeWriter final : public ChannelWriter {
public:
    explicit FakeWriter(WriterLog& log) : log_(log), number_(++log.writersMade_) {}

    bool open(const Config& config) override
    {
        error_.clear();
        if (log_.failOpen) {
            error_ = "Opening the file failed: Permission denied";
            return false;
        }
        const int fd = ::open(config.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            error_ = "Creating " + config.path.string() + " failed: File exists";
            return false;
        }
        ::close(fd);
        std::lock_guard lock(log_.mutex_);
        index_ = log_.files_.size();
        log_.files_.push_back({config.path, config, {}, false, number_});
        return true;
    }
    bool writeVideo(const VideoFrame* frame, int64_t pts) override
    {
        std::lock_guard lock(log_.mutex_);
        if (log_.failVideoAfter >= 0 && log_.videoWrites_ >= log_.failVideoAfter)
            return fail();
        ++log_.videoWrites_;
        last_ = frame ? frame->sequence : 0;
        log_.files_[index_].calls.push_back({WriterCall::video, pts, last_, 0, 0});
        return true;
    }
    bool repeatLastFrame(int64_t pts) override
    {
        std::lock_guard lock(log_.mutex_);
        if (log_.failVideoAfter >= 0 && log_.videoWrites_ >= log_.failVideoAfter)
            return fail();
        ++log_.videoWrites_;
        log_.files_[index_].calls.push_back({WriterCall::repeat, pts, last_, 0, 0});
        return true;
    }
    bool writeAudio(const float* samples, int frames, int64_t samplePos) override
    {
        std::lock_guard lock(log_.mutex_);
        log_.files_[index_].calls.push_back({WriterCall::audio, samplePos, 0, frames, samples[0]});
        return true;
    }
    bool finish() override
    {
        std::lock_guard lock(log_.mutex_);
        log_.files_[index_].finished = true;
        return error_.empty();
    }
    std::string lastError() const override { return error_; }
    int64_t droppedFrames() const override { return 0; }
    std::string description() const override { return "fake"; }

private:
    bool fail()
    {
        if (error_.empty())
            error_ = log_.failText;
        return false;
    }

    WriterLog& log_;
    int number_;
    size_t index_ = 0;
    int64_t last_ = 0;
    std::string error_;
};

ChannelWriterFactory WriterLog::factory()
{
    return [this](RecordingFormat) { return std::make_unique<FakeWriter>(*this); };
}

std::vector<WrittenFile> WriterLog::files() const
{
    std::lock_guard lock(mutex_);
    return files_;
}

std::vector<WrittenFile> WriterLog::filesOf(const std::string& stemStart) const
{
    std::vector<WrittenFile> matching;
    for (auto& file : files())
        if (file.path.filename().string().rfind(stemStart, 0) == 0)
            matching.push_back(std::move(file));
    return matching;
}

FakeAudio::~FakeAudio()
{
    stopFeeding_ = true;
    if (feeder_.joinable())
        feeder_.join();
}

std::shared_ptr<AudioTapReader> FakeAudio::openTap(const AudioTapSource& source, double seconds)
{
    auto reader = std::make_shared<AudioTapReader>(static_cast<int64_t>(seconds * 48000));
    std::lock_guard lock(mutex_);
    taps_.push_back({source, reader, -1});
    return reader;
}

void FakeAudio::closeTap(const std::shared_ptr<AudioTapReader>& reader)
{
    std::lock_guard lock(mutex_);
    std::erase_if(taps_, [&](const Tap& tap) { return tap.reader == reader; });
}

EngineClock FakeAudio::clock()
{
    std::lock_guard lock(mutex_);
    return clockLocked();
}

EngineClock FakeAudio::clockLocked() const
{
    if (!realTime_)
        return clock_;
    // Whole 10 ms blocks, as the engine mixes them.
    const int64_t now = MonotonicClock::ticks();
    const int64_t blocks = (now - realOrigin_) / 10'000'000;
    return {4'800'000 + blocks * 480, realOrigin_ + blocks * 10'000'000};
}

void FakeAudio::feedTaps()
{
    std::vector<float> tone(480, kToneLevel);
    while (!stopFeeding_) {
        {
            std::lock_guard lock(mutex_);
            const int64_t position = clockLocked().samplePosition;
            for (Tap& tap : taps_) {
                if (tap.written < 0)
                    tap.written = position;
                for (; tap.written + 480 <= position; tap.written += 480)
                    tap.reader->write(tone.data(), tone.data(), 480, tap.written);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void FakeAudio::setClock(int64_t position, int64_t ticks)
{
    std::lock_guard lock(mutex_);
    clock_ = {position, ticks};
    realTime_ = false;
}

void FakeAudio::runInRealTime()
{
    {
        std::lock_guard lock(mutex_);
        realTime_ = true;
        realOrigin_ = MonotonicClock::ticks();
    }
    if (!feeder_.joinable())
        feeder_ = std::thread([this] { feedTaps(); });
}

std::vector<std::shared_ptr<AudioTapReader>> FakeAudio::openTaps() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<AudioTapReader>> readers;
    for (const auto& tap : taps_)
        readers.push_back(tap.reader);
    return readers;
}

std::vector<AudioTapSource> FakeAudio::tapSources() const
{
    std::lock_guard lock(mutex_);
    std::vector<AudioTapSource> sources;
    for (const auto& tap : taps_)
        sources.push_back(tap.source);
    return sources;
}

uint64_t FakeFeed::subscribe(const RecordingFeedRequest& request, VideoFeedCallback callback)
{
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (refuse)
        return 0;
    const uint64_t id = nextId_++;
    subscribers_.emplace(id, std::make_pair(request, std::move(callback)));
    return id;
}

void FakeFeed::unsubscribe(uint64_t id)
{
    std::lock_guard lock(mutex_);
    subscribers_.erase(id);
}

void FakeFeed::deliver(int32_t source, const Uuid& input, std::shared_ptr<const VideoFrame> frame, int64_t time)
{
    std::lock_guard lock(mutex_);
    for (auto& [id, subscriber] : subscribers_)
        if (subscriber.first.source == source && (source == 0 || subscriber.first.input == input))
            subscriber.second(frame, time);
}

std::vector<RecordingFeedRequest> FakeFeed::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t FakeFeed::subscribers() const
{
    std::lock_guard lock(mutex_);
    return subscribers_.size();
}

std::shared_ptr<const VideoFrame> numberedFrame(int64_t sequence, int width, int height)
{
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->sequence = sequence;
    frame->format = PixelFormat::bgra;
    frame->planes[0].stride = width * 4;
    auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width * 4 * height), 0x80);
    frame->planes[0].data = pixels->data();
    frame->owner = pixels;
    return frame;
}

} // namespace korvo::test
