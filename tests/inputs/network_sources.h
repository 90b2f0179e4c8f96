#pragma once
// What the tests of the NDI and OMT sources share: the stand-in runtimes, loaded the way Korvo
// loads the real ones (from the folders NDI_RUNTIME_DIR_V6 and KORVO_OMT_DIR name) and scripted
// through their control export; a fixture that runs the UI thread; and the pictures and sound
// the tests send.

#include "standin/standin_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvo {
struct VideoFrame;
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

// Runs the UI thread's tasks while it waits for the condition.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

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

// The names of this process's threads.
std::vector<std::string> threadNames();

} // namespace korvo::test
