"""The fleets a scenario may start from. Each scenario declares its own with
@starts_from: the state's name and how many kiosks serve it. The runner
(scenarios.py) makes a fresh fleet of that many kiosks, brings it to the
state, then runs the scenario, so that no scenario depends on another's end.
list_scenarios.py reads the declarations without running anything.
"""

import subprocess

from checks import check, check_equal
from harness import APPLICATION, FLEET, KIOSKS, SETUP, UPDATER, Play, in_kiosk, program, publish

# The digests published last, as the scenarios publish new builds, and the
# bundles the operator fetched.
builds = {}
bundles = {}


def publish_application(build, body="exec sleep 3600"):
    builds["application"] = publish(APPLICATION, program(build, body))


def publish_both(build):
    publish_application(build)
    builds["updater"] = publish(UPDATER, program(f"updater {build}"))


def install(playbook, *arguments):
    play = Play(playbook, *arguments)
    check_equal(play.status, 0, f"exit status of the installation {' '.join(arguments)}".rstrip())


def fetch_bundle(name):
    """What the operator does on the controller: a bundle of what is published now."""
    folder = FLEET / "bundles" / name
    folder.parent.mkdir(exist_ok=True)
    fetched = subprocess.run([SETUP, "fetch", str(folder)], capture_output=True, text=True, timeout=120)
    check_equal(fetched.returncode, 0, f"vesmar-setup fetch {name}: {fetched.stderr}")
    bundles[name] = (folder, builds["application"], builds["updater"])


def nothing(playbook):
    """The fleet as tests/fleet/fleet makes it: nothing published, nothing installed."""


def published(playbook):
    """A first build of both programs published; no kiosk has anything of it."""
    publish_both("first")


def installed(playbook):
    """Every kiosk installed with the package and the published build, both services running."""
    published(playbook)
    install(playbook)


def outdated(playbook):
    """Every kiosk installed, and a newer application build published since."""
    installed(playbook)
    publish_application("newer than the installed one")


def one_service_stopped(playbook):
    """Every kiosk current, and the fourth kiosk's application service stopped
    for good, as an application that stops its own unit leaves it."""
    installed(playbook)
    stopped = in_kiosk(KIOSKS[3], ["systemctl", "--user", "stop", "vesmar.service"])
    check_equal(stopped.returncode, 0, f"{KIOSKS[3]}: vesmar.service stopped; {stopped.stderr}")


def two_behind(playbook):
    """A newer build of both programs rolled out to every kiosk but the third
    and the fifth, which stay on the build before it."""
    installed(playbook)
    publish_both("rolled out past two kiosks")
    install(playbook, "--limit", f"all:!{KIOSKS[2]}:!{KIOSKS[4]}")


def previous_bundle(playbook):
    """A bundle of a first build fetched on the controller as "previous", and
    every kiosk installed with a newer build published since."""
    published(playbook)
    fetch_bundle("previous")
    publish_application("after the previous bundle")
    install(playbook)


STATES = {state.__name__: state for state in (nothing, published, installed, outdated, one_service_stopped,
                                              two_behind, previous_bundle)}


def starts_from(state, kiosks=6):
    """Declares the scenario's starting state (a name of STATES) and the number
    of kiosks that serve it; written as literals, which list_scenarios.py reads."""
    check(state in STATES, f"no starting state {state!r}")

    def declared(scenario):
        scenario.starting_state = state
        scenario.kiosks = kiosks
        return scenario
    return declared


def establish(scenario, playbook):
    STATES[scenario.starting_state](playbook)
