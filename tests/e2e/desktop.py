"""The installer's window as a user and an assistive tool see it: found, read
and pressed through the accessibility bus (AT-SPI) on any desktop; on X also
clicked, typed at and closed through the X server. Nothing here reaches into
the program itself."""

import os
import subprocess
import time
from pathlib import Path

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
START_NAME = "Kurulumu Başlat"
PROGRESS_NAME = "Kurulum ilerlemesi"
# The close button of the window's own title bar, where GTK draws it itself
# (on Wayland); the session runs in the C locale.
CLOSE_NAME = "Close"
EVENTS = ("object:property-change:accessible-name", "object:property-change:accessible-value",
          "object:announcement")
RED = "65535,0,0"
GREEN = "0,32896,0"


class WindowGone(Exception):
    pass


def children(pid):
    """The processes pid started, while it runs."""
    try:
        return [int(child) for child in Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]
    except FileNotFoundError:
        return []


def pump(seconds):
    """Runs the GLib main context for a while, so accessibility events arrive."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not context.iteration(False):
            time.sleep(0.005)


def find_all(node, role, name=None, found=None):
    found = [] if found is None else found
    if node is None:
        return found
    if node.get_role() == role and name in (None, node.get_name()):
        found.append(node)
    for i in range(node.get_child_count()):
        find_all(node.get_child_at_index(i), role, name, found)
    return found


def find_one(node, role, name=None):
    found = find_all(node, role, name)
    if len(found) != 1:
        raise AssertionError(f"{len(found)} accessible objects of role {role.value_nick} named {name!r}, not 1")
    return found[0]


def check_action(node, name):
    """Does node's action of that name, which must be its first."""
    actions = [Atspi.Action.get_action_name(node, i) for i in range(Atspi.Action.get_n_actions(node))]
    if actions[:1] != [name]:
        raise AssertionError(f"{node.get_name()!r} offers the actions {actions}, not {name!r} first")
    if not Atspi.Action.do_action(node, 0):
        raise AssertionError(f"{node.get_name()!r} refused its action {name!r}")


