"""What the end-to-end scenarios share, whichever module holds them: the
endpoint's files, the stand-in programs, what a whole installation is (its
files, unit files and uninstaller, the window's stages) and the checks that
a home holds one and that its services run.
"""

import json
import os
import time
from pathlib import Path

from checks import check, check_equal
from desktop import GREEN, SUCCESS_TEXT

APP_PROGRAM = "update/Linux/Vesmar/Vesmar.lin"
APP_MANIFEST = "update/Linux/Vesmar/linux.json"
UPDATER_PROGRAM = "update/Linux/Updater/updater.lin"
UPDATER_MANIFEST = "update/Linux/Updater/updater.json"


def manifest_requests():
    """What an install or a status asks for of the manifests: each manifest,
    and in a build with keys its signature after it."""
    signed = [APP_MANIFEST, APP_MANIFEST + ".sig", UPDATER_MANIFEST, UPDATER_MANIFEST + ".sig"]
    return signed if SIGNING_KEY else [APP_MANIFEST, UPDATER_MANIFEST]


# The test run's maker key; the endpoint signs every manifest with it unless a
# scenario puts a .sig file of its own beside one. None: the build carries no keys.
SIGNING_KEY = os.environ.get("VESMAR_TEST_SIGNING_KEY") or None

STAGES = [
    "Eski kurulum kontrol ediliyor...",
    "Vesmar indiriliyor...",
    "Bütünlük kontrolü yapılıyor...",
    "Updater indiriliyor...",
    "systemd servisleri oluşturuluyor...",
    "Uninstaller oluşturuluyor...",
]

APPLICATION_UNIT = (
    "[Unit]\nDescription=vesmar.service\n\n[Service]\nExecStartPre=/bin/sleep 4\n"
    "ExecStart=%h/.vesmar/Vesmar --kiosk\nRestart=always\nEnvironment=DISPLAY=:0\n"
    "\n[Install]\nWantedBy=default.target\n")
UPDATER_UNIT = (
    "[Unit]\nDescription=vesmar-updater.service\n\n[Service]\n"
    "ExecStart=%h/.vesmar-updater/vesmar_updater\nRestart=always\nRestartSec=3600\n"
    "\n[Install]\nWantedBy=default.target\n")
UNINSTALLER = (
    "#!/bin/bash\n"
    "systemctl --user stop vesmar.service vesmar-updater.service\n"
    "systemctl --user disable vesmar.service vesmar-updater.service\n"
    "rm -f ~/.config/systemd/user/default.target.wants/vesmar*.service\n"
    "rm -rf ~/.vesmar ~/.vesmar-updater\n")


def fake_program(record):
    """A stand-in program: records how it was started, then waits."""
    return ("#!/bin/sh\n"
            f"{{ echo \"start $$\"; echo \"argc $#\"; for a in \"$@\"; do echo \"arg $a\"; done;"
            f" echo \"display ${{DISPLAY-unset}}\"; }} >>\"$HOME/{record}\"\n"
            "exec sleep 3600\n").encode()


APPLICATION = fake_program("application.record")
UPDATER = fake_program("updater.record")


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def check_success_window(wizard):
    check_equal(wizard.statuses, STAGES + [SUCCESS_TEXT], "status lines of the run")
    check_equal(wizard.status_colour(), GREEN, "colour of the final line")
    check_equal(wizard.fraction(), 1.0, "progress bar")
    check(not wizard.start_sensitive(), "Start is clickable after a successful run")


def check_installed(s, application=APPLICATION):
    units = s.path(".config/systemd/user")
    for relative, content in ((".vesmar/Vesmar", application), (".vesmar-updater/vesmar_updater", UPDATER),
                              (".vesmar/uninstall_vesmar.sh", UNINSTALLER.encode())):
        path = s.path(relative)
        check(path.is_file(), f"{relative} is missing")
        check_equal(path.read_bytes(), content, f"bytes of {relative}")
        check_equal(oct(path.stat().st_mode & 0o7777), "0o755", f"mode of {relative}")
    leftovers = [str(p) for p in (*s.path(".vesmar").glob("*.tmp"), *s.path(".vesmar-updater").glob("*.tmp"))]
    check_equal(leftovers, [], "temporary files")
    check_equal((units / "vesmar.service").read_text(), APPLICATION_UNIT, "application unit")
    check_equal((units / "vesmar-updater.service").read_text(), UPDATER_UNIT, "updater unit")
    for unit in ("vesmar.service", "vesmar-updater.service"):
        link = units / "default.target.wants" / unit
        check(link.is_symlink() and link.resolve() == (units / unit).resolve(), f"wants-link of {unit}")


def check_services_running(s, starts=1):
    """Both services active, each program started `starts` times (None: at least once)."""
    wait_until(lambda: s.systemctl("is-active", "vesmar.service", "vesmar-updater.service") == "active\nactive",
               20, "both services to be active")
    counted = (lambda n: n >= 1) if starts is None else (lambda n: n == starts)
    wait_until(lambda: counted(s.starts("application.record")) and counted(s.starts("updater.record")), 10,
               f"both programs to record start number {starts}")
    check_equal(s.last_start("application.record"), ["argc 1", "arg --kiosk", "display :0"],
                "how the application was started")
    check_equal(s.last_start("updater.record")[:1], ["argc 0"], "how the updater was started")


def requests(s):
    log = Path(s.endpoint, "requests.log")
    return [json.loads(line)["file"] for line in log.read_text().splitlines()] if log.exists() else []
