#include "render/shader_library.h"

#include "app/gpu.h"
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
                              std::string& error)
{
    const std::string prologue = stage == GL_VERTEX_SHADER ? "#version 330 core\n#define VERTEX_STAGE\n#line 1\n"
                                                           : "#version 330 core\n#line 1\n";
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

ShaderLibrary::~ShaderLibrary()
{
    release();
}

void ShaderLibrary::release()
{
    std::lock_guard lock(gpu_.contextLock);
    glDeleteProgram(layerProgram_);
    layerProgram_ = 0;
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
    const GLuint layerFragment = compile(layer, layerName, "PSLayer", GL_FRAGMENT_SHADER, error);
    if (layerFragment) {
        layerProgram_ = linkProgram(quad, layerFragment, layerName, "PSLayer", "LayerCB", layerBlockBinding,
                                    {{"gTex0", 0}, {"gTex1", 1}, {"gWrapTex", 2}}, error);
        glDeleteShader(layerFragment);
    }
    glDeleteShader(quad);
    if (!layerProgram_)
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
