#include "inputs/missing_source_input.h"

#include <utility>

namespace korvo {

MissingSourceInput::MissingSourceInput(SourceDescriptor descriptor)
    : Input(descriptor.name)
    , kept_(std::move(descriptor))
{
    if (kept_.kind != InputKind::missing)
        kept_.originalKind = kept_.kind;
    kept_.kind = InputKind::missing;
}

SourceDescriptor MissingSourceInput::descriptor() const
{
    SourceDescriptor copy = kept_;
    copy.name = name;
    return copy;
}

} // namespace korvo
