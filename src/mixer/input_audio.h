#pragma once
// The three ways the mixer treats an input's sound. The mixer never mixes audio; it only sets the
// gain of each input's AudioChannel, and what it sets depends on the input's class. UI thread.

#include "inputs/input.h"

namespace korvo {

enum class AudioClass {
    none,           // no audio channel and no media transport: never touched
    live,           // audio capture devices: always on unless muted
    followsProgram, // capture devices, NDI and OMT sources: on only while on Program
    media,          // media files: on while their media plays for Program or a PIP
};

// media when the input has a transport (with or without a channel); otherwise by its channel's
// followsProgram flag, none without a channel.
AudioClass audioClassOf(Input& input);

// Sets the gain of the input's channel at once; nothing without a channel.
void setChannelGain(Input& input, float gain);

// 0 when the input is muted, else 1.
inline float gainFromMute(const Input& input)
{
    return input.audioMuted ? 0.0f : 1.0f;
}

} // namespace korvo
