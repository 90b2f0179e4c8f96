#include "audio/audio_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace korvo {
namespace {

static_assert(std::endian::native == std::endian::little, "device buffers are read as little-endian");

// v (already in -1..1) scaled by full scale, clamped and rounded half away from zero.
int32_t toInteger(float v, double fullScale)
{
    const double scaled = std::clamp(static_cast<double>(v) * fullScale, -fullScale, fullScale - 1.0);
    return static_cast<int32_t>(std::round(scaled));
}

enum class Encoding { float32, int16, int24, int24In32, int32, none };

Encoding encodingOf(const AudioFormat& format)
{
    if (!format.isSupported())
        return Encoding::none;
    if (format.isFloat)
        return Encoding::float32;
    switch (format.bytesPerSample) {
    case 2: return Encoding::int16;
    case 3: return Encoding::int24;
    default: return format.lowAligned24 ? Encoding::int24In32 : Encoding::int32;
    }
}

void store(Encoding encoding, float v, unsigned char* out)
{
    switch (encoding) {
    case Encoding::float32:
        std::memcpy(out, &v, 4);
        break;
    case Encoding::int16: {
        const auto s = static_cast<int16_t>(toInteger(v, 32768.0));
        std::memcpy(out, &s, 2);
        break;
    }
    case Encoding::int24: {
        const int32_t s = toInteger(v, 8388608.0);
        std::memcpy(out, &s, 3); // the low three bytes, little-endian
        break;
    }
    case Encoding::int24In32: {
        const int32_t s = toInteger(v, 8388608.0);
        std::memcpy(out, &s, 4);
        break;
    }
    case Encoding::int32: {
        const int32_t s = toInteger(v, 2147483648.0);
        std::memcpy(out, &s, 4);
        break;
    }
    case Encoding::none:
        break;
    }
}

float load(Encoding encoding, const unsigned char* in)
{
    constexpr float kScale31 = 1.0f / 2147483648.0f;
    switch (encoding) {
    case Encoding::float32: {
        float v;
        std::memcpy(&v, in, 4);
        return v;
    }
    case Encoding::int16: {
        int16_t s;
        std::memcpy(&s, in, 2);
        return static_cast<float>(s) * (1.0f / 32768.0f);
    }
    case Encoding::int24: {
        // The three bytes go to the top of a 32-bit word, which restores the sign.
        const uint32_t u = static_cast<uint32_t>(in[0]) << 8 | static_cast<uint32_t>(in[1]) << 16
            | static_cast<uint32_t>(in[2]) << 24;
        return static_cast<float>(static_cast<int32_t>(u)) * kScale31;
    }
    case Encoding::int24In32: {
        uint32_t u;
        std::memcpy(&u, in, 4);
        return static_cast<float>(static_cast<int32_t>(u << 8)) * kScale31; // top byte ignored
    }
    case Encoding::int32: {
        int32_t s;
        std::memcpy(&s, in, 4);
        return static_cast<float>(s) * kScale31;
    }
    case Encoding::none:
        break;
    }
    return 0.0f;
}

} // namespace

bool AudioFormat::isSupported() const
{
    if (sampleRate < 1 || channels < 1)
        return false;
    if (isFloat)
        return bytesPerSample == 4 && !lowAligned24;
    if (lowAligned24)
        return bytesPerSample == 4;
    return bytesPerSample >= 2 && bytesPerSample <= 4;
}

void interleaveSamples(const float* left, const float* right, int frames, const AudioFormat& format,
                       void* buffer)
{
    const Encoding encoding = encodingOf(format);
    if (encoding == Encoding::none || frames < 1)
        return;
    const int channels = format.channels;
    const size_t bytes = static_cast<size_t>(format.bytesPerSample);
    auto* out = static_cast<unsigned char*>(buffer);
    for (int frame = 0; frame < frames; ++frame) {
        for (int c = 0; c < channels; ++c) {
            float v = 0.0f;
            if (channels == 1)
                v = (left[frame] + right[frame]) * 0.5f;
            else if (c == 0)
                v = left[frame];
            else if (c == 1)
                v = right[frame];
            store(encoding, clampSample(v), out);
            out += bytes;
        }
    }
}

void deinterleaveSamples(const void* buffer, const AudioFormat& format, int frames, float* const* planes)
{
    if (frames < 1 || format.channels < 1)
        return;
    const Encoding encoding = encodingOf(format);
    const int channels = format.channels;
    if (encoding == Encoding::none) {
        for (int c = 0; c < channels; ++c)
            std::memset(planes[c], 0, sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    const size_t bytes = static_cast<size_t>(format.bytesPerSample);
    const auto* in = static_cast<const unsigned char*>(buffer);
    for (int frame = 0; frame < frames; ++frame) {
        for (int c = 0; c < channels; ++c) {
            planes[c][frame] = load(encoding, in);
            in += bytes;
        }
    }
}

} // namespace korvo
