// Files in the real window under a private Xvfb: the desktop's file chooser (xdg-desktop-portal
// with its GTK back-end on a private session bus) answering while the window keeps working, the
// window's own browser where no portal answers, the toolbar at three widths and the Help sheet.
// Screenshots are kept as files_*.png in this folder of the build.

#include "main_window_peer.h"
#include "window_rig.h"
#include "x_pointer.h"
#include "x_selection.h"

#include "core/paths.h"
#include "core/ui_thread.h"
#include "inputs/video_input_factory.h"
#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "support/child_process.h"
#include "support/ffmpeg_command.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"
#include "ui/system_file_dialogs.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace korvo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int screenWidth = 1600, screenHeight = 900;

// Runs a command with the test's display and bus; its output when it ends in time.
std::string run(std::vector<std::string> argv)
{
    TempDir out;
    ChildProcess::Options options;
    options.outputFile = out / "output";
    ChildProcess child(std::move(argv), std::move(options));
    child.waitForExit(20s);
    return child.output();
}

// The X window of that exact title; 0 when there is none. Its id is a line of digits: xdotool
// also writes the errors of windows that went while it searched.
unsigned long windowNamed(const std::string& title)
{
    std::istringstream lines(run({"xdotool", "search", "--name", "^" + title + "$"}));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            return std::stoul(line);
    return 0;
}

size_t folderEntries(const fs::path& folder)
{
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++entries;
    return entries;
}

// What shows of one X window on the screen, captured with ImageMagick; nothing before it shows.
struct Capture {
    int width = 0, height = 0;
    std::string ppm;
    size_t header = 0;

    const unsigned char* pixel(int x, int y) const
    {
        return reinterpret_cast<const unsigned char*>(ppm.data() + header) +
               (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    }
};

std::optional<Capture> capture(unsigned long window)
{
    TempDir dir;
    run({"import", "-window", std::to_string(window), "-depth", "8", (dir / "window.ppm").string()});
    Capture shot;
    shot.ppm = readFileText(dir / "window.ppm").value_or("");
    int maximum = 0, header = 0;
    if (std::sscanf(shot.ppm.c_str(), "P6 %d %d %d%n", &shot.width, &shot.height, &maximum, &header) != 3 ||
        maximum != 255 ||
        shot.ppm.size() <
            static_cast<size_t>(header + 1) + static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height) * 3)
        return std::nullopt;
    shot.header = static_cast<size_t>(header + 1);
    return shot;
}

// The middle of the ticked box low in the chooser's left corner, in the chooser's coordinates:
// the one patch of the desktop theme's accent blue there, in a capture of the chooser; nothing
// when none shows.
std::optional<ImVec2> tickedBox(unsigned long chooser)
{
    const std::optional<Capture> shot = capture(chooser);
    if (!shot)
        return std::nullopt;
    int count = 0;
    ImVec2 sum(0, 0);
    for (int y = shot->height * 3 / 4; y < shot->height; ++y) {
        for (int x = 0; x < shot->width / 8; ++x) {
            const unsigned char* p = shot->pixel(x, y);
            if (std::abs(p[0] - 0x35) < 10 && std::abs(p[1] - 0x84) < 10 && std::abs(p[2] - 0xE4) < 10) {
                ++count;
                sum = ImVec2(sum.x + static_cast<float>(x), sum.y + static_cast<float>(y));
            }
        }
    }
    if (count < 20)
        return std::nullopt;
    return ImVec2(sum.x / static_cast<float>(count), sum.y / static_cast<float>(count));
}

// Whether the chooser shows a text field across its top with the theme's focus ring (accent blue),
// drawn: keys typed now reach it. A field keys reach before it is drawn drops them.
bool fieldFocused(unsigned long chooser)
{
    const std::optional<Capture> shot = capture(chooser);
    if (!shot)
        return false;
    for (int y = 0; y < std::min(shot->height, 50); ++y) {
        int ring = 0;
        for (int x = 0; x < shot->width; ++x) {
            const unsigned char* p = shot->pixel(x, y);
            ring += std::abs(p[0] - 0x35) < 10 && std::abs(p[1] - 0x84) < 10 && std::abs(p[2] - 0xE4) < 10;
        }
        if (ring > 300)
            return true;
    }
    return false;
}

