#include "inputs/capture/capture_device_scanner.h"

#include "core/log.h"
#include "core/ui_thread.h"
#include "inputs/capture/capture_devices.h"
#include "platform/thread_name.h"

#include <system_error>
#include <utility>

namespace korvo {

CaptureDeviceScanner::CaptureDeviceScanner(Scanned onScanned)
    : onScanned_(std::move(onScanned))
{
}

bool CaptureDeviceScanner::request()
{
    {
        std::lock_guard guard(lock_);
        requested_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        return true;
    try {
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error& error) {
        log("capture", "Couldn't start the device scan: {}", error.what());
        return false;
    }
    return true;
}

void CaptureDeviceScanner::run(const std::stop_token& stop)
{
    setCurrentThreadName("Capture scan");
    std::unique_lock guard(lock_);
    while (wake_.wait(guard, stop, [this] { return requested_; })) {
        requested_ = false;
        guard.unlock();
        std::vector<CaptureDeviceInfo> devices = enumerateCaptureDevices(stop);
        if (stop.stop_requested())
            return;
        UiThread::post([this, alive = std::weak_ptr<int>(alive_), devices = std::move(devices)]() mutable {
            if (alive.lock())
                onScanned_(std::move(devices));
        });
        guard.lock();
    }
}

} // namespace korvo
