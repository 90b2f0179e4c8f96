#pragma once
// The device test bed: a system's device tree (umockdev: /sys, udev properties and hot-plug
// events, inside this process) with Video4Linux2 nodes served by the fake nodes of fake_v4l2.h.
// A camera is a USB device with a video node and, when it has a microphone, a sound card beside
// it. The test executable runs under umockdev's preload library (device_bed_main.cpp starts it
// so), and defines udev_monitor_new_from_netlink itself, so that a test can refuse the notices.
// UI thread of the test.

#include "device_bed/fake_v4l2.h"

#include <memory>
#include <string>

namespace korvo::test {

class DeviceBed {
public:
    DeviceBed();
    ~DeviceBed();
    DeviceBed(const DeviceBed&) = delete;
    DeviceBed& operator=(const DeviceBed&) = delete;

    // A USB device ("1-1", "1-2" ...); its /sys path.
    std::string addUsbDevice(const std::string& port);
    // A video node /dev/video<number> on the USB device (a device of no bus when usbDevice is
    // empty), named by the serial (udev's ID_SERIAL) when one is given and by its place on the bus
    // (udev's ID_PATH) when one is given; its /sys path. A device without a serial number of its
    // own has udev's serial made of vendor and model only, shared with its identical twins.
    std::string addVideoNode(const std::string& usbDevice, int number, const FakeNode& node,
                             const std::string& serial, const std::string& place = {},
                             bool ownSerialNumber = true);
    // A sound card on the USB device; its path below /sys, as the sound server reports it.
    std::string addSoundCard(const std::string& usbDevice, int number);
    // The device and everything under it go, with the system's "remove" notice; a video node's
    // fake node is unplugged first.
    void unplug(const std::string& sysPath, const std::string& nodePath = {});
    // Sends the system's notice of that action about the device.
    void notify(const std::string& sysPath, const char* action);
    // Until the bed goes, the system's notices can't be listened to, as in a container or a
    // sandbox: a udev monitor can't be opened.
    void refuseNotices();

private:
    struct Bed;
    std::unique_ptr<Bed> bed_;
};

} // namespace korvo::test
