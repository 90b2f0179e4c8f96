#pragma once
// The checks every picture and every block of sound from the network passes before Korvo reads
// it: a sender describes its frames itself, and a wrong size, stride or length must never make
// Korvo read past the end of the data. Sizes are computed in 64 bits. No state: any thread.

#include "inputs/video_frame.h"

#include <cstdint>

namespace korvo {
class AudioChannel;
}

namespace korvo::io {

// The largest picture side accepted (larger than any canvas Korvo composes).
constexpr int kMaxReceivedSide = 16384;
// The largest row step accepted: twice the widest row of the largest picture.
constexpr int kMaxReceivedStride = 2 * 4 * kMaxReceivedSide;
// The most samples per channel in one block of sound.
constexpr int kMaxReceivedSamples = 1 << 20;

// Bytes in one packed row: 4 per pixel for bgra, 4 per pixel pair for uyvy (an odd width ends in
// a whole pair, which readers of the picture read).
int64_t packedRowBytes(PixelFormat format, int width);

struct ReceivedPicture {
    PixelFormat format = PixelFormat::bgra; // bgra or uyvy
    int width = 0;
    int height = 0;
    int stride = 0;         // bytes per row; 0 or less: rows are packed
    int64_t dataBytes = -1; // the data's length; below 0 when the sender does not say
};

// The stride to read the picture's rows with, or 0 when the picture is malformed: a side below 1
// or beyond the cap, a stride shorter than a row or beyond the cap, or rows that end past the data.
int readableStride(const ReceivedPicture& picture);

// Planar 32-bit float sound.
struct ReceivedSound {
    const void* data = nullptr;
    int channels = 0;
    int samples = 0;                // per channel
    int64_t channelStrideBytes = 0; // from one plane to the next; 0 or less: samples x 4
    int64_t dataBytes = -1;         // the data's length; below 0 when the sender does not say
};

// The distance between planes in bytes, or 0 when the block is malformed: no data, channel or
// sample, more samples than the cap, planes that overlap, lie further apart than the longest
// plane or do not start on a float, or planes that end past the data.
int64_t readablePlaneStride(const ReceivedSound& sound);

// Feeds the first two planes (one for mono) to the channel, which resamples them to 48 kHz;
// false, with nothing fed, when the block is malformed.
bool feedReceivedSound(AudioChannel& channel, const ReceivedSound& sound, int sampleRate, int64_t timestamp);

} // namespace korvo::io
