// Screen outputs on a desktop of two monitors under Xvfb: the monitors are listed with their ids
// and names and their changes are noticed; an output window covers exactly its monitor, lets every
// click through, and shows what the render thread drew into it, as the X server's own pixels say;
// and its present never holds the Gpu's lock.

#include "render/screens/x11_screen_output.h"

#include "core/gpu.h"
#include "app/x11_probe.h"
#include "render/render_target.h"
#include "render/screens/display_list.h"
#include "support/poll_until.h"
#include "two_monitor_desktop.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;

const DisplayInfo* findDisplay(const std::vector<DisplayInfo>& displays, const std::string& id)
{
    for (const DisplayInfo& display : displays)
        if (display.id == id)
            return &display;
    return nullptr;
}

// Each test leaves the process's one desktop as it found it.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(desktop->error(), ""); }
    void TearDown() override { desktop->restoreRight(); }

    TwoMonitorDesktop* desktop = &sharedDesktop();
};

TEST_F(ScreenTest, MonitorsAreListedWithIdsNamesAndRectangles)
{
    const auto displays = enumerateDisplays();
    ASSERT_EQ(displays.size(), 2u);
    const DisplayInfo* left = findDisplay(displays, "Left");
    const DisplayInfo* right = findDisplay(displays, "Right");
    ASSERT_TRUE(left && right);
    EXPECT_EQ(right->x, 1920);
    EXPECT_EQ(right->y, 0);
    EXPECT_EQ(right->width, 1920);
    EXPECT_EQ(right->height, 1080);
    EXPECT_EQ(left->x, 0);
    // Xvfb's outputs carry no EDID: each is named by its place in the list.
    EXPECT_EQ(displays[0].name, "Display 1");
    EXPECT_EQ(displays[1].name, "Display 2");
    EXPECT_EQ(right->dpi, 96);
}

// A monitor's EDID names its model in one of four descriptors, padded after a line feed.
TEST(EdidTest, ModelNameComesFromTheNameDescriptor)
{
    std::vector<unsigned char> edid(128, 0);
    const auto descriptor = [&edid](int index, unsigned char tag, const std::string& text) {
        unsigned char* d = edid.data() + 54 + index * 18;
        d[0] = d[1] = d[2] = 0;
        d[3] = tag;
        std::fill(d + 5, d + 18, ' ');
        std::copy(text.begin(), text.end(), d + 5);
        if (text.size() < 13)
            d[5 + text.size()] = 0x0A;
    };
    descriptor(0, 0xFF, "SERIAL123");
    descriptor(1, 0x01, "");
    descriptor(2, 0xFC, "KORVO 27Q");
    EXPECT_EQ(edidModelName(edid.data(), edid.size()), "KORVO 27Q");
    descriptor(2, 0xFC, "THIRTEENCHARS");
    EXPECT_EQ(edidModelName(edid.data(), edid.size()), "THIRTEENCHARS");
    EXPECT_EQ(edidModelName(edid.data(), 100), "");
    descriptor(2, 0xFE, "NOT A NAME");
    EXPECT_EQ(edidModelName(edid.data(), edid.size()), "");
}

TEST_F(ScreenTest, MonitorChangesAreNoticed)
{
    std::atomic<int> changes{0};
    DisplayWatcher watcher([&] { ++changes; });
    ASSERT_TRUE(watcher.watching());
    ASSERT_TRUE(desktop->removeMonitor("Right"));
    EXPECT_TRUE(pollUntil([&] { return changes.load() > 0; }));
    EXPECT_FALSE(findDisplay(enumerateDisplays(), "Right"));
    const int before = changes.load();
    ASSERT_TRUE(desktop->addMonitor("Right", 1920, 0, 1280, 720));
    EXPECT_TRUE(pollUntil([&] { return changes.load() > before; }));
    const auto displays = enumerateDisplays();
    const DisplayInfo* right = findDisplay(displays, "Right");
    ASSERT_TRUE(right);
    EXPECT_EQ(right->width, 1280);
}

class ScreenOutputTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        ASSERT_TRUE(sharedX11GpuReady()) << gpu.error();
    }

    // What the render thread does for one frame: draws a colour into the back buffer under the
    // Gpu's lock and presents it.
    bool drawFrame(X11ScreenOutput& screen, float r, float g, float b)
    {
        std::lock_guard lock(gpu.contextLock);
        RenderTarget* target = screen.ensureBackBuffer();
        if (!target)
            return false;
        glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer());
        glViewport(0, 0, target->width(), target->height());
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // A band across the top rows, to see that the picture is not upside down.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, target->width(), 100); // row 0 is the top of a texture
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        screen.present();
        return true;
    }

    Gpu& gpu = sharedX11Gpu();
};

