#pragma once
// One capture device as the device scan lists it, and the lookup of a saved device. Plain values
// and pure functions: any thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

struct CaptureDeviceInfo {
    std::string name;              // friendly name; empty when the device has none
    std::string symbolicLink;      // stable identity: show files' deviceUniqueID, the factory's key
    std::string serialLink;        // the link by serial number; empty without a serial of its own
    std::string portLink;          // the link by place on the bus; the node when that is not known
    std::string audioEndpointId;   // the paired sound source; empty when there is none
    std::string audioEndpointName; // its friendly name
    std::string devicePath;        // the node the pictures are read from ("/dev/video0")
};

// Only the ASCII letters A-Z are folded.
std::string asciiLower(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether a device is taken already (an input in the show has it).
using ClaimedDevice = std::function<bool(const CaptureDeviceInfo&)>;

// A capture device as a show saved it.
struct SavedCaptureDevice {
    std::string deviceUniqueID;
    std::string name;
};

// Which device each of a show's saved capture devices is, whatever the order they come in: the
// first device whose link equals the saved id ignoring case, however it is claimed. When the id is
// empty or names none (a camera moved to another port, or taken with its show to another
// computer): by its exact name, the one device of that name that is neither claimed nor named by
// another saved id, where no other saved device is looking for that name too; none where several
// are, since any of them may be the twin of the one saved. Else -1.
std::vector<int> findSavedDevices(const std::vector<CaptureDeviceInfo>& devices,
                                  const std::vector<SavedCaptureDevice>& saved, const ClaimedDevice& claimed = {});
// The same for one saved device alone.
int findDevice(const std::vector<CaptureDeviceInfo>& devices, std::string_view deviceUniqueID, std::string_view name,
               const ClaimedDevice& claimed = {});

// Where the devices of earlier scans are in a new list: for each record, the index of its device
// or -1, each device given to one record at most. First the device with the record's serial link
// on the record's port (its id changes as twins that report one serial number come and go), then
// the device with the record's id (a camera with a serial number of its own, now elsewhere).
std::vector<int> followDevices(const std::vector<CaptureDeviceInfo>& records,
                               const std::vector<CaptureDeviceInfo>& devices);

} // namespace korvo
