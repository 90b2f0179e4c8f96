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
    "PSPacked422", "PSPlanar420", "PSToUyvy", "PSToNv12", "PSUnpremultiply", "PSChromaKey", "PSBlur",
};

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

// Links the two stages and binds the uniform block and the samplers to their fixed slots.
GLuint linkProgram(GLuint vertex, GLuint fragment, const char* fileName, const char* entry, const char* blockName,
                   GLuint blockBinding, std::initializer_list<SamplerUnit> samplers, std::string& error)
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
    const GLuint block = glGetUniformBlockIndex(program, blockName);
    if (block != GL_INVALID_INDEX)
        glUniformBlockBinding(program, block, blockBinding);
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
                              std::string& error, const std::string& defines)
{
    const std::string prologue = fmt::format("#version 330 core\n{}{}#line 1\n",
                                             stage == GL_VERTEX_SHADER ? "#define VERTEX_STAGE\n" : "", defines);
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
    // The second slot is none (0), filtered (1) or fetched (2).
    const int second = variant.second == LayerFill::none ? 0 : variant.second == LayerFill::texels ? 2 : 1;
    const int index = static_cast<int>(variant.first) + (variant.wrap ? 5 : 0) + 10 * second;
    return layerPrograms_[static_cast<size_t>(index)];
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
    const GLuint quad = compile(layer, layerName, "VSQuad", GL_VERTEX_SHADER, error);
    if (!quad)
        return false;
    bool linked = true;
    for (int i = 0; i < layerVariantCount && linked; ++i) {
        const std::string defines = fmt::format("#define LAYER_FIRST {}\n#define LAYER_WRAP {}\n#define LAYER_SECOND {}\n",
                                                i % 5, i / 5 % 2, i / 10);
        const GLuint fragment = compile(layer, layerName, "PSLayer", GL_FRAGMENT_SHADER, error, defines);
        if (fragment) {
            layerPrograms_[static_cast<size_t>(i)] =
                linkProgram(quad, fragment, layerName, "PSLayer", "LayerCB", layerBlockBinding,
                            {{"gTex0", 0}, {"gTex1", 1}, {"gWrapTex", 2}}, error);
            glDeleteShader(fragment);
        }
        linked = layerPrograms_[static_cast<size_t>(i)] != 0;
    }
    glDeleteShader(quad);
    if (!linked)
        return false;

    const GLuint full = compile(passes, passesName, "VSFull", GL_VERTEX_SHADER, error);
    if (!full)
        return false;
    bool compiled = true;
    for (int i = 0; i < passShaderCount && compiled; ++i) {
        const GLuint fragment = compile(passes, passesName, passEntries[i], GL_FRAGMENT_SHADER, error);
        if (fragment) {
            passPrograms_[static_cast<size_t>(i)] = linkProgram(full, fragment, passesName, passEntries[i], "PassCB",
                                                                passBlockBinding, {{"gTexA", 0}, {"gTexB", 1}}, error);
            glDeleteShader(fragment);
        }
        compiled = passPrograms_[static_cast<size_t>(i)] != 0;
    }
    glDeleteShader(full);
    return compiled;
}

} // namespace korvo
