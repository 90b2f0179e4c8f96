#pragma once
// The session bus connection GLib shares within the process. GLib ends the whole process when
// that connection closes (the bus daemon restarted or gone), unless told otherwise: a restarted
// desktop session must cost Korvo a file chooser or its stream key, never the show or a recording.

#include <gio/gio.h>

namespace korvo {

// A new reference to the shared session bus connection, told to leave the process running when it
// closes; null, with *error set when error is given, when there is no bus. Libraries that take the
// shared connection themselves (libsecret) are covered by calling this first: GLib makes a new
// shared connection after one closed, so call it before each use.
GDBusConnection* sessionBusKeepingProcess(GError** error = nullptr);

} // namespace korvo
