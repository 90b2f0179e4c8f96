// The korvo program as the operator starts it, under a private Xvfb: how it opens, how a second
// start hands its show to the running one, how it ends on a signal, and how it fails where it
// can't run.

#include "core/paths.h"
#include "app/x11_probe.h"

#include "support/child_process.h"
#include "support/poll_until.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace korvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the sanitizer builds start several times slower, and a loaded machine builds the
// window's fonts for tens of seconds before the first frame.
constexpr auto startLimit = 180s;

class KorvoInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(xvfb.running()) << xvfb.error(); }

    // Instances started together share the runtime folder (where the hand-off socket lives) and
    // the settings folder (where the log lives), as two starts by one user do. Unless the test
    // runs a sound server of its own, the engine finds none rather than the machine's.
    // In `folder` when one is given, as when started from a terminal there.
    std::unique_ptr<test::ChildProcess> start(const std::vector<std::string>& arguments,
                                              std::map<std::string, std::string> environment = {},
                                              const std::filesystem::path& folder = {})
    {
        environment.emplace("DISPLAY", xvfb.display());
        environment.emplace("XDG_CONFIG_HOME", config.path().string());
        environment.emplace("XDG_RUNTIME_DIR", runtime.path().string());
        if (!std::getenv("PULSE_SERVER"))
            environment.emplace("PULSE_SERVER", "unix:" + (runtime / "no-sound-server").string());
        std::vector<std::string> argv = {KORVO_EXECUTABLE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        if (!folder.empty())
            argv.insert(argv.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string()});
        const auto output = config / ("output-" + std::to_string(++started) + ".txt");
        return std::make_unique<test::ChildProcess>(argv, test::ChildProcess::Options{.environment = environment,
                                                                                     .outputFile = output});
    }

    // Started, its window up, its main loop turning and the hand-off socket listening. The
    // socket listens from before the engine starts, but requests are answered only by the main
    // loop: a sender that came during a slow start-up would give up after its time-out.
    std::unique_ptr<test::ChildProcess> startRunning(const std::vector<std::string>& arguments = {})
    {
        auto korvo = start(arguments);
        EXPECT_TRUE(korvo->waitForOutput("[app] First frame presented", startLimit)) << korvo->output();
        mainWindow = probe.waitForWindow("Korvo", startLimit);
        EXPECT_NE(mainWindow, 0u);
        // A socket file can be a killed instance's leftover, so only an accepted connection
        // shows that this one listens; the receiver takes an empty connection as a hang-up.
        EXPECT_TRUE(test::pollUntil([&] { return acceptsConnections(runtime / "korvo.sock"); }, 30s));
        return korvo;
    }

    static bool acceptsConnections(const std::filesystem::path& path)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const bool accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return accepted;
    }

    std::string logFile() const { return readFileText(config / "Korvo" / "Korvo.log").value_or(""); }

    // Every line in the order given, each after the one before it.
    static ::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines)
    {
        size_t at = 0;
        for (const std::string& line : lines) {
            const size_t found = text.find(line, at);
            if (found == std::string::npos)
                return ::testing::AssertionFailure() << "no \"" << line << "\" after position " << at << " in:\n" << text;
            at = found + line.size();
        }
        return ::testing::AssertionSuccess();
    }

    test::XvfbServer xvfb;
    test::X11Probe probe{xvfb.display()};
    test::TempDir config;
    test::TempDir runtime;
    unsigned long mainWindow = 0;
    int started = 0;
};

TEST_F(KorvoInstanceTest, NormalStartAsksForAMaximisedWindowAndClosesCleanly)
{
    auto korvo = startRunning();
    const std::vector<std::string> state = probe.netWmState(mainWindow);
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_VERT"), state.end());
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_HORZ"), state.end());

    probe.requestClose(mainWindow);
    EXPECT_EQ(korvo->waitForExit(startLimit), 0);
    EXPECT_NE(logFile().find("[app] Korvo exited cleanly"), std::string::npos) << logFile();
}

