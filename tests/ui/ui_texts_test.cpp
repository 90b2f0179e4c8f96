// Which files become images, videos or nothing, the kinds' icons and the scene and crop texts.

#include "ui/icon_glyphs.h"
#include "ui/logic/ui_texts.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace korvo::ui::logic {
namespace {

// The extension decides for these paths, case ignored, and a path with no extension counts as
// video. ".png" is such a path, because a leading dot starts the name and not an extension.
TEST(UiTextsTest, DroppedFilesAreSortedByExtensionAndFoldersIgnored)
{
    test::TempDir dir;
    // This folder is really created and is named like a clip, so only a look at the disk can tell
    // that it must be ignored.
    const std::filesystem::path folder = dir.path() / "Clips.mov";
    std::filesystem::create_directory(folder);
    struct Case {
        std::filesystem::path path;
        FileKind kind;
    };
    for (const Case& c : {Case{"/shows/Clip.MOV", FileKind::video}, Case{"Logo.PNG", FileKind::image},
                          Case{"notes.txt", FileKind::ignored}, Case{"README", FileKind::video},
                          Case{folder, FileKind::ignored}, Case{".png", FileKind::video},
                          Case{"show.JSON", FileKind::ignored}, Case{"still.webp", FileKind::image}}) {
        // All the cases share one expectation, so the trace is what names the failing path.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(classifyDroppedFile(c.path), c.kind);
    }
}

// The extension is what follows the last dot of the file name, not of the whole path: the dot in
// "/media.d/clip" belongs to a folder and gives nothing. A name that ends in a dot gives nothing
// either.
TEST(UiTextsTest, ExtensionsAreTheLastOnesLowerCased)
{
    EXPECT_EQ(lowerExtension("archive.tar.GZ"), "gz");
    EXPECT_EQ(lowerExtension("a.b.c."), "");
    EXPECT_EQ(lowerExtension(".."), "");
    EXPECT_EQ(lowerExtension("/media.d/clip"), "");
    EXPECT_TRUE(isImagePath("/x/Photo.JPEG"));
    EXPECT_FALSE(isImagePath("/x/Photo.jpeg.mov"));
}

TEST(UiTextsTest, KindsHaveTheirIconsAndOnlyLiveSourcesRefresh)
{
    EXPECT_STREQ(inputKindIcon(InputKind::missing), icon::missingFile);
    EXPECT_STREQ(inputKindIcon(InputKind::omt), icon::network);
    // A number outside the enumeration must still get an icon, and below it must not count as
    // refreshable.
    EXPECT_STREQ(inputKindIcon(static_cast<InputKind>(42)), icon::dashedSquare);
    EXPECT_TRUE(canRefreshSource(InputKind::captureDevice));
    EXPECT_FALSE(canRefreshSource(InputKind::mediaFile));
    EXPECT_FALSE(canRefreshSource(static_cast<InputKind>(-1)));
}

TEST(UiTextsTest, CropAndSceneTexts)
{
    EXPECT_EQ(cropMenuLabel({}), "Crop\u2026");
    // One value other than zero is enough to mark the crop as adjusted.
    EXPECT_EQ(cropMenuLabel({0, 0, 0.1, 0}), "Crop\u2026 (adjusted)");

    MixerScene scene;
    scene.name = "Wide";
    EXPECT_EQ(scenePipSummary(scene), "No PIP layout recorded \u2014 recalling this scene leaves PIPs as they are");
    // An empty optional means that no layout was recorded, while five PIPs that are all off are a
    // recorded layout, so the two texts differ.
    scene.pictureInPictures.emplace(5);
    EXPECT_EQ(scenePipSummary(scene), "PIP layout recorded \u2014 all PIPs off");
    (*scene.pictureInPictures)[3].isEnabled = true;
    EXPECT_EQ(scenePipSummary(scene), "PIP layout recorded \u2014 1 PIP on");
    for (auto& pip : *scene.pictureInPictures)
        pip.isEnabled = true;
    EXPECT_EQ(scenePipSummary(scene), "PIP layout recorded \u2014 5 PIPs on");

    // The missing source decides the text before anything else, although the scene has a layout
    // with PIPs on.
    EXPECT_EQ(sceneButtonTooltip(scene), "Wide has no source yet \u2014 click the gear to set one");
    scene.sourceInputKey = Uuid::generate();
    scene.keying.isEnabled = true;
    EXPECT_EQ(sceneButtonTooltip(scene), "Recall Wide (keyed)");
}

// Only a to z change; the bytes of accented letters must pass through whole, or the UTF-8 would
// break.
TEST(UiTextsTest, TheAudioHeadingUpperCasesAsciiLettersOnly)
{
    const struct {
        const char* name;
        const char* heading;
    } cases[] = {
        {"Lectern mic 2", "AUDIO \u2014 LECTERN MIC 2"},
        {"caf\u00e9 \u00df\u00f1", "AUDIO \u2014 CAF\u00e9 \u00df\u00f1"}, // the UTF-8 bytes stay
        {"", "AUDIO \u2014 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audioPopoverHeading(c.name), c.heading) << c.name;
}

// Red takes the highest byte and blue the lowest. Channels are clamped to 0 to 1 and then rounded:
// 0.5 * 255 = 127.5 becomes 128, which is 0x80, and 0.2 * 255 = 51 is 0x33. NaN counts as 0.
TEST(UiTextsTest, CardColoursArePackedFromClampedChannels)
{
    const struct {
        double red, green, blue;
        int packed;
    } cases[] = {
        {1, 1, 1, 0xFFFFFF},
        {0, 0, 0, 0},
        {2, -1, 0.5, 0xFF0080},
        {NAN, 0.2, 1, 0x0033FF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packCardColor(c.red, c.green, c.blue), c.packed) << c.red << " " << c.green << " " << c.blue;
}

// The parentheses appear only with an error text; the last two cases have the same counters to
// show that nothing else changes.
TEST(UiTextsTest, TheLiveStreamCountersNameTheLastErrorWhenThereIsOne)
{
    struct Case {
        uint64_t sent;
        uint64_t dropped;
        std::string lastError;
        std::string text;
    };
    for (const Case& c : {Case{0, 0, "", "0 frames sent, 0 dropped"},
                          Case{1500, 3, "", "1500 frames sent, 3 dropped"},
                          Case{1500, 3, "sending to the server: Broken pipe",
                               "1500 frames sent, 3 dropped (sending to the server: Broken pipe)"}}) {
        EXPECT_EQ(streamCountersText(c.sent, c.dropped, c.lastError), c.text);
    }
}

} // namespace
} // namespace korvo::ui::logic
