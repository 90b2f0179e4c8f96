#include "recording/recording_channel.h"

#include "audio/audio_tap.h"
#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/paths.h"
#include "platform/thread_name.h"
#include "recording/mp4_writer.h"
#include "recording/prores_writer.h"
#include "recording/recording_names.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace korvo {
namespace {

constexpr int kAudioChunk = 4800; // 0.1 s
constexpr auto kWait = std::chrono::milliseconds(5);
constexpr double kJoinWithoutPicture = 0.5; // seconds before a silent channel joins the timeline
constexpr double kDefaultSizeAfter = 1.0;   // seconds before a channel of unknown size takes 1080p
constexpr double kSoundWait = 2.0;          // seconds the sound may lag at a part's end or at stop
constexpr int64_t kStallMargin = 24000;     // a stalled tap is padded up to 0.5 s behind now
constexpr double kIdleMargin = 2.0;         // slots a silent feed's file runs behind real time
constexpr double kLatenessWindow = 2.0;     // seconds of pictures whose lateness sets the margin
// Seconds idle repetition waits at most for pictures still on their way: a feed's first pictures
// (its read-back warming up) and every picture of a render thread that runs late.
constexpr double kMaxPictureLag = 5.0;

// Slightly above normal where the system permits; a writer that keeps its normal priority still
// works, it only has less margin on a busy machine.
void raiseWriterPriority()
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -2);
}

} // namespace

std::unique_ptr<ChannelWriter> createChannelWriter(RecordingFormat format)
{
    if (isProResFormat(format))
        return createProResWriter();
    return createMp4Writer();
}

RecordingChannel::RecordingChannel(ChannelWriterFactory writers, std::shared_ptr<RecordingTimeline> timeline,
                                   Settings&& settings)
    : writers_(writers ? std::move(writers) : ChannelWriterFactory(createChannelWriter))
    , timeline_(std::move(timeline))
    , settings_(std::move(settings))
    , createdTicks_(MonotonicClock::ticks())
    , left_(kAudioChunk)
    , right_(kAudioChunk)
    , interleaved_(kAudioChunk * 2)
{
    current_.label = settings_.label;
    current_.path = settings_.path;
    if (!settings_.folder.empty())
        collisionNumber_ = recordingCollisionNumber(
            settings_.path, recordingFileStem(settings_.baseName, settings_.timestamp, settings_.format, 1));
    writer_ = writers_(settings_.format);
}

RecordingChannel::~RecordingChannel()
{
    requestStop();
    joinThread();
}

void RecordingChannel::startThread()
{
    thread_ = std::thread([this] { run(); });
}

void RecordingChannel::pushVideo(std::shared_ptr<const VideoFrame> frame, int64_t time)
{
    if (!frame)
        return;
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_)
            return;
        if (queue_.size() >= kMaxQueued) {
            queue_.pop_front();
            ++current_.framesQueueDropped;
        }
        queue_.push_back({std::move(frame), time});
    }
    wake_.notify_one();
}

bool RecordingChannel::waitForStopFrame(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    return stopFrameHeld_.wait_until(lock, deadline, [this] { return holdsStopFrame_; });
}

void RecordingChannel::requestStop()
{
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_one();
}

void RecordingChannel::joinThread()
{
    if (thread_.joinable())
        thread_.join();
}

std::vector<RecordingFileInfo> RecordingChannel::fileList() const
{
    std::lock_guard lock(mutex_);
    std::vector<RecordingFileInfo> files = finished_;
    files.push_back(current_);
    return files;
}

double RecordingChannel::sinceConstruction() const
{
    return MonotonicClock::ticksToSeconds(MonotonicClock::ticks() - createdTicks_);
}

double RecordingChannel::slotPosition(int64_t time) const
{
    return (timeline_->clock->samplePositionAt(time) - static_cast<double>(channelStart_)) / timeline_->samplesPerFrame;
}