class Wizard:
    """One running installer process and its window."""

    def __init__(self, installer, env, timeout=20, prefix=None):
        command = [*(INSTALLER_PREFIX if prefix is None else prefix), installer]
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL)
        # The installer's own process, once its window is found: under a tracer
        # (strace) it is the tracer's child.
        self.pid = None
        self.statuses = []
        # When each status line came, in seconds since the records were cleared
        # (at Start): for a wait that fails, where the run's time went.
        self.status_times = []
        self.records_since = time.monotonic()
        # Which part held the focus as each status line came, the bar's values
        # and what was announced, in the order the events came.
        self.focus_at_statuses = []
        self.fractions = []
        self.announcements = []
        self.frame = self._find_frame(timeout)
        self.heading = find_one(self.frame, Atspi.Role.HEADING)
        self.bar = find_one(self.frame, Atspi.Role.PROGRESS_BAR)
        self.button = find_one(self.frame, Atspi.Role.PUSH_BUTTON, START_NAME)
        self.status_label = find_one(self.frame, Atspi.Role.STATUS_BAR)
        self._listener = Atspi.EventListener.new(self._on_event)
        for event in EVENTS:
            self._listener.register(event)

    def _find_frame(self, timeout):
        deadline = time.monotonic() + timeout * SLOWDOWN
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise WindowGone(f"the installer exited with {self.process.returncode} before showing its window")
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is None or app.get_process_id() not in (self.process.pid, *children(self.process.pid)):
                    continue
                for j in range(app.get_child_count()):
                    frame = app.get_child_at_index(j)
                    if frame is not None and frame.get_name() == WINDOW_TITLE:
                        self.pid = app.get_process_id()
                        return frame
            pump(0.05)
        raise WindowGone("the installer's window did not appear")

    def _on_event(self, event):
        if event.type == "object:property-change:accessible-name" and event.source == self.status_label:
            self.statuses.append(event.any_data)
            self.status_times.append(time.monotonic() - self.records_since)
            self.focus_at_statuses.append(self.focused())
        elif event.type == "object:property-change:accessible-value" and event.source == self.bar:
            self.fractions.append(self.fraction())
        elif event.type == "object:announcement" and event.source.get_process_id() == self.pid:
            self.announcements.append(event.any_data)

    def clear_records(self):
        for record in (self.statuses, self.status_times, self.focus_at_statuses, self.fractions,
                       self.announcements):
            record.clear()
        self.records_since = time.monotonic()

    def _seen(self):
        return ", ".join(f"{text!r} at {at:.1f} s" for text, at in zip(self.statuses, self.status_times))

    # What the window shows.
    def status(self):
        return self.status_label.get_name()

    def status_colour(self):
        # None from a window that is going: it has no colour left.
        attributes = Atspi.Text.get_attribute_run(self.status_label, 0, True)[0]
        return attributes.get("fg-color") if attributes else None

    def fraction(self):
        return Atspi.Value.get_current_value(self.bar)

    def start_sensitive(self):
        return self.button.get_state_set().contains(Atspi.StateType.SENSITIVE)

    def focused(self):
        """Which part holds the keyboard's focus: "start", "status line" or None."""
        for node, name in ((self.button, "start"), (self.status_label, "status line")):
            if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                return name
        return None

    def described_by(self, node):
        """The objects that describe node, through its described-by relation."""
        for relation in node.get_relation_set():
            if relation.get_relation_type() == Atspi.RelationType.DESCRIBED_BY:
                return [relation.get_target(i) for i in range(relation.get_n_targets())]
        return []

    def window_id(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid), "--name", WINDOW_TITLE],
                             capture_output=True, text=True, check=True).stdout.split()
        return out[0]

    # What a user does.
    def move(self, x, y):
        """Moves the window, so that two windows side by side do not overlap."""
        subprocess.run(["xdotool", "windowmove", "--sync", self.window_id(), str(x), str(y)], check=True)
        pump(0.3)

    def press_start(self):
        """Presses Start as a screen reader does: through its accessible action."""
        self.clear_records()
        check_action(self.button, "click")

    def press_return(self):
        """Types Return into the window, as a keyboard does, through the X server."""
        self.clear_records()
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window_id(), "key", "Return"], check=True)

    def click_start(self, keep_statuses=False):
        if not keep_statuses:
            self.clear_records()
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
            try:
                if self.statuses and (self.statuses[-1] == SUCCESS_TEXT or self.status_colour() == RED):
                    # Let the last updates of the run settle.
                    pump(0.3)
                    return self.statuses[-1]
            except GLib.GError:
                # The window went while it was read; the exit status below says so.
                self.process.wait(timeout=10)
            if self.process.poll() is not None:
                raise WindowGone(f"the installer exited with {self.process.returncode} during the run")
        raise AssertionError(f"no final line within {timeout} s; seen: {self._seen()}")

    def wait_for_status(self, text, timeout=30):
        timeout *= SLOWDOWN
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pump(0.05)
            if text in self.statuses:
                return
        raise AssertionError(f"'{text}' was not shown within {timeout} s; seen: {self._seen()}")

    def screenshot(self, path):
        subprocess.run(["import", "-window", self.window_id(), str(path)], check=True)

    def close(self, timeout=10):
        """Closes the window as a window manager does when its close button is
        clicked, once, and returns the exit status: one request has to be enough."""
        return self._closed_by(self._send_delete, timeout)

    def close_by_action(self, timeout=10):
        """Closes the window through its title bar's close button, pressed as a
        screen reader does, and returns the exit status."""
        return self._closed_by(
            lambda: check_action(find_one(self.frame, Atspi.Role.PUSH_BUTTON, CLOSE_NAME), "click"), timeout)

    def _closed_by(self, request, timeout):
        """Stops listening, makes the close request and returns the exit status."""
        timeout *= SLOWDOWN
        for event in EVENTS:
            self._listener.deregister(event)
        request()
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
