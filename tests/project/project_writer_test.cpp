#include "project/project_json_printer.h"
#include "project/project_reader.h"
#include "project/project_writer.h"

#include "corpus_file.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {
using project::Json;

std::string printed(const ProjectDocument& document)
{
    return dumpProjectJson(writeProjectDocument(document));
}

TEST(Writer, DefaultDocumentPrintsTheGolden)
{
    EXPECT_EQ(printed(ProjectDocument{}), test::corpusFile("default_document.json"));
}

TEST(Writer, DocumentWithEveryKeyGoesRoundByteForByte)
{
    const std::string golden = test::corpusFile("full_document.json");
    const ProjectReadResult result = readProjectDocument(golden);
    ASSERT_TRUE(result.document);
    EXPECT_EQ(result.warnings, std::vector<std::string>{});
    const ProjectDocument& d = *result.document;

    // The golden must fill every member, or the round trip would not prove that each is kept.
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(d.defaultFadeDuration, 1.5);
    ASSERT_EQ(d.inputs.size(), 3u);
    EXPECT_TRUE(d.inputs[0].deviceUniqueID && d.inputs[0].ndiSourceName && d.inputs[0].omtAddress);
    EXPECT_TRUE(d.inputs[1].mediaRelativePath && d.inputs[1].mediaAbsolutePath);
    EXPECT_EQ(d.inputs[1].markIn, 1.25);
    EXPECT_EQ(d.inputs[1].markOut, 90.0);
    EXPECT_EQ(d.inputs[2].name, "Caf\xC3\xA9 Red");
    EXPECT_TRUE(d.previewKey && d.programKey);
    EXPECT_FALSE(d.outputRouting.empty() || d.screenAssignments.empty() || d.aspectModes.empty());
    EXPECT_FALSE(d.mutedKeys.empty());
    ASSERT_TRUE(d.scenes && d.scenes->size() == 1);
    const project::SavedScene& scene = d.scenes->front();
    EXPECT_TRUE(scene.inputKey && scene.pictureInPictures && scene.dskInputKeys && scene.musicTrackKey);
    EXPECT_TRUE(scene.keying.isEnabled);
    ASSERT_TRUE(d.pictureInPictures && d.pictureInPictures->size() == 2);
    EXPECT_EQ(d.pictureInPictures->at(0).showBorder, true);
    EXPECT_EQ(d.pictureInPictures->at(1).showBorder, false);
    EXPECT_TRUE(d.canvasMode && d.frameRate && d.dual4KOutputResolution);
    EXPECT_TRUE(d.outputBusSelections && d.outputNDIEnabled && d.outputOMTEnabled && d.dskInputKeys && d.ndiUseHX);
    ASSERT_TRUE(d.musicPlaylist);
    ASSERT_EQ(d.musicPlaylist->tracks.size(), 1u);
    EXPECT_TRUE(d.musicPlaylist->tracks[0].mediaRelativePath && d.musicPlaylist->tracks[0].mediaAbsolutePath);
    EXPECT_EQ(d.midiBindings.size(), 10u);
    EXPECT_EQ(d.unknownKeys.size(), 2u);
    const project::SavedWindows& w = d.windows;
    EXPECT_TRUE(w.frameRate && w.thumbnailScale && w.backgroundLoopPath && w.musicVolume && w.timer);
    EXPECT_FALSE(w.inputCrops.empty() || w.outputContentModes.empty() || w.multiviewerConfigs.empty());
    ASSERT_EQ(w.inputs.size(), 2u);
    const project::SavedInputWindow& media = w.inputs.begin()->second;
    EXPECT_TRUE(media.isLooping && media.audioDelayMs && media.excludedFromMain);
    EXPECT_TRUE(w.inputs.rbegin()->second.colorCard);
    EXPECT_EQ(w.timer->presetMinutes, (std::vector<int32_t>{5, 10, 15}));

    EXPECT_EQ(printed(d), golden);
}

TEST(Writer, UnknownAndMidiKeysComeBackUnchanged)
{
    const Json kept = Json::parse(R"({
        "midiInputBindings": {"A": {"channel": 1, "note": 36, "velocityCurve": [0, 0.5, 1]}},
        "midiActionBindings": {"cut": [{"note": 40}, null]},
        "midiFaderBinding": -7,
        "midiSceneBindings": "learned",
        "midiPIPToggleBindings": [[[]], {}],
        "midiCustom": 18446744073709551615,
        "laterObject": {"z": {"y": [1, -2, 2.5, 1e-300, true, false, null, "text/with\\slashes"]}},
        "laterArray": [],
        "laterString": "\u00e9\u0001",
        "laterNegative": -9223372036854775808,
        "laterFloat": 1e300,
        "laterBool": false,
        "laterNull": null,
        "Z": {}
    })");
    Json text = Json::parse(R"({"version":1})");
    text.update(kept);

    const ProjectReadResult result = readProjectDocument(text.dump());
    ASSERT_TRUE(result.document);
    for (const auto& [key, value] : kept.items()) {
        const Json& section = project::isMidiKey(key) ? result.document->midiBindings : result.document->unknownKeys;
        ASSERT_TRUE(section.contains(key)) << key;
        EXPECT_EQ(section.at(key), value) << key;
    }
    EXPECT_EQ(result.document->midiBindings.size() + result.document->unknownKeys.size(), kept.size());

    const Json written = writeProjectDocument(*result.document);
    for (const auto& [key, value] : kept.items()) {
        ASSERT_TRUE(written.contains(key)) << key;
        EXPECT_EQ(written.at(key), value) << key;
        EXPECT_EQ(written.at(key).type(), value.type()) << key;
    }
}

