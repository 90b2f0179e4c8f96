/*
 * Sets up fake cameras and their microphones for capture tests. Each fixture's SetUp runs its
 * base's first, so the UI thread is attached before the camera is added, and the camera before its
 * microphone.
 */
#include "device_bed/bed_cameras.h"

#include "core/ui_thread.h"

namespace korvo::test {

FakeNode yuyvCamera(const std::string& card)
{
    FakeNode node;
    node.card = card;
    node.modes = {{V4L2_PIX_FMT_YUYV, 640, 480, {{1, 30}}}, {V4L2_PIX_FMT_YUYV, 1280, 720, {{1, 30}, {1, 60}}}};
    return node;
}

bool addCameraMicrophone(PulseServer& pulse, DeviceBed& bed, const std::string& usb)
{
    // The tone plays into a null sink, whose monitor is remapped as the microphone. Each module
    // needs the one before it, so the first refusal ends the chain.
    return pulse.loadNullSink("bed") >= 0 && pulse.loadModule("module-sine", {"sink=bed", "frequency=440"}) >= 0
        && pulse.loadModule("module-remap-source", {"source_name=cam_mic", "master=bed.monitor",
                                                    "source_properties='sysfs.path=" + bed.addSoundCard(usb, 1) + "'"})
               >= 0;
}

void UiThreadTest::SetUp()
{
    UiThread::shutdown();
    UiThread::attach();
}

void UiThreadTest::TearDown()
{
    UiThread::shutdown();
}

void CameraWithLateMicrophone::SetUp()
{
    UiThreadTest::SetUp();
    ASSERT_TRUE(pulse.running()) << pulse.error();
    usb = bed.addUsbDevice("1-1");
    bed.addVideoNode(usb, 0, yuyvCamera("Cam A"), "Cam_A");
}

bool CameraWithLateMicrophone::plugMicrophone()
{
    return addCameraMicrophone(pulse, bed, usb);
}

void CameraWithMicrophone::SetUp()
{
    CameraWithLateMicrophone::SetUp();
    // A failed ASSERT in the base only returns from the base's SetUp, so it has to be checked for
    // here.
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(plugMicrophone());
}

} // namespace korvo::test