TEST_F(ScreenOutputTest, WindowCoversItsMonitorAndShowsTheFrame)
{
    const auto displays = enumerateDisplays();
    const DisplayInfo* right = findDisplay(displays, "Right");
    ASSERT_TRUE(right);
    X11ScreenOutput screen(2, *right, gpu);
    ASSERT_TRUE(screen.valid());
    EXPECT_EQ(screen.displayId(), "Right");

    X11Probe probe(desktop->display());
    const unsigned long window = probe.waitForWindow("Korvo Output 2", 10s);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(coversRightMonitor(probe.geometry(window)));

    ASSERT_TRUE(drawFrame(screen, 0.0f, 0.5f, 1.0f));
    ASSERT_TRUE(pollUntil([&] {
        const Rgb pixel = probe.screenPixel(1920 + 960, 600);
        return pixel.red == 0 && std::abs(pixel.green - 128) <= 1 && pixel.blue == 255;
    }, 30s)) << "the frame never showed";
    // The present thread says so once its swap has returned, which may be after the frame shows.
    EXPECT_TRUE(pollUntil([&] { return screen.presented(); }));
    const Rgb top = probe.screenPixel(1920 + 960, 20);
    EXPECT_EQ(top.red, 255) << "the picture is upside down";
    // The other monitor is untouched.
    EXPECT_EQ(probe.screenPixel(960, 600).blue, 0);
    EXPECT_TRUE(pollUntil([&] { return screen.readyForFrame(); }));
}

// X11 has no per-monitor scale: every monitor, and the window on it, takes the desktop's, so that
// a multiviewer on a high-density screen draws its labels and borders at that scale.
TEST_F(ScreenOutputTest, ScreensTakeTheDesktopsScale)
{
    struct Case {
        const char* resources;
        int dpi;
    };
    for (const Case& c : {Case{"Xft.dpi: 192", 192}, Case{"Xft.dpi: 144", 144}, Case{"", 96}}) {
        SCOPED_TRACE(c.resources);
        ASSERT_TRUE(desktop->loadResources(c.resources));
        const auto displays = enumerateDisplays();
        ASSERT_EQ(displays.size(), 2u);
        for (const DisplayInfo& display : displays)
            EXPECT_EQ(display.dpi, c.dpi) << display.id;
        const DisplayInfo* right = findDisplay(displays, "Right");
        ASSERT_TRUE(right);
        X11ScreenOutput screen(2, *right, gpu);
        ASSERT_TRUE(screen.valid());
        EXPECT_DOUBLE_EQ(screen.scale(), c.dpi / 96.0);
    }
}

// An empty input shape sends every click to whatever lies beneath; the window manager has no
// say over an override-redirect window, so it cannot be focused or closed either.
TEST_F(ScreenOutputTest, WindowLetsClicksThrough)
{
    const auto displays = enumerateDisplays();
    X11ScreenOutput screen(1, *findDisplay(displays, "Left"), gpu);
    ASSERT_TRUE(screen.valid());
    Display* x11 = XOpenDisplay(desktop->display().c_str());
    ASSERT_TRUE(x11);
    int count = -1, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(x11, screen.window(), ShapeInput, &count, &ordering);
    EXPECT_EQ(count, 0);
    if (rectangles)
        XFree(rectangles);
    XWindowAttributes attributes{};
    XGetWindowAttributes(x11, screen.window(), &attributes);
    EXPECT_TRUE(attributes.override_redirect);
    XCloseDisplay(x11);
}

TEST_F(ScreenOutputTest, PlacedAgainFollowsTheMonitorsNewSize)
{
    auto displays = enumerateDisplays();
    X11ScreenOutput screen(3, *findDisplay(displays, "Right"), gpu);
    ASSERT_TRUE(drawFrame(screen, 1, 0, 0));
    ASSERT_TRUE(desktop->removeMonitor("Right"));
    ASSERT_TRUE(desktop->addMonitor("Right", 1920, 0, 1280, 720));
    displays = enumerateDisplays();
    screen.placeTopmost(*findDisplay(displays, "Right"));
    X11Probe probe(desktop->display());
    EXPECT_EQ(probe.geometry(screen.window()).width, 1280);
    ASSERT_TRUE(pollUntil([&] { return screen.readyForFrame(); }));
    {
        std::lock_guard lock(gpu.contextLock);
        RenderTarget* target = screen.ensureBackBuffer();
        ASSERT_TRUE(target);
        EXPECT_EQ(target->width(), 1280);
        EXPECT_EQ(target->height(), 720);
    }
    ASSERT_TRUE(drawFrame(screen, 0, 1, 0));
    EXPECT_TRUE(pollUntil([&] { return probe.screenPixel(1920 + 1200, 700).green == 255; }, 30s));
}

// The present thread swaps while another thread holds the Gpu's lock: the lock is never needed
// to show a frame.
TEST_F(ScreenOutputTest, PresentNeedsNoGpuLock)
{
    const auto displays = enumerateDisplays();
    X11ScreenOutput screen(4, *findDisplay(displays, "Right"), gpu);
    ASSERT_TRUE(drawFrame(screen, 0, 0, 1));
    ASSERT_TRUE(pollUntil([&] { return screen.readyForFrame(); }));
    std::lock_guard lock(gpu.contextLock);
    RenderTarget* target = screen.ensureBackBuffer();
    ASSERT_TRUE(target);
    glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer());
    glClearColor(1, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    screen.present();
    EXPECT_TRUE(pollUntil([&] { return screen.readyForFrame(); }));
}

} // namespace
} // namespace korvo::test
