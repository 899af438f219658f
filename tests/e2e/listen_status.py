"""Listens on the accessibility bus for the status bar's text changes while
drive_login_chat.py runs, and prints them: each SetStatus must reach screen
readers as a text change. Started by scripts/e2e-smoke; stops after 12 s."""
import pyatspi
from gi.repository import GLib

changes = []


def on_change(event):
    try:
        if event.source.getRoleName() == 'status bar' and event.type.endswith(':insert'):
            changes.append(event.any_data)
    except Exception:
        pass


def stop():
    print("status changes announced:", changes)
    pyatspi.Registry.stop()
    return False


pyatspi.Registry.registerEventListener(on_change, 'object:text-changed')
GLib.timeout_add(12000, stop)
pyatspi.Registry.start()
