#pragma once
// The StreamSink on the FFmpeg libraries: H.264 (the first encoder of the table that opens,
// hardware first) at a constant bit rate with low delay, AAC, FLV over rtmp:// or rtmps://.
// RTMPS checks the server's certificate against the system's store, or the file SSL_CERT_FILE
// names.

#include "streaming/stream_sink.h"

#include <memory>
#include <string>
#include <vector>

namespace korvo {

// The H.264 encoders by FFmpeg name, in order of preference.
const std::vector<std::string>& streamEncoderNames();

std::unique_ptr<StreamSink> createRtmpSink();

// Empty when streaming can work on this computer, else why not. Whether an encoder opens is
// probed once per process.
std::string streamingUnavailableReason();

} // namespace korvo
