#pragma once
// Korvo's own declarations of the NDI 6 runtime's C interface: the function table that the
// library's "NDIlib_v6_load" export returns, and the records that Korvo exchanges with it. The
// table runs in the runtime's order up to the last entry Korvo calls; the records are whole. The
// layout is pinned below to the runtime's published one. The runtime is bound at run time
// (NdiRuntime), never linked.

#include "inputs/four_char_code.h"

#include <cstddef>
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

// The runtime's function table. The runtime hands out a table read by position, so every entry
// up to the last one Korvo calls is declared in the runtime's published order; the ones Korvo
// never calls keep their place as Unused. initialize answers false on a processor the runtime does
// not support; every entry stays valid until destroy.
struct NDIlib_v6 {
    using Unused = void (*)();

    bool (*initialize)();
    void (*destroy)();
    const char* (*version)();
    Unused is_supported_CPU;
    Unused find_create;
    korvo::ndi::FindInstance (*find_create_v2)(const korvo::ndi::FindCreate* settings);
    void (*find_destroy)(korvo::ndi::FindInstance finder);
    Unused find_get_sources;

    korvo::ndi::SendInstance (*send_create)(const korvo::ndi::SendCreate* settings);
    void (*send_destroy)(korvo::ndi::SendInstance sender);
    Unused send_send_video, send_send_video_async, send_send_audio, send_send_metadata, send_capture,
        send_free_metadata, send_get_tally, send_get_no_connections, send_clear_connection_metadata,
        send_add_connection_metadata, send_set_failover;

    Unused recv_create_v2, recv_create;
    void (*recv_destroy)(korvo::ndi::RecvInstance receiver);
    Unused recv_capture, recv_free_video, recv_free_audio, recv_free_metadata, recv_send_metadata;
    bool (*recv_set_tally)(korvo::ndi::RecvInstance receiver, const korvo::ndi::Tally* tally);
    Unused recv_get_performance, recv_get_queue, recv_clear_connection_metadata, recv_add_connection_metadata;
    int (*recv_get_no_connections)(korvo::ndi::RecvInstance receiver);

    Unused routing_create, routing_destroy, routing_change, routing_clear;
    Unused util_send_send_audio_interleaved_16s, util_audio_to_interleaved_16s, util_audio_from_interleaved_16s;

    bool (*find_wait_for_sources)(korvo::ndi::FindInstance finder, uint32_t timeoutMs);
    // The array stays valid until the next call on the finder or its destruction.
    const korvo::ndi::Source* (*find_get_current_sources)(korvo::ndi::FindInstance finder, uint32_t* count);
    Unused util_audio_to_interleaved_32f, util_audio_from_interleaved_32f, util_send_send_audio_interleaved_32f;

    void (*recv_free_video_v2)(korvo::ndi::RecvInstance receiver, const korvo::ndi::VideoFrameV2* video);
    void (*recv_free_audio_v2)(korvo::ndi::RecvInstance receiver, const korvo::ndi::AudioFrameV2* audio);
    // A received frame stays valid until it is freed on the same receiver, which must still exist.
    korvo::ndi::FrameType (*recv_capture_v2)(korvo::ndi::RecvInstance receiver, korvo::ndi::VideoFrameV2* video,
                                             korvo::ndi::AudioFrameV2* audio, korvo::ndi::MetadataFrame* metadata,
                                             uint32_t timeoutMs);
    Unused send_send_video_v2;
    // The frame's memory must stay untouched until the next call on the sender (a null frame
    // ends that hold).
    void (*send_send_video_async_v2)(korvo::ndi::SendInstance sender, const korvo::ndi::VideoFrameV2* video);
    void (*send_send_audio_v2)(korvo::ndi::SendInstance sender, const korvo::ndi::AudioFrameV2* audio);
    Unused util_audio_to_interleaved_16s_v2, util_audio_from_interleaved_16s_v2, util_audio_to_interleaved_32f_v2,
        util_audio_from_interleaved_32f_v2;

