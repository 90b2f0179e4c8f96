// The layer pass against the rules it follows, worked out on the CPU (within one code), and the
// behaviours users see: smooth sub-pixel edges, dissolves, straight alpha, strokes, turns.

#include "pass_reference.h"
#include "render_fixture.h"

#include <functional>

namespace korvo::test {
namespace {

// One draw: the target, what it held, the slots and their textures.
struct LayerScene {
    // The default size is relied on further down: tests that keep it index bytes for rows of 24
    // pixels and build comparison pictures of 24 * 12.
    int width = 24;
    int height = 12;
    // Where the target's top left corner lies in the coordinates that the slots' rectangles use.
    // With offsetX at 24, a rectangle starting at x = 20 begins four pixels left of the target.
    double offsetX = 0;
    double offsetY = 0;
    // Red, green, blue, alpha from 0 to 1, unlike the pictures, which are bytes with blue first.
    Rgba background{0, 0, 0, 0};
    LayerSlot first;
    std::optional<LayerSlot> second;
    float firstWeight = 1;
    float secondWeight = 0;
    bool replace = false;
    // B G R A pixels of the slot textures and the light-wrap background, with their sizes.
    struct Picture {
        std::vector<uint8_t> pixels;
        int width = 0;
        int height = 0;
    };
    // A picture left empty leaves its slot's texture name untouched and its reference plane
    // pointer unset.
    std::optional<Picture> texture0, texture1, wrap;
};

// Each scene goes through two independent paths, the GPU pass and the CPU reference, fed from the
// same bytes. Tests may compare the two pictures or check the GPU one against numbers worked out
// by hand.
class LayerPassTest : public RenderTest {
protected:
    // Draws the scene on the GPU and works it out on the CPU; returns both pictures as B G R A.
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> draw(LayerScene scene)
    {
        // The scene is taken by value because texture names are written into its slots below. The
        // caller's scene stays as it was and can be changed and drawn again.
        const auto target = makeTarget(scene.width, scene.height);
        const auto& bg = scene.background;
        clearTarget(*target, static_cast<float>(bg[0]), static_cast<float>(bg[1]), static_cast<float>(bg[2]),
                    static_cast<float>(bg[3]));
        // The inputs hold plain pointers into these planes, so the planes have to live until
        // referenceLayer has returned.
        std::optional<Plane> planes[3];
        LayerInputs inputs;
        // Gives one picture to both sides: uploaded as a texture for the GPU slot and converted to
        // a plane for the reference. Both come from the same pixels, so a difference in the
        // results stems from the drawing and not from the input.
        const auto use = [&](const std::optional<LayerScene::Picture>& picture, GLuint& texture, size_t i,
                             const Plane*& plane) {
            if (!picture)
                return;
            texture = makeTexture(picture->pixels, picture->width, picture->height);
            planes[i] = planeFromBgra(picture->pixels, picture->width, picture->height);
            plane = &*planes[i];
        };
        use(scene.texture0, scene.first.texture, 0, inputs.texture0);
        // The second texture's name is stored in the second slot, so without that slot there is
        // nowhere to put it and texture1 is ignored.
        if (scene.second)
            use(scene.texture1, scene.second->texture, 1, inputs.texture1);
        // The light-wrap background belongs to the first slot, even when there are two.
        use(scene.wrap, scene.first.wrapTexture, 2, inputs.wrap);

        const LayerTarget layerTarget{target->framebuffer(), scene.width, scene.height, scene.offsetX, scene.offsetY};
        passes->drawLayer(*shaders, layerTarget, scene.first, scene.second ? &*scene.second : nullptr,
                          scene.firstWeight, scene.secondWeight, scene.replace);
        // The reference needs to know what lay under the layer; this repeats the clear above, with
        // every pixel holding the background.
        const std::vector<Rgba> before(static_cast<size_t>(scene.width) * scene.height, bg);
        const auto expected = referenceLayer(layerTarget, before, scene.first, scene.second ? &*scene.second : nullptr,
                                             scene.firstWeight, scene.secondWeight, scene.replace, inputs);
        return {readTarget(*target), toBytes(expected, true)};
    }
};

LayerScene::Picture randomPicture(int width, int height, unsigned seed)
{
    return {randomPremultiplied(width, height, seed), width, height};
}

// The four bytes are blue, green, red, alpha, so {0, 0, 200, 255} is an opaque red.
LayerScene::Picture uniformPicture(int width, int height, std::array<uint8_t, 4> bgra)
{
    LayerScene::Picture picture{{}, width, height};
    for (int i = 0; i < width * height; ++i)
        picture.pixels.insert(picture.pixels.end(), bgra.begin(), bgra.end());
    return picture;
}

// Fields not set here, such as uv, rotation and colour, keep the defaults of LayerSlot; a scene
// overrides the ones it is about.
LayerSlot textureSlot(LayerSlotKind kind, Rect place, Rect clip)
{
    LayerSlot slot;
    slot.kind = kind;
    slot.place = place;
    slot.clip = clip;
    return slot;
}

struct LayerCase {
    // GoogleTest accepts only letters, digits and underscores here and needs each name to be
    // unique within the suite. The name also labels the kept picture.
    const char* name;
    // A function rather than a finished scene, so the random pictures are made when the test runs
    // and not while the cases are being registered.
    std::function<LayerScene()> scene;
    // Pictures sampled between texel centres are filtered by the GPU, which may weigh 8-bit
    // texels with 8-bit precision: a code or two.
    int tolerance = 1;
};

std::string layerCaseName(const ::testing::TestParamInfo<LayerCase>& info)
{
    return info.param.name;
}

// Joins the draw helper of the fixture with a LayerCase parameter, so the table below needs just
// one test body.
class LayerReferenceTest : public LayerPassTest, public ::testing::WithParamInterface<LayerCase> {};

TEST_P(LayerReferenceTest, MatchesTheReference)
{
    const LayerScene scene = GetParam().scene();
    const auto [actual, expected] = draw(scene);
    // The picture is kept before the comparison, so it is there to look at when the comparison
    // fails.
    keepPicture(std::string("layer_") + GetParam().name, actual, scene.width, scene.height);
    EXPECT_EQ(firstDifference(actual, expected, GetParam().tolerance, 4, scene.width), "");
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, LayerReferenceTest,
    ::testing::Values(
        LayerCase{"solid_at_fractional_edges",
                  [] {
                      LayerScene s;
                      s.first.kind = LayerSlotKind::solid;
                      // All four edges cut through pixels. The area ends at x = 13.65 and y =
                      // 9.25, so column 3 is covered by 0.75, column 13 by 0.65, row 2 by half and
                      // row 9 by a quarter.
                      s.first.clip = {3.25, 2.5, 10.4, 6.75};
                      s.first.color = {0.2f, 0.4f, 0.6f, 0.8f};
                      s.background = {0, 0, 1, 1};
                      return s;
                  }},
        LayerCase{"premultiplied_texture_scaled_and_cropped_by_uv",
                  [] {
                      LayerScene s;
                      s.first = textureSlot(LayerSlotKind::premultiplied, {2, 1, 16, 8}, {2, 1, 16, 8});
                      // Start and size as fractions of the picture: on 16 x 8 texels this is the 8
                      // x 4 block from texel (4, 4). Spread over 16 x 8 pixels it is doubled, so
                      // the first pixel centre samples at texel position 4.25, between centres,
                      // hence the tolerance of 2.
                      s.first.uv = {0.25f, 0.5f, 0.5f, 0.5f};
                      s.texture0 = randomPicture(16, 8, 61);
                      s.background = {0.5, 0.25, 0, 1};
                      return s;
                  },
                  2},
        LayerCase{"uv_sub_rectangle_at_texel_centres",
                  [] {
                      LayerScene s;
                      s.first = textureSlot(LayerSlotKind::premultiplied, {3, 2, 8, 4}, {3, 2, 8, 4});
                      // The same 8 x 4 block, now shown on 8 x 4 pixels. The first pixel centre
                      // falls on 4.5, a texel centre, so filtering mixes nothing in and the
                      // default tolerance is enough.
                      s.first.uv = {0.25f, 0.5f, 0.5f, 0.5f};
                      s.texture0 = randomPicture(16, 8, 71);
                      s.background = {0.5, 0.25, 0, 1};
                      return s;
                  }},
        LayerCase{"opaque_slot_ignores_alpha",
                  [] {
                      LayerScene s;
                      s.first = textureSlot(LayerSlotKind::opaque, {0, 0, 8, 4}, {0, 0, 8, 4});
                      s.texture0 = randomPicture(8, 4, 62);
                      return s;
                  }},
        LayerCase{"tint_multiplies_by_the_colour",
                  [] {
                      LayerScene s;
                      s.first = textureSlot(LayerSlotKind::tint, {1, 1, 8, 4}, {1, 1, 8, 4});
                      // A different factor for each colour channel, so mixed-up channels would
                      // show.
                      s.first.color = {0.5f, 0.25f, 1, 1};
                      s.texture0 = randomPicture(8, 4, 63);
                      return s;
                  }},
        LayerCase{"dissolve_of_two_slots_clipped_differently",
                  [] {
                      LayerScene s;
                      s.first = textureSlot(LayerSlotKind::premultiplied, {0, 0, 12, 6}, {0, 0, 12, 6});
                      // The slots overlap in columns 6 to 11 and rows 3 to 5 only, so one picture
                      // holds pixels with both slots, with either one alone and with neither.
                      s.second = textureSlot(LayerSlotKind::straight, {6, 3, 12, 6}, {6, 3, 12, 6});
                      s.texture0 = randomPicture(12, 6, 64);
                      // Plain random bytes, not premultiplied ones: in straight alpha a colour may
                      // be larger than its alpha.
                      s.texture1 = {randomBytes(12 * 6 * 4, 65), 12, 6};
                      s.firstWeight = 0.4f;
                      s.secondWeight = 0.6f;
                      s.background = {0.1, 0.2, 0.3, 1};
                      return s;
                  }},
        LayerCase{"rounded_stroke",
                  [] {
                      LayerScene s;
                      s.first.kind = LayerSlotKind::stroke;
                      s.first.clip = {0, 0, 24, 12};
                      // The path runs through pixel centres, at x = 3.5 and 20.5 and y = 2.5 and
                      // 9.5. With one pixel of line on either side the stroke stays inside the 24
                      // x 12 target.
                      s.first.strokeRect = {3.5, 2.5, 17, 7};
                      s.first.cornerRadius = 2.5f;
                      s.first.halfLineWidth = 1;
                      s.first.color = {1, 1, 1, 1};
                      return s;
                  }},
        LayerCase{"light_wrap_on_soft_edges",
                  [] {
                      LayerScene s;
                      s.first = textureSlot(LayerSlotKind::premultiplied, {0, 0, 8, 4}, {0, 0, 8, 4});
                      s.texture0 = randomPicture(8, 4, 66);
                      s.wrap = randomPicture(24, 12, 67);
                      // No shift, and a scale of one over the target size: each target pixel
                      // centre meets the centre of the matching texel of the 24 x 12 wrap picture.
                      s.first.wrapMap = {0, 0, 1.0f / 24, 1.0f / 12};
                      s.first.wrapAmount = 0.8f;
                      return s;
                  }},
        LayerCase{"right_half_of_a_double_width_canvas",
                  [] {
                      LayerScene s;
                      s.offsetX = 24;
                      // The rectangle spans 20 to 32 on the canvas and the target starts at 24, so
                      // target columns 0 to 7 show picture columns 4 to 11 and the first four are
                      // cut off.
                      s.first = textureSlot(LayerSlotKind::opaque, {20, 2, 12, 6}, {20, 2, 12, 6});
                      s.texture0 = randomPicture(12, 6, 68);
                      return s;
                  }},
        LayerCase{"replace_ignores_what_the_target_held",
                  [] {
                      LayerScene s;
                      s.first.kind = LayerSlotKind::solid;
                      s.first.clip = {4, 4, 6, 4};
                      // A quarter-opaque green over opaque red: ordinary blending would keep three
                      // quarters of the red inside the clip, whereas replacing leaves none.
                      s.first.color = {0, 0.25f, 0, 0.25f};
                      s.background = {1, 0, 0, 1};
                      s.replace = true;
                      return s;
                  }}),
    layerCaseName);

TEST_F(LayerPassTest, FractionalEdgesCoverTheirPixelsPartly)
{
    // Moving the left edge by a quarter pixel at a time moves the picture smoothly.
    for (const double left : {4.0, 4.25, 4.5, 4.75}) {
        LayerScene s;
        s.first.kind = LayerSlotKind::solid;
        s.first.clip = {left, 0, 8, 12};
        s.first.color = {1, 1, 1, 1};
        const auto [actual, expected] = draw(s);
        const int edgeAlpha = actual[4 * 4 + 3];
        // Column 4 is covered from the left edge up to x = 5: at 4.25 that is 0.75, or about 191
        // of 255. Columns 3 and 6 lie wholly outside and wholly inside for every edge tried.
        EXPECT_NEAR(edgeAlpha, (5 - left) * 255, 1) << left;
        EXPECT_EQ(actual[3 * 4 + 3], 0) << left;
        EXPECT_EQ(actual[6 * 4 + 3], 255) << left;
    }
}

TEST_F(LayerPassTest, WeightedDissolveOfTwoOpaqueSources)
{
    LayerScene s;
    s.first = textureSlot(LayerSlotKind::opaque, {0, 0, 24, 12}, {0, 0, 24, 12});
    s.second = textureSlot(LayerSlotKind::opaque, {0, 0, 24, 12}, {0, 0, 24, 12});
    // Pictures of one colour can be stretched over the target without filtering changing any
    // value.
    s.texture0 = uniformPicture(4, 4, {0, 0, 200, 255}); // red
    s.texture1 = uniformPicture(4, 4, {100, 0, 0, 255}); // blue
    s.background = {0, 1, 0, 1};
    s.firstWeight = 0.25f;
    s.secondWeight = 0.75f;
    auto [full, unused] = draw(s);
    EXPECT_NEAR(full[2], 50, 1);  // 25 % of the red
    EXPECT_NEAR(full[0], 75, 1);  // 75 % of the blue
    EXPECT_EQ(full[1], 0);        // nothing of the green underneath: the weighted alpha is 1
    s.secondWeight = 0.25f;       // together only half opaque: half of the green shows through
    auto [half, unused2] = draw(s);
    // The two weights give an alpha of 0.5, so 0.5 * 255 = 127.5 of the green remains. The alpha
    // is 0.5 from the layer plus 0.5 from the opaque background, hence full.
    EXPECT_NEAR(half[1], 128, 1);
    EXPECT_NEAR(half[3], 255, 1);
}

TEST_F(LayerPassTest, StraightAlphaIsPremultipliedByTheSlot)
{
    LayerScene s;
    s.first = textureSlot(LayerSlotKind::straight, {0, 0, 4, 4}, {0, 0, 4, 4});
    s.texture0 = uniformPicture(4, 4, {0, 0, 255, 128}); // red at half alpha
    // Replacing makes the target hold the slot's own output. Red becomes 255 * 128 / 255 = 128,
    // equal to its alpha.
    s.replace = true;
    const auto [actual, expected] = draw(s);
    EXPECT_EQ((std::vector<uint8_t>(actual.begin(), actual.begin() + 4)), (std::vector<uint8_t>{0, 0, 128, 128}));
}

TEST_F(LayerPassTest, StrokeIsOpaqueNearThePathAndFadesByOnePixel)
{
    // The path's left edge runs at x = 8; pixel centres lie 0.5, 1.5 ... from it.
    LayerScene s;
    s.width = 16;
    s.first.kind = LayerSlotKind::stroke;
    s.first.clip = {0, 0, 16, 12};
    // The other three edges lie at y = -20, y = 20 and x = 48, far from the 16 x 12 target, so
    // only the left edge affects the pixels tested.
    s.first.strokeRect = {8, -20, 40, 40};
    s.first.halfLineWidth = 1;
    s.first.color = {1, 1, 1, 1};
    const auto [actual, expected] = draw(s);
    // Reads row 6, in the middle of the target, from the first drawing only; the shifted one is
    // indexed directly below.
    const auto alphaAt = [&](int x) { return actual[(6 * 16 + x) * 4 + 3]; };
    EXPECT_EQ(alphaAt(7), 255); // 0.5 from the path
    EXPECT_EQ(alphaAt(8), 255);
    EXPECT_EQ(alphaAt(6), 0); // 1.5 from the path
    EXPECT_EQ(alphaAt(9), 0);
    // The expected alpha is the half width plus 0.5 minus the distance, held between 0 and 1. At
    // 0.75 it is 0.75, about 191; at 1.25 it is 0.25, about 64.
    s.first.strokeRect.x = 8.25; // a quarter pixel to the right: the edge pixels fade with the distance
    const auto [shifted, unused] = draw(s);
    EXPECT_NEAR(shifted[(6 * 16 + 7) * 4 + 3], 191, 1); // 0.75 from the path
    EXPECT_EQ(shifted[(6 * 16 + 8) * 4 + 3], 255);
    EXPECT_NEAR(shifted[(6 * 16 + 9) * 4 + 3], 64, 1); // 1.25 from the path
}

TEST_F(LayerPassTest, QuarterTurnsAreClockwise)
{
    // A 2 x 3 picture of six colours shown turned in the 3 x 2 (or 2 x 3) rectangle it then needs.
    std::vector<uint8_t> pixels;
    // Each texel gets its own blue value, 0 to 200 in steps of 40, so that byte alone tells which
    // texel a pixel came from.
    for (uint8_t i = 0; i < 6; ++i)
        pixels.insert(pixels.end(), {static_cast<uint8_t>(i * 40), 0, 0, 255});
    const auto texelAt = [&](int x, int y) { return pixels[static_cast<size_t>(y * 2 + x) * 4]; };
    for (int turns = 0; turns < 4; ++turns) {
        SCOPED_TRACE(turns);
        // An odd number of quarter turns swaps width and height. The target fits the turned
        // picture at one pixel per texel, so exact values can be expected.
        const int shownWidth = turns % 2 ? 3 : 2, shownHeight = turns % 2 ? 2 : 3;
        LayerScene s;
        s.width = shownWidth;
        s.height = shownHeight;
        s.first = textureSlot(LayerSlotKind::opaque, {0, 0, double(shownWidth), double(shownHeight)},
                              {0, 0, double(shownWidth), double(shownHeight)});
        s.first.rotation = turns;
        s.texture0 = LayerScene::Picture{pixels, 2, 3};
        const auto [actual, expected] = draw(s);
        for (int y = 0; y < shownHeight; ++y) {
            for (int x = 0; x < shownWidth; ++x) {
                // Turning clockwise: the shown pixel (x, y) comes from these texels.
                const int sources[4][2] = {{x, y}, {y, 2 - x}, {1 - x, 2 - y}, {1 - y, x}};
                EXPECT_EQ(actual[static_cast<size_t>(y * shownWidth + x) * 4], texelAt(sources[turns][0], sources[turns][1]))
                    << x << "," << y;
            }
        }
    }
}

TEST_F(LayerPassTest, NothingIsDrawnForAnEmptyAreaOrOneOutsideTheTarget)
{
    // In turn: no width, starting beyond the right edge at 24, and ending at -5 before the top
    // left corner.
    for (const Rect clip : {Rect{4, 4, 0, 3}, Rect{30, 2, 5, 5}, Rect{-10, -10, 5, 5}}) {
        LayerScene s;
        s.first.kind = LayerSlotKind::solid;
        s.first.clip = clip;
        s.first.color = {1, 1, 1, 1};
        s.background = {0, 0, 1, 1};
        // With replace on, a draw that wrongly touched pixels would overwrite the blue rather than
        // blend with it.
        s.replace = true;
        const auto [actual, expected] = draw(s);
        // Compared with the plain background instead of the reference, so the check does not
        // depend on how the reference treats empty areas.
        EXPECT_EQ(actual, toBytes(std::vector<Rgba>(24 * 12, Rgba{0, 0, 1, 1}), true)) << clip.x;
    }
}

TEST_F(LayerPassTest, DrawingLeavesNoBindingsBehind)
{
    LayerScene s;
    s.first = textureSlot(LayerSlotKind::premultiplied, {0, 0, 8, 4}, {0, 0, 8, 4});
    s.texture0 = randomPicture(8, 4, 69);
    draw(s);
    // Starting from -1, which no binding has, a query that wrote nothing would fail the checks for
    // 0.
    GLint framebuffer = -1, program = -1, texture = -1, vertexArray = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // This reports the binding of the active texture unit only.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    EXPECT_EQ(framebuffer, 0);
    EXPECT_EQ(program, 0);
    EXPECT_EQ(texture, 0);
    EXPECT_EQ(vertexArray, 0);
}

TEST_F(LayerPassTest, StateLeftByOthersDoesNotChangeTheDraw)
{
    // The window and the uploads share the context and may leave scissors, blending, masks and
    // culling behind.
    LayerScene s;
    s.first = textureSlot(LayerSlotKind::premultiplied, {0, 0, 24, 12}, {0, 0, 24, 12});
    s.texture0 = randomPicture(24, 12, 70);
    s.replace = true;
    // The undisturbed drawing comes first, as the picture the disturbed one has to equal.
    const auto [clean, expected] = draw(s);
    // Each setting could spoil the draw by itself: the scissor and viewport shrink it, culling
    // both faces drops its triangles, the mask holds back red and blue, and the blend function
    // keeps only what the target held. Clears obey the scissor and the colour mask too, so the
    // preparation of the new target is also put to the test.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 2, 2);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT_AND_BACK);
    glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_ONE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_NEVER);
    glViewport(0, 0, 1, 1);
    const auto [disturbed, unused] = draw(s);
    // Culling and depth testing are switched off again, and GL_LESS is the depth function a GL
    // context starts with.
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // No tolerance here: the same scene drawn twice has to give the same bytes. The reference
    // check after it catches the case where both drawings are wrong in the same way.
    EXPECT_EQ(disturbed, clean);
    EXPECT_EQ(firstDifference(clean, expected, 1, 4, 24), "");
}

} // namespace
} // namespace korvo::test
