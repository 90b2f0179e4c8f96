#pragma once
// Keeps a media player's AudioChannel supplied a little ahead of the media clock: decoded sound
// waits in time-stamped chunks, pieces whose stamps wander by up to 10 ms join into one stream,
// larger gaps are filled with silence, and the sound is pushed up to 80 ms beyond the clock.
//
// Thread: the media player's decode thread only (after open).

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace korvo {

class AudioChannel;

class AudioFeed {
public:
    static constexpr double kFeedAhead = 0.08; // seconds pushed beyond the clock
    static constexpr double kKeepBehind = 1.0; // seconds of decoded sound kept behind the clock

    enum class Decoded {
        ok,    // samples (maybe none yet) and their start
        later, // nothing now; the sound goes on later
        ended, // the sound has ended or failed
    };
    // Decodes the next piece of sound: interleaved samples and the frame where they start on the
    // media's time line.
    using Decode = std::function<Decoded(std::vector<float>& samples, int64_t& start)>;

    AudioFeed(int sampleRate, int channels, Decode decode);

    // After a jump: nothing queued, the stream not ended, the feed restarting at seconds.
    void clear(double seconds);
    // After the clock stopped: the queue stays, the feed restarts at seconds.
    void restartAt(double seconds);

    // Decodes one chunk into the queue; false when there is none now or the sound has ended.
    bool decodeChunk();
    // Pushes sound up to pos + kFeedAhead into the channel, stamped now.
    void feed(double pos, AudioChannel& channel, int64_t now);

    // The sound has ended and nothing queued lies beyond what was fed.
    bool exhausted() const;
    bool fedAnything() const { return fedAnything_; }
    double fedSeconds() const { return static_cast<double>(fedPosition_) / sampleRate_; }
    int64_t fedPosition() const { return fedPosition_; }

private:
    struct Chunk {
        int64_t start = 0;
        int frames = 0;
        std::vector<float> samples; // interleaved
        int64_t end() const { return start + frames; }
    };

    void push(AudioChannel& channel, const float* interleaved, int frames, int64_t now);
    void recycle(Chunk& chunk);

    int sampleRate_;
    int channels_;
    Decode decode_;
    std::deque<Chunk> queue_;
    std::vector<std::vector<float>> spare_;
    std::vector<float> decoded_;
    int64_t fedPosition_ = 0;
    int64_t expectedNextStart_ = 0;
    bool fedAnything_ = false;
    bool ended_ = false;
    std::vector<float> left_;
    std::vector<float> right_;
};

} // namespace korvo
