#pragma once
// Ties up to eight VISCA-over-IP cameras to the first eight positions of the input strip: camera
// n is whatever input sits at position n. The camera whose input is on Preview is the active
// camera, and every live control (joystick pan, tilt and zoom, MIDI and OSC focus) goes to it
// alone. Keeps the eight address texts in the preferences, owns one client per applied address,
// follows Preview, and stops the moves it started on a camera when Preview moves on. A camera
// whose client goes (its address edited and reloaded, disconnectAll, the manager's end) is sent
// pan/tilt, zoom and focus stops first, so that none is left moving.
//
// Threads: the UI thread only (the mixer listener, the preference writes, the commands and the
// test-move timer). Each client's I/O thread is internal to the client.

#include "core/signal.h"
#include "control/ptz/visca.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvo {

class MixerState;
class Preferences;

namespace visca {
class Client;
}

class PtzCameraManager {
public:
    static constexpr int kCameraCount = 8;

    // Reads the stored addresses (when there are preferences) and follows the mixer's Preview
    // from now on. No client exists before reload().
    PtzCameraManager(MixerState& mixer, Preferences* preferences);
    ~PtzCameraManager();
    PtzCameraManager(const PtzCameraManager&) = delete;
    PtzCameraManager& operator=(const PtzCameraManager&) = delete;

    // Applies the eight address texts: an unchanged one keeps its client, an edited one gets a new
    // client, an empty one none. Emits changed once.
    void reload();
    // Stores the text of camera 1..8 and writes all eight to the preferences; the running client
    // is replaced only at the next reload(). Other numbers do nothing.
    void setCameraAddress(int camera, std::string text);
    const std::array<std::string, kCameraCount>& cameraAddresses() const { return addresses_; }
    std::optional<int> activeCamera() const { return activeCamera_; }

    // Commands to the active camera; nothing without one or when its slot has no client.
    void panTilt(visca::Pan pan, visca::Tilt tilt, int speed);
    void stopPanTilt();
    void zoom(visca::Zoom zoom, int speed);
    void focusNear();
    void focusFar();
    void focusStop();
    void setAutoFocus(bool on);

    // Pans camera 1..8 right for 0.4 seconds, active or not; the motion flags are not touched.
    void testMove(int camera);
    // Stops and lets go of every camera (shut-down); the addresses and the active camera stay.
    void disconnectAll();

    Signal<> changed;             // addresses reloaded or edited, or the active camera changed
    Signal<> activeCameraChanged; // the active camera changed

private:
    void onPreviewChanged();
    visca::Client* clientOf(int camera) const;
    visca::Client* activeClient() const;
    // Sends the slot's client every stop, then destroys it.
    void retireClient(int camera);

    MixerState& mixer_;
    Preferences* preferences_;
    std::array<std::string, kCameraCount> addresses_;
    std::array<std::unique_ptr<visca::Client>, kCameraCount> clients_;
    std::optional<int> activeCamera_;
    uint64_t mixerListener_ = 0;
    bool panTiltMoving_ = false;
    bool zoomMoving_ = false;
    bool focusMoving_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvo
