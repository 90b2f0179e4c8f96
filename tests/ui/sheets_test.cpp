// The sheets in a Dear ImGui context without a window: the refresh each runs when it opens, the
// Add Input sheet adding and replacing tiles, alerts over a sheet, cards that take their
// content's height, the rich text paragraph, and links handed to xdg-open.

#include "main_window_peer.h"
#include "imgui_frame.h"

#include "core/ui_thread.h"
#include "inputs/input_factory.h"
#include "mixer/fake_input.h"
#include "mixer/listed_sources.h"
#include "mixer/mixer_state.h"
#include "render/outputs/output_control_stub.h"
#include "support/poll_until.h"
#include "support/temp_dir.h"
#include "ui/imgui_compat.h"
#include "ui/open_link.h"
#include "ui/rich_text.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvo::ui {
namespace {

using namespace std::chrono_literals;
using test::ImGuiFrame;

using test::ListedSources;

class CountedScreens final : public test::OutputControlStub {
public:
    std::vector<ScreenInfo> screens() override
    {
        ++reads;
        return {{"HDMI-1", "Stage TV", 0, 0, 1920, 1080, false}};
    }
    int reads = 0;
};

class SheetsTest : public testing::Test {
protected:
    SheetsTest()
    {
        // The third source's address is also in the refused list, which makes it the one that
        // fails to open. The tests pick sources by index, so their order matters.
        factory.sources = {{InputKind::ndi, "Stage", "STAGE (Cam)"}, {InputKind::omt, "Booth", "omt://booth"},
                           {InputKind::captureDevice, "Broken cam", "/dev/video9"}};
        factory.refused = {"/dev/video9"};
        MainWindow::Deps deps;
        // The window gets plain pointers to members of this fixture, which therefore have to
        // outlive it.
        deps.mixer = &mixer;
        deps.inputFactory = &factory;
        deps.outputControl = &outputs;
        window = std::make_unique<MainWindow>(deps);
    }
    ~SheetsTest() override
    {
        // The window goes first, while the mixer, factory and outputs it points to still exist;
        // the inputs are stopped after nothing draws them any more.
        window.reset();
        mixer.stopAllInputs();
    }

    MainWindow::Impl& impl() { return MainWindowTestPeer::impl(*window); }
    void frame() { ui.runBare([&] { window->draw(); }); }
    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            frame();
    }
    void pressKey(compat::Key key)
    {
        ImGuiFrame::pressKey(key, [&] { frame(); });
    }
    std::vector<std::string> tileNames() const
    {
        std::vector<std::string> names;
        for (const auto& input : mixer.inputs())
            names.push_back(input->name);
        return names;
    }

    // Members are destroyed in reverse order, so the ImGui context, declared first, outlasts
    // everything that may use it.
    ImGuiFrame ui{ImVec2(1600, 900)};
    MixerState mixer{nullptr};
    ListedSources factory;
    CountedScreens outputs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(SheetsTest, EachSheetRunsItsOwnRefreshWhenItOpens)
{
    frame();
    window->openSheet("add");
    frame();
    EXPECT_EQ(impl().openSheet, Sheet::AddInput);
    EXPECT_EQ(factory.refreshes, 1);
    EXPECT_EQ(outputs.reads, 0);
    EXPECT_EQ(impl().ndiSources.size(), 1u) << "the lists are built on the sheet's first frame";
    // More frames with the sheet open would raise the count if the refresh ran on each draw.
    frames(3);
    EXPECT_EQ(factory.refreshes, 1) << "only on opening";

    window->openSheet("outputs");
    frame();
    EXPECT_EQ(impl().openSheet, Sheet::Outputs) << "a request replaces the open sheet";
    EXPECT_EQ(outputs.reads, 1);
    ASSERT_EQ(impl().screens.size(), 1u);
    EXPECT_EQ(factory.refreshes, 1);
    frame();
    EXPECT_NE(ImGui::FindWindowByName("##sheetOutputs"), nullptr);
    // With these flags the query covers any open popup at any level, so the stack's size decides:
    // the replaced sheet must have left it, leaving one entry.
    EXPECT_FALSE(ImGui::IsPopupOpen("##sheetAddInput", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                 GImGui->OpenPopupStack.Size > 1);
}

TEST_F(SheetsTest, AddingKeepsTheSheetOpenAndReplacingPutsTheSourceInTheTilesPlace)
{
    mixer.addInput(test::makeCamera("One"));
    mixer.addInput(test::makeCamera("Two"));
    frame();
    window->openSheet("add");
    frames(2);
    impl().addOrReplaceSource(factory.sources[0]);
    frames(2);
    EXPECT_EQ(tileNames(), (std::vector<std::string>{"One", "Two", "Stage"}));
    EXPECT_EQ(impl().openSheet, Sheet::AddInput);

    // The id is copied before the replacement, which takes this tile out of the list.
    const Uuid two = mixer.inputs()[1]->id;
    // Setting the target turns the same call from adding into replacing; "Booth" must then appear
    // second, where "Two" was, and not at the end.
    impl().replaceTarget = two;
    frame();
    impl().addOrReplaceSource(factory.sources[1]);
    frames(2);
    EXPECT_EQ(tileNames(), (std::vector<std::string>{"One", "Booth", "Stage"}));
    EXPECT_EQ(impl().openSheet, Sheet::None) << "a replacement closes the sheet";
    EXPECT_FALSE(impl().replaceTarget);
}

TEST_F(SheetsTest, ASourceThatCannotOpenAlertsOnceAndTheSheetKeepsItsTarget)
{
    mixer.addInput(test::makeCamera("One"));
    impl().replaceTarget = mixer.inputs()[0]->id;
    window->openSheet("add");
    frames(2);
    impl().addOrReplaceSource(factory.sources[2]);
    // Several frames, so that an alert raised again on each draw would show up as more than one.
    frames(3);
    ASSERT_EQ(impl().alerts.size(), 1u);
    EXPECT_EQ(impl().alerts.front().message, "Couldn't open \u201CBroken cam\u201D.");
    EXPECT_EQ(impl().openSheet, Sheet::AddInput) << "the alert opens above the sheet";
    // One entry for the sheet and one for the alert above it.
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 2);

    pressKey(compat::Key::enter);
    EXPECT_TRUE(impl().alerts.empty());
    frames(2);
    EXPECT_EQ(impl().openSheet, Sheet::AddInput);
    EXPECT_TRUE(impl().replaceTarget) << "the sheet still reads REPLACE SOURCE";
    EXPECT_EQ(tileNames(), std::vector<std::string>{"One"});
}

TEST_F(SheetsTest, EscOverASheetDismissesTheAlertOnlyThenClosesTheSheet)
{
    window->openSheet("audio");
    frames(2);
    window->showAlert("Couldn't do that", "Something");
    frames(2);
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 2);
    pressKey(compat::Key::escape);
    EXPECT_TRUE(impl().alerts.empty());
    // A further frame shows whether the same key press also reaches the sheet once the alert has
    // gone.
    frame();
    EXPECT_EQ(impl().openSheet, Sheet::Audio);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);

    pressKey(compat::Key::escape);
    frame();
    EXPECT_EQ(impl().openSheet, Sheet::None) << "with no alert Esc closes the focused sheet";
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
}

