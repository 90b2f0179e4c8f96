#pragma once
// Counts the fragments the graphics card shades between begin and end — the pixels the passes
// write — with a pipeline-statistics query, on the calling thread's current context. Drivers
// without GL_ARB_pipeline_statistics_query count nothing (end gives none).

#include <epoxy/gl.h>

#include <cstdint>
#include <optional>

namespace korvo::test {

class FragmentCount {
public:
    FragmentCount()
    {
        if (epoxy_has_gl_extension("GL_ARB_pipeline_statistics_query"))
            glGenQueries(1, &query_);
    }
    ~FragmentCount() { glDeleteQueries(1, &query_); }
    FragmentCount(const FragmentCount&) = delete;
    FragmentCount& operator=(const FragmentCount&) = delete;

    bool available() const { return query_ != 0; }

    void begin()
    {
        if (query_)
            glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, query_);
    }
    std::optional<uint64_t> end()
    {
        if (!query_)
            return std::nullopt;
        glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
        GLuint64 fragments = 0;
        glGetQueryObjectui64v(query_, GL_QUERY_RESULT, &fragments);
        return fragments;
    }

private:
    GLuint query_ = 0;
};

} // namespace korvo::test
