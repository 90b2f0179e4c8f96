#pragma once
// Cameras on the device test bed as the capture tests plug them in: a card of common modes, a
// microphone on its USB device, and the fixtures that run the UI thread around them.

#include "audio/long_server_waits.h"
#include "device_bed/device_bed.h"
#include "support/pulse_server.h"

#include <gtest/gtest.h>

#include <string>

namespace korvo::test {

// A YUYV camera of that card name with 640x480 at 30 Hz and 1280x720 at 30 and 60 Hz.
FakeNode yuyvCamera(const std::string& card);

// A microphone on the camera's USB device: a source with its sound card's path, as the sound
// server's device detection describes one, playing a tone.
bool addCameraMicrophone(PulseServer& pulse, DeviceBed& bed, const std::string& usb);

// The UI thread is attached for each test.
class UiThreadTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// One camera, "Cam A" (serial Cam_A), whose USB device gets its microphone when the test plugs
// it in, as the sound server lists a camera's sound a moment after its video node.
class CameraWithLateMicrophone : public UiThreadTest {
protected:
    void SetUp() override;

    // The microphone on the camera's USB device, playing a tone; false when the server refused it.
    bool plugMicrophone();

    // The pairing needs the sound server's list, however long a loaded machine makes it take.
    const LongServerWaits longWaits;
    // The sound server first: it sets this process's environment, which the test bed's own thread
    // reads.
    PulseServer pulse;
    DeviceBed bed;
    std::string usb;
};

// Cam A with its microphone there from the start.
class CameraWithMicrophone : public CameraWithLateMicrophone {
protected:
    void SetUp() override;
};

} // namespace korvo::test
