#include "project/project_json_printer.h"
#include "project/project_reader.h"
#include "project/project_writer.h"

#include "corpus_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace korvo {
namespace {
using project::Json;

TEST(Printer, WorkedExamplePrintsNineLines)
{
    const Json value = {{"presetMinutes", {5, 10}}, {"inputCrops", Json::object()}};
    EXPECT_EQ(dumpProjectJson(value), test::corpusFile("worked_example.json"));
}

TEST(Printer, EscapesPrintTheGolden)
{
    std::string everyEscape;
    for (int byte = 0; byte < 0x20; ++byte)
        everyEscape += static_cast<char>(byte);
    everyEscape += "\"/\\\x7F\xC3\xA9";
    const Json value = {{"mutedKeys", {everyEscape}}, {"path/to\\file\"x", "C:\\Media/clip.mov"}};
    EXPECT_EQ(dumpProjectJson(value), test::corpusFile("escapes.json"));
}

TEST(Printer, NumbersPrintTheGolden)
{
    const Json value = {
        {"half", 0.5},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"int64Min", std::numeric_limits<int64_t>::min()},
        {"integralAbove1e15", 1234567890123456.0},
        {"keyTolerance", 0.28},
        {"largestIntegralBelow1e15", 999999999999999.0},
        {"minusHalf", -0.5},
        {"minusThree", -3.0},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"negativeZero", -0.0},
        {"one", 1.0},
        {"oneE15", 1e15},
        {"smallestSubnormal", std::numeric_limits<double>::denorm_min()},
        {"tenThousandth", 0.0001},
        {"thousandth", 0.001},
        {"twoPointFiveE15", 2.5e15},
        {"uint64Max", std::numeric_limits<uint64_t>::max()},
        {"version", 1},
    };
    EXPECT_EQ(dumpProjectJson(value), test::corpusFile("numbers.json"));
}

struct DoubleCase {
    const char* name;
    double value;
    const char* text;
};

class PrinterDoubles : public testing::TestWithParam<DoubleCase> {};

