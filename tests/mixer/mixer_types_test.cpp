#include "mixer/mixer_types.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace korvo {
namespace {

// One enumeration's word table: its words in value order (value i is words[i]).
struct WordTable {
    const char* name;
    std::function<std::optional<int>(std::string_view)> parse;
    std::function<std::string_view(int)> key;
    std::vector<std::string> words;
};

template <typename Enum>
WordTable table(const char* name, std::optional<Enum> (*parse)(std::string_view), std::string_view (*key)(Enum),
                std::vector<std::string> words)
{
    return {name,
            [parse](std::string_view word) -> std::optional<int> {
                auto value = parse(word);
                return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
            },
            [key](int value) { return key(static_cast<Enum>(value)); }, std::move(words)};
}

class WordTables : public ::testing::TestWithParam<WordTable> {};

TEST_P(WordTables, EveryWordRoundTripsAndNothingElseParses)
{
    const WordTable& t = GetParam();
    for (size_t i = 0; i < t.words.size(); ++i) {
        const int value = static_cast<int>(i);
        const std::string& word = t.words[i];
        EXPECT_EQ(t.parse(word), value) << word;
        EXPECT_EQ(t.key(value), word);

        std::string flipped = word;
        flipped[0] = static_cast<char>(std::isupper(static_cast<unsigned char>(word[0])) ? std::tolower(word[0])
                                                                                          : std::toupper(word[0]));
        for (const std::string& near : {flipped, " " + word, word + " ", word + "\n", word.substr(0, word.size() - 1)})
            EXPECT_EQ(t.parse(near), std::nullopt) << "'" << near << "'";
    }
    EXPECT_EQ(t.parse(""), std::nullopt);
    EXPECT_EQ(t.key(static_cast<int>(t.words.size())), "");
    EXPECT_EQ(t.key(-1), "");
}

INSTANTIATE_TEST_SUITE_P(
    Enumerations, WordTables,
    ::testing::Values(
        table<InputKind>("InputKind", parseInputKind, inputKindKey,
                         {"ndi", "omt", "captureDevice", "mediaFile", "stillImage", "audioDevice", "missing"}),
        table<CanvasMode>("CanvasMode", parseCanvasMode, canvasModeKey, {"hd", "uhd", "dual4k"}),
        table<FrameRate>("FrameRate", parseFrameRate, frameRateKey,
                         {"p23_98", "p25", "p29_97", "p30", "p48", "p50", "p59_94", "p60"}),
        table<Dual4KOutputResolution>("Dual4KOutputResolution", parseDual4KOutputResolution,
                                      dual4KOutputResolutionKey, {"standard4K", "full2x4K"}),
        table<OutputBus>("OutputBus", parseOutputBus, outputBusKey,
                         {"program", "preview", "dsk1", "dsk2", "wideLeft", "wideRight", "syncTest"}),
        table<OutputContentMode>("OutputContentMode", parseOutputContentMode, outputContentModeKey,
                                 {"program", "multiviewer"}),
        table<AspectMode>("AspectMode", parseAspectMode, aspectModeKey,
                          {"original", "sixteenByNine", "crop", "fill", "stretch"})),
    [](const auto& named) { return std::string(named.param.name); });

TEST(WordTables, LookAlikesOfOtherSpellingsAreNotWords)
{
    EXPECT_EQ(parseCanvasMode("HD"), std::nullopt);
    EXPECT_EQ(parseCanvasMode("4K"), std::nullopt); // a label, not a word
    EXPECT_EQ(parseFrameRate("p2997"), std::nullopt);
    EXPECT_EQ(parseFrameRate("29.97p"), std::nullopt);
    EXPECT_EQ(parseOutputBus("Program"), std::nullopt);
    EXPECT_EQ(parseAspectMode("16:9"), std::nullopt);
    EXPECT_EQ(parseInputKind("capturedevice"), std::nullopt);
}

// One enumeration's labels in value order.
struct LabelTable {
    const char* name;
    std::function<std::string_view(int)> label;
    std::vector<std::string> labels;
};

class Labels : public ::testing::TestWithParam<LabelTable> {};

TEST_P(Labels, EveryValueHasItsLabelAndOthersNone)
{
    const LabelTable& t = GetParam();
    for (size_t i = 0; i < t.labels.size(); ++i)
        EXPECT_EQ(t.label(static_cast<int>(i)), t.labels[i]);
    EXPECT_EQ(t.label(static_cast<int>(t.labels.size())), "");
    EXPECT_EQ(t.label(-1), "");
}

INSTANTIATE_TEST_SUITE_P(
    Enumerations, Labels,
    ::testing::Values(
        LabelTable{"CanvasMode", [](int v) { return canvasModeLabel(static_cast<CanvasMode>(v)); },
                   {"HD", "4K", "2 x 4K"}},
        LabelTable{"FrameRate", [](int v) { return frameRateLabel(static_cast<FrameRate>(v)); },
                   {"23.98p", "25p", "29.97p", "30p", "48p", "50p", "59.94p", "60p"}},
        LabelTable{"OutputBus", [](int v) { return outputBusLabel(static_cast<OutputBus>(v)); },
                   {"Program", "Preview", "DSK 1", "DSK 2", "Left side (2 x 4K)", "Right side (2 x 4K)", "Sync Test"}},
        LabelTable{"AspectMode", [](int v) { return aspectModeLabel(static_cast<AspectMode>(v)); },
                   {"Original", "16:9", "Crop", "Fill", "Stretch"}}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(CanvasHelpers, SizesAndAspects)
{
    struct Case {
        int mode;
        int width;
        int height;
        double aspect;
    };
    for (const Case c : {Case{0, 1920, 1080, 16.0 / 9}, Case{1, 3840, 2160, 16.0 / 9}, Case{2, 7680, 2160, 32.0 / 9},
                         Case{3, -1, -1, 16.0 / 9}, Case{7, -1, -1, 16.0 / 9}, Case{-1, -1, -1, 16.0 / 9}}) {
        int width = -1;
        int height = -1;
        canvasSize(static_cast<CanvasMode>(c.mode), width, height);
        EXPECT_EQ(width, c.width) << c.mode;
        EXPECT_EQ(height, c.height) << c.mode;
        EXPECT_EQ(canvasAspect(static_cast<CanvasMode>(c.mode)), c.aspect) << c.mode;
    }
}

TEST(FrameRateHelpers, RationalsAndValues)
{
    struct Case {
        int rate;
        int numerator;
        int denominator;
    };
    for (const Case c : {Case{0, 24000, 1001}, Case{1, 25, 1}, Case{2, 30000, 1001}, Case{3, 30, 1}, Case{4, 48, 1},
                         Case{5, 50, 1}, Case{6, 60000, 1001}, Case{7, 60, 1}}) {
        int numerator = 0;
        int denominator = 0;
        frameRateRational(static_cast<FrameRate>(c.rate), numerator, denominator);
        EXPECT_EQ(numerator, c.numerator) << c.rate;
        EXPECT_EQ(denominator, c.denominator) << c.rate;
        EXPECT_EQ(frameRateValue(static_cast<FrameRate>(c.rate)), static_cast<double>(c.numerator) / c.denominator);
    }
    EXPECT_EQ(frameRateValue(FrameRate::p25), 25.0);
    EXPECT_NEAR(frameRateValue(FrameRate::p59_94), 59.94, 1e-3);

    // Outside the table the caller's numerator stays and the denominator becomes 1.
    int numerator = 25;
    int denominator = 1001;
    frameRateRational(static_cast<FrameRate>(8), numerator, denominator);
    EXPECT_EQ(numerator, 25);
    EXPECT_EQ(denominator, 1);
}

TEST(AspectHelpers, FitModeOfEveryAspect)
{
    EXPECT_EQ(aspectFitMode(AspectMode::original), FitMode::fit);
    EXPECT_EQ(aspectFitMode(AspectMode::sixteenByNine), FitMode::fit);
    EXPECT_EQ(aspectFitMode(AspectMode::crop), FitMode::fill);
    EXPECT_EQ(aspectFitMode(AspectMode::fill), FitMode::fill);
    EXPECT_EQ(aspectFitMode(AspectMode::stretch), FitMode::stretch);
    EXPECT_EQ(aspectFitMode(static_cast<AspectMode>(9)), FitMode::fill);
    EXPECT_EQ(aspectFitMode(static_cast<AspectMode>(-1)), FitMode::fill);
}

TEST(DefaultPictureInPictures, FiveDefaultSlotsPlacedAroundTheCanvas)
{
    const PipSlots slots = defaultPictureInPictures();
    const double centres[5][2] = {{0.8, 0.8}, {0.2, 0.8}, {0.8, 0.2}, {0.2, 0.2}, {0.5, 0.85}};
    const PictureInPictureConfig plain;
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i].centerX, centres[i][0]) << i;
        EXPECT_EQ(slots[i].centerY, centres[i][1]) << i;
        // Apart from placement and identity, every slot is the plain default record.
        PictureInPictureConfig placedPlain = plain;
        placedPlain.id = slots[i].id;
        placedPlain.centerX = centres[i][0];
        placedPlain.centerY = centres[i][1];
        EXPECT_EQ(slots[i], placedPlain) << i;
    }
    EXPECT_FALSE(plain.isEnabled);
    EXPECT_FALSE(plain.inputKey);
    EXPECT_EQ(plain.width, 0.28);
    EXPECT_EQ(plain.height, 0.28);
    EXPECT_TRUE(plain.showBorder);
    EXPECT_EQ(plain.keying, ChromaKeyConfig{});
    EXPECT_EQ(plain.keying.colorGreen, 1.0);
    EXPECT_EQ(plain.keying.tolerance, 0.28);
}

TEST(DefaultPictureInPictures, EveryCallGivesFreshIdsAndTheSamePlacement)
{
    const PipSlots a = defaultPictureInPictures();
    const PipSlots b = defaultPictureInPictures();
    std::set<Uuid> ids;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].centerX, b[i].centerX);
        EXPECT_EQ(a[i].centerY, b[i].centerY);
        ids.insert(a[i].id);
        ids.insert(b[i].id);
    }
    EXPECT_EQ(ids.size(), 10u);
}

TEST(PictureInPictureConfig, ANaNMakesSlotsUnequal)
{
    PictureInPictureConfig a;
    PictureInPictureConfig b = a;
    EXPECT_EQ(a, b);
    b.keying.lightWrap = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(a, b);
    EXPECT_NE(b, b);
}

} // namespace
} // namespace korvo
