#!/usr/bin/python3
# A desktop drag source for the window tests: a small GTK window at a given place whose label, dragged
# with the first button, offers either files (text/uri-list) or plain text, as a file manager or a
# text editor does. Prints "ready" once the window is on the screen, "accepted" once the window under
# the drag has answered that it takes it, "refused" when it then answers that it does not, "given"
# once the drop has asked for the data and "ended" when the drag is over.
#
#   drag_source.py X Y uris URI...
#   drag_source.py X Y text WORDS

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    x, y, kind, *payload = sys.argv[1:]
    window = Gtk.Window(title="Drag source")
    window.set_decorated(False)
    window.set_default_size(120, 80)
    window.move(int(x), int(y))
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)

    if kind == "uris":
        targets = [Gtk.TargetEntry.new("text/uri-list", 0, 0)]
    else:
        targets = [Gtk.TargetEntry.new("text/plain", 0, 0), Gtk.TargetEntry.new("UTF8_STRING", 0, 0)]
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY)

    def answer(_widget, _context, data, _info, _time):
        if kind == "uris":
            data.set_uris(payload)
        else:
            data.set_text(payload[0], -1)
        print("given", flush=True)

    def began(_widget, context):
        def changed(_context, action):
            print("accepted" if action != 0 else "refused", flush=True)

        context.connect("action-changed", changed)

    box.connect("drag-data-get", answer)
    box.connect("drag-begin", began)
    box.connect("drag-end", lambda *_: print("ended", flush=True))
    window.connect("destroy", Gtk.main_quit)

    def shown(*_):
        print("ready", flush=True)

    window.connect("map-event", shown)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
