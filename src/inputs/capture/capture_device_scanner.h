#pragma once
// Runs the capture device scan on a thread of its own: a scan opens every video node for a moment
// and asks the sound server for the cameras' microphones, and the UI thread must never wait on a
// device or a daemon. Each finished scan's list reaches the UI thread through UiThread::post.
//
// Threads: request, the destructor and the callback run on the UI thread; the scan runs on the
// scanner's thread, started by the first request. A list still on its way to the UI thread when
// the scanner goes is dropped; the destructor ends a wait for the sound server at once.

#include "inputs/capture/capture_device_info.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace korvo {

class CaptureDeviceScanner {
public:
    using Scanned = std::function<void(std::vector<CaptureDeviceInfo>)>;

    // onScanned gets each list on the UI thread.
    explicit CaptureDeviceScanner(Scanned onScanned);
    CaptureDeviceScanner(const CaptureDeviceScanner&) = delete;
    CaptureDeviceScanner& operator=(const CaptureDeviceScanner&) = delete;

    // A scan as soon as the thread is free. Requests made while a scan runs fold into one more
    // scan after it, so the last list delivered is never older than the last request. False when
    // the thread could not be started: no scan comes of it, and a later request tries again.
    bool request();

private:
    void run(const std::stop_token& stop);

    Scanned onScanned_;
    std::mutex lock_;
    std::condition_variable_any wake_;
    bool requested_ = false; // guarded by lock_
    // Posted lists hold it weakly and are dropped once the scanner has gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::jthread thread_; // last: it ends before what it uses goes
};

} // namespace korvo
