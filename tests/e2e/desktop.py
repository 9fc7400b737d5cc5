"""The installer's window as a user and an assistive tool see it: found and
read through the accessibility bus, clicked and closed through the X server.
Nothing here reaches into the program itself."""

import os
import subprocess
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
from Xlib import X, display, protocol  # noqa: E402

WINDOW_TITLE = "Vesmar Kurulum Sihirbazı"
# A command that the installer runs under (valgrind, say), and how much slower
# everything is then.
INSTALLER_PREFIX = os.environ.get("E2E_INSTALLER_PREFIX", "").split()
SLOWDOWN = float(os.environ.get("E2E_SLOWDOWN", "1"))
SUCCESS_TEXT = "Kurulum Tamamlandı"
RED = "65535,0,0"
GREEN = "0,32896,0"


class WindowGone(Exception):
    pass


def pump(seconds):
    """Runs the GLib main context for a while, so accessibility events arrive."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not context.iteration(False):
            time.sleep(0.005)


def find_role(node, role, found=None):
    found = [] if found is None else found
    if node is None:
        return found
    if node.get_role() == role:
        found.append(node)
    for i in range(node.get_child_count()):
        find_role(node.get_child_at_index(i), role, found)
    return found


class Wizard:
    """One running installer process and its window."""

    def __init__(self, installer, env, timeout=20):
        self.process = subprocess.Popen([*INSTALLER_PREFIX, installer], env=env, stdin=subprocess.DEVNULL)
        self.statuses = []
        self.frame = self._find_frame(timeout)
        self.bar = find_role(self.frame, Atspi.Role.PROGRESS_BAR)[0]
        self.button = find_role(self.frame, Atspi.Role.PUSH_BUTTON)[0]
        # The status line is the label right after the bar in the main box.
        siblings = self.bar.get_parent()
        index = self.bar.get_index_in_parent()
        self.status_label = siblings.get_child_at_index(index + 1)
        self._listener = Atspi.EventListener.new(self._on_event)
        self._listener.register("object:property-change:accessible-name")

    def _find_frame(self, timeout):
        deadline = time.monotonic() + timeout * SLOWDOWN
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise WindowGone(f"the installer exited with {self.process.returncode} before showing its window")
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is None or app.get_process_id() != self.process.pid:
                    continue
                for j in range(app.get_child_count()):
                    frame = app.get_child_at_index(j)
                    if frame is not None and frame.get_name() == WINDOW_TITLE:
                        return frame
            pump(0.05)
        raise WindowGone("the installer's window did not appear")

    def _on_event(self, event):
        if event.source == self.status_label:
            self.statuses.append(event.any_data)

    # What the window shows.
    def status(self):
        return self.status_label.get_name()

    def status_colour(self):
        attributes = Atspi.Text.get_attribute_run(self.status_label, 0, True)[0]
        return attributes.get("fg-color")

    def fraction(self):
        return Atspi.Value.get_current_value(self.bar)

    def start_sensitive(self):
        return self.button.get_state_set().contains(Atspi.StateType.SENSITIVE)

    def window_id(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name", WINDOW_TITLE],
                             capture_output=True, text=True, check=True).stdout.split()
        return out[0]

    # What a user does.
    def move(self, x, y):
        """Moves the window, so that two windows side by side do not overlap."""
        subprocess.run(["xdotool", "windowmove", "--sync", self.window_id(), str(x), str(y)], check=True)
        pump(0.3)

    def click_start(self, keep_statuses=False):
        if not keep_statuses:
            self.statuses.clear()
        extents = Atspi.Component.get_extents(self.button, Atspi.CoordType.SCREEN)
        x = extents.x + extents.width // 2
        y = extents.y + extents.height // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

    def wait_for_final(self, timeout=30):
        """Waits for the green line or a red line; returns the final text."""
        timeout *= SLOWDOWN
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pump(0.1)
            if self.statuses and (self.statuses[-1] == SUCCESS_TEXT or self.status_colour() == RED):
                # Let the last updates of the run settle.
                pump(0.3)
                return self.statuses[-1]
            if self.process.poll() is not None:
                raise WindowGone(f"the installer exited with {self.process.returncode} during the run")
        raise AssertionError(f"no final line within {timeout} s; seen: {self.statuses}")

    def wait_for_status(self, text, timeout=30):
        timeout *= SLOWDOWN
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pump(0.05)
            if text in self.statuses:
                return
        raise AssertionError(f"'{text}' was not shown within {timeout} s; seen: {self.statuses}")

    def screenshot(self, path):
        subprocess.run(["import", "-window", self.window_id(), str(path)], check=True)

    def close(self, timeout=10):
        """Closes the window as a window manager does when its close button is
        clicked, once, and returns the exit status: one request has to be enough."""
        timeout *= SLOWDOWN
        self._listener.deregister("object:property-change:accessible-name")
        self._send_delete()
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the window did not close within {timeout} s") from None

    def _send_delete(self):
        connection = display.Display()
        window = connection.create_resource_object("window", int(self.window_id()))
        protocols = connection.intern_atom("WM_PROTOCOLS")
        delete = connection.intern_atom("WM_DELETE_WINDOW")
        message = protocol.event.ClientMessage(window=window, client_type=protocols,
                                               data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        # A round trip before hanging up: the X server closes a connection it
        # finds hung up without reading what is still queued on it, so when the
        # hang-up reaches it together with the request (any moment it is busy
        # or descheduled), the window never hears of the close. A flush alone
        # leaves that to chance.
        connection.sync()
        connection.close()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
