#pragma once
// Korvo's own declarations of the Open Media Transport library's C interface: the nineteen
// exports OmtRuntime resolves by name, the media frame record and the tally record. The library
// is bound at run time, never linked. Exports Korvo never calls are resolved only to make sure
// the library is complete, so their types are not declared.

#include "inputs/four_char_code.h"

#include <cstddef>
#include <cstdint>

namespace korvo::omt {

// Frame types, also combined as a mask of what a receiver wants.
constexpr int32_t kFrameVideo = 2;
constexpr int32_t kFrameAudio = 4;
// Receivers ask for UYVY or BGRA pictures.
constexpr int32_t kPreferUyvyOrBgra = 1;
constexpr int32_t kSendQuality = 100;

constexpr int32_t kCodecUyvy = static_cast<int32_t>(fourCharCode('U', 'Y', 'V', 'Y'));
constexpr int32_t kCodecBgra = static_cast<int32_t>(fourCharCode('B', 'G', 'R', 'A'));
constexpr int32_t kCodecNv12 = static_cast<int32_t>(fourCharCode('N', 'V', '1', '2'));
constexpr int32_t kCodecFloatPlanar = static_cast<int32_t>(fourCharCode('F', 'P', 'A', '1'));

// Bits of MediaFrame::flags.
constexpr int32_t kFlagAlpha = 2;
constexpr int32_t kFlagPremultiplied = 4;

// One video or audio frame, 112 bytes, little-endian. Fields Korvo does not use stay zero in
// the frames it sends.
struct MediaFrame {
    int32_t type = 0; // kFrameVideo or kFrameAudio
    int32_t unused4 = 0;
    int64_t timestamp = 0; // 100 ns units since 1970-01-01 UTC
    int32_t codec = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0; // bytes per row; 0 or less: rows are packed
    int32_t flags = 0;
    int32_t frameRateN = 0;
    int32_t frameRateD = 0;
    float aspectRatio = 0;
    int32_t colorSpace = 0; // 601, 709, or unknown
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t samplesPerChannel = 0; // planes follow each other, each this many floats long
    void* data = nullptr;
    int32_t dataLength = 0; // bytes
    uint8_t unused76[36] = {};
};

static_assert(sizeof(MediaFrame) == 112);
static_assert(offsetof(MediaFrame, codec) == 16 && offsetof(MediaFrame, colorSpace) == 48);
static_assert(offsetof(MediaFrame, data) == 64 && offsetof(MediaFrame, dataLength) == 72);

struct Tally {
    int32_t preview = 0;
    int32_t program = 0;
};
static_assert(sizeof(Tally) == 8 && offsetof(Tally, program) == 4);

} // namespace korvo::omt

extern "C" {

// An export whose signature Korvo does not depend on.
using OmtUnusedEntry = void (*)();

struct OmtApi {
    // An array of `count` addresses; the caller copies them before it calls again.
    char** (*omt_discovery_getaddresses)(int32_t* count);
    // Null when the source cannot be opened now.
    void* (*omt_receive_create)(const char* address, int32_t frameTypes, int32_t preferredFormat, int32_t flags);
    void (*omt_receive_destroy)(void* receiver);
    // Null when nothing arrived within the time-out; the frame and its data stay valid until the
    // next call on the receiver.
    korvo::omt::MediaFrame* (*omt_receive)(void* receiver, int32_t frameTypes, int32_t timeoutMs);
    void (*omt_receive_settally)(void* receiver, const korvo::omt::Tally* tally);
    OmtUnusedEntry omt_receive_setflags;
    OmtUnusedEntry omt_receive_setsuggestedquality;
    OmtUnusedEntry omt_receive_getvideostatistics;
    void* (*omt_send_create)(const char* name, int32_t quality);
    void (*omt_send_destroy)(void* sender);
    // The data may be reused once the call returns.
    int32_t (*omt_send)(void* sender, const korvo::omt::MediaFrame* frame);
    OmtUnusedEntry omt_send_connections;
    OmtUnusedEntry omt_send_getaddress;
    OmtUnusedEntry omt_send_setsenderinformation;
    OmtUnusedEntry omt_send_gettally;
    OmtUnusedEntry omt_setloggingfilename;
    OmtUnusedEntry omt_settings_get_integer;
    OmtUnusedEntry omt_settings_set_integer;
    void (*omt_shutdown)();
};

} // extern "C"
