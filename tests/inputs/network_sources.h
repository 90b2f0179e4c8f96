#pragma once
// What the tests of the NDI and OMT sources share: the stand-in runtimes, loaded the way Korvo
// loads the real ones (from the folders NDI_RUNTIME_DIR_V6 and KORVO_OMT_DIR name) and scripted
// through their control export; a fixture that runs the UI thread; and the pictures and sound
// the tests send.

#include "inputs/video_source.h"
#include "source_checks.h"
#include "standin/standin_control.h"
#include "support/poll_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo {
class AudioChannel;
}

namespace korvo::test {

// The folder of a stand-in variant: "ndi", "ndi-advanced", "ndi-initialize-fails",
// "ndi-without-loader", "omt", "omt-incomplete", "omt-needs-vmx", "vmx".
std::filesystem::path standinFolder(const std::string& variant);

// The complete stand-ins, loaded by NdiRuntime and OmtRuntime on first use in the process.
const StandinControl& ndiStandin();
const StandinControl& omtStandin();

// The UI thread is attached for each test; the stand-in networks start empty.
class NetworkSourceTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// An input of the source, started, once its receiver exists.
template <typename InputType>
std::shared_ptr<InputType> startedInput(const StandinControl& network, const std::string& source)
{
    auto input = std::make_shared<InputType>(source);
    input->start();
    EXPECT_TRUE(pollUntil([&] { return network.receivers(source.c_str()) == 1; }));
    return input;
}

// The newest frame once it is the count-th the source published; null when it is not.
std::shared_ptr<const VideoFrame> frameNumber(IVideoSource& source, int64_t count);

// Puts exactly these sources on a stand-in network.
void setSources(const StandinControl& control, const std::vector<std::string>& names);

// A picture whose every byte tells its place, with rows `stride` bytes apart (0: packed) and
// the bytes between rows set to 0xEE; `rowBytes` of each row are the picture.
struct TestPicture {
    std::vector<uint8_t> bytes;
    int rowBytes = 0;
    StandinVideo video; // points into bytes
};
TestPicture makePicture(uint32_t fourCc, int width, int height, int stride, int rowBytes);

// The published frame holds the picture's rows, each at the frame's own stride.
bool holdsPicture(const VideoFrame& frame, const TestPicture& picture);

// Planar sound: channel i is a sine of frequencies[i] Hz, at amplitude 0.5; planes are
// channelStrideFloats apart (at least samplesPerChannel), or packed when it is 0.
struct TestSound {
    std::vector<float> samples;
    StandinAudio audio; // points into samples
};
TestSound makeSound(int sampleRate, int samplesPerChannel, const std::vector<double>& frequencies,
                    int channelStrideFloats = 0);

} // namespace korvo::test
