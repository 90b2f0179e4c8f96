#pragma once
// What the window tests read of the window's state between frames: where its controls were drawn.

#include "ui/main_window.h"
#include "ui/main_window_impl.h"

namespace korvo::ui {

class MainWindowTestPeer {
public:
    static MainWindow::Impl& impl(MainWindow& window) { return *window.impl_; }
};

} // namespace korvo::ui
