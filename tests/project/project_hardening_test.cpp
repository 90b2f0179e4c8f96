// Show files are untrusted input: nesting, numbers beyond 32 bits and the like must neither crash
// nor invoke undefined behaviour.
#include "project/project_json_printer.h"
#include "project/project_reader.h"
#include "project/project_writer.h"

#include "project_property.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace korvo {
namespace {
using project::Json;

std::string nestedArrays(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string nestedObjects(size_t depth)
{
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

// The texts are made when a case runs: a few megabytes each, they would slow down every start of
// the test program if they were built with the table.
struct DepthCase {
    const char* name;
    std::function<std::string()> makeText;
    bool isProject;
};

class ReaderDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(ReaderDepth, TooDeepIsNoProjectAndNothingCrashes)
{
    const std::string text = GetParam().makeText();
    const ProjectReadResult result = readProjectDocument(text);
    EXPECT_EQ(result.document.has_value(), GetParam().isProject);
    if (!result.document) {
        EXPECT_TRUE(result.warnings.empty());
    }
    EXPECT_EQ(test::projectRoundTripFault(text), std::nullopt);
}

std::string withLater(const std::string& value)
{
    return "{\"version\":1,\"later\":" + value + "}";
}

// The root object is the first level, so a key's value may nest 127 levels more.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderDepth,
    testing::Values(
        DepthCase{"unknown_key_arrays_a_million_deep", [] { return withLater(nestedArrays(1'000'000)); }, false},
        DepthCase{"unknown_key_objects_a_million_deep", [] { return withLater(nestedObjects(1'000'000)); }, false},
        DepthCase{"midi_key_ten_thousand_deep",
                  [] { return "{\"version\":1,\"midiInputBindings\":" + nestedArrays(10'000) + "}"; }, false},
        DepthCase{"unclosed_million_deep", [] { return "{\"version\":1,\"later\":" + std::string(1'000'000, '['); },
                  false},
        DepthCase{"scene_pips_deep",
                  [] { return "{\"version\":1,\"scenes\":[{\"pictureInPictures\":" + nestedArrays(5'000) + "}]}"; },
                  false},
        DepthCase{"after_a_byte_order_mark", [] { return "\xEF\xBB\xBF" + withLater(nestedArrays(128)); }, false},
        DepthCase{"exactly_128_levels", [] { return withLater(nestedArrays(127)); }, true},
        DepthCase{"129_levels", [] { return withLater(nestedArrays(128)); }, false},
        DepthCase{"brackets_inside_a_string", [] { return withLater("\"" + std::string(1000, '[') + "\""); }, true},
        DepthCase{"brackets_after_an_escaped_quote",
                  [] { return withLater("\"\\\"" + std::string(1000, '{') + "\\\\\""); }, true}),
    test::CaseName());

TEST(ReaderDepth, DeepestAllowedValueComesBackWhole)
{
    const Json later = Json::parse(nestedArrays(127));
    const ProjectReadResult result = readProjectDocument(withLater(later.dump()));
    ASSERT_TRUE(result.document);
    EXPECT_EQ(writeProjectDocument(*result.document).at("later"), later);
}

constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32Min = std::numeric_limits<int32_t>::min();

struct NarrowingCase {
    const char* name;
    const char* number;
    int32_t expected;
};

class ReaderNarrowing : public testing::TestWithParam<NarrowingCase> {};

// Every int key goes through one conversion; "version" and "tileCount" stand for them.
TEST_P(ReaderNarrowing, SaturatesAtTheInt32Limits)
{
    const std::string number = GetParam().number;
    const ProjectReadResult result = readProjectDocument(
        "{\"version\":" + number + ",\"windows\":{\"multiviewerConfigs\":{\"1\":{\"tileCount\":" + number + "}}}}");
    ASSERT_TRUE(result.document);
    EXPECT_EQ(result.document->version, GetParam().expected);
    EXPECT_EQ(result.document->windows.multiviewerConfigs.at("1").tileCount, GetParam().expected);
    EXPECT_EQ(std::count(result.warnings.begin(), result.warnings.end(), "wrong type for version"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderNarrowing,
    testing::Values(NarrowingCase{"int32_max", "2147483647", int32Max},
                    NarrowingCase{"one_above_int32_max", "2147483648", int32Max},
                    NarrowingCase{"int32_min", "-2147483648", int32Min},
                    NarrowingCase{"one_below_int32_min", "-2147483649", int32Min},
                    NarrowingCase{"would_wrap_to_one", "4294967297", int32Max},
                    NarrowingCase{"uint64_max", "18446744073709551615", int32Max},
                    NarrowingCase{"int64_min", "-9223372036854775808", int32Min},
                    NarrowingCase{"two_to_the_64_as_double", "18446744073709551616", int32Max},
                    NarrowingCase{"plus_1e300", "1e300", int32Max}, NarrowingCase{"minus_1e300", "-1e300", int32Min},
                    NarrowingCase{"integral_float_in_range", "-12.0", -12},
                    NarrowingCase{"negative_zero", "-0.0", 0}),
    test::CaseName());

TEST(ReaderNarrowing, PresetMinutesAndPresetIndexSaturate)
{
    const ProjectReadResult result = readProjectDocument(R"({"version":1,"windows":{"timer":{
        "presetMinutes":[1e300,-1e300,18446744073709551616,4294967297,-2147483648.9,2147483647.5,7.9],
        "selectedPresetIndex":-1e300}}})");
    ASSERT_TRUE(result.document);
    const project::SavedTimer& timer = result.document->windows.timer.value();
    EXPECT_EQ(timer.presetMinutes, (std::vector<int32_t>{int32Max, int32Min, int32Max, int32Max, int32Min, int32Max, 7}));
    EXPECT_EQ(timer.selectedPresetIndex, int32Min);

    const Json written = writeProjectDocument(*result.document);
    EXPECT_EQ(dumpProjectJson(written.at("windows").at("timer").at("presetMinutes")),
              "[\n  2147483647,\n  -2147483648,\n  2147483647,\n  2147483647,\n  -2147483648,\n  2147483647,\n  7\n]");
}

// Empty records are dropped as they are read: a million of them leave no input and one warning.
TEST(ReaderBounds, AMillionEmptyInputsLeaveNoRecordAndOneWarning)
{
    constexpr size_t inputs = 1000000;
    std::string text = R"({"version":1,"inputs":[)";
    for (size_t i = 0; i < inputs; ++i)
        text += i == 0 ? "{}" : ",{}";
    text += R"(,{"key":"A","kind":"ndi","name":"Cam"}]})";
    const ProjectReadResult result = readProjectDocument(text);
    ASSERT_TRUE(result.document);
    ASSERT_EQ(result.document->inputs.size(), 1u);
    EXPECT_EQ(result.document->inputs[0].key, "A");
    EXPECT_EQ(std::count(result.warnings.begin(), result.warnings.end(),
                         "skipped " + std::to_string(inputs) + " inputs[] without a kind"),
              1);
    EXPECT_EQ(result.warnings.size(), 8u) << "fade, the summary, three maps, mutes and two MIDI maps";
}

// A file of a hundred thousand inputs without a key or name costs two warnings each: only the
// first hundred are kept, and one more line counts the rest.
TEST(ReaderBounds, WarningsStopAtTheFirstHundredAndCountTheRest)
{
    constexpr size_t inputs = 100000;
    std::string text = "{\"inputs\":[";
    for (size_t i = 0; i < inputs; ++i)
        text += i == 0 ? "{\"kind\":\"ndi\"}" : ",{\"kind\":\"ndi\"}";
    text += "]}";
    const ProjectReadResult result = readProjectDocument(text);
    ASSERT_TRUE(result.document);
    EXPECT_EQ(result.document->inputs.size(), inputs);
    ASSERT_EQ(result.warnings.size(), project::maxWarnings + 1);
    EXPECT_EQ(result.warnings[0], "missing required key version");
    EXPECT_EQ(result.warnings[2], "missing required key inputs[].key");
    EXPECT_EQ(result.warnings[project::maxWarnings - 1], "missing required key inputs[].name");
    // Version and fade, two per input, then the three maps, the mutes and the two MIDI maps.
    const size_t all = 2 + 2 * inputs + 6;
    EXPECT_EQ(result.warnings.back(), "… and " + std::to_string(all - project::maxWarnings) + " more");

    const ProjectReadResult few = readProjectDocument(R"({"inputs":[{"kind":"ndi"}]})");
    EXPECT_EQ(few.warnings.size(), 10u);
    EXPECT_EQ(few.warnings.back(), "missing required key midiActionBindings") << "no count when nothing is left out";
}

std::string repeated(const std::string& element, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + element;
    return text;
}

// Of lists that loading takes only the start of, the reader keeps only that start: a scene's PIP
// layout and DSK keys too, since recalling a scene sets only the five PIP and two DSK slots.
TEST(ReaderBounds, ListsLoadingCutsShortAreReadOnlyThatFar)
{
    const std::string pip = R"({"isEnabled":true})";
    const ProjectReadResult result = readProjectDocument(
        "{\"version\":1,\"pictureInPictures\":[7," + repeated(pip, 7) + "],\"dskInputKeys\":[" +
        repeated("\"A\"", 5) + "],\"scenes\":[{\"id\":\"s\",\"pictureInPictures\":[" + repeated(pip, 7) +
        "],\"dskInputKeys\":[" + repeated("null", 5) + "]}],\"windows\":{\"multiviewerConfigs\":{\"1\":{" +
        "\"tileCount\":16,\"tileInputKeys\":[" + repeated("\"B\"", 20) + "]}}}}");
    ASSERT_TRUE(result.document);
    const ProjectDocument& d = *result.document;
    EXPECT_EQ(d.pictureInPictures.value().size(), project::pipSlotsLoaded);
    EXPECT_EQ(d.dskInputKeys.value().size(), project::dskSlotsLoaded);
    EXPECT_EQ(d.windows.multiviewerConfigs.at("1").tileInputKeys.size(), project::multiviewerTilesLoaded);
    EXPECT_EQ(d.scenes.value().front().pictureInPictures.value().size(), project::pipSlotsLoaded);
    EXPECT_EQ(d.scenes.value().front().dskInputKeys.value().size(), project::dskSlotsLoaded);
}

} // namespace
} // namespace korvo
