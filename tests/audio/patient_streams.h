#pragma once
// While it lives, the playback streams opened from then on are given up only when their sink stops
// consuming for longer than a loaded machine ever holds up a test's sound server: a test that
// plays through a server, and does not test its stalls, is then not disturbed by the server's own
// pauses (each of which would fail the stream it measures).

#include "audio/audio_endpoints.h"

namespace korvo::test {

class PatientStreams {
public:
    PatientStreams() { AudioPlaybackStream::setStallLimit(60'000); }
    ~PatientStreams() { AudioPlaybackStream::setStallLimit(AudioPlaybackStream::kStallMilliseconds); }
    PatientStreams(const PatientStreams&) = delete;
    PatientStreams& operator=(const PatientStreams&) = delete;
};

} // namespace korvo::test
