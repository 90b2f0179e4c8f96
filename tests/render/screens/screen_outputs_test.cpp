// The output manager with real screen windows on a desktop of two monitors under Xvfb: putting
// output 2 on the second monitor shows a window over exactly that monitor with Program's picture,
// as the X server's own pixels say; unplugging the monitor takes the window and the assignment
// away.

#include "../compositor_fixture.h"

#include "core/gpu.h"
#include "core/ui_thread.h"
#include "app/x11_probe.h"
#include "inputs/frame_arrival.h"
#include "render/output_compositor.h"
#include "render/outputs/output_manager.h"
#include "render/screens/display_list.h"
#include "render/screens/x11_screen_host.h"
#include "support/poll_until.h"
#include "two_monitor_desktop.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;

// Runs the UI thread's tasks while it waits for the condition.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s)
{
    return pollUntil(
        [&] {
            UiThread::runPending();
            return condition();
        },
        limit);
}

bool near(const Rgb& pixel, uint32_t rgb)
{
    return std::abs(pixel.red - static_cast<int>(rgb >> 16 & 0xFF)) <= 2 &&
           std::abs(pixel.green - static_cast<int>(rgb >> 8 & 0xFF)) <= 2 &&
           std::abs(pixel.blue - static_cast<int>(rgb & 0xFF)) <= 2;
}

class ScreenOutputsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(desktop->error(), "");
        ASSERT_TRUE(sharedX11GpuReady()) << gpu->error();
        UiThread::attach();
        compositor = std::make_unique<OutputCompositor>(gpu);
        outputs = std::make_unique<OutputManager>(gpu, compositor.get());
        host = std::make_unique<X11ScreenHost>(*gpu);
        outputs->setScreenHost(host.get());
        outputs->setSnapshotSource([this] {
            std::lock_guard lock(snapshotMutex);
            return snapshot;
        });
        MixerSnapshot show;
        camera = std::make_shared<FedInput>("Camera");
        show.inputs.push_back({camera, camera->id, InputKind::captureDevice});
        show.program = camera->id;
        camera->publish(memoryFrame(solidImage(320, 180, kProgramColour)));
        show.version = 1;
        snapshot = std::make_shared<const MixerSnapshot>(std::move(show));
        std::string error;
        ASSERT_TRUE(outputs->start(&error)) << error;
        signalFrameArrived();
    }

    void TearDown() override
    {
        outputs.reset();
        host.reset();
        compositor.reset();
        UiThread::runPending();
        UiThread::shutdown();
        desktop->restoreRight();
    }

    static constexpr uint32_t kProgramColour = 0x3060A0;
    TwoMonitorDesktop* desktop = &sharedDesktop();
    Gpu* gpu = &sharedX11Gpu();

    std::unique_ptr<OutputCompositor> compositor;
    std::unique_ptr<OutputManager> outputs;
    std::unique_ptr<X11ScreenHost> host;
    std::shared_ptr<FedInput> camera;
    std::mutex snapshotMutex;
    std::shared_ptr<const MixerSnapshot> snapshot;
};

TEST_F(ScreenOutputsTest, OutputOnTheSecondMonitorShowsProgramUntilTheMonitorGoes)
{
    const auto listed = outputs->screens();
    ASSERT_EQ(listed.size(), 2u);
    outputs->setScreen(2, "Right");
    EXPECT_EQ(outputs->screenForOutput(2), "Right");

    X11Probe probe(desktop->display());
    const unsigned long window = probe.waitForWindow("Korvo Output 2", 10s);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(coversRightMonitor(probe.geometry(window)));
    EXPECT_TRUE(pumpUntil([&] { return near(probe.screenPixel(1920 + 960, 540), kProgramColour); }))
        << "Program never showed on the second monitor";
    EXPECT_TRUE(near(probe.screenPixel(1920 + 5, 5), kProgramColour));
    EXPECT_TRUE(near(probe.screenPixel(3840 - 5, 1080 - 5), kProgramColour));
    EXPECT_FALSE(near(probe.screenPixel(960, 540), kProgramColour)) << "the first monitor was covered too";

    ASSERT_TRUE(desktop->removeMonitor("Right"));
    EXPECT_TRUE(pumpUntil([&] { return !outputs->screenForOutput(2).has_value(); }));
    EXPECT_TRUE(pumpUntil([&] { return probe.waitForWindow("Korvo Output 2", 0ms) == 0; }))
        << "the window outlived its monitor";
    // Plugging the monitor back in does not bring the screen back by itself.
    ASSERT_TRUE(desktop->addMonitor("Right", 1920, 0, 1920, 1080));
    EXPECT_FALSE(pumpUntil([&] { return outputs->screenForOutput(2).has_value(); }, 500ms));
}

} // namespace
} // namespace korvo::test