void RecordingChannel::run()
{
    setCurrentThreadName("recording");
    raiseWriterPriority();
    std::vector<Queued> batch;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, kWait, [this] { return stopRequested_ || !queue_.empty(); });
            batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
            queue_.clear();
            stopping = stopRequested_;
        }
        if (!writerOpen_ && !failed_) {
            if (!chooseSize(batch, stopping)) {
                batch.clear();
                continue;
            }
            if (!openWriter()) {
                if (stopping)
                    break;
                batch.clear();
                continue;
            }
            std::lock_guard lock(mutex_);
            for (auto& queued : queue_)
                batch.push_back(std::move(queued));
            queue_.clear();
            // Before the recording has a start, what waited is history: only the newest counts.
            if (!timeline_->hasStart() && batch.size() > 1)
                batch.erase(batch.begin(), batch.end() - 1);
            if (!timeline_->hasStart())
                current_.framesQueueDropped = 0;
        }
        if (failed_) {
            if (stopping)
                break;
            batch.clear();
            noteStopFrameHeld();
            continue;
        }
        if (channelStart_ == RecordingTimeline::kNoStart) {
            if (!timeline_->hasStart()) {
                if (!batch.empty())
                    timeline_->startAt(std::llround(timeline_->samplePositionOf(batch.front().time)));
                else if (stopping || sinceConstruction() >= kJoinWithoutPicture)
                    timeline_->startAt(std::llround(timeline_->clock->samplePositionAt(MonotonicClock::ticks())));
                else
                    continue;
            }
            channelStart_ = timeline_->startSample.load();
            audioWritten_ = partAudioStart_ = channelStart_;
            if (settings_.tap)
                settings_.tap->seek(channelStart_);
        }
        for (const Queued& picture : batch)
            place(picture);
        batch.clear();
        if (stopping)
            break;
        repeatWhileBehind();
        followTap();
        noteStopFrameHeld();
    }
    stopSequence();
}

bool RecordingChannel::chooseSize(const std::vector<Queued>& batch, bool stopping)
{
    if (width_ > 0 && height_ > 0)
        return true;
    if (settings_.width > 0 && settings_.height > 0) {
        width_ = settings_.width;
        height_ = settings_.height;
        return true;
    }
    if (!batch.empty()) {
        width_ = evenRecordingSize(batch.front().frame->width);
        height_ = evenRecordingSize(batch.front().frame->height);
        return true;
    }
    if (stopping || sinceConstruction() > kDefaultSizeAfter) {
        width_ = 1920;
        height_ = 1080;
        return true;
    }
    return false;
}

bool RecordingChannel::openWriter()
{
    if (!writer_)
        writer_ = writers_(settings_.format);
    if (!writer_) {
        failed_ = true;
        reportError("ProRes is unavailable (FFmpeg not built in)");
        return false;
    }
    ChannelWriter::Config config;
    config.path = settings_.path;
    config.format = settings_.format;
    config.width = width_;
    config.height = height_;
    config.fpsNum = timeline_->fpsNum;
    config.fpsDen = timeline_->fpsDen;
    config.withAudio = settings_.tap != nullptr;
    config.fragmentedMp4 = settings_.fragmentedMp4;
    config.bitrate = static_cast<uint32_t>(std::max(settings_.bitrate, 0));
    if (!writer_->open(config)) {
        failed_ = true;
        reportError(writer_->lastError());
        return false;
    }
    writerOpen_ = true;
    std::lock_guard lock(mutex_);
    current_.path = settings_.path;
    current_.width = width_;
    current_.height = height_;
    current_.partNumber = partNumber_;
    current_.bitrate = isProResFormat(settings_.format) ? 0 : settings_.bitrate;
    current_.description = writer_->description();
    return true;
}

