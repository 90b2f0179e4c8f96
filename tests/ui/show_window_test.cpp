// Recording and streaming from the window as a new user meets them, under a private Xvfb, with the
// whole engine room of the program behind the window: a PulseAudio null sink as the speakers, a
// stand-in NDI camera, gnome-keyring for the stream key and nginx-rtmp on 127.0.0.1. What Korvo
// wrote or sent is read back with ffprobe; screenshots kept as show_*.png in this folder.

#include "held_dialogs.h"
#include "main_window_peer.h"
#include "window_rig.h"
#include "x_pointer.h"

#include "core/paths.h"
#include "core/ui_thread.h"
#include "inputs/input_factory.h"
#include "inputs/ndi/ndi_api.h"
#include "network_sources.h"
#include "recording/media_probe.h"
#include "recording/recording_manager.h"
#include "streaming/rtmp_stream_manager.h"
#include "show/lower_thirds_manager.h"
#include "show/music_playlist.h"
#include "support/ffmpeg_command.h"
#include "support/nginx_rtmp_server.h"
#include "support/scripted_rtmp_server.h"
#include "support/pulse_server.h"
#include "support/secret_service_session.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/tone_analysis.h"
#include "support/xvfb_server.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string_view>
#include <thread>

namespace korvo::test {
namespace {

// The X screen and the window are started at this same size, and the fixed rows 80 to 560 that
// redInProgram reads lie inside its height.
constexpr int screenWidth = 1600, screenHeight = 900;
// Differs from the 1920x1080 expected of the Program file, so the size of an ISO file shows that
// it was recorded from the camera and not from Program.
constexpr int cameraWidth = 640, cameraHeight = 360;
constexpr const char* cameraSource = "STAGE (Cam)";

// A camera on the stand-in NDI network: a flat picture and a tone at 25 frames a second.
class StandinCamera {
public:
    StandinCamera()
        : thread_([this](std::stop_token stop) { run(stop); })
    {
    }

private:
    void run(std::stop_token stop)
    {
        const StandinControl& ndi = ndiStandin();
        // Four bytes for each BGRA pixel, 640 * 360 * 4 = 921600 in all. The frame below holds
        // only a pointer into this vector, so the vector has to live as long as the sending loop.
        // With every byte equal the picture is grey, which redInProgram never counts.
        std::vector<uint8_t> picture(static_cast<size_t>(cameraWidth) * cameraHeight * 4, 0xC0);
        // 1920 samples at 48000 a second last 40 ms, as long as one picture at 25 frames a second,
        // so sound and picture keep the same pace.
        TestSound sound = makeSound(48000, 1920, {500.0, 500.0});
        StandinVideo video;
        video.fourCc = ndi::kFourCcBgra;
        video.width = cameraWidth;
        video.height = cameraHeight;
        video.stride = cameraWidth * 4;
        video.frameRateN = 25;
        video.frameRateD = 1;
        video.data = picture.data();
        video.bytes = picture.size();
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
            ndi.sendVideo(cameraSource, &video);
            ndi.sendAudio(cameraSource, &sound.audio);
            // The next deadline is counted from the last one and not from the present time, so the
            // time spent sending doesn't slow the rate, and a late round is followed by shorter
            // sleeps until the pace is caught up.
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
    }

    // Destroying a jthread asks it to stop and joins it. A camera therefore sends from its
    // construction to the end of its scope, and the destructor may wait out the current 40 ms
    // sleep.
    std::jthread thread_;
};

// One X server, one sound server, one keyring and one window for the suite: Mesa's EGL does not
// survive a second X server in one process.
class ShowWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        UiThread::shutdown();
        UiThread::attach();
        pulse = new PulseServer;
        // A negative result means the sink could not be loaded. The name matters beyond this call,
        // as the music test records from "speakers.monitor".
        if (pulse->running() && pulse->loadNullSink("speakers") >= 0)
            pulse->setDefaultSink("speakers");
        keyring = new SecretServiceSession;
        setSources(ndiStandin(), {cameraSource});
        xvfb = new XvfbServer(screenWidth, screenHeight);
        // Leaves rig and pointer null and started false. SetUp checks the X server before it
        // touches either of them, and deleting the null pointers at the end does nothing.
        if (!xvfb->running())
            return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        // Comes after DISPLAY is set, since the window finds its X server through that variable.
        rig = new WindowRig;
        rig->useCore({.inMemoryPreferences = true,
                      .oscPort = 0,
                      .loopbackOnly = true,
                      .advertiseTally = false,
                      .unloadNetworkRuntimes = false});
        // Puts the held dialogs in place of real file choosers, so a test can read what was asked
        // and give the answer itself. The window keeps a plain pointer, which stays good because
        // dialogs is static and outlives the rig.
        rig->setConfigure([](Gpu&, ui::MainWindow::Deps& deps) { deps.fileDialogs = &dialogs; });
        // A failure can't fail a test from here in a useful way, so it is kept in started and
        // startError, and SetUp reports it for each test.
        started = rig->start(screenWidth, screenHeight, &startError);
        pointer = new XPointer(xvfb->display());
    }