TEST_F(SheetsTest, WithoutEnginesEverySheetStillOpensAndSaysSo)
{
    MainWindow::Deps deps;
    deps.mixer = &mixer;
    // The new window is built before the old one is destroyed. It has no factory, outputs or audio
    // engine, so each sheet must draw with null dependencies.
    window = std::make_unique<MainWindow>(deps);
    for (const char* name : {"add", "audio", "outputs", "sync"}) {
        window->openSheet(name);
        frames(2);
        EXPECT_NE(impl().openSheet, Sheet::None) << name;
        // The sheets are requested without closing the one before, so a count of 2 would mean an
        // old sheet stayed open.
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 1) << name;
    }
}

TEST(CardTest, ACardTakesItsContentsHeightByItsSecondFrame)
{
    ImGuiFrame ui;
    float heights[3] = {};
    for (float& height : heights) {
        ui.run([&] {
            beginCard("##card", 10, 1);
            ImGui::Dummy(ImVec2(50, 100));
            // Read before EndChild, while the card is still the current window; afterwards this
            // would give the height of its parent.
            height = ImGui::GetWindowHeight();
            ImGui::EndChild();
        });
    }
    EXPECT_LT(heights[0], 100);
    // 100 for the content plus a padding of 10 above and 10 below. The first frame is smaller, as
    // the content had not been measured yet.
    EXPECT_FLOAT_EQ(heights[1], 120) << "content and padding above and below";
    EXPECT_FLOAT_EQ(heights[2], 120);
}

TEST(CardTest, AScrollListStopsGrowingAtItsMaximum)
{
    ImGuiFrame ui;
    float height = 0;
    // The height follows what an earlier frame measured, so one frame would not show whether
    // growth stops at 320 with content 1000 high.
    for (int i = 0; i < 3; ++i) {
        ui.run([&] {
            beginScrollList("##list", 320);
            ImGui::Dummy(ImVec2(50, 1000));
            height = ImGui::GetWindowHeight();
            ImGui::EndChild();
        });
    }
    EXPECT_FLOAT_EQ(height, 320);
}

// The size a paragraph reserves.
ImVec2 paragraph(ImGuiFrame& ui, const char* text, float wrap)
{
    ImVec2 size;
    ui.run([&] {
        drawRichText(text, 11, IM_COL32_WHITE, wrap);
        // Reads the last item submitted, so the paragraph has to end as one item that covers all
        // its lines.
        size = ImGui::GetItemRectSize();
    });
    return size;
}

float width(int face, const char* text)
{
    ImFont* f = font(face, 11);
    // No wrapping, at the font's own size. The 11 has to match the size used for the paragraph, or
    // the expected widths are off.
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, text).x;
}

