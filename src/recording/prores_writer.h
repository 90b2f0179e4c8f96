#pragma once
// The writer of the five ProRes formats: Apple ProRes video (10-bit 4:2:2, or 4:4:4 for 4444)
// with 32-bit float PCM sound in a QuickTime MOV file. Up to 6 pictures wait for the encoder; a
// frame beyond that is skipped, counted and written as a repeat, which costs nothing more than a
// copy of the last packet since every ProRes frame is a key frame.

#include "recording/channel_writer.h"

#include <memory>
#include <string>
#include <vector>

namespace korvo {

// The ProRes encoders tried in turn, by FFmpeg name.
std::unique_ptr<ChannelWriter> createProResWriter(std::vector<std::string> encoders = {"prores_aw", "prores_ks"});

} // namespace korvo
