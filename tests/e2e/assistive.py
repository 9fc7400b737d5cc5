"""The window as a user who cannot see it meets it: found, pressed and read
through the accessibility bus alone, on X and on Wayland. What a screen
reader says comes from what is checked here: the names and roles of the
window's parts, the status line's changes, the announcement of the outcome
and where the keyboard's focus is."""

import os

import installation
from checks import check, check_equal
from desktop import PROGRESS_NAME, START_NAME, SUCCESS_TEXT, Atspi, pump

MISSING_APPLICATION_LINE = "Vesmar hash uyuşmuyor"


def check_tree(wizard):
    check = check_equal
    check(wizard.heading.get_name(), "Vesmar Kurulum Sihirbazı", "the heading's name")
    check(wizard.button.get_name(), START_NAME, "Start's accessible name")
    check(wizard.bar.get_name(), PROGRESS_NAME, "the progress bar's name")
    check(wizard.described_by(wizard.bar), [wizard.status_label], "what describes the progress bar")
    check(wizard.status_label.get_role(), Atspi.Role.STATUS_BAR, "the status line's role")


def check_rising(fractions):
    """The bar rises through the application's download to 1; each download
    starts it again from 0, and the end leaves it full."""
    application = fractions[:fractions.index(1.0) + 1] if 1.0 in fractions else fractions
    check(all(a <= b for a, b in zip(application, application[1:]))
                    and any(0 < f < 1 for f in application) and application[-1:] == [1.0]
                    and fractions[-1:] == [1.0], f"the progress bar's values: {fractions}")


def check_outcome(wizard, final, focus):
    """The run's end as heard; focus None where the desktop has no keyboard."""
    what = f"the run ending on {final!r}"
    check_equal(wizard.wait_for_final(), final, "final line")
    # Announcements that come late would be counted by the next run.
    pump(0.5)
    check_equal(wizard.announcements, [final], f"announcements of {what}")
    print(f"ok: {what}: announced once")
    if focus is None:
        return
    check_equal(wizard.focused(), focus, f"focus after {what}")
    # The last line may come with the focus already moved on.
    during = wizard.focus_at_statuses[:-1]
    check(during and set(during) == {"status line"},
                    f"focus while the run went, at each status line: {wizard.focus_at_statuses}")
    print(f"ok: {what}: focus on {focus}")


def run_assistive(s, desktop):
    # weston's headless compositor has no seat: no keyboard, so no window of
    # it ever holds the keyboard's focus, and no tool takes its screenshots.
    # Focus is checked on X.
    on_x = desktop == "x11"
    wizard = s.open_wizard()
    check_tree(wizard)
    if on_x:
        check_equal(wizard.focused(), "start", "focus at launch")

    s.publish()
    s.behave(installation.APP_PROGRAM, mode="not_found")
    wizard.press_start()
    check_outcome(wizard, MISSING_APPLICATION_LINE, "start" if on_x else None)
    check(wizard.start_sensitive(), "Start is not pressable after the failure")

    # The fixed endpoint sends the application in quarters, so the bar rises.
    s.repair()
    s.behave(installation.APP_PROGRAM, mode="slow", rate=max(1, len(installation.APPLICATION) // 4))
    if on_x:
        wizard.press_return()
    else:
        wizard.press_start()
    check_outcome(wizard, SUCCESS_TEXT, "status line" if on_x else None)
    check_equal(wizard.statuses, installation.STAGES + [SUCCESS_TEXT], "status lines of the retry")
    check_rising(wizard.fractions)
    check(not wizard.start_sensitive(), "Start is pressable after a successful run")
    installation.check_installed(s)
    installation.check_services_running(s)

    if on_x:
        s.screenshot(wizard)
        status = wizard.close()
    else:
        status = wizard.close_by_action()
    check_equal(status, 0, "exit status after closing the window")


def scenario_a_screen_reader_installs_through_the_window_on_x11(s):
    check("DISPLAY" in os.environ, "no X display in the session")
    run_assistive(s, "x11")


def scenario_a_screen_reader_installs_through_the_window_on_wayland(s):
    check("DISPLAY" not in os.environ and os.environ.get("GDK_BACKEND") == "wayland",
                    "the session is not Wayland alone")
    run_assistive(s, "wayland")


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
