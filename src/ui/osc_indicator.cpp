// What the toolbar's OSC indicator shows: lit while the receiver listens, and the port it
// listens on (the configured one while it does not, 8000 without a receiver).

#include "control/osc/osc_receiver.h"
#include "ui/main_window_impl.h"

#include <cstdio>

namespace korvo::ui {

OscIndicator MainWindow::Impl::oscIndicator() const
{
    OscIndicator indicator;
    if (const OscReceiver* osc = deps.osc) {
        indicator.lit = osc->isListening();
        indicator.port = osc->boundPort() != 0 ? osc->boundPort() : osc->port();
        indicator.tooltip = "Send /korvo/play/<n> (n = tile position) to take that input directly to Program";
    } else {
        indicator.tooltip = "OSC control isn't running";
    }
    char label[32];
    std::snprintf(label, sizeof label, "OSC :%d", indicator.port);
    indicator.label = label;
    return indicator;
}

} // namespace korvo::ui