TEST(RichTextTest, MarkersSwitchFacesAndWordsWrapWhole)
{
    ImGuiFrame ui;
    const float space = font(regular, 11)->FindGlyph(' ')->AdvanceX;
    const float line = std::round(font(regular, 11)->FontSize * 1.2f);
    struct Case {
        const char* text;
        float wrap;
        float width;
        float lines;
    };
    // Empty text still takes one line and a width of 1. Double blanks are kept, markers inside
    // backquotes are plain text, and an unclosed marker lasts to the end. A word wider than the
    // wrap of 10 is not broken: it sets the width and "next" moves to line two. A wrap of 0 puts
    // each word on its own line, and a final line break adds an empty line.
    const Case cases[] = {
        {"", 500, 1, 1},
        {"a **b** c", 500, width(regular, "a") + width(bold, "b") + width(regular, "c") + 2 * space, 1},
        {"a  b", 500, width(regular, "a") + width(regular, "b") + 2 * space, 1},
        {"`x**y`", 500, width(mono, "x**y"), 1},
        {"*still italic", 500, width(italic, "still") + space + width(italic, "italic"), 1},
        {"**bold**,", 500, width(bold, "bold") + width(regular, ","), 1},
        {"wordwiderthanthewrap next", 10, width(regular, "wordwiderthanthewrap"), 2},
        {"a b c", 0, std::max({width(regular, "a"), width(regular, "b"), width(regular, "c")}), 3},
        {"a\n", 500, width(regular, "a"), 2},
    };
    for (const Case& c : cases) {
        const ImVec2 size = paragraph(ui, c.text, c.wrap);
        EXPECT_NEAR(size.x, c.width, 0.01) << '"' << c.text << '"';
        EXPECT_FLOAT_EQ(size.y, c.lines * line) << '"' << c.text << '"';
    }
}

TEST(FaceTest, SemiboldAndTitleTakeTheNearestInstalledWeight)
{
    // With only the four basic styles installed the nearest weight to 600 and 900 is Bold.
    EXPECT_EQ(systemFontData(semibold), systemFontData(bold));
    EXPECT_EQ(systemFontData(title), systemFontData(bold));
    // Keeps the two equalities from passing merely because all styles share the same data.
    EXPECT_NE(systemFontData(bold), systemFontData(regular));
}

// xdg-open replaced by a script that writes down each argument it was given, in one append: the
// links open at once, and two scripts' lines must not interleave.
TEST(OpenLinkTest, OnlyWebAddressesReachXdgOpenEachAsOneArgument)
{
    UiThread::attach();
    test::TempDir dir;
    const std::filesystem::path record = dir / "calls.txt";
    // printf repeats its format for each argument, so a call with one address writes two lines:
    // the address, then "--" as the end mark.
    test::writeFile(dir / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" -- >> '" + record.string() + "'\n");
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    // PATH is then narrowed to the temporary directory, so the desktop's real xdg-open cannot be
    // found. The script still runs, as it names its shell by full path and printf is built into
    // the shell.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir.path().c_str(), 1);

    // Run through a shell, this address would create the file "pwned". It writes ${IFS} where a
    // command needs a blank, because an address with a real blank is refused.
    const std::string hostile = "https://example.com/a'b\";rm${IFS}x;$(touch${IFS}" + (dir / "pwned").string() + ")";
    struct Case {
        std::string url;
        bool opened;
    };
    // The scheme is matched without regard to case, and one with nothing after it is refused, as
    // is an address with a blank.
    const Case cases[] = {
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"https://", false},
        {"http://example.com/a b", false},
        {"ftp://example.com", false},
        {"HTTPS://ndi.video/tools/", true},
        {hostile, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(openLink(c.url), c.opened) << c.url;
    ::setenv("PATH", oldPath.c_str(), 1);

    // Reads the record afresh each time; until the first script has written, the result is empty.
    const auto contents = [&] {
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // The scripts run on their own after openLink returns. Two opened links at two lines each make
    // the 4 line ends waited for.
    ASSERT_TRUE(test::pollUntil([&] {
        const std::string text = contents();
        return std::count(text.begin(), text.end(), '\n') >= 4;
    }, 10s)) << contents();
    const std::string text = contents();
    EXPECT_NE(text.find("HTTPS://ndi.video/tools/\n--\n"), std::string::npos) << text;
    // The end mark directly after the address shows that it arrived whole and that no second
    // argument followed.
    EXPECT_NE(text.find(hostile + "\n--\n"), std::string::npos) << "one argument, untouched: " << text;
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    EXPECT_EQ(text.find("file:"), std::string::npos);

    // Both ended xdg-opens are collected by the UI thread's own turns: no zombie stays.
    const auto anEndedChildWaits = [] {
        // WNOWAIT leaves an ended child to be collected, so looking does not do the job under
        // test. With WNOHANG and no ended child, the call succeeds and si_pid stays 0; with no
        // children at all it fails, which also counts as none waiting.
        siginfo_t info{};
        return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    };
    EXPECT_TRUE(test::pollUntil([&] {
        // The collecting is done in these turns, so the loop has to run them itself while it
        // waits.
        UiThread::runPending();
        return !anEndedChildWaits();
    }, 10s));
}

} // namespace
} // namespace korvo::ui