TEST(Writer, TwoBindingTablesAreAlwaysObjects)
{
    ProjectDocument document;
    document.midiBindings = Json::parse(R"({"midiInputBindings":[1],"midiActionBindings":null,"notMidi":1})");
    const Json written = writeProjectDocument(document);
    EXPECT_EQ(written.at("midiInputBindings"), Json::object());
    EXPECT_EQ(written.at("midiActionBindings"), Json::object());
    EXPECT_FALSE(written.contains("notMidi"));
}

TEST(Writer, UnknownKeyLosesToAWrittenKey)
{
    ProjectDocument document;
    document.unknownKeys = Json::parse(R"({"version":7,"inputs":"x","midiInputBindings":5,"extra":true})");
    const Json written = writeProjectDocument(document);
    EXPECT_EQ(written.at("version"), 1);
    EXPECT_EQ(written.at("inputs"), Json::array());
    EXPECT_EQ(written.at("midiInputBindings"), Json::object());
    EXPECT_EQ(written.at("extra"), true);
}

TEST(Writer, WindowsWithNothingToWriteIsLeftOut)
{
    ProjectDocument document;
    document.windows.inputs["A"] = {};        // an entry with no setting
    document.windows.inputs["B"].isLooping = false;
    Json written = writeProjectDocument(document);
    EXPECT_EQ(written.at("windows"), Json::parse(R"({"inputs":{"B":{"isLooping":false}}})"));
    EXPECT_FALSE(written.at("windows").contains("timer"));

    document.windows.inputs.erase("B");
    written = writeProjectDocument(document);
    EXPECT_FALSE(written.contains("windows"));
}

TEST(Writer, SlotWithoutABorderSettingIsWrittenWithBorder)
{
    project::SavedPip pip;
    EXPECT_EQ(project::pipToJson(pip).at("showBorder"), true);
    EXPECT_FALSE(project::pipToJson(pip).contains("inputKey"));
    pip.showBorder = false;
    pip.inputKey = "A";
    EXPECT_EQ(project::pipToJson(pip).at("showBorder"), false);
    EXPECT_EQ(project::pipToJson(pip).at("inputKey"), "A");
    EXPECT_EQ(project::pipToJson(pip).size(), 12u);
}

TEST(Writer, EmptyKeyListEntriesBecomeNull)
{
    EXPECT_EQ(project::keyListToJson({std::nullopt, "B"}), Json::parse(R"([null,"B"])"));
    EXPECT_EQ(project::keyListToJson({}), Json::array());
}

TEST(Writer, DoublesStayFloatingPointAndIntsStayIntegers)
{
    ProjectDocument document;
    document.defaultFadeDuration = 3.0;
    document.windows.timer.emplace();
    document.windows.timer->presetMinutes = {5};
    document.windows.multiviewerConfigs["1"].tileCount = 9;
    const Json written = writeProjectDocument(document);
    EXPECT_TRUE(written.at("defaultFadeDuration").is_number_float());
    EXPECT_TRUE(written.at("version").is_number_integer());
    EXPECT_TRUE(written.at("windows").at("timer").at("presetMinutes").at(0).is_number_integer());
    EXPECT_TRUE(written.at("windows").at("timer").at("selectedPresetIndex").is_number_integer());
    EXPECT_TRUE(written.at("windows").at("timer").at("pipX").is_number_float());
    EXPECT_TRUE(written.at("windows").at("multiviewerConfigs").at("1").at("tileCount").is_number_integer());
}

TEST(Writer, AbsentOptionalsAreLeftOutAndPresentOnesWritten)
{
    ProjectDocument document;
    project::SavedInput& input = document.inputs.emplace_back();
    input.key = "A";
    input.kind = "ndi";
    input.name = "Cam";
    document.musicPlaylist.emplace();
    Json written = writeProjectDocument(document);
    EXPECT_EQ(written.at("inputs").at(0), Json::parse(R"({"key":"A","kind":"ndi","name":"Cam"})"));
    EXPECT_EQ(written.at("musicPlaylist"), Json::parse(R"({"mode":"playlist","tracks":[]})"));
    for (const char* key : {"previewKey", "programKey", "scenes", "pictureInPictures", "canvasMode", "frameRate",
                            "dual4KOutputResolution", "outputBusSelections", "outputNDIEnabled", "outputOMTEnabled",
                            "dskInputKeys", "ndiUseHX"})
        EXPECT_FALSE(written.contains(key)) << key;

    document.pictureInPictures.emplace();
    document.outputNDIEnabled.emplace();
    written = writeProjectDocument(document);
    EXPECT_EQ(written.at("pictureInPictures"), Json::array());
    EXPECT_EQ(written.at("outputNDIEnabled"), Json::object());
}

} // namespace
} // namespace korvo