void RecordingChannel::place(const Queued& picture)
{
    const double v = (timeline_->samplePositionOf(picture.time) - static_cast<double>(channelStart_)) /
                     timeline_->samplesPerFrame;
    const int64_t now = MonotonicClock::ticks();
    noteLateness(now, slotPosition(now) - v);
    // This channel's own choice: a picture near the next slot takes it, one well after it takes its
    // own slot, one well before it is late. A channel that places this time after another follows
    // the other's choice.
    const int64_t next = lastFrame_ + 1;
    const double d = v - static_cast<double>(next);
    const int64_t own = lastFrame_ < 0 ? std::max<int64_t>(std::llround(v), 0)
                        : d < -0.5 || d >= 0.6 ? std::llround(v)
                                               : next;
    const int64_t slot = timeline_->agreedSlot(picture.time, own);
    const int64_t stopFrame = timeline_->stopFrame.load();
    if (stopFrame >= 0 && slot >= stopFrame) {
        pastStopFrame_ = true;
        return;
    }
    if (lastFrame_ < 0) {
        rollPartIfDue(0);
        writeFrame(picture.frame, 0);
        fillUpTo(std::max<int64_t>(slot, 0) + 1); // the first picture stands in for every slot up to its own
        return;
    }
    if (slot < next) {
        std::lock_guard lock(mutex_);
        ++current_.framesLate;
        return;
    }
    fillUpTo(slot);
    placeFrame(picture.frame, slot);
}

void RecordingChannel::placeFrame(const std::shared_ptr<const VideoFrame>& frame, int64_t slot)
{
    rollPartIfDue(slot);
    writeFrame(frame, slot);
}

void RecordingChannel::fillUpTo(int64_t end)
{
    for (int64_t slot = lastFrame_ + 1; slot < end; ++slot) {
        rollPartIfDue(slot);
        if (!repeatLastFrame(slot))
            break;
    }
}

bool RecordingChannel::writeFrame(const std::shared_ptr<const VideoFrame>& frame, int64_t slot)
{
    if (!writer_ || !writerOpen_) {
        reportError("no writer");
        return false;
    }
    if (!writer_->writeVideo(frame.get(), slot - partStartFrame_)) {
        reportError(writer_->lastError());
        return false;
    }
    lastFrame_ = slot;
    lastPicture_ = frame;
    std::lock_guard lock(mutex_);
    ++current_.framesWritten;
    return true;
}

bool RecordingChannel::repeatLastFrame(int64_t slot)
{
    if (!writer_ || !writerOpen_) {
        reportError("no writer");
        return false;
    }
    // A new part's writer has no previous picture of its own: it is given the channel's.
    const bool written = slot == partStartFrame_ && lastPicture_
                             ? writer_->writeVideo(lastPicture_.get(), 0)
                             : writer_->repeatLastFrame(slot - partStartFrame_);
    if (!written) {
        reportError(writer_->lastError());
        return false;
    }
    lastFrame_ = slot;
    std::lock_guard lock(mutex_);
    ++current_.framesWritten;
    ++current_.framesRepeated;
    return true;
}

void RecordingChannel::repeatWhileBehind()
{
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty())
            return;
    }
    // While the feed is silent the file keeps running behind real time. Once the recording is
    // stopped, the slots left before its stop frame are those of pictures rendered before the stop
    // and perhaps still on their way: the stop's wait bounds how long they may take, and the close
    // repeats the last picture over whatever is left.
    if (timeline_->stopFrame.load() >= 0)
        return;
    const int64_t now = MonotonicClock::ticks();
    const double behind = slotPosition(now) - idleMargin(now);
    while (static_cast<double>(lastFrame_ + 1) < behind) {
        const int64_t before = lastFrame_;
        rollPartIfDue(lastFrame_ + 1);
        if (!repeatLastFrame(lastFrame_ + 1) || lastFrame_ == before)
            break;
    }
}

// Wakes the recording's stop once nothing more can reach the slots before the stop frame.
void RecordingChannel::noteStopFrameHeld()
{
    const int64_t stopFrame = timeline_->stopFrame.load();
    if (stopFrame < 0 || !(failed_ || pastStopFrame_ || lastFrame_ + 1 >= stopFrame))
        return;
    {
        std::lock_guard lock(mutex_);
        if (holdsStopFrame_)
            return;
        holdsStopFrame_ = true;
    }
    stopFrameHeld_.notify_all();
}

void RecordingChannel::noteLateness(int64_t now, double slots)
{
    forgetLatenessBefore(now);
    lateness_.push_back({now, slots});
}

void RecordingChannel::forgetLatenessBefore(int64_t now)
{
    const int64_t oldest = now - MonotonicClock::secondsToTicks(kLatenessWindow);
    while (!lateness_.empty() && lateness_.front().arrival < oldest)
        lateness_.pop_front();
}

