"""What the tables of cuts share beyond their rows: a table is split into
parts, each a CTest entry in a session of its own, so that its rows run side
by side; and the application's start delay is cut short, since the rows
test file operations, not the delay.
"""

import os
from pathlib import Path

# The shipped delay of 4 s is what every other scenario waits out. A second
# still leaves the application "activating" for a while after each restart.
# Without the shipped delay the start limit (5 starts in 10 s) could stop a
# build that exits at once before its proof ends, which the shipped delay
# never lets happen: the limit is lifted to keep that so.
QUICK_START = "[Unit]\nStartLimitIntervalSec=0\n\n[Service]\nExecStartPre=\nExecStartPre=/bin/sleep 1\n"


def quick_start(s):
    """The application's start delay cut to a second, in a drop-in of the
    user manager's runtime folder: outside the home, whose every entry the
    rows check, and untouched by the installer's clean slate."""
    folder = Path(os.environ["XDG_RUNTIME_DIR"], "systemd", "user", "vesmar.service.d")
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "quick-start.conf").write_text(QUICK_START)
    s.systemctl("daemon-reload")


def this_part(rows):
    """The rows of this part of the table: with E2E_TABLE_PART=K/N, every Nth
    row from the Kth; all of them without it. Every part traces the same run,
    so each row is in exactly one part."""
    rows = list(rows)
    part = os.environ.get("E2E_TABLE_PART")
    if not part:
        return rows
    k, n = (int(number) for number in part.split("/"))
    mine = rows[k - 1::n]
    print(f"part {k} of {n}: {len(mine)} of the table's {len(rows)} rows")
    return mine
