/*
 * Builds a fake device tree with umockdev and pairs its video devices with fake V4L2 nodes.
 * Devices are named by the /sys path that adding them returned, and later calls take that path
 * back. The file also defines udev_monitor_new_from_netlink, which passes calls on to libudev
 * until a bed refuses notices.
 */
#include "device_bed/device_bed.h"

#include <libudev.h>
#include <umockdev.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>

namespace korvo::test {
namespace {

// Process-wide, because the C function below has no bed to ask. It is atomic so that a monitor may
// be opened on another thread, and the bed's destructor clears it for the next test.
std::atomic<bool> noticesRefused{false};

} // namespace

struct DeviceBed::Bed {
    UMockdevTestbed* testbed = umockdev_testbed_new();
    ~Bed() { g_object_unref(testbed); }
};

DeviceBed::DeviceBed()
    : bed_(std::make_unique<Bed>())
{
    // An ASSERT can't be used in a constructor, so a failure is recorded here and the test carries
    // on.
    EXPECT_TRUE(umockdev_in_mock_environment()) << "the tests must run under umockdev's preload library";
}

DeviceBed::~DeviceBed()
{
    noticesRefused = false;
}

namespace {

// Copies a string that GLib allocated and frees the original; null becomes an empty string.
std::string taken(gchar* text)
{
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

} // namespace

std::string DeviceBed::addUsbDevice(const std::string& port)
{
    // The first null after the parent ends the attributes, the second ends the udev properties.
    return taken(umockdev_testbed_add_device(bed_->testbed, "usb", port.c_str(), nullptr, "idVendor", "1234",
                                             "idProduct", "5678", nullptr, "DEVTYPE", "usb_device", nullptr));
}

std::string DeviceBed::addVideoNode(const std::string& usbDevice, int number, const FakeNode& node,
                                    const std::string& serial, const std::string& place,
                                    bool ownSerialNumber)
{
    const std::string name = "video" + std::to_string(number);
    const std::string nodePath = "/dev/" + name;
    // The fake node is registered before the device appears, so that a listener woken by the new
    // device can already open it.
    fakeV4l2::add(nodePath, node);
    const char* parent = usbDevice.empty() ? nullptr : usbDevice.c_str();
    const std::string sysPath = taken(umockdev_testbed_add_device(bed_->testbed, "video4linux", name.c_str(), parent,
                                                                  "name", node.card.c_str(), "index", "0", nullptr,
                                                                  "DEVNAME", nodePath.c_str(), nullptr));
    if (!serial.empty()) {
        umockdev_testbed_set_property(bed_->testbed, sysPath.c_str(), "ID_SERIAL", serial.c_str());
        umockdev_testbed_set_property(bed_->testbed, sysPath.c_str(), "ID_BUS", "usb");
        if (ownSerialNumber)
            umockdev_testbed_set_property(bed_->testbed, sysPath.c_str(), "ID_SERIAL_SHORT", serial.c_str());
    }
    if (!place.empty())
        umockdev_testbed_set_property(bed_->testbed, sysPath.c_str(), "ID_PATH", place.c_str());
    return sysPath;
}

std::string DeviceBed::addSoundCard(const std::string& usbDevice, int number)
{
    const std::string name = "card" + std::to_string(number);
    const std::string sysPath = taken(
        umockdev_testbed_add_device(bed_->testbed, "sound", name.c_str(), usbDevice.c_str(), nullptr, nullptr));
    // Drops the leading "/sys", so "/sys/devices/x" becomes "/devices/x".
    return sysPath.substr(std::string("/sys").size());
}

void DeviceBed::unplug(const std::string& sysPath, const std::string& nodePath)
{
    if (!nodePath.empty())
        fakeV4l2::unplug(nodePath);
    // The notice goes out while the device is still in the tree, since the event is made from its
    // entry there.
    umockdev_testbed_uevent(bed_->testbed, sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(bed_->testbed, sysPath.c_str());
}

void DeviceBed::notify(const std::string& sysPath, const char* action)
{
    umockdev_testbed_uevent(bed_->testbed, sysPath.c_str(), action);
}

void DeviceBed::refuseNotices()
{
    noticesRefused = true;
}

} // namespace korvo::test

// Korvo's device watcher reaches this one; libudev's own is called unless the bed refuses.
extern "C" udev_monitor* udev_monitor_new_from_netlink(udev* context, const char* name)
{
    using Open = udev_monitor* (*)(udev*, const char*);
    // RTLD_NEXT skips this definition and finds libudev's; a plain lookup could return this
    // function and recurse. The lookup is done once, on the first call.
    static const auto system = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "udev_monitor_new_from_netlink"));
    if (korvo::test::noticesRefused) {
        errno = EPERM;
        return nullptr;
    }
    return system(context, name);
}