TEST_F(KorvoInstanceTest, SecondStartHandsItsShowToTheRunningInstanceAndExits)
{
    auto first = startRunning();
    const std::string startLine = "[app] Korvo for Linux starting";
    ASSERT_NE(logFile().find(startLine), std::string::npos);

    auto second = start({"/tmp/A.JSON"});
    EXPECT_EQ(second->waitForExit(startLimit), 0);
    EXPECT_EQ(second->output().find(startLine), std::string::npos) << "the second instance started itself";
    EXPECT_TRUE(first->waitForOutput("[app] Opening /tmp/A.JSON", 10s)) << first->output();
    // The first keeps its log: the second never opened it.
    EXPECT_NE(logFile().find(startLine), std::string::npos);
    EXPECT_NE(logFile().find("[app] Opening /tmp/A.JSON"), std::string::npos);

    probe.requestClose(mainWindow);
    EXPECT_EQ(first->waitForExit(startLimit), 0);
}

TEST_F(KorvoInstanceTest, ShowHandedToAStoppedInstanceIsOpenedOnlyByTheSecond)
{
    auto first = startRunning();
    first->signal(SIGSTOP);
    const auto handedAt = Clock::now();
    auto second = start({"/tmp/A.JSON"});
    ASSERT_TRUE(second->waitForOutput("[app] Korvo for Linux starting", startLimit)) << second->output();
    const auto waited = Clock::now() - handedAt;
    EXPECT_GE(waited, 4500ms) << "the hand-off gave up before its time-out";
    EXPECT_TRUE(second->waitForOutput("[app] Opening /tmp/A.JSON", startLimit)) << second->output();

    // The first comes back and finds the request its sender gave up on. It receives hand-offs
    // still (it holds the socket), and it takes them in order: once a later show is opened,
    // the abandoned one has been dealt with.
    first->signal(SIGCONT);
    auto third = start({"/tmp/B.json"});
    EXPECT_EQ(third->waitForExit(startLimit), 0);
    EXPECT_TRUE(first->waitForOutput("[app] Opening /tmp/B.json", 10s)) << first->output();
    EXPECT_EQ(first->output().find("Opening /tmp/A.JSON"), std::string::npos) << first->output();
}

TEST_F(KorvoInstanceTest, ShowOnTheCommandLineOpensAndADamagedOneHandedOverIsRefused)
{
    // A show waits to open while an alert is open; with no sound server one could tell of that.
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.running()) << pulse.error();
    ASSERT_GE(pulse.loadNullSink("stage"), 0);
    ASSERT_TRUE(pulse.setDefaultSink("stage"));
    test::TempDir shows;
    test::writeFile(shows / "show.json", R"json({"inputs": [
        {"key": "a", "kind": "ndi", "name": "Stage", "ndiSourceName": "HOST (Stage)"},
        {"key": "b", "kind": "captureDevice", "name": "Cam 9", "deviceUniqueID": "/dev/v4l/by-id/none"}],
        "programKey": "a"})json");
    test::writeFile(shows / "damaged.json", R"({"inputs": [)");

    // A relative name, as typed in the show's folder: the network and the camera are away here,
    // so the show's two sources are placeholders, logged together.
    auto korvo = start({"show.json"}, {}, shows.path());
    ASSERT_TRUE(korvo->waitForOutput("[project] show.json: Not found (2): Stage, Cam 9", startLimit))
        << korvo->output();
    EXPECT_TRUE(inOrder(korvo->output(), {"[app] Opening " + (shows / "show.json").string(),
                                          "[project] show.json: Not found (2): Stage, Cam 9"}));
    mainWindow = probe.waitForWindow("Korvo", startLimit);
    ASSERT_TRUE(test::pollUntil([&] { return acceptsConnections(runtime / "korvo.sock"); }, 30s));

    auto second = start({(shows / "damaged.json").string()});
    EXPECT_EQ(second->waitForExit(startLimit), 0);
    EXPECT_TRUE(korvo->waitForOutput((shows / "damaged.json").string() + " is no Korvo project", 10s))
        << korvo->output();

    probe.requestClose(mainWindow);
    EXPECT_EQ(korvo->waitForExit(startLimit), 0);
}

TEST_F(KorvoInstanceTest, AddressWithNoInstanceRunningIsLoggedOnTheFirstTurn)
{
    auto korvo = start({"Korvo://x"});
    EXPECT_TRUE(korvo->waitForOutput("[app] Opened URL Korvo://x", startLimit)) << korvo->output();
}

