// The capture device scan over libudev: every video4linux node that captures and streams, named
// by the driver, identified as the persistent /dev/v4l links name it, and paired with the sound
// source that sits on the same USB device.

#include "platform/utf8.h"
#include "audio/audio_capture.h"
#include "inputs/capture/capture_device_info.h"
#include "inputs/capture/capture_devices.h"
#include "inputs/capture/v4l2_node.h"

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace korvo {

namespace {

struct UdevRelease {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevRelease>;

std::string textOf(const char* text)
{
    return text ? text : "";
}

// The physical USB device a node or sound card sits on; empty for devices on no USB device.
std::string usbDeviceOf(udev_device* device)
{
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    return usb ? textOf(udev_device_get_syspath(usb)) : std::string();
}

struct FoundDevice {
    CaptureDeviceInfo info;
    std::string usbDevice;
};

// The names the persistent-device rules give the node under /dev/v4l: by serial number when the
// device has one of its own (serialLink, else empty), and by its place on the bus (portLink; the
// node itself when that is not known). Without a serial number of its own a device's by-id link
// is made of vendor and model alone and is shared by its identical twins, so it is not kept.
void setStableLinks(udev_device* device, CaptureDeviceInfo& info)
{
    std::string index = textOf(udev_device_get_sysattr_value(device, "index"));
    if (index.empty())
        index = "0";
    const std::string serial = textOf(udev_device_get_property_value(device, "ID_SERIAL"));
    if (!serial.empty() && udev_device_get_property_value(device, "ID_SERIAL_SHORT")) {
        const std::string bus = textOf(udev_device_get_property_value(device, "ID_BUS"));
        info.serialLink =
            "/dev/v4l/by-id/" + (bus.empty() ? std::string() : bus + "-") + serial + "-video-index" + index;
    }
    const std::string place = textOf(udev_device_get_property_value(device, "ID_PATH"));
    info.portLink = place.empty() ? info.devicePath : "/dev/v4l/by-path/" + place + "-video-index" + index;
}

// A device is known by its serial number unless another device present reports the same one, as
// inexpensive dongles that give every unit one serial number do: then each is known by its port.
void chooseIds(std::vector<FoundDevice>& found)
{
    for (FoundDevice& device : found) {
        CaptureDeviceInfo& info = device.info;
        const auto sameSerial = [&](const FoundDevice& other) {
            return &other != &device && equalsIgnoringAsciiCase(other.info.serialLink, info.serialLink);
        };
        const bool shared = std::any_of(found.begin(), found.end(), sameSerial);
        info.symbolicLink = info.serialLink.empty() || shared ? info.portLink : info.serialLink;
    }
}

struct SoundSource {
    AudioDeviceInfo info;
    std::string usbDevice;
};

std::vector<SoundSource> soundSourcesOnUsb(udev* context, const std::stop_token& stop)
{
    std::vector<SoundSource> sources;
    for (AudioDeviceInfo& info : listCaptureDevices(stop)) {
        if (info.devicePath.empty())
            continue;
        const std::string syspath = info.devicePath.rfind("/sys/", 0) == 0 ? info.devicePath : "/sys" + info.devicePath;
        UdevPtr<udev_device> card(udev_device_new_from_syspath(context, syspath.c_str()));
        std::string usb = card ? usbDeviceOf(card.get()) : std::string();
        if (!usb.empty())
            sources.push_back({std::move(info), std::move(usb)});
    }
    return sources;
}

std::optional<FoundDevice> captureDeviceAt(udev* context, const char* syspath)
{
    UdevPtr<udev_device> device(udev_device_new_from_syspath(context, syspath));
    const char* node = device ? udev_device_get_devnode(device.get()) : nullptr;
    if (!node)
        return std::nullopt;
    const int fd = v4l2::openNode(node);
    if (fd < 0)
        return std::nullopt;
    std::string card;
    const bool captures = v4l2::isCaptureNode(fd, card);
    ::close(fd);
    if (!captures)
        return std::nullopt;
    FoundDevice found;
    found.info.name = sanitizeUtf8(card.empty() ? textOf(udev_device_get_sysattr_value(device.get(), "name")) : card);
    found.info.devicePath = node;
    setStableLinks(device.get(), found.info);
    found.usbDevice = usbDeviceOf(device.get());
    return found;
}

} // namespace

std::vector<CaptureDeviceInfo> enumerateCaptureDevices(const std::stop_token& stop)
{
    UdevPtr<udev> context(udev_new());
    if (!context)
        return {};
    UdevPtr<udev_enumerate> scan(udev_enumerate_new(context.get()));
    if (!scan || udev_enumerate_add_match_subsystem(scan.get(), "video4linux") < 0
        || udev_enumerate_scan_devices(scan.get()) < 0)
        return {};

    std::vector<FoundDevice> found;
    bool anyOnUsb = false;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get()))
    {
        std::optional<FoundDevice> device = captureDeviceAt(context.get(), udev_list_entry_get_name(entry));
        if (!device)
            continue;
        anyOnUsb = anyOnUsb || !device->usbDevice.empty();
        found.push_back(std::move(*device));
    }
    chooseIds(found);

    // The sound server is asked only when a device could have a microphone.
    const std::vector<SoundSource> sources = anyOnUsb ? soundSourcesOnUsb(context.get(), stop) : std::vector<SoundSource>();
    std::vector<CaptureDeviceInfo> devices;
    for (FoundDevice& device : found) {
        for (const SoundSource& source : sources) {
            if (!device.usbDevice.empty() && source.usbDevice == device.usbDevice) {
                device.info.audioEndpointId = source.info.id;
                device.info.audioEndpointName = source.info.name;
                break;
            }
        }
        devices.push_back(std::move(device.info));
    }
    return devices;
}

} // namespace korvo
