#pragma once
// GL keeps an error until someone asks for it, and the context is shared: a step that checks its
// own calls first clears what earlier users left behind. Needs the Gpu's lock.

#include <epoxy/gl.h>

namespace korvo {

inline void clearGlErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

} // namespace korvo
