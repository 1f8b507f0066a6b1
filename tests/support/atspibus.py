# SPDX-License-Identifier: MIT
"""The real program read over AT-SPI, as a screen reader reads it, inside the test's own D-Bus
session (dbus_session.py): the program with its accessibility bridge always on, and what a
reader finds of it in the registry's tree."""

import os
import sys

from dbus_session import BusSession
from xsession import Failure


def load_pyatspi():
    """pyatspi and GLib's module; a failure names what is missing to read AT-SPI or to start
    the accessibility bus."""
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import GLib
        import pyatspi
    except (ImportError, ValueError) as missing:
        raise Failure(f"{sys.executable} cannot read AT-SPI ({missing}); python3-pyatspi and "
                      f"gir1.2-atspi-2.0 are needed (scripts/install-deps.sh)") from None
    if not os.path.exists("/usr/share/dbus-1/services/org.a11y.Bus.service"):
        raise Failure("the accessibility bus cannot be started: at-spi2-core is not installed")
    return pyatspi, GLib


class ReadSession(BusSession):
    """The program with its accessibility bridge always on, on the test's session bus."""

    def env(self):
        env = super().env()
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        return env


def application(pyatspi):
    """The program's node in the registry's tree; None while it has none."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "keywarden":
            return app
    return None


def find(node, role, name):
    """The first node of that role and name in the tree below `node`, itself included; None
    if there is none."""
    if node.getRoleName() == role and node.name == name:
        return node
    for i in range(node.childCount):
        hit = find(node.getChildAtIndex(i), role, name)
        if hit is not None:
            return hit
    return None