// Idle repetition must not fill a slot whose picture is still on its way: that picture would come
// too late and be dropped, and the files of one recording would no longer show the same picture in
// the same slot. So repetition stays behind by the most any picture of the last two seconds was
// late, plus one slot, and before the first picture by as much as a picture may be late at all.
double RecordingChannel::idleMargin(int64_t now)
{
    const double maxLag = kMaxPictureLag * 48000.0 / timeline_->samplesPerFrame;
    if (!lastPicture_)
        return maxLag;
    forgetLatenessBefore(now);
    double peak = 0;
    for (const Lateness& late : lateness_)
        peak = std::max(peak, late.slots);
    return std::clamp(peak + 1.0, kIdleMargin, maxLag);
}

void RecordingChannel::followTap()
{
    if (!settings_.tap)
        return;
    const int64_t partEnd = std::min(partAudioEnd(), stopAudioEnd());
    const int64_t target =
        std::llround(timeline_->clock->samplePositionAt(MonotonicClock::ticks())) - kStallMargin;
    const int64_t writePosition = settings_.tap->writePosition.load();
    const int64_t padEnd = std::min(target, partEnd);
    if (writePosition <= audioWritten_ && audioWritten_ < padEnd) {
        padSilence(padEnd - audioWritten_);
        settings_.tap->seek(audioWritten_);
    }
    drainAudio(std::min(settings_.tap->writePosition.load(), partEnd));
}

void RecordingChannel::drainAudio(int64_t upTo)
{
    if (!settings_.tap || !writerOpen_)
        return;
    while (audioWritten_ < upTo) {
        int64_t start = 0;
        const int wanted = static_cast<int>(std::min<int64_t>(upTo - audioWritten_, kAudioChunk));
        const int count = settings_.tap->read(left_.data(), right_.data(), wanted, &start);
        if (count < 1)
            return;
        // The reader skipped past sound about to be overwritten: silence stands for it.
        if (start > audioWritten_)
            padSilence(std::min(start, upTo) - audioWritten_);
        const int64_t from = std::max(start, audioWritten_);
        const int64_t to = std::min(start + count, upTo);
        if (to <= from)
            continue;
        const int frames = static_cast<int>(to - from);
        const int64_t skip = from - start;
        for (int i = 0; i < frames; ++i) {
            interleaved_[static_cast<size_t>(2 * i)] = left_[static_cast<size_t>(skip + i)];
            interleaved_[static_cast<size_t>(2 * i + 1)] = right_[static_cast<size_t>(skip + i)];
        }
        if (!writer_->writeAudio(interleaved_.data(), frames, audioWritten_ - partAudioStart_)) {
            reportError(writer_->lastError());
            return;
        }
        audioWritten_ += frames;
        {
            std::lock_guard lock(mutex_);
            current_.audioFrames += frames;
        }
        // Sound read past the end belongs to the next part: the reader goes back for it.
        if (start + count > upTo)
            settings_.tap->seek(upTo);
    }
}

