#pragma once
// Korvo's own declarations of the NDI 6 runtime's C interface: the function table that the
// library's "NDIlib_v6_load" export returns, and the records that Korvo exchanges with it. Only
// the entries and fields Korvo uses are declared; the runtime is bound at run time (NdiRuntime),
// never linked.

#include "inputs/four_char_code.h"

#include <cstdint>

namespace korvo::ndi {

using FindInstance = void*;
using RecvInstance = void*;
using SendInstance = void*;

// What recv_capture_v2 delivered.
enum FrameType : int32_t {
    frameNone = 0, // nothing within the time-out
    frameVideo = 1,
    frameAudio = 2,
    frameMetadata = 3,
    frameError = 4, // the connection failed; the caller pauses briefly
    frameStatusChange = 100,
};

// Picture formats a receiver asks for: UYVY for opaque pictures, BGRA for pictures with alpha.
constexpr int32_t kColorFormatUyvyOrBgra = 1;
// Full-quality video and audio.
constexpr int32_t kBandwidthHighest = 100;

constexpr uint32_t kFourCcUyvy = fourCharCode('U', 'Y', 'V', 'Y');
constexpr uint32_t kFourCcBgra = fourCharCode('B', 'G', 'R', 'A');
constexpr uint32_t kFourCcBgrx = fourCharCode('B', 'G', 'R', 'X');

struct Source {
    const char* name = nullptr; // "MACHINE (Source)"
    const char* urlAddress = nullptr;
};

struct FindCreate {
    bool showLocalSources = true;
    const char* groups = nullptr;
    const char* extraIps = nullptr;
};

struct RecvCreateV3 {
    Source source;
    int32_t colorFormat = kColorFormatUyvyOrBgra;
    int32_t bandwidth = kBandwidthHighest;
    bool allowVideoFields = false;
    const char* receiverName = nullptr; // the runtime's default
};

struct VideoFrameV2 {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t fourCc = 0;
    int32_t frameRateN = 0;
    int32_t frameRateD = 0;
    float pictureAspectRatio = 0;
    int32_t frameFormatType = 1; // progressive
    int64_t timecode = 0;
    uint8_t* data = nullptr;
    int32_t lineStrideBytes = 0; // 0: rows are packed
    const char* metadata = nullptr;
    int64_t timestamp = 0;
};

// Planar 32-bit float: channel i starts at data + i x channelStrideBytes.
struct AudioFrameV2 {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t samples = 0; // per channel
    int64_t timecode = 0;
    float* data = nullptr;
    int32_t channelStrideBytes = 0; // 0: planes follow each other, samples x 4 bytes apart
    const char* metadata = nullptr;
    int64_t timestamp = 0;
};

struct MetadataFrame;

struct Tally {
    bool onProgram = false;
    bool onPreview = false;
};

struct SendCreate {
    const char* name = nullptr;
    const char* groups = nullptr;
    bool clockVideo = true;
    bool clockAudio = false;
};

} // namespace korvo::ndi

extern "C" {

// The runtime's function table. initialize answers false on a processor the runtime does not
// support; every entry stays valid until destroy.
struct NDIlib_v6 {
    bool (*initialize)();
    void (*destroy)();
    const char* (*version)();

    korvo::ndi::FindInstance (*find_create_v2)(const korvo::ndi::FindCreate* settings);
    void (*find_destroy)(korvo::ndi::FindInstance finder);
    // The array stays valid until the next call on the finder or its destruction.
    const korvo::ndi::Source* (*find_get_current_sources)(korvo::ndi::FindInstance finder, uint32_t* count);
    bool (*find_wait_for_sources)(korvo::ndi::FindInstance finder, uint32_t timeoutMs);

    korvo::ndi::RecvInstance (*recv_create_v3)(const korvo::ndi::RecvCreateV3* settings);
    void (*recv_destroy)(korvo::ndi::RecvInstance receiver);
    // A received frame stays valid until it is freed on the same receiver, which must still exist.
    korvo::ndi::FrameType (*recv_capture_v2)(korvo::ndi::RecvInstance receiver, korvo::ndi::VideoFrameV2* video,
                                             korvo::ndi::AudioFrameV2* audio, korvo::ndi::MetadataFrame* metadata,
                                             uint32_t timeoutMs);
    void (*recv_free_video_v2)(korvo::ndi::RecvInstance receiver, const korvo::ndi::VideoFrameV2* video);
    void (*recv_free_audio_v2)(korvo::ndi::RecvInstance receiver, const korvo::ndi::AudioFrameV2* audio);
    bool (*recv_set_tally)(korvo::ndi::RecvInstance receiver, const korvo::ndi::Tally* tally);
    int (*recv_get_no_connections)(korvo::ndi::RecvInstance receiver);

    korvo::ndi::SendInstance (*send_create)(const korvo::ndi::SendCreate* settings);
    void (*send_destroy)(korvo::ndi::SendInstance sender);
    // The frame's memory must stay untouched until the next call on the sender (a null frame
    // ends that hold).
    void (*send_send_video_async_v2)(korvo::ndi::SendInstance sender, const korvo::ndi::VideoFrameV2* video);
    void (*send_send_audio_v2)(korvo::ndi::SendInstance sender, const korvo::ndi::AudioFrameV2* audio);
};

// The one export Korvo binds by name; null when the runtime cannot run here.
using NDIlib_v6_load_fn = const NDIlib_v6* (*)();

} // extern "C"
