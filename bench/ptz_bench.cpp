// A joystick's axis change to the camera's datagram. A scripted event device carries each change
// into the joystick reader's thread, which posts it to the UI thread (this thread, waiting in
// poll() as the main loop does); the reader sends the camera manager's command to the active
// camera's VISCA client, whose I/O thread sends the datagram to a loopback camera. The anchor is
// the same change sent as a datagram straight from the reader's thread, in the same run.
// 1,000 changes each; median and 99th percentile in microseconds.

#include "core/monotonic_clock.h"
#include "core/ui_thread.h"
#include "control/net/sockets.h"
#include "control/ptz/ptz_camera_manager.h"
#include "control/ptz/ptz_joystick_reader.h"
#include "control/ptz/visca.h"
#include "mixer/mixer_state.h"

#include "../tests/control/scripted_joysticks.h"
#include "../tests/mixer/fake_input.h"
#include "../tests/mixer/mixer_state_peer.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using korvo::MonotonicClock;
using korvo::UiThread;

constexpr const char* kBenchStick = "/dev/input/event0";

// The camera: a UDP socket on 127.0.0.1 that counts what arrives.
class LoopbackCamera {
public:
    LoopbackCamera()
    {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
        address_.sin_port = htons(korvo::boundPort(socket_));
    }
    ~LoopbackCamera() { korvo::closeSocket(socket_); }
    LoopbackCamera(const LoopbackCamera&) = delete;
    LoopbackCamera& operator=(const LoopbackCamera&) = delete;

    int fd() const { return socket_; }
    const sockaddr_in& address() const { return address_; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(ntohs(address_.sin_port)); }

    int drain()
    {
        char buffer[256];
        int count = 0;
        while (::recv(socket_, buffer, sizeof buffer, 0) >= 0)
            ++count;
        return count;
    }

private:
    int socket_ = -1;
    sockaddr_in address_{};
};

// One active camera on the real mixer, and a scripted stick.
struct JoystickRig {
    JoystickRig()
    {
        UiThread::shutdown();
        UiThread::attach();
        mixer.addInput(korvo::test::makeSilentStill("Camera 1"));
        korvo::MixerStateTestPeer(mixer).edit(korvo::MixerChange::Buses,
                                              [](korvo::MixerSnapshot& s) { s.preview = s.inputs[0].id; });
        manager.setCameraAddress(1, camera.endpoint());
        manager.reload();
        joysticks.plug(kBenchStick, korvo::test::flightStick());
    }
    ~JoystickRig() { UiThread::shutdown(); }

    // Waits until the reader has the stick and the camera its sequence reset.
    void settle()
    {
        int arrived = 0;
        while (joysticks.queries() == 0 || arrived == 0) {
            pollfd fd{camera.fd(), POLLIN, 0};
            ::poll(&fd, 1, 1);
            arrived += camera.drain();
        }
    }

    korvo::MixerState mixer{nullptr};
    LoopbackCamera camera;
    korvo::PtzCameraManager manager{mixer, nullptr};
    korvo::test::ScriptedJoysticks joysticks;
};

// Full deflection to alternate sides: every change is a new direction, so a new datagram.
void measureAxisChanges(benchmark::State& state, JoystickRig& rig)
{
    std::vector<double> micros;
    micros.reserve(1000);
    int side = 1;
    for (auto _ : state) {
        side = -side;
        const int64_t start = MonotonicClock::ticks();
        rig.joysticks.move(kBenchStick, ABS_X, 1000 * side);
        int arrived = 0;
        while (arrived == 0) {
            pollfd fds[2] = {{UiThread::wakeFd(), POLLIN, 0}, {rig.camera.fd(), POLLIN, 0}};
            ::poll(fds, 2, 100);
            UiThread::runPending();
            arrived = rig.camera.drain();
        }
        const double seconds = MonotonicClock::ticksToSeconds(MonotonicClock::ticks() - start);
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[static_cast<size_t>(std::ceil(0.99 * static_cast<double>(micros.size()))) - 1];
}

void BM_JoystickAxisToCameraDatagram(benchmark::State& state)
{
    JoystickRig rig;
    korvo::PtzJoystickReader reader(rig.manager, korvo::PtzJoystickReader::managerCallbacks(rig.manager),
                                    rig.joysticks.source());
    reader.start();
    rig.settle();
    measureAxisChanges(state, rig);
}
BENCHMARK(BM_JoystickAxisToCameraDatagram)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The anchor: the reader's thread sends a datagram of the same size to the camera itself.
void BM_JoystickAxisToDatagramFromReaderThread(benchmark::State& state)
{
    JoystickRig rig;
    int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in camera = rig.camera.address();
    uint32_t sequence = 0;
    auto sendStraight = [&](uint16_t, double value) {
        const auto pan = value < 0 ? korvo::visca::Pan::Left : korvo::visca::Pan::Right;
        const korvo::visca::Bytes datagram = korvo::visca::frame(
            korvo::visca::kViscaCommand, korvo::visca::packPanTilt(pan, korvo::visca::Tilt::Stop, 24), sequence++);
        ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&camera), sizeof camera);
    };
    korvo::PtzJoystickReader reader(rig.manager, korvo::PtzJoystickReader::managerCallbacks(rig.manager),
                                    rig.joysticks.source(), sendStraight);
    reader.start();
    rig.settle();
    measureAxisChanges(state, rig);
    reader.stop();
    korvo::closeSocket(sender);
}
BENCHMARK(BM_JoystickAxisToDatagramFromReaderThread)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
