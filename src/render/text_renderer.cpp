#include "render/text_renderer.h"

#include "core/gpu.h"
#include "render/gl_errors.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace korvo {

TextRenderer::~TextRenderer()
{
    std::lock_guard lock(gpu_.contextLock);
    for (auto& entry : cache_)
        release(entry.second);
}

void TextRenderer::release(TextTexture& texture)
{
    glDeleteTextures(1, &texture.texture);
    texture.texture = 0;
}

bool TextRenderer::ensureFonts()
{
    return fontFor(0) != nullptr;
}

std::string TextRenderer::iconFamily()
{
    const LineRasterizer* icons = fontFor(1);
    return icons ? icons->family() : std::string();
}

// Each kind's font is opened the first time that kind is drawn: a frame of labels opens one face,
// not four, while the render thread holds the Gpu's lock.
LineRasterizer* TextRenderer::fontFor(int kind)
{
    const size_t slot = kind >= 0 && kind < 3 ? static_cast<size_t>(kind) : 3;
    if (!fontsTried_[slot]) {
        fontsTried_[slot] = true;
        switch (slot) {
        case 0: fonts_[slot] = LineRasterizer::open({"Noto Sans", 700, false}); break;
        case 1:
            for (std::string_view family : iconFamilies) {
                if ((fonts_[slot] = LineRasterizer::open({std::string(family), 400, true})))
                    break;
            }
            break;
        case 2: fonts_[slot] = LineRasterizer::open({"DejaVu Sans Mono", 700, false}); break;
        default: fonts_[slot] = LineRasterizer::open({"Noto Sans", 400, false}); break;
        }
    }
    return fonts_[slot].get();
}

const TextTexture* TextRenderer::get(std::string_view text, float size, int kind, float letterSpacing)
{
    if (text.empty() || !(size > 0.5f))
        return nullptr;
    Key key{std::string(text), static_cast<int>(std::lround(size * 4)), kind,
            static_cast<int>(std::lround(letterSpacing * 4))};
    if (auto found = cache_.find(key); found != cache_.end()) {
        found->second.idleFrames = 0;
        return &found->second;
    }
    LineRasterizer* font = fontFor(kind);
    if (!font)
        return nullptr;

    const TextLine line = font->layout(text, size, letterSpacing);
    const int width = std::max(1, static_cast<int>(std::ceil(line.width)) + 2);
    const int height = std::max(1, static_cast<int>(std::ceil(line.height)) + 2);
    std::vector<uint8_t> coverage(static_cast<size_t>(width) * height);
    font->draw(line, 1, 1, coverage.data(), width, height);
    // White text, premultiplied: every channel is the coverage.
    std::vector<uint8_t> pixels(coverage.size() * 4);
    for (size_t i = 0; i < coverage.size(); ++i)
        std::fill_n(pixels.begin() + static_cast<ptrdiff_t>(i * 4), 4, coverage[i]);

    clearGlErrors();
    TextTexture made{0, width, height, 0};
    glGenTextures(1, &made.texture);
    glBindTexture(GL_TEXTURE_2D, made.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
        release(made);
        return nullptr;
    }
    return &cache_.emplace(std::move(key), made).first->second;
}

void TextRenderer::endFrame()
{
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (++it->second.idleFrames > maxIdleFrames) {
            release(it->second);
            it = cache_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace korvo
