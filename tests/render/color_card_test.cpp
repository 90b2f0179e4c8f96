// A colour card holds only a few pixels of its colour, yet every composition shows it as a
// full-HD picture of that colour: Program at HD and UHD in the aspect modes with a crop, the
// dual-4K halves, scene keying, picture-in-picture windows plain and keyed, a DSK, multiviewer
// tiles, input panes and thumbnails, and the opaque picture a tap of the card draws. Each pair
// of pictures is kept as PNG files.

#include "compositor_fixture.h"
#include "render_fixture.h"

#include "inputs/still_image_input.h"
#include "render/output_content.h"

namespace korvo::test {
namespace {

constexpr int cardColour = 0x3399CC;

enum class CardUse { program, sceneKeyed, pip, keyedPip, dsk, multiviewer, input, opaqueInput };

struct CardScene {
    const char* name;
    CardUse use;
    CanvasMode canvas;
    AspectMode aspect;
    bool cropped;
    int width;
    int height;
};

void PrintTo(const CardScene& c, std::ostream* out)
{
    *out << c.name;
}

// A blue key that leaves the card half transparent and pulls blue spill out of it.
ChromaKeyConfig halfKeyingTheCard()
{
    ChromaKeyConfig key;
    key.isEnabled = true;
    key.colorRed = 0;
    key.colorGreen = 0;
    key.colorBlue = 1;
    key.tolerance = 0.45;
    key.edgeSoftness = 0.34;
    key.spillSuppression = 0.5;
    key.lightWrap = 0.5;
    return key;
}

class ColorCardTest : public CompositorTest, public ::testing::WithParamInterface<CardScene> {
protected:
    // The show of the case with `card` in it, over a background still of another colour; the
    // content the case draws.
    std::pair<MixerSnapshot, OutputContent> arrange(const std::shared_ptr<Input>& card)
    {
        const CardScene& c = GetParam();
        MixerSnapshot show;
        show.canvasMode = c.canvas;
        show.inputs.push_back({card, card->id, InputKind::stillImage});
        const Uuid background = addStill(show, solidImage(64, 36, 0x804020), "Background");
        show.aspectModes[card->id] = c.aspect;
        if (c.cropped)
            show.inputCrops[card->id] = InputCrop{0.1, 0.05, 0.2, 0};
        show.program = background;
        show.preview = card->id;
        PictureInPictureConfig& pip = show.pictureInPictures[0];
        OutputContent content;
        switch (c.use) {
        case CardUse::program:
        case CardUse::sceneKeyed:
            show.program = card->id;
            if (c.use == CardUse::sceneKeyed)
                show.sceneKeying = halfKeyingTheCard();
            content = resolveOutputBusContent(show, 1);
            break;
        case CardUse::pip:
        case CardUse::keyedPip:
            pip.inputKey = card->id;
            pip.isEnabled = true;
            pip.centerX = 0.37;
            pip.centerY = 0.41;
            pip.width = 0.43;
            pip.height = 0.29;
            if (c.use == CardUse::keyedPip)
                pip.keying = halfKeyingTheCard();
            content = resolveOutputBusContent(show, 1);
            break;
        case CardUse::dsk:
            show.dskInputKeys[0] = card->id;
            show.outputBuses[2] = OutputBus::dsk1;
            content = resolveOutputBusContent(show, 2);
            break;
        case CardUse::multiviewer:
            show.multiviewerConfigs[1] = {4, {card->id, background, card->id, std::nullopt}};
            content.kind = ContentKind::multiviewer;
            content.outputNumber = 1;
            break;
        case CardUse::input: content = inputContent(card->id, 0); break;
        case CardUse::opaqueInput: content = opaqueInputContent(card->id); break;
        }
        return {show, content};
    }