// The chooser's accept button, the rightmost in its bottom row: nothing until its label is drawn
// there on the theme's light ground, then whether the label is drawn dark, the button taking
// Return, rather than greyed out (while an open chooser has not yet looked at a typed path).
std::optional<bool> acceptButtonLit(unsigned long chooser)
{
    const std::optional<Capture> shot = capture(chooser);
    if (!shot || shot->height < 50)
        return std::nullopt;
    // How dark the darkest ink (a pixel not light) in a column of the row is; 256: none there. The
    // label's darkest pixel is its own colour, its edges being blended with the ground.
    const auto ink = [&](int x) {
        int darkest = 256;
        for (int y = shot->height - 45; y < shot->height - 3; ++y) {
            const unsigned char* p = shot->pixel(x, y);
            if (std::min({p[0], p[1], p[2]}) < 160)
                darkest = std::min<int>(darkest, std::max({p[0], p[1], p[2]}));
        }
        return darkest;
    };
    // From the right: the light edge and padding, the label's columns (with light gaps between
    // letters), then a wider light gap before the next button.
    int label = 256, right = -1, gap = 0;
    for (int x = shot->width - 1; x >= 0 && x >= shot->width - 300; --x) {
        const int darkest = ink(x);
        if (darkest < 256) {
            label = std::min(label, darkest);
            right = right < 0 ? x : right;
            gap = 0;
        } else if (right >= 0 && ++gap == 12) {
            const int left = x + gap;
            if (right > shot->width - 5 || right - left < 10)
                return std::nullopt;
            return label < 80;
        }
    }
    return std::nullopt;
}

class FilesWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xvfb = new XvfbServer(screenWidth, screenHeight);
        if (!xvfb->running())
            return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        media = new TempDir;
        runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=1", "-c:v", "mpeg4",
                   (*media / "clip.mov").string()});
        runFfmpeg({"-f", "lavfi", "-i", "color=c=0x2040A0:size=64x36", "-frames:v", "1",
                   (*media / "still.png").string()});
        std::ofstream(*media / "notes.txt") << "running order\n";
        rig = new WindowRig;
        rig->setConfigure([](Gpu& gpu, ui::MainWindow::Deps& deps) {
            factory = new VideoInputFactory(gpu, nullptr);
            projects = new ProjectManager(rig->mixer(), factory);
            deps.inputFactory = factory;
            deps.projects = projects;
        });
        started = rig->start(screenWidth, screenHeight, &startError);
        pointer = new XPointer(xvfb->display());
    }

    static void TearDownTestSuite()
    {
        delete pointer;
        // The inputs and the factory let go of their pictures while the rig's GPU is there.
        if (rig) {
            const std::vector<std::shared_ptr<Input>> inputs = rig->mixer().inputs();
            for (const auto& input : inputs)
                rig->mixer().removeInput(input->id);
        }
        UiThread::shutdown(); // pending work may hold the last snapshot and its pictures
        delete projects;      // it follows the mixer's signals
        delete factory;
        delete rig;
        delete media;
        delete xvfb;
    }

    void SetUp() override
    {
        ASSERT_TRUE(xvfb->running()) << xvfb->error();
        ASSERT_TRUE(started) << startError;
        ASSERT_TRUE(pointer->ready());
        rig->frames(3);
    }

    ui::MainWindow::Impl& window() { return ui::MainWindowTestPeer::impl(rig->mainWindow()); }
    ui::FileBrowser& browser() { return dynamic_cast<ui::SystemFileDialogs&>(*window().activeFileDialogs()).browser(); }
    fs::path png(const char* name) const { return fs::current_path() / name; }
    void screenshot(const char* name)
    {
        rig->captureNextFrame();
        rig->frame();
        std::string error;
        EXPECT_TRUE(rig->savePng(png(name), &error)) << error;
    }
    std::vector<std::string> stripNames()
    {
        std::vector<std::string> names;
        for (const auto& input : rig->mixer().inputs())
            names.push_back(input->name);
        return names;
    }
    void clearShow()
    {
        ImGui::GetIO().KeyCtrl = true;
        window().handleShortcuts();
        ImGui::GetIO().KeyCtrl = false;
        const std::vector<std::shared_ptr<Input>> inputs = rig->mixer().inputs();
        for (const auto& input : inputs)
            rig->mixer().removeInput(input->id);
        window().currentShowPath.reset();
        rig->frames(2);
    }

    // The desktop's chooser window of that title, once it shows; 0 when none came.
    unsigned long chooserWindow(const std::string& title)
    {
        unsigned long id = 0;
        rig->framesUntil([&] { return (id = windowNamed(title)) != 0; });
        return id;
    }
    // Whether an X window is mapped and shows; not once it is gone.
    static bool viewable(unsigned long window)
    {
        return run({"xwininfo", "-id", std::to_string(window)}).find("IsViewable") != std::string::npos;
    }
    // Where an X window is on the screen; empty when it is gone.
    static ImRect placeOf(unsigned long window)
    {
        const std::string shell = run({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
        const auto value = [&](const char* key) {
            const size_t at = shell.find(key);
            return at == std::string::npos ? 0.0f : std::stof(shell.substr(at + std::strlen(key)));
        };
        const ImVec2 min(value("\nX="), value("\nY="));
        return ImRect(min, ImVec2(min.x + value("WIDTH="), min.y + value("HEIGHT=")));
    }
    // Types a path into the chooser's field as a person does, seeing each step taken: the chooser
    // is drawn and gets the keyboard; `fieldKey` (Ctrl+L, the location; Alt+N, a save's name) brings
    // the field, drawn with the focus, whose text the path replaces; the field, selected whole,
    // offers the path back as the X primary selection; the accept button lights (an open chooser
    // greys it until it has looked at what was typed); Return closes the chooser.
    void typePath(unsigned long chooser, const fs::path& path, const char* fieldKey)
    {
        const std::string id = std::to_string(chooser);
        ASSERT_TRUE(rig->framesUntil([&] { return acceptButtonLit(chooser).has_value(); })) << "the chooser is drawn";
        run({"xdotool", "windowfocus", "--sync", id});
        ASSERT_TRUE(rig->framesUntil([&] {
            return run({"xdotool", "getwindowfocus"}) == id + "\n";
        })) << "the chooser has the keyboard";
        run({"xdotool", "key", fieldKey});
        ASSERT_TRUE(rig->framesUntil([&] { return fieldFocused(chooser); })) << "the field is drawn with the focus";
        run({"xdotool", "key", "ctrl+a"});
        run({"xdotool", "type", "--delay", "20", path.string()});
        run({"xdotool", "key", "ctrl+a"});
        std::optional<std::string> shown;
        ASSERT_TRUE(rig->framesUntil([&] { return (shown = primarySelection(xvfb->display(), 20s)) == path.string(); }))
            << "the chooser's field holds " << shown.value_or("nothing");
        ASSERT_TRUE(rig->framesUntil([&] { return acceptButtonLit(chooser) == true; })) << "the accept button lights";
        run({"xdotool", "key", "Return"});
        ASSERT_TRUE(rig->framesUntil([&] { return !viewable(chooser); })) << "the chooser took Return";
    }

    // A drag source of the desktop's own (GTK) beside the strip offering these: its label is held
    // with the first button and carried over the window's middle by xdotool, moving the X server's
    // pointer as a hand does; `hovering` runs there once the window has answered the drag, before
    // the button lets go and the window takes the drop. Text the window must refuse: its last answer
    // refuses, and the drag ends without the window asking for the data.
    void dragOver(const std::string& kind, const std::vector<std::string>& payload,
                  const std::function<void()>& hovering)
    {
        TempDir out;
        ChildProcess::Options options;
        options.outputFile = out / "output";
        options.environment = {{"NO_AT_BRIDGE", "1"}, {"GTK_A11Y", "none"}};
        // The system's interpreter, which has the GTK bindings scripts/setup installs.
        std::vector<std::string> argv{"/usr/bin/python3", KORVO_DRAG_SOURCE, "40", "400", kind};
        argv.insert(argv.end(), payload.begin(), payload.end());
        ChildProcess source(std::move(argv), std::move(options));
        ASSERT_TRUE(source.waitForOutput("ready", 30s)) << source.output();
        const auto point = [&](int x, int y) {
            run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
            rig->frames(2);
        };
        point(100, 440);
        run({"xdotool", "mousedown", "1"});
        for (const auto& [x, y] : {std::pair{110, 444}, {130, 450}, {300, 450}, {700, 450}, {800, 450}})
            point(x, y);
        const auto said = [&](const char* word) { return source.output().find(word) != std::string::npos; };
        const bool files = kind == "uris";
        ASSERT_TRUE(rig->framesUntil([&] { return said(files ? "accepted" : "refused"); }))
            << "the window answers the drag: " << source.output();
        hovering();
        run({"xdotool", "mouseup", "1"});
        ASSERT_TRUE(rig->framesUntil([&] { return said(files ? "given" : "ended"); })) << source.output();
        EXPECT_EQ(said("given"), files) << "the window takes a drop of files only";
        rig->frames(2);
    }
    // The window takes what the X server sends it in order: once it has taken a move of the
    // pointer made now, it has taken every message sent to it before.
    void takeWhatXSent()
    {
        const ImVec2 at = ImGui::GetIO().MousePos;
        rig->moveTo(*pointer, at.x >= 0 && at.x < 300 ? ImVec2(at.x + 1, 300) : ImVec2(200, 300));
    }
    // Pixels of the drop outline's green along the window's left edge, in the last captured frame.
    int outlinePixels() const
    {
        int green = 0;
        for (int y = rig->height() / 2 - 20; y < rig->height() / 2 + 20; ++y) {
            for (int x = 2; x < 14; ++x) {
                const Pixel p = rig->pixel(x, y);
                green += std::abs(p.red - 28) < 12 && std::abs(p.green - 198) < 12 && std::abs(p.blue - 138) < 12;
            }
        }
        return green;
    }

    static inline XvfbServer* xvfb = nullptr;
    static inline TempDir* media = nullptr;
    static inline WindowRig* rig = nullptr;
    static inline XPointer* pointer = nullptr;
    static inline VideoInputFactory* factory = nullptr;
    static inline ProjectManager* projects = nullptr;
    static inline bool started = false;
    static inline std::string startError;
};

// Runs first: GLib keeps its session bus connection once made, and this test wants none.
TEST_F(FilesWindowTest, WithoutAPortalTheWindowsOwnBrowserAddsSavesAndRecalls)
{
    TempDir noBus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (noBus / "none").string()).c_str(), 1);
    rig->reattach();
    clearShow();

    window().addVideoFromDialog();
    ASSERT_TRUE(rig->framesUntil([&] { return browser().isOpen() && !browser().listing(); }));
    browser().enter(media->path());
    ASSERT_TRUE(rig->framesUntil([&] { return !browser().listing(); }));
    screenshot("files_browser.png");
    ASSERT_TRUE(browser().select("clip.mov", false));
    browser().accept();
    ASSERT_TRUE(rig->framesUntil([&] { return stripNames() == std::vector<std::string>{"clip"}; }));

    // SAVE with the include box unticked writes the show and no media folder beside it.
    TempDir shows;
    window().onToolbarButton("SAVE");
    ASSERT_TRUE(rig->framesUntil([&] { return browser().isOpen(); }));
    browser().enter(shows.path());
    browser().setName("tonight");
    browser().setInclude(false);
    browser().accept();
    ASSERT_TRUE(rig->framesUntil([&] { return fs::exists(shows / "tonight.json"); }));
    EXPECT_EQ(folderEntries(shows.path()), 1u) << "no media folder";

    // RECALL reopens it.
    clearShow();
    window().onToolbarButton("RECALL");
    ASSERT_TRUE(rig->framesUntil([&] { return browser().isOpen(); }));
    browser().enter(shows.path());
    ASSERT_TRUE(rig->framesUntil([&] { return !browser().listing(); }));
    ASSERT_TRUE(browser().select("tonight.json", false));
    browser().accept();
    ASSERT_TRUE(rig->framesUntil([&] { return stripNames() == std::vector<std::string>{"clip"}; }));
    EXPECT_EQ(window().currentShowPath, shows / "tonight.json");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(FilesWindowTest, TheDesktopsChooserAnswersWhileTheWindowKeepsWorking)
{
    SessionBus bus;
    ASSERT_TRUE(bus.running()) << bus.error();
    // The portal and its GTK back-end start on demand with the test's display.
    ChildProcess::Options options;
    options.environment = bus.environment();
    ChildProcess update({"dbus-update-activation-environment", "DISPLAY=" + xvfb->display(), "XDG_CURRENT_DESKTOP=GNOME",
                         "GTK_A11Y=none", "HOME=" + bus.folder().path().string()},
                        std::move(options));
    ASSERT_EQ(update.waitForExit(20s), 0);
    rig->reattach();
    clearShow();
    rig->mixer().addInput(factory->createColorCard(0x2040A0, "Blue"));
    rig->mixer().addInput(factory->createColorCard(0xA02040, "Red"));
    rig->frames(3);

    window().addVideoFromDialog();
    const unsigned long chooser = chooserWindow("Choose a video");
    ASSERT_NE(chooser, 0u) << "the desktop's chooser did not open";

    // The window keeps working while the chooser is open: a tile click sets Preview. The chooser,
    // once drawn where it opened, is moved off the strip against the screen's right edge, where all
    // of it shows (there is no window manager to place it).
    ASSERT_TRUE(rig->framesUntil([&] { return acceptButtonLit(chooser).has_value(); })) << "the chooser is drawn";
    const int left = screenWidth - static_cast<int>(placeOf(chooser).GetWidth());
    run({"xdotool", "windowmove", std::to_string(chooser), std::to_string(left), "20"});
    ASSERT_TRUE(rig->framesUntil([&] { return placeOf(chooser).Min.x == static_cast<float>(left); }));
    ASSERT_TRUE(rig->framesUntil([&] { return acceptButtonLit(chooser).has_value(); })) << "drawn there";
    run({"import", "-window", "root", png("files_chooser.png").string()});
    const Uuid red = rig->mixer().inputs()[1]->id;
    ASSERT_TRUE(window().tileRects.count(red));
    rig->click(*pointer, window().tileRects.at(red).GetCenter());
    EXPECT_EQ(rig->mixer().state().preview, red);

    ASSERT_NO_FATAL_FAILURE(typePath(chooser, media->path() / "clip.mov", "ctrl+l"));
    ASSERT_TRUE(rig->framesUntil([&] { return stripNames().size() == 3; }));
    EXPECT_EQ(stripNames().back(), "clip");

    // Saved through the chooser with its include box unticked, recalled through it. The colour
    // cards go first: their pictures live only in memory, so they always need the media folder.
    for (const Uuid card : {rig->mixer().inputs()[0]->id, red})
        rig->mixer().removeInput(card);
    TempDir shows;
    window().onToolbarButton("SAVE");
    const unsigned long saver = chooserWindow("Save Show");
    ASSERT_NE(saver, 0u);
    // The chooser is found once it has its title; it draws its controls after.
    std::optional<ImVec2> box;
    ASSERT_TRUE(rig->framesUntil([&] { return (box = tickedBox(saver)).has_value(); }))
        << "the include box comes ticked";
    run({"xdotool", "mousemove", "--window", std::to_string(saver), std::to_string(static_cast<int>(box->x)),
         std::to_string(static_cast<int>(box->y)), "click", "1"});
    EXPECT_TRUE(rig->framesUntil([&] { return !tickedBox(saver); })) << "unticked";
    run({"import", "-window", "root", png("files_save_unticked.png").string()});
    ASSERT_NO_FATAL_FAILURE(typePath(saver, shows / "live.json", "alt+n"));
    ASSERT_TRUE(rig->framesUntil([&] { return fs::exists(shows / "live.json"); }));
    EXPECT_EQ(window().currentShowPath, shows / "live.json");
    EXPECT_EQ(folderEntries(shows.path()), 1u) << "no media folder";

    clearShow();
    window().onToolbarButton("RECALL");
    const unsigned long opener = chooserWindow("Open a show");
    ASSERT_NE(opener, 0u);
    ASSERT_NO_FATAL_FAILURE(typePath(opener, shows / "live.json", "ctrl+l"));
    ASSERT_TRUE(rig->framesUntil([&] { return !stripNames().empty(); }));
    EXPECT_EQ(stripNames(), std::vector<std::string>{"clip"});
    EXPECT_EQ(window().currentShowPath, shows / "live.json");
    rig->reattach(); // the chooser's thread lets go of the bus before it stops
}

