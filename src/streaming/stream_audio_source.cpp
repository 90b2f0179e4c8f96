#include "streaming/stream_audio_source.h"

#include "audio/audio_engine.h"

namespace korvo {

std::shared_ptr<AudioTapReader> EngineStreamAudio::openTap(double seconds)
{
    return engine_.addTap(AudioTapSource{AudioTapSource::programMix, Uuid{}}, seconds);
}

void EngineStreamAudio::closeTap(const std::shared_ptr<AudioTapReader>& reader)
{
    engine_.removeTap(reader);
}

StreamAudioSource::Clock EngineStreamAudio::clock()
{
    const AudioEngine::Clock now = engine_.clock();
    return {now.samplePosition, now.ticks};
}

} // namespace korvo
