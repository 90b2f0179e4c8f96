// The toolbar fitted to the window's width and its buttons' actions, and the Help sheet's topics,
// in a Dear ImGui context without a window.

#include "held_dialogs.h"
#include "imgui_frame.h"
#include "main_window_peer.h"

#include "mixer/mixer_state.h"
#include "project/project_manager.h"
#include "ui/help_topics.h"
#include "ui/logic/toolbar_fit.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace korvo::ui {
namespace {

using test::ImGuiFrame;

// The buttons in the order they move into More.
const std::vector<std::string> moveOrder = {"SYNC TEST", "PTZ", "HELP", "MIDI", "LOWER 3RDS", "MUSIC", "AUDIO",
                                            "STREAM", "RECALL", "SAVE", "PIP MIX", "PIP", "OUTPUTS"};

class ToolbarTest : public testing::Test {
protected:
    ToolbarTest()
    {
        MainWindow::Deps deps;
        deps.mixer = &mixer;
        deps.fileDialogs = &dialogs;
        deps.projects = &projects;
        window = std::make_unique<MainWindow>(deps);
    }
    MainWindow::Impl& impl() { return MainWindowTestPeer::impl(*window); }
    void frame() { ui.runBare([&] { window->draw(); }); }
    void click(ImVec2 at)
    {
        for (const bool down : {false, true, false}) {
            ImGuiFrame::mouse(at, down);
            frame();
        }
        ImGuiFrame::mouse(ImVec2(5, 500), false);
        frame();
    }

    ImGuiFrame ui{ImVec2(1600, 900)};
    MixerState mixer{nullptr};
    ProjectManager projects{mixer, nullptr};
    test::HeldDialogs dialogs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(ToolbarTest, NarrowerWindowsMoveButtonsIntoMoreInPriorityOrder)
{
    size_t movedBefore = 0;
    for (const float width : {1600.0f, 1400.0f, 1250.0f, 1100.0f, 950.0f, 800.0f, 650.0f, 400.0f}) {
        SCOPED_TRACE(width);
        ImGui::GetIO().DisplaySize = ImVec2(width, 900);
        frame();
        const auto& rects = impl().toolbarRects;
        size_t moved = 0;
        while (moved < moveOrder.size() && !rects.count(moveOrder[moved]))
            ++moved;
        for (size_t i = moved; i < moveOrder.size(); ++i)
            EXPECT_TRUE(rects.count(moveOrder[i])) << moveOrder[i] << " moved out of order";
        EXPECT_GE(moved, movedBefore);
        movedBefore = moved;
        EXPECT_EQ(rects.count("##toolbarMore") == 1, moved > 0);
        if (width == 1600) {
            EXPECT_EQ(moved, 0u);
        }
        if (width == 400) {
            EXPECT_EQ(moved, moveOrder.size());
        }

        // The group is right-aligned inside the window and nothing overlaps.
        std::vector<ImRect> drawn;
        for (const auto& [label, rect] : rects)
            drawn.push_back(rect);
        std::sort(drawn.begin(), drawn.end(), [](const ImRect& a, const ImRect& b) { return a.Min.x < b.Min.x; });
        for (size_t i = 1; i < drawn.size(); ++i)
            EXPECT_LE(drawn[i - 1].Max.x, drawn[i].Min.x + 0.01f);
        if (moved < moveOrder.size() && !drawn.empty()) {
            EXPECT_NEAR(drawn.back().Max.x, width - 16, 1.0f);
        }
    }
}

TEST_F(ToolbarTest, EachButtonDoesItsOwnThing)
{
    struct Case {
        const char* label;
        Sheet sheet;
        const char* dialog; // what it asked, or ""
    };
    const Case cases[] = {
        {"OUTPUTS", Sheet::Outputs, ""}, {"SAVE", Sheet::None, "save"},      {"RECALL", Sheet::None, "open"},
        {"MIDI", Sheet::Midi, ""},       {"AUDIO", Sheet::Audio, ""},         {"SYNC TEST", Sheet::SyncTest, ""},
        {"PTZ", Sheet::Ptz, ""},         {"MUSIC", Sheet::Music, ""},         {"STREAM", Sheet::Stream, ""},
        {"LOWER 3RDS", Sheet::LowerThirds, ""}, {"HELP", Sheet::Help, ""},
    };
    frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dialogs = test::HeldDialogs();
        click(impl().toolbarRects.at(c.label).GetCenter());
        const Sheet asked = impl().openSheet != Sheet::None ? impl().openSheet : impl().requestedSheet;
        EXPECT_EQ(asked, c.sheet);
        EXPECT_EQ(dialogs.asked.empty() ? std::string() : dialogs.asked[0].what, c.dialog);
        impl().requestedSheet = Sheet::None;
        if (impl().openSheet != Sheet::None) {
            ImGui::GetIO().KeysDown[static_cast<int>(compat::Key::escape)] = true;
            frame();
            ImGui::GetIO().KeysDown[static_cast<int>(compat::Key::escape)] = false;
            frame();
        }
        ASSERT_EQ(impl().openSheet, Sheet::None);
    }

