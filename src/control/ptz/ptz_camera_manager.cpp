#include "control/ptz/ptz_camera_manager.h"

#include "core/log.h"
#include "core/preferences.h"
#include "core/ui_thread.h"
#include "control/ptz/camera_address.h"
#include "control/ptz/visca_client.h"
#include "mixer/mixer_state.h"

namespace korvo {
namespace {

constexpr int kStopPanTiltSpeed = 12;
constexpr int kStopSpeed = 4;
constexpr int kFocusSpeed = 4;
constexpr int kTestMoveSpeed = 6;
constexpr double kTestMoveSeconds = 0.4;

bool isCamera(int camera)
{
    return camera >= 1 && camera <= PtzCameraManager::kCameraCount;
}

} // namespace

PtzCameraManager::PtzCameraManager(MixerState& mixer, Preferences* preferences)
    : mixer_(mixer), preferences_(preferences)
{
    if (preferences_)
        addresses_ = preferences_->ptzCameraAddresses();
    mixerListener_ = mixer_.changed.subscribe([this](unsigned mask) {
        if (mask & (MixerChange::Inputs | MixerChange::Buses))
            onPreviewChanged();
    });
    onPreviewChanged();
}

PtzCameraManager::~PtzCameraManager()
{
    alive_.reset();
    mixer_.changed.unsubscribe(mixerListener_);
    disconnectAll();
}

void PtzCameraManager::reload()
{
    for (int camera = 1; camera <= kCameraCount; ++camera) {
        std::unique_ptr<visca::Client>& client = clients_[static_cast<size_t>(camera - 1)];
        const std::optional<CameraAddress> address = parseCameraAddress(addresses_[static_cast<size_t>(camera - 1)]);
        if (!address) {
            if (client) {
                log("PTZ", "camera {}: removed", camera);
                retireClient(camera);
            }
            continue;
        }
        if (client && client->host() == address->host && client->port() == address->port)
            continue;
        retireClient(camera);
        client = std::make_unique<visca::Client>(address->host, address->port);
        log("PTZ", "camera {}: VISCA-IP {}:{}", camera, address->host, address->port);
    }
    changed.emit();
}

void PtzCameraManager::setCameraAddress(int camera, std::string text)
{
    if (!isCamera(camera))
        return;
    addresses_[static_cast<size_t>(camera - 1)] = std::move(text);
    if (preferences_)
        preferences_->setPtzCameraAddresses(addresses_);
    changed.emit();
}

void PtzCameraManager::panTilt(visca::Pan pan, visca::Tilt tilt, int speed)
{
    if (visca::Client* client = activeClient()) {
        client->panTilt(pan, tilt, speed);
        panTiltMoving_ = pan != visca::Pan::Stop || tilt != visca::Tilt::Stop;
    }
}

void PtzCameraManager::stopPanTilt()
{
    if (visca::Client* client = activeClient()) {
        client->panTilt(visca::Pan::Stop, visca::Tilt::Stop, kStopPanTiltSpeed);
        panTiltMoving_ = false;
    }
}

void PtzCameraManager::zoom(visca::Zoom zoom, int speed)
{
    if (visca::Client* client = activeClient()) {
        client->zoom(zoom, speed);
        zoomMoving_ = zoom != visca::Zoom::Stop;
    }
}

void PtzCameraManager::focusNear()
{
    if (visca::Client* client = activeClient()) {
        client->focus(visca::Focus::Near, kFocusSpeed);
        focusMoving_ = true;
    }
}

void PtzCameraManager::focusFar()
{
    if (visca::Client* client = activeClient()) {
        client->focus(visca::Focus::Far, kFocusSpeed);
        focusMoving_ = true;
    }
}

void PtzCameraManager::focusStop()
{
    if (visca::Client* client = activeClient()) {
        client->focus(visca::Focus::Stop, kFocusSpeed);
        focusMoving_ = false;
    }
}

void PtzCameraManager::setAutoFocus(bool on)
{
    if (visca::Client* client = activeClient())
        client->setAutoFocus(on);
}

void PtzCameraManager::testMove(int camera)
{
    visca::Client* client = clientOf(camera);
    if (!client)
        return;
    client->panTilt(visca::Pan::Right, visca::Tilt::Stop, kTestMoveSpeed);
    UiThread::after(kTestMoveSeconds, [this, camera, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock())
            return;
        if (visca::Client* current = clientOf(camera))
            current->panTilt(visca::Pan::Stop, visca::Tilt::Stop, kStopPanTiltSpeed);
    });
}

void PtzCameraManager::disconnectAll()
{
    for (int camera = 1; camera <= kCameraCount; ++camera)
        retireClient(camera);
}

void PtzCameraManager::onPreviewChanged()
{
    const std::optional<Uuid>& preview = mixer_.state().preview;
    if (!preview)
        return;
    const int position = mixer_.indexOfInput(*preview);
    if (position < 0 || position >= kCameraCount)
        return;
    const int camera = position + 1;
    if (activeCamera_ == camera)
        return;
    if (visca::Client* client = activeClient()) {
        if (panTiltMoving_)
            client->panTilt(visca::Pan::Stop, visca::Tilt::Stop, kStopPanTiltSpeed);
        if (zoomMoving_)
            client->zoom(visca::Zoom::Stop, kStopSpeed);
        if (focusMoving_)
            client->focus(visca::Focus::Stop, kStopSpeed);
    }
    activeCamera_ = camera;
    panTiltMoving_ = zoomMoving_ = focusMoving_ = false;
    activeCameraChanged.emit();
    changed.emit();
}

visca::Client* PtzCameraManager::clientOf(int camera) const
{
    return isCamera(camera) ? clients_[static_cast<size_t>(camera - 1)].get() : nullptr;
}

visca::Client* PtzCameraManager::activeClient() const
{
    return activeCamera_ ? clientOf(*activeCamera_) : nullptr;
}

void PtzCameraManager::retireClient(int camera)
{
    std::unique_ptr<visca::Client>& client = clients_[static_cast<size_t>(camera - 1)];
    if (!client)
        return;
    client->panTilt(visca::Pan::Stop, visca::Tilt::Stop, kStopPanTiltSpeed);
    client->zoom(visca::Zoom::Stop, kStopSpeed);
    client->focus(visca::Focus::Stop, kStopSpeed);
    client.reset();
    // What the active camera was told ended with its client; a new client starts at rest.
    if (activeCamera_ == camera)
        panTiltMoving_ = zoomMoving_ = focusMoving_ = false;
}

} // namespace korvo
