#pragma once
// How a test scripts the stand-in network runtimes: the small libraries the tests build in place
// of the NDI runtime and the OMT library. Each stand-in exports "standin_control" beside the
// runtime's own exports; a test finds it through dlsym on the library Korvo loaded. Korvo itself
// never calls it.
//
// The stand-in plays a network: the sources on it (in the order discovery lists them), the
// pictures and sound each source sends to every receiver of it, errors and lost connections.
// Every call may come from any thread.

#include <cstddef>
#include <cstdint>

extern "C" {

struct StandinVideo {
    uint32_t fourCc = 0; // the codec, for OMT
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t frameRateN = 30;
    int32_t frameRateD = 1;
    int32_t colorSpace = 0; // OMT only
    int32_t flags = 0;      // OMT only
    const uint8_t* data = nullptr;
    size_t bytes = 0; // the stand-in hands out a copy of exactly this many bytes
};

struct StandinAudio {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t samples = 0;      // per channel
    int32_t channelStride = 0; // NDI only
    const float* data = nullptr;
    size_t bytes = 0;
};

// One frame a sender made through the runtime handed it.
struct StandinSent {
    enum Kind : int32_t { video = 1, audio = 2, compressed = 3 };
    int32_t kind = 0;
    char sender[64] = {};  // the sender's name as it was created
    uint32_t fourCc = 0;   // the picture's codec (compressed: the packet's)
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t frameRateN = 0;
    int32_t frameRateD = 0;
    float aspectRatio = 0;
    int32_t colorSpace = 0; // OMT only
    int32_t flags = 0;      // OMT: the frame's flags; compressed: the packet's
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t samples = 0;       // per channel
    int32_t channelStride = 0; // NDI only
    int64_t timecode = 0;      // NDI: the frame's timecode; OMT: its timestamp
    int64_t presentationTime = 0; // compressed only, from the packet header
    int32_t headerVersion = 0;    // compressed only
    int32_t dataSize = 0;         // compressed: the picture's units, then extraSize bytes of parameter sets
    int32_t extraSize = 0;
    int64_t receivedNs = 0;       // CLOCK_MONOTONIC when the runtime got it
    int64_t bytes = 0;            // what the runtime was told the frame holds
};

struct StandinControl {
    // The sources on the network now. A source that is not listed sends nothing, has no
    // connection, and (OMT) cannot be opened.
    void (*setSources)(const char* const* names, int count);
    // To every receiver of the source, when it is listed.
    void (*sendVideo)(const char* source, const StandinVideo* video);
    void (*sendAudio)(const char* source, const StandinAudio* audio);
    // NDI: the next capture on each receiver of the source reports an error.
    void (*sendError)(const char* source);
    // The next `times` receiver creations fail.
    void (*failReceiverCreation)(int times);
    // Receivers of the source that exist (created and not destroyed).
    int (*receivers)(const char* source);
    // NDI: pictures handed out and not yet freed.
    int (*heldVideoFrames)();
    // Calls against the rules: a frame freed twice, on a destroyed receiver or after the runtime
    // ended; a receiver destroyed while its pictures are held; the runtime ended while a
    // receiver exists.
    int (*misuses)();
    // The tally last set on a live receiver of the source; false when none was set or the
    // source's receivers have all gone.
    bool (*lastTally)(const char* source, bool* program, bool* preview);
    // How often the runtime was ended (NDI destroy, OMT shutdown).
    int (*runtimeEnds)();
    // Frames a sender made through the runtime has sent.
    int (*sentFrames)();
    // The listed source sends this picture to each receiver whenever it asks, without a pause, as
    // a source of a very high frame rate would, until this is called with null.
    void (*streamVideo)(const char* source, const StandinVideo* video);

    // What senders handed the runtime, oldest first: copies records from `first` on into `out`
    // (at most `capacity`) and returns how many there are in all.
    int (*sentRecords)(int first, StandinSent* out, int capacity);
    // The bytes of record `index` when they were kept (sound and compressed frames always,
    // pictures only the last four): copies up to `capacity` and returns the full length; -1 when
    // they were not kept. A compressed frame's bytes are its blocks after the header, joined.
    int64_t (*sentPayload)(int index, uint8_t* out, int64_t capacity);
    void (*clearSent)();
    // The next `times` sends fail (OMT: omt_send answers -1).
    void (*failSends)(int times);
    // NDI Advanced: the next question whether a keyframe is required is answered yes.
    void (*requireKeyframe)();
    // While paused, every send waits inside the runtime, as on a congested network.
    void (*pauseSends)(bool paused);
    // Sends waiting inside the runtime now.
    int (*waitingSends)();
};

using StandinControlFn = const StandinControl* (*)();

} // extern "C"
