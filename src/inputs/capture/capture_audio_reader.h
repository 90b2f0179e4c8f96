#pragma once
// The sound of a camera or capture card: its paired sound source recorded on a thread of its own
// and pushed straight into the capture input's audio channel. It lives and dies with the picture
// capture: no retry, no state report; a source that goes away ends it.
//
// Threads: start and stop run on the capture input's capture thread, the destructor on the UI
// thread; the sound thread touches only the channel's producer side.

#include <string>
#include <thread>

namespace korvo {

class AudioChannel;

class CaptureAudioReader {
public:
    static constexpr int kWaitMilliseconds = 100;

    CaptureAudioReader() = default;
    ~CaptureAudioReader() { stop(); }
    CaptureAudioReader(const CaptureAudioReader&) = delete;
    CaptureAudioReader& operator=(const CaptureAudioReader&) = delete;

    // Only when no thread exists, the id is not empty and there is a channel.
    void start(const std::string& endpointId, AudioChannel* channel);
    // Ends and joins the thread; a thread that ended by itself is joined.
    void stop();

private:
    std::jthread thread_;
};

} // namespace korvo
