#pragma once
// A device's sample format and the conversions between the program's planar float audio and a
// device's interleaved buffer. Pure functions and values: any thread, re-entrant, no allocation.

#include <cstdint>

namespace korvo {

struct AudioFormat {
    int32_t sampleRate = 0;
    int32_t channels = 0;      // interleaved channels per frame
    int32_t bytesPerSample = 0; // the sample container; 0 for an encoding the program can't use
    bool isFloat = false;
    // PulseAudio's S24_32LE: a 24-bit sample in the LOW three bytes of a 4-byte container (the
    // top byte is ignored on reading and holds the sign extension on writing). Windows' 24-in-32
    // is aligned to the high bits instead and reads as an ordinary 32-bit integer.
    bool lowAligned24 = false;

    // Rate and channels at least 1; float in 4 bytes, or integer in 2, 3 or 4 bytes
    // (lowAligned24 only with an integer 4-byte container).
    bool isSupported() const;
};

// Clamps a sample to -1..1 with NaN going to 0 (std::clamp lets NaN through), so that a broken
// source can't reach an integer conversion or a device with an unrepresentable value.
inline float clampSample(float v)
{
    if (v >= -1.0f && v <= 1.0f)
        return v;
    if (v > 1.0f)
        return 1.0f;
    return v < -1.0f ? -1.0f : 0.0f;
}

// Planar stereo float to a device buffer of frames x format.channels samples. Mono devices get
// (left + right) / 2, devices with more than two channels get silence beyond the second. Every
// value is clamped to -1..1 (NaN becomes 0) and integers are rounded, halves away from zero.
void interleaveSamples(const float* left, const float* right, int frames, const AudioFormat& format,
                       void* buffer);

// A device buffer to one float plane per device channel (planes[c] holds frames floats). Integer
// samples are scaled so that full scale is -1.0 .. just under 1.0; unsupported formats give 0.
void deinterleaveSamples(const void* buffer, const AudioFormat& format, int frames, float* const* planes);

} // namespace korvo
