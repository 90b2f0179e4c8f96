#include "audio/audio_output.h"

#include "audio/mix_plan.h"

#include <utility>

namespace korvo {

std::unique_ptr<AudioEngine::Output> AudioEngine::Output::open(const std::string& endpointId, std::string& error,
                                                              std::stop_token stop)
{
    std::unique_ptr<AudioPlaybackStream> stream = AudioPlaybackStream::open(endpointId, error, std::move(stop));
    if (!stream)
        return nullptr;
    auto output = std::make_unique<Output>();
    output->endpointId = endpointId;
    output->name = stream->name();
    output->format = stream->format();
    output->bufferFrames = stream->bufferFrames();
    output->latency = stream->latencySeconds();
    output->resampling = output->format.sampleRate != kEngineSampleRate;
    // Configured at every rate: the cue always reads through it for its drift correction.
    output->resampler.setRates(kEngineSampleRate, output->format.sampleRate);
    // One block through the resampler never yields more than this; the staging holds what a
    // whole device buffer asks for plus two blocks of spill.
    const int32_t perBlock = output->resampler.inputNeeded(kEngineBlockFrames);
    const auto staging = static_cast<size_t>(2 * perBlock + output->bufferFrames + 64);
    output->stagingLeft.assign(staging, 0.0f);
    output->stagingRight.assign(staging, 0.0f);
    output->stream = std::move(stream);
    return output;
}

} // namespace korvo
