#pragma once
// The engine's state, split by the thread that owns each part: the control side that every
// caller works on under the engine mutex (engine_control.*), the render thread
// (engine_render.*, output_filling.cpp) and the device thread (engine_devices.*). The parts meet
// only through EngineLinks. Private to the engine.

#include "audio/audio_engine.h"
#include "audio/completion_handoff.h"
#include "audio/engine_control.h"
#include "audio/engine_devices.h"
#include "audio/engine_links.h"
#include "audio/engine_render.h"

#include <mutex>
#include <thread>

namespace korvo {

struct AudioEngine::Impl {
    Impl(AudioEngine& owner, bool withDevices)
        : devicesEnabled(withDevices)
        , devices(owner, links)
    {
    }

    const bool devicesEnabled;
    EngineLinks links;
    CompletionHandoff completions; // runs from start to stop
    EngineControl control{links};
    EngineRender render{links, completions};
    EngineDevices devices;

    // Serialises start and stop, and guards the thread handles. Held while stop joins the threads,
    // and by nothing else, so every other operation goes on meanwhile.
    std::mutex lifecycleMutex;
    // Last, so that they end before the state they use: the device thread first (it hands its
    // outputs back while the render thread still acknowledges), then the render thread.
    std::jthread renderThread;
    std::jthread deviceThread;
};

} // namespace korvo