void RecordingChannel::waitForSoundUpTo(int64_t end)
{
    if (!settings_.tap || !writerOpen_)
        return;
    const int64_t waitUntil = MonotonicClock::ticks() + MonotonicClock::secondsToTicks(kSoundWait);
    while (settings_.tap->writePosition.load() < end && MonotonicClock::ticks() < waitUntil) {
        drainAudio(std::min(settings_.tap->writePosition.load(), end));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    drainAudio(end);
    if (audioWritten_ < end)
        padSilence(end - audioWritten_);
}

void RecordingChannel::padSilence(int64_t frames)
{
    if (!writer_ || !writerOpen_ || frames <= 0)
        return;
    std::fill(interleaved_.begin(), interleaved_.end(), 0.0f);
    int64_t written = 0;
    while (written < frames) {
        const int chunk = static_cast<int>(std::min<int64_t>(frames - written, kAudioChunk));
        if (!writer_->writeAudio(interleaved_.data(), chunk, audioWritten_ - partAudioStart_)) {
            reportError(writer_->lastError());
            break;
        }
        audioWritten_ += chunk;
        written += chunk;
    }
    std::lock_guard lock(mutex_);
    current_.audioFrames += written;
    current_.silenceFrames += written;
}

int64_t RecordingChannel::stopAudioEnd() const
{
    const int64_t stopFrame = timeline_->stopFrame.load();
    if (stopFrame < 0)
        return INT64_MAX;
    return timeline_->startSample.load() + std::llround(static_cast<double>(stopFrame) * timeline_->samplesPerFrame);
}

int64_t RecordingChannel::partAudioEnd() const
{
    if (timeline_->framesPerPart < 1 || channelStart_ == RecordingTimeline::kNoStart)
        return INT64_MAX;
    return std::llround(static_cast<double>(partStartFrame_ + timeline_->framesPerPart) * timeline_->samplesPerFrame) +
           channelStart_;
}

void RecordingChannel::rollPartIfDue(int64_t slot)
{
    const int64_t perPart = timeline_->framesPerPart;
    if (perPart < 1 || settings_.folder.empty() || failed_ || slot < partStartFrame_ + perPart)
        return;
    do {
        const int64_t newStart = partStartFrame_ + perPart;
        for (int64_t s = lastFrame_ + 1; s < newStart; ++s)
            if (!repeatLastFrame(s))
                break;
        finishPart();
        partStartFrame_ = newStart;
        partAudioStart_ = std::llround(static_cast<double>(newStart) * timeline_->samplesPerFrame) + channelStart_;
        ++partNumber_;
        settings_.path = nextPartPath();
        log("recording", "{}: part {} -> {}", settings_.label, partNumber_, pathToUtf8(settings_.path.filename()));
        if (settings_.path.empty()) {
            failed_ = true;
            return;
        }
    } while (openWriter() && slot >= partStartFrame_ + perPart);
}

void RecordingChannel::finishPart()
{
    waitForSoundUpTo(partAudioEnd());
    int64_t dropped = 0;
    if (writer_ && writerOpen_) {
        if (!writer_->finish())
            reportError(writer_->lastError());
        dropped = writer_->droppedFrames();
    }
    {
        std::lock_guard lock(mutex_);
        current_.writerDroppedFrames = dropped;
        current_.closed = true;
        finished_.push_back(current_);
        RecordingFileInfo next;
        next.label = current_.label;
        next.error = current_.error;
        next.bitrate = current_.bitrate;
        current_ = std::move(next);
    }
    // The writer stays for the next part: it remembers which encoders refused these settings.
    writerOpen_ = false;
}

std::filesystem::path RecordingChannel::nextPartPath()
{
    const std::string stem = recordingFileStem(settings_.baseName, settings_.timestamp, settings_.format, partNumber_);
    // The channel keeps the suffix its first file took, so that two channels of one name never
    // reach for the same part file; a name taken anyway moves on to the next free number.
    std::string error;
    auto path = uniqueRecordingPath(settings_.folder, stem, {}, &error, collisionNumber_);
    if (!path) {
        reportError(error);
        return {};
    }
    collisionNumber_ = recordingCollisionNumber(*path, stem);
    return *path;
}

void RecordingChannel::stopSequence()
{
    if (writerOpen_) {
        const int64_t stop = std::max<int64_t>(timeline_->stopFrame.load(), 0);
        fillUpTo(stop);
        if (timeline_->hasStart())
            waitForSoundUpTo(timeline_->startSample.load() +
                             std::llround(static_cast<double>(stop) * timeline_->samplesPerFrame));
        if (!writer_->finish())
            reportError(writer_->lastError());
        std::lock_guard lock(mutex_);
        current_.writerDroppedFrames = writer_->droppedFrames();
    }
    std::lock_guard lock(mutex_);
    current_.closed = true;
}

void RecordingChannel::reportError(const std::string& text)
{
    {
        std::lock_guard lock(mutex_);
        if (!current_.error.empty())
            return;
        current_.error = text;
    }
    log("recording", "{}: {}", settings_.label, text);
    if (onError)
        onError(text);
}

} // namespace korvo
