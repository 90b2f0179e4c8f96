#pragma once
// What the Outputs sheet shows of the network senders: the notice an output's NDI sender last
// reported (such as falling back from HX to full bandwidth). The window owns the interface; the
// application core implements it over the output manager. UI thread.

#include <optional>
#include <string>

namespace korvo::ui {

class IBroadcastStatusBackend {
public:
    virtual ~IBroadcastStatusBackend() = default;
    // The first non-empty status of outputs 1 to 5 in order; empty when all are empty.
    virtual std::optional<std::string> status() = 0;
};

} // namespace korvo::ui