    static void TearDownTestSuite()
    {
        // Takes things down in the reverse order of their making: the window and its core go while
        // the X server, the keyring and the sound server they use are still running.
        delete pointer;
        delete rig;
        delete xvfb;
        delete keyring;
        delete pulse;
        UiThread::shutdown();
    }

    void SetUp() override
    {
        ASSERT_TRUE(pulse->running()) << pulse->error();
        ASSERT_TRUE(keyring->running()) << keyring->error();
        // Has to come before the pointer check: without an X server pointer is null, and ready()
        // would be called on nothing.
        ASSERT_TRUE(xvfb->running()) << xvfb->error();
        ASSERT_TRUE(started) << startError;
        ASSERT_TRUE(pointer->ready());
        frames(3);
    }

    void TearDown() override
    {
        // Leaves no alert behind for the next test.
        window().alerts.clear();
        frames(2);
    }

    void frames(int count) { rig->frames(count); }
    bool framesUntil(const std::function<bool()>& condition) { return rig->framesUntil(condition); }
    void click(ImVec2 at) { rig->click(*pointer, at); }
    void clickControl(const std::string& name) { rig->clickControl(*pointer, name); }
    void clickDone(const ImGuiWindow* popup)
    {
        // FindWindowByName gives null for a window that was never made. A failed ASSERT here
        // leaves only this helper, and the calling test runs on with the failure recorded.
        ASSERT_NE(popup, nullptr);
        rig->clickDone(*pointer, popup);
    }
    void keepPicture(const std::string& name)
    {
        // The capture has to be asked for before the frame it is to hold is drawn. The picture
        // also stays readable through rig->pixel afterwards.
        rig->captureNextFrame();
        frames(1);
        std::string error;
        EXPECT_TRUE(rig->savePng("show_" + name + ".png", &error)) << error;
    }

    // Pure red pixels of the last captured frame right of the centre column, over the Program
    // picture (its on-air outline is a red with more green and blue).
    int redInProgram()
    {
        int count = 0;
        // Reads every second pixel in both directions, so one sample stands for four pixels: a
        // count of 500 means about 2000 red pixels.
        for (int y = 80; y < 560; y += 2) {
            for (int x = static_cast<int>(window().cutRect.Max.x) + 20; x < rig->width() - 20; x += 2) {
                const Pixel p = rig->pixel(x, y);
                // The limits leave room for the small colour shifts of video encoding. The
                // comparison counts as 1 or 0.
                count += p.red > 200 && p.green < 30 && p.blue < 30;
            }
        }
        return count;
    }

    ui::MainWindow::Impl& window() { return ui::MainWindowTestPeer::impl(rig->mainWindow()); }
    AppCore& core() { return *rig->core(); }

    // Plain pointers let the set-up and tear-down choose when each of these starts and ends, which
    // static objects would leave to the start and exit of the process.
    static inline PulseServer* pulse = nullptr;
    static inline SecretServiceSession* keyring = nullptr;
    static inline XvfbServer* xvfb = nullptr;
    static inline WindowRig* rig = nullptr;
    static inline XPointer* pointer = nullptr;
    static inline HeldDialogs dialogs;
    static inline bool started = false;
    static inline std::string startError;
};

