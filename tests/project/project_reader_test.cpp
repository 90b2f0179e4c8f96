#include "project/project_json_printer.h"
#include "project/project_reader.h"
#include "project/project_writer.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace korvo {
namespace {
using project::Json;
using Strings = std::vector<std::string>;

// A show file that holds every warned top-level key, with the given members added or replaced,
// so that a case's warnings come from its own members only.
std::string projectWith(const char* members)
{
    Json root = Json::parse(R"({"version":1,"defaultFadeDuration":2,"inputs":[],"outputRouting":{},
        "screenAssignments":{},"aspectModes":{},"mutedKeys":[],"midiInputBindings":{},"midiActionBindings":{}})");
    root.update(Json::parse(members));
    return root.dump();
}

struct NoProjectCase {
    const char* name;
    std::string text;
};

class ReaderNoProject : public testing::TestWithParam<NoProjectCase> {};

TEST_P(ReaderNoProject, GivesNoDocumentAndNoWarnings)
{
    const ProjectReadResult result = readProjectDocument(GetParam().text);
    EXPECT_FALSE(result.document);
    EXPECT_EQ(result.warnings, Strings{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderNoProject,
    testing::Values(NoProjectCase{"empty", ""}, NoProjectCase{"only_byte_order_mark", "\xEF\xBB\xBF"},
                    NoProjectCase{"two_bytes_of_the_mark", "\xEF\xBB"},
                    NoProjectCase{"empty_object", "{}"}, NoProjectCase{"empty_array", "[]"},
                    NoProjectCase{"array_of_a_project", "[{\"version\":1}]"},
                    NoProjectCase{"string", "\"version\""}, NoProjectCase{"null", "null"},
                    NoProjectCase{"no_marker_key", R"({"previewKey":"A","windows":{},"midiFaderBinding":{}})"},
                    NoProjectCase{"marker_only_nested", R"({"windows":{"version":1}})"},
                    NoProjectCase{"marker_in_other_case", R"({"Version":1})"},
                    NoProjectCase{"unterminated", R"({"version":1)"},
                    NoProjectCase{"trailing_text", R"({"version":1} x)"},
                    NoProjectCase{"two_values", R"({"version":1}{"version":1})"},
                    NoProjectCase{"comment", "{\"version\":1 /* saved */}"},
                    NoProjectCase{"line_comment", "// show\n{\"version\":1}"},
                    NoProjectCase{"trailing_comma", R"({"version":1,})"},
                    NoProjectCase{"single_quotes", "{'version':1}"},
                    NoProjectCase{"invalid_utf8_in_a_string", "{\"version\":1,\"n\":\"\xFF\"}"},
                    NoProjectCase{"lone_surrogate_escape", R"({"version":1,"n":"\ud800"})"},
                    NoProjectCase{"number_too_large_for_a_double", R"({"version":1e400})"},
                    NoProjectCase{"nan_word", R"({"version":NaN})"}),
    test::CaseName());

TEST(Reader, ByteOrderMarkReadsLikeTheSameTextWithoutIt)
{
    const std::string text = projectWith(R"({"version":"one","inputs":[{"key":"A"}]})");
    const ProjectReadResult plain = readProjectDocument(text);
    const ProjectReadResult marked = readProjectDocument("\xEF\xBB\xBF" + text);
    ASSERT_TRUE(plain.document);
    ASSERT_TRUE(marked.document);
    EXPECT_EQ(marked.warnings, plain.warnings);
    EXPECT_EQ(dumpProjectJson(writeProjectDocument(*marked.document)),
              dumpProjectJson(writeProjectDocument(*plain.document)));
}

TEST(Reader, EveryMarkerKeyAloneMakesAProject)
{
    for (const std::string_view key : project::projectMarkerKeys) {
        const Json root = {{std::string(key), nullptr}};
        EXPECT_TRUE(readProjectDocument(root.dump()).document) << key;
    }
}

struct ReadCase {
    const char* name;
    std::string text;
    Strings warnings;
    std::function<void(const ProjectDocument&)> check = [](const ProjectDocument&) {};
};

class ReaderCases : public testing::TestWithParam<ReadCase> {};

TEST_P(ReaderCases, GiveTheirValuesAndWarningsInReadingOrder)
{
    const ProjectReadResult result = readProjectDocument(GetParam().text);
    ASSERT_TRUE(result.document);
    EXPECT_EQ(result.warnings, GetParam().warnings);
    GetParam().check(*result.document);
}

const std::vector<std::string> allRequiredTopLevelMissing = {
    "missing required key version",      "missing required key defaultFadeDuration",
    "missing required key inputs",       "missing required key outputRouting",
    "missing required key screenAssignments", "missing required key aspectModes",
    "missing required key mutedKeys",    "missing required key midiInputBindings",
    "missing required key midiActionBindings"};

using KeyList = project::KeyList;

const ReadCase readCases[] = {
    {"only_muted_keys_as_a_number", R"({"mutedKeys":5})", allRequiredTopLevelMissing,
     [](const ProjectDocument& d) {
         EXPECT_EQ(d.version, 1);
         EXPECT_EQ(d.defaultFadeDuration, 2.0);
         EXPECT_TRUE(d.inputs.empty());
         EXPECT_TRUE(d.mutedKeys.empty());
         EXPECT_EQ(d.midiBindings, Json::object());
     }},
    {"only_midi_action_bindings", R"({"midiActionBindings":{}})",
     Strings(allRequiredTopLevelMissing.begin(), allRequiredTopLevelMissing.end() - 1),
     [](const ProjectDocument& d) {
         EXPECT_FALSE(d.scenes);
         EXPECT_FALSE(d.pictureInPictures);
         EXPECT_FALSE(d.musicPlaylist);
         EXPECT_EQ(d.midiBindings, Json::parse(R"({"midiActionBindings":{}})"));
     }},
    {"complete_minimal_project", projectWith("{}"), {},
     [](const ProjectDocument& d) { EXPECT_EQ(d.unknownKeys, Json::object()); }},
    {"version_integral_float", projectWith(R"({"version":1.0})"), {},
     [](const ProjectDocument& d) { EXPECT_EQ(d.version, 1); }},
    {"version_fraction", projectWith(R"({"version":1.5})"), {"wrong type for version"},
     [](const ProjectDocument& d) { EXPECT_EQ(d.version, 1); }},
    {"version_string", projectWith(R"({"version":"2"})"), {"wrong type for version"},
     [](const ProjectDocument& d) { EXPECT_EQ(d.version, 1); }},
    {"version_seven", projectWith(R"({"version":7})"), {},
     [](const ProjectDocument& d) { EXPECT_EQ(d.version, 7); }},
    {"fade_as_string", projectWith(R"({"defaultFadeDuration":"2"})"), {"wrong type for defaultFadeDuration"},
     [](const ProjectDocument& d) { EXPECT_EQ(d.defaultFadeDuration, 2.0); }},
    {"fade_null", projectWith(R"({"defaultFadeDuration":null})"), {"missing required key defaultFadeDuration"}},
    {"fade_integer", projectWith(R"({"defaultFadeDuration":3})"), {},
     [](const ProjectDocument& d) { EXPECT_EQ(d.defaultFadeDuration, 3.0); }},
    {"fade_negative_kept_for_the_mixer", projectWith(R"({"defaultFadeDuration":-0.5})"), {},
     [](const ProjectDocument& d) { EXPECT_EQ(d.defaultFadeDuration, -0.5); }},
    {"preview_key_number", projectWith(R"({"previewKey":7,"programKey":"B"})"), {"wrong type for previewKey"},
     [](const ProjectDocument& d) {
         EXPECT_FALSE(d.previewKey);
         EXPECT_EQ(d.programKey, "B");
     }},
    {"preview_key_null", projectWith(R"({"previewKey":null})"), {},
     [](const ProjectDocument& d) { EXPECT_FALSE(d.previewKey); }},
    {"routing_as_string", projectWith(R"({"outputRouting":"1"})"), {"missing required key outputRouting"},
     [](const ProjectDocument& d) { EXPECT_TRUE(d.outputRouting.empty()); }},
    {"routing_skips_non_strings", projectWith(R"({"outputRouting":{"1":"A","2":5,"3":null,"4":"B"}})"), {},
     [](const ProjectDocument& d) {
         EXPECT_EQ(d.outputRouting, (std::map<std::string, std::string>{{"1", "A"}, {"4", "B"}}));
     }},
    {"inputs_skip_non_objects", projectWith(R"({"inputs":[1,{"key":"A","kind":"ndi"},"B",null,[{}]]})"),
     {"missing required key inputs[].name"},
     [](const ProjectDocument& d) {
         ASSERT_EQ(d.inputs.size(), 1u);
         EXPECT_EQ(d.inputs[0].key, "A");
         EXPECT_EQ(d.inputs[0].kind, "ndi");
     }},
    {"inputs_without_a_kind_dropped_with_one_warning",
     projectWith(R"({"inputs":[{},{"key":"A","name":"Cam"},{"key":"B","kind":""},{"key":"C","kind":3},
                     {"key":"D","kind":null},{"key":"E","kind":"bogus","name":"E"},{"key":"F","kind":"missing","name":"F"}]})"),
     {"skipped 5 inputs[] without a kind"},
     [](const ProjectDocument& d) {
         // A kind word, known or not, is the loader's to judge.
         ASSERT_EQ(d.inputs.size(), 2u);
         EXPECT_EQ(d.inputs[0].key, "E");
         EXPECT_EQ(d.inputs[1].key, "F");
     }},
    {"inputs_as_object", projectWith(R"({"inputs":{"key":"A"}})"), {"missing required key inputs"},
     [](const ProjectDocument& d) { EXPECT_TRUE(d.inputs.empty()); }},
    {"input_optionals_of_wrong_type",
     projectWith(R"({"inputs":[{"key":"A","kind":"mediaFile","name":"Clip","mediaRelativePath":3,
                     "markIn":"1","markOut":2}]})"),
     {"wrong type for inputs[].mediaRelativePath", "wrong type for inputs[].markIn"},
     [](const ProjectDocument& d) {
         ASSERT_EQ(d.inputs.size(), 1u);
         EXPECT_FALSE(d.inputs[0].mediaRelativePath);
         EXPECT_FALSE(d.inputs[0].markIn);
         EXPECT_EQ(d.inputs[0].markOut, 2.0);
         EXPECT_FALSE(d.inputs[0].deviceUniqueID);
     }},
    {"muted_keys_skip_non_strings", projectWith(R"({"mutedKeys":["A",1,null,"B"]})"), {},
     [](const ProjectDocument& d) { EXPECT_EQ(d.mutedKeys, (Strings{"A", "B"})); }},
    {"top_pips_as_object", projectWith(R"({"pictureInPictures":{}})"), {"pictureInPictures is not an array"},
     [](const ProjectDocument& d) { EXPECT_FALSE(d.pictureInPictures); }},
    {"top_pips_empty_array", projectWith(R"({"pictureInPictures":[]})"), {},
     [](const ProjectDocument& d) {
         ASSERT_TRUE(d.pictureInPictures);
         EXPECT_TRUE(d.pictureInPictures->empty());
     }},
    {"top_pips_null", projectWith(R"({"pictureInPictures":null})"), {},
     [](const ProjectDocument& d) { EXPECT_FALSE(d.pictureInPictures); }},
    {"empty_pip_takes_defaults", projectWith(R"({"pictureInPictures":[{},7]})"),
     {"missing required key pictureInPictures[].isEnabled", "missing required key pictureInPictures[].centerX",
      "missing required key pictureInPictures[].centerY", "missing required key pictureInPictures[].width",
      "missing required key pictureInPictures[].height", "missing required key pictureInPictures[].cropLeft",
      "missing required key pictureInPictures[].cropRight", "missing required key pictureInPictures[].cropTop",
      "missing required key pictureInPictures[].cropBottom", "missing required key pictureInPictures[].keying"},
     [](const ProjectDocument& d) {
         ASSERT_EQ(d.pictureInPictures->size(), 1u);
         const project::SavedPip& pip = d.pictureInPictures->front();
         EXPECT_FALSE(pip.isEnabled);
         EXPECT_EQ(pip.centerX, 0.8);
         EXPECT_EQ(pip.height, 0.28);
         EXPECT_EQ(pip.cropTop, 0.0);
         EXPECT_EQ(pip.keying.tolerance, 0.28);
         EXPECT_FALSE(pip.showBorder);
         EXPECT_FALSE(pip.inputKey);
     }},
    {"pip_keying_partly_wrong",
     projectWith(R"({"pictureInPictures":[{"inputKey":"A","isEnabled":1,"centerX":0.5,"centerY":0.5,"width":0.2,
                     "height":0.2,"cropLeft":0,"cropRight":0,"cropTop":0,"cropBottom":0,"showBorder":"no",
                     "keying":{"isEnabled":true,"colorRed":"red","colorGreen":1,"colorBlue":0,"tolerance":0.4,
                     "edgeSoftness":0.1,"spillSuppression":0.5}}]})"),
     {"wrong type for pictureInPictures[].isEnabled", "wrong type for keying.colorRed",
      "missing required key keying.lightWrap", "wrong type for pictureInPictures[].showBorder"},
     [](const ProjectDocument& d) {
         const project::SavedPip& pip = d.pictureInPictures->front();
         EXPECT_EQ(pip.inputKey, "A");
         EXPECT_FALSE(pip.isEnabled);
         EXPECT_TRUE(pip.keying.isEnabled);
         EXPECT_EQ(pip.keying.colorRed, 0.0);
         EXPECT_EQ(pip.keying.tolerance, 0.4);
         EXPECT_EQ(pip.keying.lightWrap, 0.25);
         EXPECT_FALSE(pip.showBorder);
     }},
    {"midi_input_bindings_as_array", projectWith(R"({"midiInputBindings":[1,2]})"),
     {"missing required key midiInputBindings"},
     [](const ProjectDocument& d) { EXPECT_EQ(d.midiBindings.at("midiInputBindings"), Json::parse("[1,2]")); }},
    {"midi_key_outside_the_nine_is_midi", projectWith(R"({"midiLegacyPanel":{"a":1},"midi":2})"), {},
     [](const ProjectDocument& d) {
         EXPECT_EQ(d.midiBindings.at("midiLegacyPanel"), Json::parse(R"({"a":1})"));
         EXPECT_EQ(d.midiBindings.at("midi"), 2);
         EXPECT_EQ(d.unknownKeys, Json::object());
     }},
    {"unknown_keys_held_whole", projectWith(R"({"Midi":1,"mid":[true],"laterFeature":{"x":[null,1.5]}})"), {},
     [](const ProjectDocument& d) {
         EXPECT_EQ(d.unknownKeys, Json::parse(R"({"Midi":1,"mid":[true],"laterFeature":{"x":[null,1.5]}})"));
     }},
    {"scene_keying_lacks_tolerance",
     projectWith(R"({"scenes":[{"id":"S","name":"Wide","fadeDuration":1,"keying":{"isEnabled":true,"colorRed":0,
                     "colorGreen":1,"colorBlue":0,"edgeSoftness":0.12,"spillSuppression":0.5,"lightWrap":0.25}}]})"),
     {"missing required key keying.tolerance"},
     [](const ProjectDocument& d) {
         ASSERT_EQ(d.scenes->size(), 1u);
         EXPECT_EQ(d.scenes->front().keying.tolerance, 0.28);
         EXPECT_TRUE(d.scenes->front().keying.isEnabled);
         EXPECT_EQ(d.scenes->front().fadeDuration, 1.0);
     }},
    {"empty_scene_dropped_and_a_scene_of_one_key_read", projectWith(R"({"scenes":[{},"x",{},{"name":"n"}]})"),
     {"skipped 2 empty scenes[]", "missing required key scenes[].id", "missing required key scenes[].fadeDuration",
      "missing required key scenes[].keying"},
     [](const ProjectDocument& d) {
         ASSERT_EQ(d.scenes->size(), 1u);
         EXPECT_EQ(d.scenes->front().name, "n");
         EXPECT_EQ(d.scenes->front().fadeDuration, 0.5);
         EXPECT_FALSE(d.scenes->front().pictureInPictures);
         EXPECT_FALSE(d.scenes->front().dskInputKeys);
     }},
    {"scene_keying_not_an_object_and_pips_not_an_array",
     projectWith(R"({"scenes":[{"id":"S","name":"n","fadeDuration":"1","keying":[],"pictureInPictures":5,
                     "dskInputKeys":{},"musicTrackKey":4}]})"),
     {"wrong type for scenes[].fadeDuration", "wrong type for scenes[].keying",
      "scenes[].pictureInPictures is not an array", "wrong type for scenes[].musicTrackKey"},
     [](const ProjectDocument& d) {
         const project::SavedScene& scene = d.scenes->front();
         EXPECT_EQ(scene.keying.colorGreen, 1.0);
         EXPECT_FALSE(scene.pictureInPictures);
         EXPECT_FALSE(scene.dskInputKeys);
         EXPECT_FALSE(scene.musicTrackKey);
     }},
    {"scenes_not_an_array", projectWith(R"({"scenes":{}})"), {},
     [](const ProjectDocument& d) { EXPECT_FALSE(d.scenes); }},
    {"key_lists_keep_positions", projectWith(R"({"dskInputKeys":[3,"B","C"]})"), {},
     [](const ProjectDocument& d) { EXPECT_EQ(d.dskInputKeys, (KeyList{std::nullopt, "B"})); }},
    {"key_list_not_an_array", projectWith(R"({"dskInputKeys":"A"})"), {},
     [](const ProjectDocument& d) { EXPECT_FALSE(d.dskInputKeys); }},
    {"output_maps_present_but_wrong", projectWith(R"({"outputBusSelections":"x","outputNDIEnabled":{"1":true,
                     "2":"yes","3":1},"outputOMTEnabled":null})"),
     {},
     [](const ProjectDocument& d) {
         ASSERT_TRUE(d.outputBusSelections);
         EXPECT_TRUE(d.outputBusSelections->empty());
         EXPECT_EQ(d.outputNDIEnabled, (std::map<std::string, bool>{{"1", true}}));
         ASSERT_TRUE(d.outputOMTEnabled);
         EXPECT_TRUE(d.outputOMTEnabled->empty());
     }},
    {"words_kept_as_text", projectWith(R"({"canvasMode":"huge","frameRate":"p5994","dual4KOutputResolution":"x"})"),
     {},
     [](const ProjectDocument& d) {
         EXPECT_EQ(d.canvasMode, "huge");
         EXPECT_EQ(d.frameRate, "p5994");
         EXPECT_EQ(d.dual4KOutputResolution, "x");
     }},
    {"numbers_are_not_booleans", projectWith(R"({"ndiUseHX":1})"), {"wrong type for ndiUseHX"},
     [](const ProjectDocument& d) { EXPECT_FALSE(d.ndiUseHX); }},
    {"playlist_empty_object", projectWith(R"({"musicPlaylist":{}})"),
     {"missing required key musicPlaylist.mode", "missing required key musicPlaylist.tracks"},
     [](const ProjectDocument& d) {
         ASSERT_TRUE(d.musicPlaylist);
         EXPECT_EQ(d.musicPlaylist->mode, "playlist");
         EXPECT_TRUE(d.musicPlaylist->tracks.empty());
     }},
    {"playlist_not_an_object", projectWith(R"({"musicPlaylist":[]})"), {},
     [](const ProjectDocument& d) { EXPECT_FALSE(d.musicPlaylist); }},
    {"playlist_tracks", projectWith(R"({"musicPlaylist":{"mode":"single","tracks":[{},{"key":"T","name":"Bed",
                     "mediaAbsolutePath":"/m/bed.mp3","mediaRelativePath":false}]}})"),
     {"skipped 1 empty musicPlaylist.tracks[]", "wrong type for musicPlaylist.tracks[].mediaRelativePath"},
     [](const ProjectDocument& d) {
         ASSERT_EQ(d.musicPlaylist->tracks.size(), 1u);
         EXPECT_EQ(d.musicPlaylist->mode, "single");
         EXPECT_EQ(d.musicPlaylist->tracks[0].mediaAbsolutePath, "/m/bed.mp3");
         EXPECT_FALSE(d.musicPlaylist->tracks[0].mediaRelativePath);
     }},
    {"preset_minutes_truncate_toward_zero",
     projectWith(R"({"windows":{"timer":{"presetMinutes":[5,2.9,-1.5,"x",true]}}})"), {},
     [](const ProjectDocument& d) {
         ASSERT_TRUE(d.windows.timer);
         EXPECT_EQ(d.windows.timer->presetMinutes, (std::vector<int32_t>{5, 2, -1}));
         EXPECT_EQ(d.windows.timer->displayMode, "fullScreen");
         EXPECT_EQ(d.windows.timer->pipX, 0.82);
     }},
    {"timer_of_wrong_types",
     projectWith(R"({"windows":{"timer":{"presetMinutes":5,"selectedPresetIndex":2.5,"displayMode":1,"pipX":"x",
                     "pipY":0.5}}})"),
     {"wrong type for windows.timer.selectedPresetIndex", "wrong type for windows.timer.displayMode",
      "wrong type for windows.timer.pipX"},
     [](const ProjectDocument& d) {
         EXPECT_TRUE(d.windows.timer->presetMinutes.empty());
         EXPECT_EQ(d.windows.timer->selectedPresetIndex, 0);
         EXPECT_EQ(d.windows.timer->pipY, 0.5);
     }},
    {"windows_of_wrong_types",
     projectWith(R"({"windows":{"musicVolume":true,"thumbnailScale":"big","frameRate":5,"backgroundLoopPath":[],
                     "outputContentModes":3,"timer":[]}})"),
     {"wrong type for windows.frameRate", "wrong type for windows.thumbnailScale",
      "wrong type for windows.backgroundLoopPath", "wrong type for windows.musicVolume"},
     [](const ProjectDocument& d) {
         EXPECT_FALSE(d.windows.thumbnailScale);
         EXPECT_TRUE(d.windows.outputContentModes.empty());
         EXPECT_FALSE(d.windows.timer);
     }},
    {"windows_entries", projectWith(R"({"windows":{"frameRate":"p2997","inputCrops":{"A":{"left":0.1},"B":5},
                     "multiviewerConfigs":{"1":{},"2":{"tileCount":9,"tileInputKeys":["A",null]},"3":[]},
                     "inputs":{"A":{"isLooping":"yes"},"B":{"audioDelayMs":40},"C":1}}})"),
     {"missing required key windows.inputCrops.right", "missing required key windows.inputCrops.top",
      "missing required key windows.inputCrops.bottom", "missing required key windows.multiviewerConfigs.tileCount",
      "wrong type for windows.inputs.isLooping"},
     [](const ProjectDocument& d) {
         EXPECT_EQ(d.windows.frameRate, "p2997");
         ASSERT_EQ(d.windows.inputCrops.size(), 1u);
         EXPECT_EQ(d.windows.inputCrops.at("A").left, 0.1);
         ASSERT_EQ(d.windows.multiviewerConfigs.size(), 2u);
         EXPECT_EQ(d.windows.multiviewerConfigs.at("1").tileCount, 4);
         EXPECT_TRUE(d.windows.multiviewerConfigs.at("1").tileInputKeys.empty());
         EXPECT_EQ(d.windows.multiviewerConfigs.at("2").tileInputKeys, (KeyList{"A", std::nullopt}));
         ASSERT_EQ(d.windows.inputs.size(), 2u);
         EXPECT_FALSE(d.windows.inputs.at("A").isLooping);
         EXPECT_EQ(d.windows.inputs.at("B").audioDelayMs, 40.0);
     }},
    {"warnings_follow_the_reading_order",
     R"({"midiFaderBinding":1,"windows":{"musicVolume":"x"},"musicPlaylist":{"mode":1,"tracks":[]},
         "ndiUseHX":"y","scenes":[{"id":"S","name":"n","fadeDuration":1,"keying":{}}],
         "pictureInPictures":"z","mutedKeys":[],"previewKey":1,"inputs":[{"key":"A","kind":"ndi"}],
         "version":"x","outputRouting":{},"screenAssignments":{},"aspectModes":{}})",
     {"wrong type for version", "missing required key defaultFadeDuration", "missing required key inputs[].name",
      "wrong type for previewKey", "missing required key keying.isEnabled", "missing required key keying.colorRed",
      "missing required key keying.colorGreen", "missing required key keying.colorBlue",
      "missing required key keying.tolerance", "missing required key keying.edgeSoftness",
      "missing required key keying.spillSuppression", "missing required key keying.lightWrap",
      "pictureInPictures is not an array", "wrong type for ndiUseHX", "wrong type for musicPlaylist.mode",
      "missing required key midiInputBindings", "missing required key midiActionBindings",
      "wrong type for windows.musicVolume"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReaderCases, testing::ValuesIn(readCases),
                         test::CaseName());

} // namespace
} // namespace korvo