TEST_F(FilesWindowTest, TheToolbarAtThreeWidthsAndHelp)
{
    clearShow();
    for (const auto& [width, name] : {std::pair{1600, "files_toolbar_1600.png"}, std::pair{1150, "files_toolbar_1150.png"},
                                      std::pair{820, "files_toolbar_820_more.png"}}) {
        ASSERT_TRUE(rig->resize(width, screenHeight));
        if (width == 820) {
            ASSERT_TRUE(window().toolbarRects.count("##toolbarMore"));
            rig->click(*pointer, window().toolbarRects.at("##toolbarMore").GetCenter());
        }
        screenshot(name);
    }
    ASSERT_TRUE(rig->resize(screenWidth, screenHeight));

    // F1 opens Help; the NDI link runs the desktop's opener with exactly its address.
    TempDir bin;
    // It writes the file whole under another name first: the test may look between create and write.
    const std::string opened = (bin / "opened").string();
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << opened << ".part && mv " << opened
                                    << ".part " << opened << "\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
    const unsigned long korvo = windowNamed("Korvo");
    ASSERT_NE(korvo, 0u);
    run({"xdotool", "windowfocus", "--sync", std::to_string(korvo)});
    rig->tapKey(*pointer, XK_F1);
    ASSERT_TRUE(rig->framesUntil([&] { return window().openSheet == ui::Sheet::Help; }));
    screenshot("files_help.png");
    window().helpTopic = 15;
    rig->frames(3);
    ASSERT_GT(window().helpLinkRect.GetWidth(), 0) << "no link drawn";
    rig->click(*pointer, window().helpLinkRect.GetCenter());
    EXPECT_TRUE(rig->framesUntil([&] { return fs::exists(bin / "opened"); }));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(readFileText(bin / "opened").value_or(""), "https://ndi.video/\n");
}