TEST_F(KorvoInstanceTest, KilledInstanceDoesNotBlockTheNextStart)
{
    auto killed = startRunning();
    killed->signal(SIGKILL);
    killed->waitForExit(10s);
    ASSERT_TRUE(std::filesystem::exists(runtime / "korvo.sock")); // left behind

    auto next = startRunning();
    auto third = start({"/tmp/B.json"});
    EXPECT_EQ(third->waitForExit(startLimit), 0);
    EXPECT_TRUE(next->waitForOutput("[app] Opening /tmp/B.json", 10s)) << next->output();
}

TEST_F(KorvoInstanceTest, WithoutOpenGlItSaysSoAndExitsWithOne)
{
    // No EGL driver at all: the vendor list names none.
    auto korvo = start({}, {{"__EGL_VENDOR_LIBRARY_FILENAMES", (config / "none.json").string()}});
    EXPECT_TRUE(korvo->waitForOutput("Korvo needs an OpenGL 3.3 graphics card.", startLimit)) << korvo->output();
    // A display exists, so the same text waits in a message box until the operator closes it.
    const unsigned long box = probe.waitForWindow("Korvo", startLimit);
    ASSERT_NE(box, 0u);
    probe.requestClose(box);
    EXPECT_EQ(korvo->waitForExit(startLimit), 1);
}

// OpenGL 3.3 is there but its shading language is too old for the compositor's shaders.
TEST_F(KorvoInstanceTest, WithoutTheVideoEngineItSaysWhyAndExitsWithOne)
{
    auto korvo = start({}, {{"MESA_GL_VERSION_OVERRIDE", "3.3"}, {"MESA_GLSL_VERSION_OVERRIDE", "130"}});
    EXPECT_TRUE(korvo->waitForOutput("Korvo couldn't start its video engine.", startLimit)) << korvo->output();
    const unsigned long box = probe.waitForWindow("Korvo", startLimit);
    ASSERT_NE(box, 0u);
    probe.requestClose(box);
    EXPECT_EQ(korvo->waitForExit(startLimit), 1);
    EXPECT_TRUE(inOrder(korvo->output(), {"[app] Compositor failed to start: ", "Korvo couldn't start its video engine.",
                                          "[app] Shutdown complete"}))
        << korvo->output();
    EXPECT_EQ(korvo->output().find("Subsystems started"), std::string::npos);
}

TEST_F(KorvoInstanceTest, WithoutADisplayItExitsWithOneAndNeverWaits)
{
    auto korvo = start({}, {{"DISPLAY", ""}});
    EXPECT_EQ(korvo->waitForExit(startLimit), 1);
    EXPECT_NE(korvo->output().find("No display"), std::string::npos) << korvo->output();
}

TEST_F(KorvoInstanceTest, RunsTheAudioEngineOnTheSoundServerAndStopsItAtShutDown)
{
    test::PulseServer pulse; // this process's environment, and so the child's, now points at it
    ASSERT_TRUE(pulse.running()) << pulse.error();
    ASSERT_GE(pulse.loadNullSink("stage"), 0);
    ASSERT_TRUE(pulse.setDefaultSink("stage"));

    auto korvo = startRunning();
    EXPECT_TRUE(korvo->waitForOutput("[audio] main output: stage-output", startLimit)) << korvo->output();
    probe.requestClose(mainWindow);
    EXPECT_EQ(korvo->waitForExit(startLimit), 0) << korvo->output();
    EXPECT_TRUE(inOrder(korvo->output(), {"[audio] engine started (48000 Hz, 480-frame blocks, devices on)",
                                          "[app] Korvo quitting", "[app] Shutting down", "[audio] engine stopped",
                                          "[app] Shutdown complete", "[app] Korvo exited cleanly"}));
}

// Ending the program from a terminal or a service manager is the same as the close box.
class KorvoSignalTest : public KorvoInstanceTest, public ::testing::WithParamInterface<int> {};

TEST_P(KorvoSignalTest, EndsTheProgramCleanly)
{
    auto korvo = startRunning();
    const std::string name = sigabbrev_np(GetParam());
    korvo->signal(GetParam());
    EXPECT_EQ(korvo->waitForExit(startLimit), 0) << korvo->output();
    EXPECT_TRUE(inOrder(korvo->output(), {"[app] Quitting on SIG" + name, "[app] Korvo quitting",
                                          "[audio] engine stopped", "[app] Korvo exited cleanly"}));
}

INSTANTIATE_TEST_SUITE_P(QuitSignals, KorvoSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) { return std::string(sigabbrev_np(signal.param)); });

} // namespace
} // namespace korvo
