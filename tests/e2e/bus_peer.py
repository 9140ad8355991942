"""A D-Bus peer of the end-to-end tests: it owns a name on the test's private
session bus and serves the bus with a GLib main loop on a thread of its own."""

import sys
import threading

try:
    from gi.repository import Gio, GLib
except ImportError:
    # python3-gi is installed for Debian's own interpreter; another interpreter of
    # the same version (a pyenv one, say) can load it from there.
    sys.path.append("/usr/lib/python3/dist-packages")
    from gi.repository import Gio, GLib

CALL_TIMEOUT_MS = 5000


class BusPeer:
    """A subclass sets up its own state, then calls this constructor, and exports
    its objects in `export(bus)`, before the name is requested."""

    def __init__(self, bus_address, name, what):
        self.lock = threading.Lock()
        self.name = name
        self.context = GLib.MainContext()
        self.loop = GLib.MainLoop(self.context)
        self.failure = None
        ready = threading.Event()
        self.thread = threading.Thread(target=self._serve, args=(bus_address, ready),
                                       daemon=True)
        self.thread.start()
        if not ready.wait(10) or self.failure:
            raise RuntimeError(f"{what} could not start: {self.failure}")

    def export(self, bus):
        raise NotImplementedError

    def _serve(self, bus_address, ready):
        self.context.push_thread_default()
        try:
            self.bus = Gio.DBusConnection.new_for_address_sync(
                bus_address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            self.export(self.bus)
            (result,) = self.bus.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", GLib.Variant("(su)", (self.name, 4)), GLib.VariantType("(u)"),
                Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()
            if result != 1:
                raise RuntimeError(f"RequestName answered {result}")
        except Exception as e:  # reported to the constructor
            self.failure = e
            ready.set()
            return
        ready.set()
        self.loop.run()
        self.context.pop_thread_default()

    def close(self):
        self.loop.quit()
        self.thread.join(5)
        if hasattr(self, "bus") and not self.bus.is_closed():
            try:
                self.bus.close_sync(None)
            except GLib.Error:
                pass  # the bus went first
