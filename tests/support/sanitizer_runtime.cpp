#include "support/sanitizer_runtime.h"

#include <dlfcn.h>

namespace korvo::test {

std::string sanitizerRuntimeLibrary()
{
    void* symbol = ::dlsym(RTLD_DEFAULT, "__sanitizer_print_stack_trace");
    Dl_info info{};
    if (!symbol || !::dladdr(symbol, &info) || !info.dli_fname)
        return {};
    const std::string file = info.dli_fname;
    return file.find(".so") == std::string::npos ? std::string() : file;
}

} // namespace korvo::test