    Unused recv_free_string, recv_ptz_is_supported, recv_recording_is_supported, recv_get_web_control;
    Unused recv_ptz_zoom, recv_ptz_zoom_speed, recv_ptz_pan_tilt, recv_ptz_pan_tilt_speed, recv_ptz_store_preset,
        recv_ptz_recall_preset, recv_ptz_auto_focus, recv_ptz_focus, recv_ptz_focus_speed;
    Unused recv_ptz_white_balance_auto, recv_ptz_white_balance_indoor, recv_ptz_white_balance_outdoor,
        recv_ptz_white_balance_oneshot, recv_ptz_white_balance_manual, recv_ptz_exposure_auto,
        recv_ptz_exposure_manual;
    Unused recv_recording_start, recv_recording_stop, recv_recording_set_audio_level, recv_recording_is_recording,
        recv_recording_get_filename, recv_recording_get_error, recv_recording_get_times;

    korvo::ndi::RecvInstance (*recv_create_v3)(const korvo::ndi::RecvCreateV3* settings);
};

// The one export Korvo binds by name; null when the runtime cannot run here.
using NDIlib_v6_load_fn = const NDIlib_v6* (*)();

} // extern "C"

namespace korvo::ndi {

// The published layout (64-bit): each entry Korvo calls at its slot, each record at its size.
constexpr size_t slot(size_t index) { return index * sizeof(void*); }
static_assert(offsetof(NDIlib_v6, initialize) == slot(0));
static_assert(offsetof(NDIlib_v6, destroy) == slot(1));
static_assert(offsetof(NDIlib_v6, version) == slot(2));
static_assert(offsetof(NDIlib_v6, find_create_v2) == slot(5));
static_assert(offsetof(NDIlib_v6, find_destroy) == slot(6));
static_assert(offsetof(NDIlib_v6, send_create) == slot(8));
static_assert(offsetof(NDIlib_v6, send_destroy) == slot(9));
static_assert(offsetof(NDIlib_v6, recv_destroy) == slot(23));
static_assert(offsetof(NDIlib_v6, recv_set_tally) == slot(29));
static_assert(offsetof(NDIlib_v6, recv_get_no_connections) == slot(34));
static_assert(offsetof(NDIlib_v6, find_wait_for_sources) == slot(42));
static_assert(offsetof(NDIlib_v6, find_get_current_sources) == slot(43));
static_assert(offsetof(NDIlib_v6, recv_free_video_v2) == slot(47));
static_assert(offsetof(NDIlib_v6, recv_free_audio_v2) == slot(48));
static_assert(offsetof(NDIlib_v6, recv_capture_v2) == slot(49));
static_assert(offsetof(NDIlib_v6, send_send_video_async_v2) == slot(51));
static_assert(offsetof(NDIlib_v6, send_send_audio_v2) == slot(52));
static_assert(offsetof(NDIlib_v6, recv_create_v3) == slot(84));

static_assert(sizeof(Source) == 16 && offsetof(Source, urlAddress) == 8);
static_assert(sizeof(FindCreate) == 24 && offsetof(FindCreate, groups) == 8 && offsetof(FindCreate, extraIps) == 16);
static_assert(sizeof(RecvCreateV3) == 40 && offsetof(RecvCreateV3, colorFormat) == 16 &&
              offsetof(RecvCreateV3, bandwidth) == 20 && offsetof(RecvCreateV3, allowVideoFields) == 24 &&
              offsetof(RecvCreateV3, receiverName) == 32);
static_assert(sizeof(VideoFrameV2) == 72 && offsetof(VideoFrameV2, fourCc) == 8 &&
              offsetof(VideoFrameV2, pictureAspectRatio) == 20 && offsetof(VideoFrameV2, frameFormatType) == 24 &&
              offsetof(VideoFrameV2, timecode) == 32 && offsetof(VideoFrameV2, data) == 40 &&
              offsetof(VideoFrameV2, lineStrideBytes) == 48 && offsetof(VideoFrameV2, metadata) == 56 &&
              offsetof(VideoFrameV2, timestamp) == 64);
static_assert(sizeof(AudioFrameV2) == 56 && offsetof(AudioFrameV2, samples) == 8 &&
              offsetof(AudioFrameV2, timecode) == 16 && offsetof(AudioFrameV2, data) == 24 &&
              offsetof(AudioFrameV2, channelStrideBytes) == 32 && offsetof(AudioFrameV2, metadata) == 40 &&
              offsetof(AudioFrameV2, timestamp) == 48);
static_assert(sizeof(Tally) == 2 && offsetof(Tally, onPreview) == 1);
static_assert(sizeof(SendCreate) == 24 && offsetof(SendCreate, clockVideo) == 16 && offsetof(SendCreate, clockAudio) == 17);

} // namespace korvo::ndi
