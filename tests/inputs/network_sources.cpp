#include "network_sources.h"

#include "core/ui_thread.h"
#include "audio/audio_channel.h"
#include "inputs/ndi/ndi_runtime.h"
#include "inputs/omt/omt_runtime.h"
#include "inputs/video_frame.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace korvo::test {

namespace fs = std::filesystem;

namespace {

// Points the runtime's variable at the stand-in's folder and has Korvo load it (once per
// process), then finds the control of the library Korvo loaded.
const StandinControl& loadedStandin(const char* variable, const std::string& variant, const char* file,
                                    bool (*ensureLoaded)(), std::string (*lastError)())
{
    const fs::path folder = standinFolder(variant);
    ::setenv(variable, folder.c_str(), 1);
    void* handle = ensureLoaded() ? ::dlopen((folder / file).c_str(), RTLD_NOW | RTLD_NOLOAD) : nullptr;
    auto control = handle ? reinterpret_cast<StandinControlFn>(::dlsym(handle, "standin_control")) : nullptr;
    if (!control) {
        ADD_FAILURE() << "The stand-in in " << folder << " did not load: " << lastError();
        std::abort();
    }
    return *control();
}

} // namespace

fs::path standinFolder(const std::string& variant)
{
    return fs::path(KORVO_STANDIN_DIR) / variant;
}

const StandinControl& ndiStandin()
{
    return loadedStandin("NDI_RUNTIME_DIR_V6", "ndi", NdiRuntime::kStandardFileName, NdiRuntime::ensureLoaded,
                         NdiRuntime::lastError);
}

const StandinControl& omtStandin()
{
    return loadedStandin("KORVO_OMT_DIR", "omt", OmtRuntime::kFileName, OmtRuntime::ensureLoaded, OmtRuntime::lastError);
}

void NetworkSourceTest::SetUp()
{
    UiThread::shutdown();
    UiThread::attach();
    setSources(ndiStandin(), {});
    setSources(omtStandin(), {});
}

void NetworkSourceTest::TearDown()
{
    UiThread::shutdown();
}

std::shared_ptr<const VideoFrame> frameNumber(IVideoSource& source, int64_t count)
{
    std::shared_ptr<const VideoFrame> frame;
    pollUntil([&] {
        frame = source.latestFrame();
        return frame && frame->sequence >= count;
    });
    return frame && frame->sequence == count ? frame : nullptr;
}

void setSources(const StandinControl& control, const std::vector<std::string>& names)
{
    std::vector<const char*> pointers;
    for (const std::string& name : names)
        pointers.push_back(name.c_str());
    control.setSources(pointers.data(), static_cast<int>(pointers.size()));
}

TestPicture makePicture(uint32_t fourCc, int width, int height, int stride, int rowBytes)
{
    TestPicture picture;
    picture.rowBytes = rowBytes;
    const int step = stride > 0 ? stride : rowBytes;
    picture.bytes.assign(static_cast<size_t>(step) * static_cast<size_t>(height - 1) + static_cast<size_t>(rowBytes),
                         0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < rowBytes; ++x)
            picture.bytes[static_cast<size_t>(y) * static_cast<size_t>(step) + static_cast<size_t>(x)] =
                static_cast<uint8_t>((x * 7 + y * 13) % 251);
    picture.video.fourCc = fourCc;
    picture.video.width = width;
    picture.video.height = height;
    picture.video.stride = stride;
    picture.video.data = picture.bytes.data();
    picture.video.bytes = picture.bytes.size();
    return picture;
}

bool holdsPicture(const VideoFrame& frame, const TestPicture& picture)
{
    const int step = picture.video.stride > 0 ? picture.video.stride : picture.rowBytes;
    if (!frame.planes[0].data || frame.planes[0].stride < picture.rowBytes)
        return false;
    for (int y = 0; y < picture.video.height; ++y) {
        const uint8_t* published = frame.planes[0].data + static_cast<size_t>(y) * static_cast<size_t>(frame.planes[0].stride);
        const uint8_t* sent = picture.bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(step);
        if (std::memcmp(published, sent, static_cast<size_t>(picture.rowBytes)) != 0)
            return false;
    }
    return true;
}

TestSound makeSound(int sampleRate, int samplesPerChannel, const std::vector<double>& frequencies,
                    int channelStrideFloats)
{
    TestSound sound;
    const int channels = static_cast<int>(frequencies.size());
    const int stride = channelStrideFloats > 0 ? channelStrideFloats : samplesPerChannel;
    sound.samples.assign(static_cast<size_t>(stride) * static_cast<size_t>(channels), 0.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samplesPerChannel; ++i)
            sound.samples[static_cast<size_t>(c) * static_cast<size_t>(stride) + static_cast<size_t>(i)] =
                static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequencies[static_cast<size_t>(c)] * i / sampleRate));
    sound.audio.sampleRate = sampleRate;
    sound.audio.channels = channels;
    sound.audio.samples = samplesPerChannel;
    sound.audio.channelStride = channelStrideFloats > 0 ? channelStrideFloats * 4 : 0;
    sound.audio.data = sound.samples.data();
    sound.audio.bytes = sound.samples.size() * sizeof(float);
    return sound;
}

} // namespace korvo::test