    // SAVE asks even when the show has a file.
    impl().currentShowPath = "/tmp/show.json";
    dialogs = test::HeldDialogs();
    click(impl().toolbarRects.at("SAVE").GetCenter());
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].suggestion, std::filesystem::path("/tmp/show.json"));

    click(impl().toolbarRects.at("PIP MIX").GetCenter());
    EXPECT_TRUE(mixer.state().pipMixEnabled);
    click(impl().toolbarRects.at("PIP MIX").GetCenter());
    EXPECT_FALSE(mixer.state().pipMixEnabled);
    click(impl().toolbarRects.at("PIP").GetCenter());
    EXPECT_TRUE(impl().pipWindowOpen);
}

TEST(HelpTopicsTest, TheTextsSayWhatTheProgramDoes)
{
    const std::vector<HelpTopic>& topics = helpTopics();
    ASSERT_EQ(topics.size(), 16u);
    EXPECT_STREQ(topics.front().title, "Overview");
    EXPECT_STREQ(topics.front().sections.back().lines.back(), "@version");
    // "Version 1.0.0 (build Oct  5 2026)": the date as the compiler writes it.
    const std::string about = aboutText();
    EXPECT_EQ(about.rfind("Version 1.0.0 (build ", 0), 0u) << about;
    EXPECT_EQ(about.size(), std::string("Version 1.0.0 (build Oct  5 2026)").size()) << about;
    EXPECT_EQ(about.back(), ')');

    // The frame-rate line names every rate of the toolbar's frame-rate menu.
    const auto outputs = std::find_if(topics.begin(), topics.end(), [](const HelpTopic& t) {
        return std::string(t.title) == "Outputs";
    });
    ASSERT_NE(outputs, topics.end());
    const auto rates = std::find_if(outputs->sections.begin(), outputs->sections.end(), [](const HelpSection& s) {
        return s.heading && std::string(*s.heading) == "Frame rate";
    });
    ASSERT_NE(rates, outputs->sections.end());
    for (int r = static_cast<int>(FrameRate::p23_98); r <= static_cast<int>(FrameRate::p60); ++r)
        EXPECT_NE(std::string(rates->lines.front()).find(frameRateLabel(static_cast<FrameRate>(r))), std::string::npos)
            << frameRateLabel(static_cast<FrameRate>(r));

    // Linux names: no Windows services in the texts.
    for (const HelpTopic& topic : topics)
        for (const HelpSection& section : topic.sections) {
            for (const char* line : section.lines) {
                for (const char* windowsOnly : {"Credential Manager", "DLL", "Explorer", ".exe"})
                    EXPECT_EQ(std::string(line).find(windowsOnly), std::string::npos) << line;
            }
        }
}

// About names FFmpeg's licence as the libraries Korvo links report it: the system's FFmpeg is built
// with GPL parts (x264), which makes the whole of it GPL.
TEST(HelpTopicsTest, AboutGivesFfmpegTheLicenceItsLibrariesReport)
{
    const std::vector<HelpTopic>& topics = helpTopics();
    const auto about = std::find_if(topics.begin(), topics.end(), [](const HelpTopic& t) {
        return std::string(t.title) == "About";
    });
    ASSERT_NE(about, topics.end());
    std::string ffmpegLine;
    for (const HelpSection& section : about->sections)
        for (const std::string line : section.lines)
            if (line.find("FFmpeg libraries") != std::string::npos)
                ffmpegLine = line;
    ASSERT_FALSE(ffmpegLine.empty());
    const std::string licence = avcodec_license();
    EXPECT_NE(ffmpegLine.find("(" + licence), std::string::npos) << ffmpegLine << "\nlicence: " << licence;
}

// The files About sends the reader to for the licences are there (a name with a <placeholder>
// stands for many).
TEST(HelpTopicsTest, TheLicenceFilesAboutNamesAreThere)
{
    const std::vector<HelpTopic>& topics = helpTopics();
    const auto about = std::find_if(topics.begin(), topics.end(), [](const HelpTopic& t) {
        return std::string(t.title) == "About";
    });
    ASSERT_NE(about, topics.end());
    int named = 0;
    for (const HelpSection& section : about->sections)
        for (const std::string line : section.lines) {
            for (size_t open = line.find("`/"); open != std::string::npos; open = line.find("`/", open + 1)) {
                const size_t close = line.find('`', open + 1);
                ASSERT_NE(close, std::string::npos) << line;
                const std::string path = line.substr(open + 1, close - open - 1);
                open = close;
                if (path.find('<') != std::string::npos)
                    continue;
                ++named;
                EXPECT_TRUE(std::filesystem::exists(path)) << path;
            }
        }
    EXPECT_GT(named, 0) << "About names where a licence text is";
}

TEST_F(ToolbarTest, HelpShowsTheChosenTopicAndClampsOne)
{
    window->openSheet("help");
    frame();
    ASSERT_EQ(impl().openSheet, Sheet::Help);
    impl().helpTopic = 99;
    frame();
    EXPECT_EQ(impl().helpTopic, static_cast<int>(helpTopics().size()) - 1);
    EXPECT_NE(ImGui::FindWindowByName("##sheetHelp"), nullptr);
}

} // namespace
} // namespace korvo::ui