TEST_P(PrinterDoubles, PrintInTheShortestForm)
{
    std::string out;
    project::appendJsonDouble(out, GetParam().value);
    EXPECT_EQ(out, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterDoubles,
    testing::Values(DoubleCase{"two", 2.0, "2"}, DoubleCase{"minus_three", -3.0, "-3"},
                    DoubleCase{"negative_zero", -0.0, "0"},
                    DoubleCase{"negative_infinity", -std::numeric_limits<double>::infinity(), "0"},
                    DoubleCase{"largest_integral_below_1e15", 999999999999999.0, "999999999999999"},
                    DoubleCase{"minus_largest_integral_below_1e15", -999999999999999.0, "-999999999999999"},
                    DoubleCase{"minus_1e15", -1e15, "-1e+15"}, DoubleCase{"1e16", 1e16, "1e+16"},
                    DoubleCase{"plain_when_shorter", 123456789012345680.0, "123456789012345680"},
                    DoubleCase{"fraction_above_1e15", 1e15 + 0.5, "1000000000000000.5"},
                    DoubleCase{"point_zero_zero_one", 0.001, "0.001"},
                    DoubleCase{"one_in_ten_million", 1e-7, "1e-07"},
                    DoubleCase{"sum_of_tenths", 0.1 + 0.2, "0.30000000000000004"},
                    DoubleCase{"largest_double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                    DoubleCase{"smallest_normal", std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
                    DoubleCase{"minus_one_and_a_half", -1.5, "-1.5"}),
    test::CaseName());

TEST(Printer, IntegersPrintTheirDigits)
{
    EXPECT_EQ(dumpProjectJson(Json(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(dumpProjectJson(Json(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(dumpProjectJson(Json(-1)), "-1");
    EXPECT_EQ(dumpProjectJson(Json(0)), "0");
}

TEST(Printer, ScalarsAndEmptyContainersAtDepth)
{
    EXPECT_EQ(dumpProjectJson(Json(true)), "true");
    EXPECT_EQ(dumpProjectJson(Json(nullptr)), "null");
    EXPECT_EQ(dumpProjectJson(Json::array()), "[\n\n]");
    EXPECT_EQ(dumpProjectJson(Json::parse(R"([[],{"a":[{}]}])")),
              "[\n  [\n\n  ],\n  {\n    \"a\" : [\n      {\n\n      }\n    ]\n  }\n]");
}

TEST(Printer, KeysComeInByteOrder)
{
    const Json value = Json::parse(R"({"outputRouting":1,"outputOMTEnabled":2,"outputNDIEnabled":3,
        "outputBusSelections":4,"midiInputBindings":5,"midiActionBindings":6,"Zebra":7,"\u00e9":8,"a":9})");
    EXPECT_EQ(dumpProjectJson(value), "{\n  \"Zebra\" : 7,\n  \"a\" : 9,\n  \"midiActionBindings\" : 6,\n"
                                      "  \"midiInputBindings\" : 5,\n  \"outputBusSelections\" : 4,\n"
                                      "  \"outputNDIEnabled\" : 3,\n  \"outputOMTEnabled\" : 2,\n"
                                      "  \"outputRouting\" : 1,\n  \"\xC3\xA9\" : 8\n}");
}

struct Utf8Case {
    const char* name;
    std::string raw;
    std::string printed;
};

class PrinterUtf8 : public testing::TestWithParam<Utf8Case> {};

// A name from outside may hold any bytes: written raw they would make the next load fail.
TEST_P(PrinterUtf8, MalformedSequencesPrintAsReplacementAndReadBack)
{
    ProjectDocument document;
    project::SavedInput& input = document.inputs.emplace_back();
    input.key = "A";
    input.kind = "ndi";
    input.name = GetParam().raw;
    document.aspectModes[GetParam().raw] = "fill";
    const std::string text = dumpProjectJson(writeProjectDocument(document));
    EXPECT_NE(text.find("\"name\" : \"" + GetParam().printed + "\""), std::string::npos) << text;

    const ProjectReadResult result = readProjectDocument(text);
    ASSERT_TRUE(result.document);
    ASSERT_EQ(result.document->inputs.size(), 1u);
    EXPECT_EQ(result.document->inputs[0].name, GetParam().printed);
    EXPECT_EQ(result.document->aspectModes.count(GetParam().printed), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterUtf8,
    testing::Values(Utf8Case{"stray_byte", "Cam\xFF" "1", "Cam\xEF\xBF\xBD" "1"},
                    Utf8Case{"cut_sequence_at_the_end", "Caf\xC3", "Caf\xEF\xBF\xBD"},
                    Utf8Case{"overlong_slash", "a\xC0\xAF" "b", "a\xEF\xBF\xBD" "b"},
                    Utf8Case{"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD"},
                    Utf8Case{"latin1_name", "Caf\xE9 Cam", "Caf\xEF\xBF\xBD Cam"},
                    Utf8Case{"valid_text_unchanged", "Caf\xC3\xA9 \xF0\x9F\x8E\xA5", "Caf\xC3\xA9 \xF0\x9F\x8E\xA5"}),
    test::CaseName());

// Finite doubles from every binade, and decimal-looking values such as a show holds.
std::vector<double> randomFiniteDoubles(size_t count)
{
    std::mt19937_64 random(20240523);
    std::uniform_int_distribution<int> decimalExponent(-20, 20);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::vector<double> values;
    values.reserve(count);
    while (values.size() < count) {
        double value = std::bit_cast<double>(random());
        if (values.size() % 2 == 1)
            value = mantissa(random) * std::pow(10.0, decimalExponent(random));
        if (std::isfinite(value))
            values.push_back(value);
    }
    return values;
}

TEST(Printer, MillionRandomDoublesReadBackBitForBit)
{
    const std::vector<double> values = randomFiniteDoubles(1'000'000);
    const std::string text = dumpProjectJson(Json(values));
    const Json parsed = Json::parse(text, nullptr, false);
    ASSERT_TRUE(parsed.is_array());
    ASSERT_EQ(parsed.size(), values.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const double expected = values[i] == 0.0 ? 0.0 : values[i]; // -0.0 is written as 0
        const double back = parsed[i].get<double>();
        if (std::bit_cast<uint64_t>(back) != std::bit_cast<uint64_t>(expected) && ++mismatches <= 5)
            ADD_FAILURE() << "value " << i << " printed as " << parsed[i].dump() << " reads back differently";
    }
    EXPECT_EQ(mismatches, 0u);
}

// Builds the de_DE locale (comma as decimal point) in a private folder and enables it for the
// process while it lives.
class GermanLocale {
public:
    explicit GermanLocale(const std::filesystem::path& folder)
    {
        built_ = test::runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", (folder / "de_DE.UTF-8").string()});
        if (!built_)
            return;
        if (const char* old = std::getenv("LOCPATH"))
            oldLocpath_ = old;
        ::setenv("LOCPATH", folder.c_str(), 1);
        enabled_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~GermanLocale()
    {
        std::setlocale(LC_ALL, "C");
        if (oldLocpath_)
            ::setenv("LOCPATH", oldLocpath_->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
    }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    bool built() const { return built_; }
    bool enabled() const { return enabled_; }

private:
    bool built_ = false;
    bool enabled_ = false;
    std::optional<std::string> oldLocpath_;
};

TEST(Printer, SameBytesUnderAGermanLocale)
{
    if (!test::runProgram({"localedef", "--help"}))
        GTEST_SKIP() << "localedef is missing, so no de_DE locale can be built";
    const Json value = Json::parse(test::corpusFile("numbers.json"));
    std::vector<double> doubles = randomFiniteDoubles(10'000);
    const std::string numbersBefore = dumpProjectJson(value);
    const std::string doublesBefore = dumpProjectJson(Json(doubles));
    const std::string golden = test::corpusFile("full_document.json");

    test::TempDir folder;
    GermanLocale locale(folder.path());
    ASSERT_TRUE(locale.built()) << "localedef could not build de_DE (is the locales package installed?)";
    ASSERT_TRUE(locale.enabled());
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    char printfText[16];
    std::snprintf(printfText, sizeof printfText, "%g", 0.5);
    ASSERT_STREQ(printfText, "0,5"); // the locale is live: printf-style printing would change

    EXPECT_EQ(dumpProjectJson(value), numbersBefore);
    EXPECT_EQ(dumpProjectJson(Json(doubles)), doublesBefore);
    const ProjectReadResult result = readProjectDocument(golden);
    ASSERT_TRUE(result.document);
    EXPECT_EQ(result.document->defaultFadeDuration, 1.5);
    EXPECT_EQ(dumpProjectJson(writeProjectDocument(*result.document)), golden);
}

} // namespace
} // namespace korvo