// One window session each, as a start of the whole program is slow under a sanitizer.
TEST_F(ShowWindowTest, RecordWritesProgramAndTheDottedIsoThenAStreamGoesLiveAndReconnects)
{
    {
        SCOPED_TRACE("Record with a stored folder, the ISO dot clicked on a stand-in NDI tile");

        // Declared first in this scope and so destroyed last: the camera goes on sending through
        // the whole recording and both refusals, and is gone before the streaming part.
        StandinCamera sending;
        std::shared_ptr<Input> camera;
        // The source is found some time after the start. The assignment inside the condition keeps
        // the input from the same call that was tested for null.
        ASSERT_TRUE(framesUntil([&] { return (camera = core().inputFactory()->ndiInput(cameraSource)) != nullptr; }));
        rig->mixer().addInput(camera);
        rig->mixer().setProgram(camera->id);
        // Both are needed further down: the picture size for the ISO file's expected width and
        // height, and the tile's rectangle for the click on its dot.
        ASSERT_TRUE(framesUntil([&] {
            int width = 0, height = 0;
            camera->videoSize(width, height);
            return width == cameraWidth && window().tileRects.contains(camera->id);
        }));

        RecordingManager& recorder = *core().recording();
        std::vector<std::vector<RecordingFileInfo>> finished;
        // The handler writes to finished by reference, so it is unsubscribed before finished goes
        // out of scope. Each finished recording adds one list of its files.
        const uint64_t subscription =
            recorder.recordingFinished.subscribe([&](std::vector<RecordingFileInfo> files) { finished.push_back(files); });
        TempDir folder;
        recorder.setFolderPath(folder.path());

        // The ISO dot sits in the tile picture's bottom right corner.
        const ImRect tile = window().tileRects.at(camera->id);
        click(ImVec2(tile.Max.x - 10, tile.Max.y - 10));
        ASSERT_TRUE(recorder.isIsoArmed(camera->id));

        clickControl("record");
        ASSERT_TRUE(recorder.isRecording());
        EXPECT_TRUE(dialogs.asked.empty()) << "the stored folder is used without asking";
        ASSERT_TRUE(framesUntil([&] { return recorder.elapsedSeconds() >= 2.0; })) << "the clock runs";
        keepPicture("recording");
        clickControl("record");
        EXPECT_FALSE(recorder.isRecording());
        // The recorder stops being "recording" at the click, but its files are complete only when
        // this event arrives, so they are not probed before it.
        ASSERT_TRUE(framesUntil([&] { return !finished.empty(); }));
        recorder.recordingFinished.unsubscribe(subscription);
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(window().alerts.empty()) << window().alerts.front().message;

        // Must stop the test on a wrong count, as the next lines take entries 0 and 1, Program
        // first and then the ISO.
        ASSERT_EQ(finished.front().size(), 2u);
        const RecordingFileInfo& program = finished.front()[0];
        const RecordingFileInfo& iso = finished.front()[1];
        EXPECT_EQ(program.label, "Program");
        EXPECT_EQ(iso.label, camera->name);
        for (const auto& [file, width, height] :
             {std::tuple{program, 1920, 1080}, std::tuple{iso, cameraWidth, cameraHeight}}) {
            EXPECT_EQ(file.path.parent_path(), folder.path());
            const nlohmann::json probe = probeMedia(file.path);
            const nlohmann::json* video = streamOf(probe, "video");
            ASSERT_NE(video, nullptr) << file.path << ": " << probe.dump();
            EXPECT_EQ(video->value("width", 0), width) << file.path;
            EXPECT_EQ(video->value("height", 0), height) << file.path;
            // Two seconds at 25 frames a second give about 50 packets, and half of that is asked
            // for. ffprobe writes this count as a string, and the "0" default makes a missing
            // count fail the check instead of throwing in stoi.
            EXPECT_GE(std::stoi(video->value("nb_read_packets", "0")), 25) << file.path << ": a second and more";
            EXPECT_NE(streamOf(probe, "audio"), nullptr) << file.path << ": with its sound";
        }

        // Nothing to record: one refusal, however many frames follow.
        click(ImVec2(tile.Max.x - 10, tile.Max.y - 10));
        // The same click that armed the ISO disarms it. Together with Record Program switched off
        // below, this leaves no file to write.
        ASSERT_FALSE(recorder.isIsoArmed(camera->id));
        recorder.setRecordProgramEnabled(false);
        clickControl("record");
        // Further frames would pile up more alerts if the refusal were raised again on each one.
        frames(5);
        EXPECT_FALSE(recorder.isRecording());
        ASSERT_EQ(window().alerts.size(), 1u);
        EXPECT_EQ(window().alerts.front().message,
                  "Can't record: Record Program is off and no input is armed for ISO, so there would be no files.");
        keepPicture("record_refused");
        clickDone(ImGui::FindWindowByName("##alert"));
        EXPECT_TRUE(window().alerts.empty());
        // The recorder and the mixer belong to the suite's one core, so the setting and the input
        // are put back for whatever runs next.
        recorder.setRecordProgramEnabled(true);
        rig->mixer().removeInput(camera->id);
    }
    {
        SCOPED_TRACE("URL and key typed into the Stream sheet, SAVE, START, then nginx killed");

        // Starts before the key is typed, so the count at the end covers the saving, the
        // streaming, the reconnect and the failure.
        StderrCapture logged;
        NginxRtmpServer nginx;
        ASSERT_TRUE(nginx.running()) << nginx.error();
        RtmpStreamManager& stream = *rig->core()->streamManager();
        // A reason with this beginning passes by itself and is waited out. Any other one lasts,
        // and the skip then ends the test here, after the recording part has already been checked.
        ASSERT_TRUE(framesUntil([&] { return !stream.unavailableReason().starts_with("Korvo is still"); }));
        if (!stream.unavailableReason().empty())
            GTEST_SKIP() << stream.unavailableReason();

        clickControl("stream");
        ASSERT_EQ(window().openSheet, ui::Sheet::Stream);
        clickControl("url");
        rig->type(*pointer, nginx.url());
        // The URL reaches the stream manager as it is typed, before SAVE is clicked.
        EXPECT_EQ(stream.url(), nginx.url());

        // The keyring answers late: the window keeps drawing and says nothing until it has answered.
        const std::string key = "ui_window_key_7q";
        clickControl("key");
        rig->type(*pointer, key);
        // Frozen before the click, so no answer can slip in ahead of the checks. If saving waited
        // for the keyring on this thread, the frames below would be held up, as the thaw comes
        // only after them.
        keyring->freeze();
        clickControl("save");
        frames(10);
        EXPECT_TRUE(window().streamNotice.empty());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        frames(2);
        keyring->thaw();
        ASSERT_TRUE(framesUntil([&] { return !window().streamNotice.empty(); }));
        EXPECT_EQ(window().streamNotice, "Stream key saved.");

        clickControl("start");
        ASSERT_TRUE(framesUntil([&] { return stream.state() == StreamStatusKind::live; })) << stream.statusText();
        clickDone(ImGui::FindWindowByName("##sheetStream"));
        // Shows that pictures keep flowing, which the live state alone does not.
        ASSERT_TRUE(framesUntil([&] { return stream.stats().framesSent > 50; }));
        keepPicture("streaming");

        nginx.kill();
        ASSERT_TRUE(framesUntil([&] { return stream.state() == StreamStatusKind::reconnecting; }));
        // At least one and not exactly one, since further tries may have been made by the time
        // this is read.
        EXPECT_GE(stream.stats().attempt, 1);
        keepPicture("reconnecting");
        // The stream's URL is not set again, so going live once more relies on nginx coming back
        // at the same address.
        nginx.start();
        ASSERT_TRUE(framesUntil([&] { return stream.state() == StreamStatusKind::live; })) << stream.statusText();
        clickControl("stream");
        EXPECT_EQ(stream.state(), StreamStatusKind::idle) << "the button stops a running stream";

        // A key the server refuses: STREAM FAILED under the button, whose click opens the sheet
        // with the reason.
        ScriptedRtmpServer refusing(ScriptedRtmpServer::Answer::refuseKey);
        stream.setUrl(refusing.url());
        clickControl("stream");
        ASSERT_EQ(window().openSheet, ui::Sheet::Stream);
        // The notice from the first save has the same words and would end the wait below at once,
        // before the second key is stored.
        window().streamNotice.clear();
        clickControl("key");
        rig->type(*pointer, NginxRtmpServer::kRefusedKey);
        clickControl("save");
        ASSERT_TRUE(framesUntil([&] { return !window().streamNotice.empty(); }));
        EXPECT_EQ(window().streamNotice, "Stream key saved.");
        clickControl("start");
        ASSERT_TRUE(framesUntil([&] { return stream.state() == StreamStatusKind::failed; })) << stream.statusText();
        // The sheet fits itself to the reason first, moving its DONE button.
        ASSERT_TRUE(rig->settle([] { return ImGui::FindWindowByName("##sheetStream"); }));
        clickDone(ImGui::FindWindowByName("##sheetStream"));
        ASSERT_TRUE(framesUntil([&] { return window().openSheet == ui::Sheet::None; }));
        keepPicture("stream_failed");
        // After a failure the toolbar's control goes by this name instead of "stream".
        clickControl("stream failed");
        EXPECT_EQ(window().openSheet, ui::Sheet::Stream);
        EXPECT_NE(stream.statusText().find("refused the stream key"), std::string::npos) << stream.statusText();
        keepPicture("stream_failed_sheet");
        clickControl("start"); // STOP clears the failure
        EXPECT_EQ(stream.state(), StreamStatusKind::idle);
        clickDone(ImGui::FindWindowByName("##sheetStream"));
        EXPECT_EQ(logged.count(key), 0) << "the key is in no log line";
    }
}

