#include "inputs/io/received_frames.h"

#include "audio/audio_channel.h"

#include <algorithm>

namespace korvo::io {

int64_t packedRowBytes(PixelFormat format, int width)
{
    if (format == PixelFormat::uyvy)
        return (static_cast<int64_t>(width) + 1) / 2 * 4;
    return static_cast<int64_t>(width) * 4;
}

int readableStride(const ReceivedPicture& picture)
{
    if (picture.width < 1 || picture.height < 1 || picture.width > kMaxReceivedSide || picture.height > kMaxReceivedSide)
        return 0;
    const int64_t rowBytes = packedRowBytes(picture.format, picture.width);
    const int64_t stride = picture.stride > 0 ? picture.stride : rowBytes;
    if (stride < rowBytes || stride > kMaxReceivedStride)
        return 0;
    const int64_t lastRowEnd = (picture.height - 1) * stride + rowBytes;
    if (picture.dataBytes >= 0 && lastRowEnd > picture.dataBytes)
        return 0;
    return static_cast<int>(stride);
}

int64_t readablePlaneStride(const ReceivedSound& sound)
{
    if (!sound.data || reinterpret_cast<uintptr_t>(sound.data) % alignof(float) != 0 || sound.channels < 1 ||
        sound.samples < 1 || sound.samples > kMaxReceivedSamples)
        return 0;
    const int64_t planeBytes = static_cast<int64_t>(sound.samples) * 4;
    const int64_t stride = sound.channelStrideBytes > 0 ? sound.channelStrideBytes : planeBytes;
    if (stride < planeBytes || stride > int64_t{4} * kMaxReceivedSamples || stride % 4 != 0)
        return 0;
    const int64_t lastPlaneEnd = (sound.channels - 1) * stride + planeBytes;
    if (sound.dataBytes >= 0 && lastPlaneEnd > sound.dataBytes)
        return 0;
    return stride;
}

bool feedReceivedSound(AudioChannel& channel, const ReceivedSound& sound, int sampleRate, int64_t timestamp)
{
    const int64_t planeStride = readablePlaneStride(sound);
    if (planeStride == 0)
        return false;
    const int channels = std::min(sound.channels, 2);
    const float* planes[2] = {};
    for (int i = 0; i < channels; ++i)
        planes[i] = reinterpret_cast<const float*>(static_cast<const uint8_t*>(sound.data) + i * planeStride);
    channel.push(planes, channels, sound.samples, sampleRate, timestamp);
    return true;
}

} // namespace korvo::io
