#pragma once
// Reading an AudioFormat from a PulseAudio pa_sample_spec (a sink's or source's native format,
// or a stream's). Any thread.

#include "audio/audio_format.h"

#include <pulse/sample.h>

namespace korvo {

// S16LE, S24LE, S24_32LE (24 bits in the low bits of 4 bytes), S32LE and FLOAT32LE are usable;
// any other encoding gives bytesPerSample 0 (unsupported). A null spec gives all zeros.
AudioFormat audioFormatFromPulse(const pa_sample_spec* spec);

} // namespace korvo
