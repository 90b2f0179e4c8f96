#pragma once
// The hand-over from a writer's caller to its encode thread: a first-in first-out queue of
// converted pictures, repeats and sound, at most a given number of pictures deep. A picture must
// reserve its place first; when none frees up within the wait, the frame is skipped and counted.
// The queue remembers the highest frame number it was asked for, skipped ones included, so that
// the file can be filled to its full length. It also keeps the writer's first error.
//
// Any thread: the caller pushes, the encode thread takes; everything is under one mutex.

#include "ffmpeg/ffmpeg_handles.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvo {

class EncodeQueue {
public:
    struct Item {
        AvFramePtr picture;       // null: a repeat, or sound
        int64_t frameNumber = -1; // -1: sound
        std::vector<float> samples;
        int64_t samplePosition = 0;
    };

    EncodeQueue(size_t pictureLimit, std::chrono::milliseconds roomWait);

    // Empties the queue and starts again (the error and the skipped count stay).
    void reset();

    // A place for the picture of frame frameNumber; false when the frame is skipped.
    bool reservePicture(int64_t frameNumber);
    // Gives up a reserved place.
    void cancelPicture();
    void pushPicture(AvFramePtr picture, int64_t frameNumber);
    void pushRepeat(int64_t frameNumber);
    void pushSound(std::vector<float> samples, int64_t position);
    // take() answers nothing once the queue is empty.
    void stop();

    // The next item, waiting for one; nothing once stopped and empty.
    std::optional<Item> take();

    // One past the highest frame number asked for.
    int64_t frameEnd() const;
    int64_t skippedFrames() const;

    // Keeps the text unless an error is kept already.
    void recordError(const std::string& text);
    std::string error() const;
    bool failed() const;

private:
    const size_t pictureLimit_;
    const std::chrono::milliseconds roomWait_;
    mutable std::mutex mutex_;
    std::condition_variable itemReady_;
    std::condition_variable roomReady_;
    std::deque<Item> items_;
    size_t pictures_ = 0; // reserved or queued
    int64_t frameEnd_ = 0;
    bool stopping_ = false;
    int64_t skipped_ = 0;
    std::string error_;
};

} // namespace korvo
