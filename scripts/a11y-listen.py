#!/usr/bin/python3
# Prints the accessibility events of the program named argv[1] (its
# application name, "Tiklo") that a screen reader acts on, one a line: event,
# detail, role, name (as the object has it when the line is printed, which
# may be a later one). Ends on SIGTERM.
import signal
import sys

import pyatspi

program = sys.argv[1]
EVENTS = [
    "object:state-changed:showing",
    "object:state-changed:focused",
    "object:property-change:accessible-name",
    "object:text-changed:insert",
    "object:announcement",
    "window:activate",
]


def app_name(source):
    try:
        return source.getApplication().name
    except Exception:
        return ""


def on_event(event):
    if app_name(event.source) != program:
        return
    try:
        role = event.source.getRoleName()
        name = event.source.name
    except Exception:
        role, name = "?", "?"
    print("%s\t%d\t%s\t%s" % (event.type, event.detail1, role, name), flush=True)


def stop(*_):
    pyatspi.Registry.stop()


signal.signal(signal.SIGTERM, stop)
for kind in EVENTS:
    pyatspi.Registry.registerEventListener(on_event, kind)
print("listening", flush=True)
pyatspi.Registry.start()
