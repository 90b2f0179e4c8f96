#pragma once
// The sanitizer runtime this build runs with, for a program started with a library preloaded: the
// runtime has to come first in LD_PRELOAD, before any library whose calls it would otherwise make
// before it is ready.

#include <string>

namespace korvo::test {

// The runtime's shared library; empty in a build without one, or with one linked in statically.
std::string sanitizerRuntimeLibrary();

} // namespace korvo::test
