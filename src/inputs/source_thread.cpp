#include "inputs/source_thread.h"

#include "core/ui_thread.h"
#include "inputs/input.h"

namespace korvo::io {

void postChanged(std::weak_ptr<Input> input)
{
    UiThread::post([input = std::move(input)] {
        if (auto alive = input.lock())
            alive->changed.emit();
    });
}

} // namespace korvo::io