    Picture draw(const std::shared_ptr<Input>& card)
    {
        const auto [show, content] = arrange(card);
        return render(show, content, GetParam().width, GetParam().height);
    }
};

TEST_P(ColorCardTest, LooksTheSameAsAFullHdPictureOfItsColour)
{
    const CardScene& c = GetParam();
    const auto card = makeColorCard("Card", cardColour);
    const auto full =
        StillImageInput::create(&gpu, "Card", solidImage(1920, 1080, cardColour), std::nullopt, std::nullopt);
    ASSERT_TRUE(card && full);
    const Picture shown = draw(card);
    const Picture expected = draw(full);
    ASSERT_EQ(shown.bgra.size(), static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4);
    keepPicture(std::string("color_card_") + c.name, shown.bgra, c.width, c.height);
    keepPicture(std::string("color_card_") + c.name + "_full", expected.bgra, c.width, c.height);
    EXPECT_EQ(firstDifference(shown.bgra, expected.bgra, 1, 4, c.width), "");
}

INSTANTIATE_TEST_SUITE_P(
    Compositions, ColorCardTest,
    ::testing::Values(
        CardScene{"program_hd", CardUse::program, CanvasMode::hd, AspectMode::original, false, 1920, 1080},
        CardScene{"program_hd_cropped_fit", CardUse::program, CanvasMode::hd, AspectMode::original, true, 1920, 1080},
        CardScene{"program_hd_cropped_fill", CardUse::program, CanvasMode::hd, AspectMode::crop, true, 1920, 1080},
        CardScene{"program_hd_cropped_stretch", CardUse::program, CanvasMode::hd, AspectMode::stretch, true, 1280, 720},
        CardScene{"program_uhd", CardUse::program, CanvasMode::uhd, AspectMode::sixteenByNine, false, 3840, 2160},
        CardScene{"program_uhd_cropped_fill", CardUse::program, CanvasMode::uhd, AspectMode::fill, true, 3840, 2160},
        CardScene{"program_dual4k_half", CardUse::program, CanvasMode::dual4k, AspectMode::original, false, 1920, 1080},
        CardScene{"program_dual4k_stretched", CardUse::program, CanvasMode::dual4k, AspectMode::stretch, false, 1920,
                  1080},
        CardScene{"program_odd_size", CardUse::program, CanvasMode::hd, AspectMode::original, true, 333, 187},
        CardScene{"scene_keyed", CardUse::sceneKeyed, CanvasMode::hd, AspectMode::original, false, 1920, 1080},
        CardScene{"pip", CardUse::pip, CanvasMode::hd, AspectMode::original, true, 1920, 1080},
        CardScene{"pip_uhd", CardUse::pip, CanvasMode::uhd, AspectMode::stretch, false, 3840, 2160},
        CardScene{"pip_keyed", CardUse::keyedPip, CanvasMode::hd, AspectMode::original, false, 1920, 1080},
        CardScene{"dsk", CardUse::dsk, CanvasMode::hd, AspectMode::original, false, 1920, 1080},
        CardScene{"multiviewer", CardUse::multiviewer, CanvasMode::hd, AspectMode::original, true, 1920, 1080},
        CardScene{"opaque_input_cropped", CardUse::opaqueInput, CanvasMode::hd, AspectMode::original, true, 1280, 720},
        CardScene{"input_strip_thumbnail", CardUse::input, CanvasMode::hd, AspectMode::original, false, 213, 120}),
    [](const ::testing::TestParamInfo<CardScene>& scene) { return std::string(scene.param.name); });

// The brightness the operator's probe reads is the colour's, as of a full-HD picture of it.
TEST_F(CompositorTest, AColourCardMeasuresAsBrightAsAFullHdPictureOfItsColour)
{
    const auto card = makeColorCard("Card", cardColour);
    const auto full =
        StillImageInput::create(&gpu, "Card", solidImage(1920, 1080, cardColour), std::nullopt, std::nullopt);
    ASSERT_TRUE(card && full);
    const std::optional<double> measured = compositor->inputBrightness(*card);
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured, compositor->inputBrightness(*full));
}

} // namespace
} // namespace korvo::test
