#include "mixer/input_audio.h"

#include "audio/audio_channel.h"

namespace korvo {

AudioClass audioClassOf(Input& input)
{
    if (input.mediaTransport())
        return AudioClass::media;
    AudioChannel* channel = input.audioChannel();
    if (!channel)
        return AudioClass::none;
    return channel->followsProgram ? AudioClass::followsProgram : AudioClass::live;
}

void setChannelGain(Input& input, float gain)
{
    if (AudioChannel* channel = input.audioChannel())
        channel->setGain(gain);
}

} // namespace korvo
