#include "inputs/source_names.h"

namespace korvo {

std::string networkSourceDisplayName(std::string_view sourceName)
{
    const size_t open = sourceName.find('(');
    const size_t close = sourceName.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close)
        return std::string(sourceName);
    return std::string(sourceName.substr(open + 1, close - open - 1));
}

} // namespace korvo
