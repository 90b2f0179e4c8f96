#include "audio/pulse_sample_format.h"

#include <algorithm>
#include <climits>

namespace korvo {

AudioFormat audioFormatFromPulse(const pa_sample_spec* spec)
{
    AudioFormat format;
    if (!spec)
        return format;
    format.sampleRate = static_cast<int32_t>(std::min<uint32_t>(spec->rate, INT32_MAX));
    format.channels = spec->channels;
    // Only the little-endian encodings are usable: they are the host's own order here.
    switch (spec->format) {
    case PA_SAMPLE_S16LE:
        format.bytesPerSample = 2;
        break;
    case PA_SAMPLE_S24LE:
        format.bytesPerSample = 3;
        break;
    case PA_SAMPLE_S24_32LE:
        format.bytesPerSample = 4;
        format.lowAligned24 = true;
        break;
    case PA_SAMPLE_S32LE:
        format.bytesPerSample = 4;
        break;
    case PA_SAMPLE_FLOAT32LE:
        format.bytesPerSample = 4;
        format.isFloat = true;
        break;
    default:
        format.bytesPerSample = 0;
        break;
    }
    return format;
}

} // namespace korvo
