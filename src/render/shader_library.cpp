#include "render/shader_library.h"

#include "core/gpu.h"
#include "render/shader_sources.h"

#include <fmt/format.h>

#include <initializer_list>
#include <mutex>
#include <vector>

namespace korvo {
namespace {

constexpr const char* passEntries[passShaderCount] = {
    "PSPacked422", "PSPlanar420", "PSToUyvy", "PSToNv12", "PSUnpremultiply", "PSChromaKey", "PSBlur", "PSChromaKey",
};
constexpr const char* passDefines[passShaderCount] = {"", "", "", "", "", "", "", "#define KEY_FROM_PLANES\n"};

constexpr int fillCount = 6;
constexpr int secondFillCount = 4; // none, texture, texels, planes

int secondIndex(LayerFill fill)
{
    switch (fill) {
    case LayerFill::none: return 0;
    case LayerFill::texels: return 2;
    case LayerFill::planes: return 3;
    default: return 1;
    }
}

int variantIndex(const LayerVariant& variant)
{
    return static_cast<int>(variant.first) + fillCount * secondIndex(variant.second) +
           fillCount * secondFillCount * ((variant.wrap ? 1 : 0) + (variant.border ? 2 : 0));
}

// Light wrap and the border belong to a single slot that shows a picture.
bool drawable(const LayerVariant& variant)
{
    const bool picture = variant.first == LayerFill::texture || variant.first == LayerFill::texels ||
                         variant.first == LayerFill::planes;
    return !(variant.wrap || variant.border) || (picture && variant.second == LayerFill::none);
}

// The driver's log of a shader (glGetShaderiv, glGetShaderInfoLog) or a program.
template <typename GetLength, typename GetLog>
std::string infoLog(GLuint object, GetLength getLength, GetLog getLog)
{
    GLint length = 0;
    getLength(object, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(static_cast<size_t>(length > 0 ? length : 1), '\0');
    getLog(object, static_cast<GLsizei>(text.size()), nullptr, text.data());
    return text.data();
}

struct SamplerUnit {
    const char* name;
    GLint unit;
};

struct BlockBinding {
    const char* name;
    GLuint binding;
};

// Links the two stages and binds the uniform blocks and the samplers to their fixed slots.
GLuint linkProgram(GLuint vertex, GLuint fragment, const char* fileName, const char* entry,
                   std::initializer_list<BlockBinding> blocks, std::initializer_list<SamplerUnit> samplers,
                   std::string& error)
{
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        error = fmt::format("{}:{}: {}", fileName, entry, infoLog(program, glGetProgramiv, glGetProgramInfoLog));
        glDeleteProgram(program);
        return 0;
    }
    for (const BlockBinding& block : blocks) {
        const GLuint index = glGetUniformBlockIndex(program, block.name);
        if (index != GL_INVALID_INDEX)
            glUniformBlockBinding(program, index, block.binding);
    }
    glUseProgram(program);
    for (const SamplerUnit& sampler : samplers) {
        const GLint location = glGetUniformLocation(program, sampler.name);
        if (location >= 0)
            glUniform1i(location, sampler.unit);
    }
    glUseProgram(0);
    return program;
}

} // namespace

GLuint ShaderLibrary::compile(const char* source, const char* fileName, const char* entry, GLenum stage,
                              std::string& error, const std::string& defines, const char* library)
{
    const std::string prologue = fmt::format("#version 330 core\n{}{}{}#line 1\n",
                                             stage == GL_VERTEX_SHADER ? "#define VERTEX_STAGE\n" : "", defines,
                                             library);
    const std::string epilogue = stage == GL_VERTEX_SHADER
                                     ? fmt::format("\nvoid main() {{ {}(); }}\n", entry)
                                     : fmt::format("\nout vec4 fragColor;\nvoid main() {{ fragColor = {}(); }}\n", entry);
    const char* parts[] = {prologue.c_str(), source, epilogue.c_str()};
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 3, parts, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        error = fmt::format("{}:{}: {}", fileName, entry, infoLog(shader, glGetShaderiv, glGetShaderInfoLog));
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint ShaderLibrary::layerProgram(const LayerVariant& variant) const
{
    return drawable(variant) ? layerPrograms_[static_cast<size_t>(variantIndex(variant))] : 0;
}

ShaderLibrary::~ShaderLibrary()
{
    release();
}

void ShaderLibrary::release()
{
    std::lock_guard lock(gpu_.contextLock);
    for (GLuint& program : layerPrograms_) {
        glDeleteProgram(program);
        program = 0;
    }
    for (GLuint& program : passPrograms_) {
        glDeleteProgram(program);
        program = 0;
    }
}

bool ShaderLibrary::compileAll(std::string& error)
{
    using namespace shader_sources;
    release();
    const GLuint quad = compile(layer, layerName, "VSQuad", GL_VERTEX_SHADER, error, {}, yuv);
    if (!quad)
        return false;
    bool linked = true;
    constexpr LayerFill seconds[secondFillCount] = {LayerFill::none, LayerFill::texture, LayerFill::texels,
                                                    LayerFill::planes};
    for (int extras = 0; extras < 4 && linked; ++extras)
        for (int second = 0; second < secondFillCount && linked; ++second)
            for (int first = 0; first < fillCount && linked; ++first) {
                const LayerVariant variant{static_cast<LayerFill>(first), (extras & 1) != 0, (extras & 2) != 0,
                                           seconds[second]};
                if (!drawable(variant))
                    continue;
                const std::string defines =
                    fmt::format("#define LAYER_FIRST {}\n#define LAYER_WRAP {}\n#define LAYER_BORDER {}\n"
                                "#define LAYER_SECOND {}\n",
                                first, extras & 1, extras >> 1, second);
                const GLuint fragment = compile(layer, layerName, "PSLayer", GL_FRAGMENT_SHADER, error, defines, yuv);
                GLuint& program = layerPrograms_[static_cast<size_t>(variantIndex(variant))];
                if (fragment) {
                    program = linkProgram(quad, fragment, layerName, "PSLayer",
                                          {{"LayerCB", layerBlockBinding}, {"LayerExtraCB", layerExtraBlockBinding}},
                                          {{"gTex0", 0}, {"gTex1", 1}, {"gWrapTex", 2}, {"gChroma0", 3}, {"gChroma1", 4}},
                                          error);
                    glDeleteShader(fragment);
                }
                linked = program != 0;
            }
    glDeleteShader(quad);
    if (!linked)
        return false;

    const GLuint full = compile(passes, passesName, "VSFull", GL_VERTEX_SHADER, error, {}, yuv);
    if (!full)
        return false;
    bool compiled = true;
    for (int i = 0; i < passShaderCount && compiled; ++i) {
        const GLuint fragment =
            compile(passes, passesName, passEntries[i], GL_FRAGMENT_SHADER, error, passDefines[i], yuv);
        if (fragment) {
            passPrograms_[static_cast<size_t>(i)] =
                linkProgram(full, fragment, passesName, passEntries[i], {{"PassCB", passBlockBinding}},
                            {{"gTexA", 0}, {"gTexB", 1}}, error);
            glDeleteShader(fragment);
        }
        compiled = passPrograms_[static_cast<size_t>(i)] != 0;
    }
    glDeleteShader(full);
    return compiled;
}

} // namespace korvo