// What an X drag source tells the window: entering with these types, then leaving.
void sendXdnd(Display* display, Window target, const char* message, std::vector<const char*> types)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(DefaultRootWindow(display));
    event.xclient.data.l[1] = 5L << 24; // protocol version, at most three types in the message
    for (size_t i = 0; i < types.size() && i < 3; ++i)
        event.xclient.data.l[2 + i] = static_cast<long>(XInternAtom(display, types[i], False));
    XSendEvent(display, target, False, NoEventMask, &event);
    XSync(display, False);
}

TEST_F(FilesWindowTest, DropsFromTheDesktopBecomeTilesAndFilesHoveringLightTheOutline)
{
    clearShow();
    Display* display = XOpenDisplay(xvfb->display().c_str());
    ASSERT_NE(display, nullptr);
    const Window korvo = windowNamed("Korvo");
    ASSERT_NE(korvo, 0u);

    // Dragged text lights nothing; files do, until the drag leaves.
    sendXdnd(display, korvo, "XdndEnter", {"text/plain", "UTF8_STRING"});
    takeWhatXSent();
    EXPECT_FALSE(window().dragHover);
    sendXdnd(display, korvo, "XdndEnter", {"text/plain", "text/uri-list"});
    ASSERT_TRUE(rig->framesUntil([&] { return window().dragHover; }));
    screenshot("files_drop_hover.png");
    sendXdnd(display, korvo, "XdndLeave", {});
    ASSERT_TRUE(rig->framesUntil([&] { return !window().dragHover; }));
    XCloseDisplay(display);

    // One drop as SDL reports it: the names it hands over are the window's to free.
    int batches = 0;
    const uint64_t listener = rig->mixer().changed.subscribe([&](unsigned) { ++batches; });
    SDL_Event begin{};
    begin.type = SDL_DROPBEGIN;
    SDL_PushEvent(&begin);
    for (const std::string& name : {(media->path() / "clip.mov").string(), std::string("clip.mov"), std::string(),
                                    media->path().string(), (media->path() / "notes.txt").string()}) {
        SDL_Event drop{};
        drop.type = SDL_DROPFILE;
        drop.drop.file = SDL_strdup(name.c_str());
        SDL_PushEvent(&drop);
    }
    SDL_Event text{};
    text.type = SDL_DROPTEXT;
    text.drop.file = SDL_strdup("some words");
    SDL_PushEvent(&text);
    SDL_Event complete{};
    complete.type = SDL_DROPCOMPLETE;
    SDL_PushEvent(&complete);
    ASSERT_TRUE(rig->framesUntil([&] { return !stripNames().empty(); }));
    rig->frames(3);
    EXPECT_EQ(stripNames(), std::vector<std::string>{"clip"});
    EXPECT_EQ(batches, 1);

    // The same from a real drag source: a clip, a picture and a text file become two tiles in
    // order, in one batch; the outline shows while the files hover.
    clearShow();
    batches = 0;
    const std::vector<std::string> files{"file://" + (media->path() / "clip.mov").string(),
                                         "file://" + (media->path() / "still.png").string(),
                                         "file://" + (media->path() / "notes.txt").string()};
    ASSERT_NO_FATAL_FAILURE(dragOver("uris", files, [&] {
        ASSERT_TRUE(rig->framesUntil([&] { return window().dragHover; }));
        screenshot("files_drag_hover.png");
        EXPECT_GT(outlinePixels(), 60) << "the outline is drawn";
    }));
    ASSERT_TRUE(rig->framesUntil([&] { return stripNames().size() == 2; }));
    EXPECT_EQ(stripNames(), (std::vector<std::string>{"clip", "still"}));
    EXPECT_EQ(batches, 1);
    EXPECT_FALSE(window().dragHover);
    EXPECT_TRUE(window().alerts.empty()) << "a text file adds nothing, silently";

    // Dragged text is refused: it lights nothing and adds nothing.
    ASSERT_NO_FATAL_FAILURE(dragOver("text", {"some words"}, [&] {
        rig->frames(2);
        EXPECT_FALSE(window().dragHover);
        screenshot("files_drag_text.png");
        EXPECT_EQ(outlinePixels(), 0);
    }));
    takeWhatXSent();
    EXPECT_EQ(stripNames().size(), 2u);
    EXPECT_EQ(batches, 1);
    rig->mixer().changed.unsubscribe(listener);
}

} // namespace
} // namespace korvo::test