TEST_F(ShowWindowTest, ThreeTonesPlayInOrderThenAClipPlaysIntoPip2OnProgram)
{
    {
        SCOPED_TRACE("three tones added through the chooser");

        TempDir folder;
        const std::vector<int> tones = {440, 660, 880};
        std::vector<std::filesystem::path> files;
        for (const int tone : tones) {
            files.push_back(folder / ("tone " + std::to_string(tone) + ".wav"));
            std::string error;
            // Each tone lasts 1.2 s, so played without a break it fills at least eleven of the 100
            // ms parts that toneRuns looks at.
            ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=1.2",
                                   "-ac", "2", files.back().string()},
                                  &error))
                << error;
        }
        rig->mainWindow().openSheet("music");
        clickControl("add track");
        ASSERT_FALSE(dialogs.asked.empty());
        EXPECT_EQ(dialogs.asked.back().what, "open many");
        EXPECT_EQ(dialogs.asked.back().kind, ui::IFileDialogs::Kind::audio);
        dialogs.answerMany(files);
        MusicPlaylist& music = *core().musicPlaylist();
        // Checked with no frame drawn in between: the answer to the chooser adds the tracks at
        // once.
        ASSERT_EQ(music.tracks().size(), 3u);

        // The speakers are heard while the window goes on drawing, as the next track starts from it,
        // until a whole round has followed the first tone heard (the playlist starts over after its
        // last track), however long a loaded machine takes to open each track; only a hang reaches
        // the five minutes.
        const auto toneRuns = [&tones](const std::vector<float>& samples) {
            std::vector<int> runs; // the tones heard, 100 ms at a time, each run of one tone once
            // 4800 samples are 100 ms at 48 kHz. A shorter rest at the end is left out.
            for (size_t start = 0; start + 4800 <= samples.size(); start += 4800) {
                const std::vector<float> part(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                              samples.begin() + static_cast<std::ptrdiff_t>(start + 4800));
                const double frequency = toneFrequency(part, 48000);
                for (int i = 0; i < static_cast<int>(tones.size()); ++i) {
                    // Within 3 % the ranges are about 427 to 453, 640 to 680 and 854 to 906 Hz, so
                    // a part matches one tone at most. A part that matches none adds nothing and
                    // does not end a run: 440, silence, 440, 660 gives 0, 1.
                    if (std::abs(frequency - tones[static_cast<size_t>(i)]) < tones[static_cast<size_t>(i)] * 0.03 &&
                        (runs.empty() || runs.back() != i))
                        runs.push_back(i);
                }
            }
            return runs;
        };
        // The recording blocks, so it has a thread of its own while this one draws. The async
        // policy is needed: a deferred call would never report ready to the loop below, and that
        // loop would not end.
        auto heard = std::async(std::launch::async, [&] {
            size_t looked = 0; // once a second of sound
            return pulse->recordUntil(
                "speakers.monitor", 48000, 1,
                [&](const std::vector<float>& samples) {
                    // toneRuns goes over the whole recording each time, so it is run again only
                    // after another 48000 samples: after a look at 96000, the next comes at 144000
                    // or later.
                    if (samples.size() < looked + 48000)
                        return false;
                    looked = samples.size();
                    // More than three runs means a fourth has begun, such as 0, 1, 2, 0, so the
                    // step from the last track back to the first is heard too.
                    return toneRuns(samples).size() > tones.size();
                },
                300.0);
        });
        clickControl("music start");
        EXPECT_TRUE(music.playing());
        keepPicture("music");
        EXPECT_TRUE(window().controlRects.contains("music volume")) << "the toolbar's volume shows while playing";
        // Asks without waiting and draws a frame between the questions, which keeps the playlist
        // moving on to its next track.
        while (heard.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            frames(1);
        const std::vector<int> order = toneRuns(heard.get());
        music.stop();
        frames(2);
        EXPECT_FALSE(window().controlRects.contains("music volume")) << "and only while playing";
        clickDone(ImGui::FindWindowByName("##sheetMusic"));

        ASSERT_GE(order.size(), tones.size()) << "every tone is heard";
        // The first tone heard may be any of the three, as only the step from each to the next is
        // checked: 1, 2, 0, 1 passes, while 0, 2 fails because 1 has to follow 0.
        for (size_t i = 1; i < order.size(); ++i)
            EXPECT_EQ(order[i], (order[i - 1] + 1) % 3) << "tone " << i << " of " << order.size();
    }
    {
        SCOPED_TRACE("a clip played into PIP 2 from the Lower 3rds sheet, then stopped");

        TempDir folder;
        const std::filesystem::path clip = folder / "red.mp4";
        std::string error;
        // Plain red is the colour redInProgram counts, so the clip can be told from the rest of
        // the window.
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=640x360:r=25:d=8", "-pix_fmt", "yuv420p", clip.string()},
                              &error))
            << error;
        rig->mainWindow().openSheet("lowerthirds");
        clickControl("add clip");
        ASSERT_FALSE(dialogs.asked.empty());
        ASSERT_EQ(dialogs.asked.back().kind, ui::IFileDialogs::Kind::video);
        dialogs.answerMany({clip});
        LowerThirdsManager& clips = *core().lowerThirds();
        ASSERT_EQ(clips.clips().size(), 1u);

        // PIP 2 from the row's slot menu: the second of its five entries.
        clickControl("pip 0");
        const ImGuiWindow* menu = nullptr;
        ASSERT_TRUE(framesUntil([&] {
            for (const ImGuiWindow* open : ImGui::GetCurrentContext()->Windows) {
                // Dear ImGui gives combo popups generated names with this beginning and keeps
                // closed windows in its list, so the open menu is the one that is also active.
                if (open->Active && std::string_view(open->Name).starts_with("##Combo_"))
                    menu = open;
            }
            return menu != nullptr;
        }));
        const float padding = ImGui::GetStyle().WindowPadding.y;
        // The height without its padding is shared by five entries. With a height of 116 and
        // padding of 8 an entry is 20 high, and the click lands at 8 + 30 = 38, the middle of the
        // second one.
        const float entry = (menu->Size.y - 2 * padding) / 5;
        click(ImVec2(menu->Pos.x + menu->Size.x / 2, menu->Pos.y + padding + entry * 1.5f));
        ASSERT_EQ(clips.clips().front().pip, 2);

        clickControl("play 0");
        // The clip's slot is counted from 1 but this array from 0, so PIP 2 is entry 1.
        ASSERT_TRUE(framesUntil([&] { return rig->mixer().state().pictureInPictures[1].isEnabled; }));
        clickDone(ImGui::FindWindowByName("##sheetLowerThirds"));
        ASSERT_TRUE(framesUntil([&] {
            // Each try asks for its own capture, as redInProgram reads the last captured frame and
            // would otherwise see the same old picture again.
            rig->captureNextFrame();
            rig->frame();
            return redInProgram() > 500;
        })) << "the clip is on Program";
        keepPicture("lower_third");

        rig->mainWindow().openSheet("lowerthirds");
        clickControl("stop 0");
        clickDone(ImGui::FindWindowByName("##sheetLowerThirds"));
        // An EXPECT and not an ASSERT, so the clip list is still cleared below when the red never
        // goes.
        EXPECT_TRUE(framesUntil([&] {
            rig->captureNextFrame();
            rig->frame();
            return redInProgram() == 0;
        })) << "Stop fades it out";
        // Empties the list in the suite's shared core before the folder with the clip's file is
        // removed.
        clips.clear();
    }
}

} // namespace
} // namespace korvo::test
