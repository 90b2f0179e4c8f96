#pragma once
// Lines of text as textures the layer pass draws: white on transparent, premultiplied, with a
// one-pixel margin. Textures are cached by text, size, kind and letter spacing (sizes and
// spacings within a quarter pixel share one) and freed when not asked for during maxIdleFrames
// frames.
//
// Kinds: 0 the bold sans of labels (Noto Sans), 1 an icon font (the first of the icon families
// installed; none: icons are not drawn), 2 the bold monospace of figures (DejaVu Sans Mono), any
// other the regular sans. Each kind's font is opened the first time it is drawn.
//
// Owned by the compositor; get and endFrame run on the render thread with the Gpu's lock held.
// The destructor takes the lock itself and must run before the Gpu goes.

#include "platform/line_rasterizer.h"

#include <epoxy/gl.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace korvo {

class Gpu;

struct TextTexture {
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    int idleFrames = 0;
};

class TextRenderer {
public:
    static constexpr int maxIdleFrames = 3000;
    // The icon families looked for, in order; the glyphs the program asks for are theirs.
    static constexpr std::array<std::string_view, 2> iconFamilies = {"Segoe Fluent Icons", "Segoe MDL2 Assets"};

    explicit TextRenderer(Gpu& gpu) : gpu_(gpu) {}
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // The texture of one line of UTF-8 text at `size` pixels; null for an empty text, a size up
    // to half a pixel, a kind whose font is missing or a failure. Valid until endFrame frees it.
    const TextTexture* get(std::string_view text, float size, int kind, float letterSpacing);

    // Ages the cache: textures unused for more than maxIdleFrames frames are freed.
    void endFrame();

    // Opens the label font if not yet tried; true when it exists.
    bool ensureFonts();
    // The icon family found, empty when none is installed (looked for on the first call).
    std::string iconFamily();

private:
    struct Key {
        std::string text;
        int size = 0; // quarter pixels
        int kind = 0;
        int spacing = 0; // quarter pixels
        auto operator<=>(const Key&) const = default;
    };

    LineRasterizer* fontFor(int kind);
    void release(TextTexture& texture);

    Gpu& gpu_;
    // By kind: label, icon, figure, plain.
    std::array<bool, 4> fontsTried_{};
    std::array<std::unique_ptr<LineRasterizer>, 4> fonts_;
    std::map<Key, TextTexture> cache_;
};

} // namespace korvo
