#pragma once
// The stand-in for a source that a show names but that cannot be opened now. It keeps what the
// show stored, so the source can be found again and the show saved unchanged. UI thread, like
// every input's naming and descriptor.

#include "inputs/input.h"

namespace korvo {

class MissingSourceInput final : public Input {
public:
    // The kept descriptor is of kind missing and remembers the first kind it stood for, also
    // when it is made from another placeholder's descriptor.
    explicit MissingSourceInput(SourceDescriptor descriptor);

    InputKind kind() const override { return InputKind::missing; }
    bool hasAudio() override { return false; }
    bool isAvailable() override { return false; }
    // The kept descriptor under the input's current name.
    SourceDescriptor descriptor() const override;

private:
    SourceDescriptor kept_;
};

} // namespace korvo
