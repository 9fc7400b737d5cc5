"""End-to-end scenarios of the maker's signatures, in the session of
tests/e2e/session with an installer and a vesmar-setup built with the test
run's keys: the endpoint signs each manifest with the run's maker key, unless
a scenario puts a signature of its own beside it (an old one, another key's,
a malformed one) or has its request fail. Whoever serves or carries the
builds, only a manifest the maker signed gets a program installed.
"""

import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import bundles
import command_line
import desktop
import installation
from checks import check, check_equal
from command_line import NO_NETWORK, digest, kiosk_state, run_setup

APP_PROGRAM = "update/Linux/Vesmar/Vesmar.lin"
APP_MANIFEST = "update/Linux/Vesmar/linux.json"
APP_SIGNATURE = APP_MANIFEST + ".sig"
UPDATER_PROGRAM = "update/Linux/Updater/updater.lin"
UPDATER_MANIFEST = "update/Linux/Updater/updater.json"
UPDATER_SIGNATURE = UPDATER_MANIFEST + ".sig"
# Made by a test run that builds with a second key, so that a maker can rotate.
NEXT_SIGNING_KEY = os.environ.get("VESMAR_TEST_NEXT_SIGNING_KEY") or None


def served(s, remote):
    return Path(s.endpoint, "files", remote)


def stranger_key():
    """A key pair the build knows nothing of."""
    path = Path(tempfile.mkdtemp(prefix="stranger-"), "stranger.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(path)], check=True,
                   capture_output=True)
    return str(path)


def unsign(s):
    """Back to the endpoint's own signatures, made as asked."""
    s.repair()
    for remote in (APP_SIGNATURE, UPDATER_SIGNATURE):
        served(s, remote).unlink(missing_ok=True)


def publish_build(s, number, program=APP_PROGRAM, manifest=APP_MANIFEST, base=None):
    """A new build of one program (the application unless told), its manifest
    with a version the one-byte change below can alter."""
    build = (base or installation.APPLICATION) + f"# build {number}\n".encode()
    served(s, program).write_bytes(build)
    s.put(manifest, json.dumps({"version": f"1.0.{number % 10}", "hash256": digest(build)}))
    return build


def sign_with(s, manifest, signature, key):
    served(s, signature).write_bytes(s.signature(served(s, manifest).read_bytes(), key))


def old_signature_left(s, number):
    """Program and manifest replaced together; the signature of the manifest
    before stays where it was."""
    sign_with(s, APP_MANIFEST, APP_SIGNATURE, installation.SIGNING_KEY)
    publish_build(s, number)


def another_key(program, manifest, signature, base=None):
    def forge(s, number):
        publish_build(s, number, program, manifest, base and getattr(installation, base))
        sign_with(s, manifest, signature, stranger_key())
    return forge


def missing(s, number):
    publish_build(s, number)
    s.behave(APP_SIGNATURE, mode="not_found")


def malformed(s, number):
    publish_build(s, number)
    served(s, APP_SIGNATURE).write_text("c2lnbmVkIGJ5IHRoZSBtYWtlcg==\n")


def manifest_changed_after_signing(s, number):
    publish_build(s, number)
    sign_with(s, APP_MANIFEST, APP_SIGNATURE, installation.SIGNING_KEY)
    text = served(s, APP_MANIFEST).read_text()
    version = text.index('"1.0.') + 5
    served(s, APP_MANIFEST).write_text(text[:version] + chr(ord(text[version]) ^ 1) + text[version + 1:])


# name: (how the build on offer is made, the first line on standard error, what the cause line starts with)
REFUSED_ROWS = {
    "program and manifest replaced, the old signature left": (
        old_signature_left, "Vesmar hash uyuşmuyor", "application signature: does not verify"),
    "signed by another key": (
        another_key(APP_PROGRAM, APP_MANIFEST, APP_SIGNATURE),
        "Vesmar hash uyuşmuyor", "application signature: does not verify"),
    "the updater signed by another key": (
        another_key(UPDATER_PROGRAM, UPDATER_MANIFEST, UPDATER_SIGNATURE, "UPDATER"),
        "Updater hash uyuşmuyor", "updater signature: does not verify"),
    "signature missing": (missing, "Vesmar hash uyuşmuyor", "application signature: missing (HTTP 404)"),
    "signature malformed": (malformed, "Vesmar hash uyuşmuyor", "application signature: malformed"),
    "manifest changed by one byte after signing": (
        manifest_changed_after_signing, "Vesmar hash uyuşmuyor", "application signature: does not verify"),
}


def check_refused(s, result, running, red_line, cause):
    check_equal(result.returncode, 1, f"exit status; it said {result.stderr!r}")
    lines = result.stderr.splitlines()
    check_equal(lines[:1], [red_line], "the first line on standard error")
    check(len(lines) > 1 and lines[1].startswith(cause), f"the cause line: {lines[1:]!r}, not led by {cause!r}")
    check(installation.STAGES[0] not in result.stdout, f"the switch began: {result.stdout!r}")
    check_equal(kiosk_state(s), running, "programs, unit files, links and services")
    command_line.check_nothing_executable_staged(s)


def status_json(s, prefix=(), source=()):
    result = run_setup("status", "--json", *source, prefix=prefix)
    return result.returncode, json.loads(result.stdout)


def scenario_install_refuses_a_build_the_maker_did_not_sign(s):
    check(installation.SIGNING_KEY, "this scenario needs a build with the test run's key")
    command_line.install_running_kiosk(s)
    code, report = status_json(s)
    check_equal((code, report["application"]["signature_verified"], report["application"]["signed"],
                 report["updater"]["signed"]), (0, True, True, True), "status of the signed build installed")
    running = kiosk_state(s)
    for number, (name, (offer, red_line, cause)) in enumerate(REFUSED_ROWS.items(), start=2):
        unsign(s)
        offer(s, number)
        result = run_setup("install")
        try:
            check_refused(s, result, running, red_line, cause)
            code, report = status_json(s)
            component = "updater" if red_line.startswith("Updater") else "application"
            check_equal(code, 1, "exit status of status")
            check(f"{component}-signature-invalid" in command_line.codes_of(report),
                  f"the differences of status: {command_line.codes_of(report)}")
            check_equal((report[component]["signature_verified"], report[component]["signed"],
                         report[component]["current"]), (False, False, False), f"status of the {component}")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name}: exit 1, '{red_line}', '{result.stderr.splitlines()[1]}', the kiosk runs on")

    # The maker's next build, signed by the maker, goes in.
    unsign(s)
    build = publish_build(s, 8)
    result = run_setup("install")
    check_equal(result.returncode, 0, f"exit status of the maker's new build; it said {result.stderr!r}")
    installation.check_installed(s, build)
    installation.check_services_running(s, starts=2)

    # A release signed with the second built-in key: a rotation without a day of refusals.
    if NEXT_SIGNING_KEY:
        build = publish_build(s, 9)
        sign_with(s, APP_MANIFEST, APP_SIGNATURE, NEXT_SIGNING_KEY)
        sign_with(s, UPDATER_MANIFEST, UPDATER_SIGNATURE, NEXT_SIGNING_KEY)
        result = run_setup("install")
        check_equal(result.returncode, 0, f"exit status with the second key's signatures; it said {result.stderr!r}")
        installation.check_installed(s, build)
        code, report = status_json(s)
        check_equal((code, report["application"]["signed"], report["updater"]["signed"]), (0, True, True),
                    "status of the build the second key signed")
        print("ok: signed by the second built-in key: installed")


def scenario_a_bundle_installs_only_what_the_maker_signed(s):
    check(installation.SIGNING_KEY, "this scenario needs a build with the test run's key")
    s.publish()
    check_equal(run_setup("install").returncode, 0, "exit status of the first install")
    # A fetch keeps no build the maker did not sign.
    publish_build(s, 2)
    sign_with(s, APP_MANIFEST, APP_SIGNATURE, stranger_key())
    refused = bundles.bundle_path(s, "refused")
    result = bundles.fetch(s, refused)
    check_equal(result.returncode, 1, f"exit status of fetch of a forged build; it said {result.stderr!r}")
    check_equal(result.stderr.splitlines()[:1], ["Vesmar hash uyuşmuyor"], "the first line of the refused fetch")
    check(result.stderr.splitlines()[1].startswith("application signature: does not verify"),
          f"the cause line of the refused fetch: {result.stderr!r}")
    check(not refused.exists() and bundles.drafts(refused) == [], "the refused fetch left a folder")

    unsign(s)
    build = publish_build(s, 2)
    good = bundles.bundle_path(s, "good")
    check_equal(bundles.fetch(s, good).returncode, 0, "exit status of fetch")
    for name, remote in (("linux.json.sig", APP_SIGNATURE), ("updater.json.sig", UPDATER_SIGNATURE)):
        manifest = served(s, remote[:-len(".sig")]).read_bytes()
        check_equal(Path(good, name).read_bytes(), s.signature(manifest), f"{name} in the bundle")

    # Carried to a kiosk without a network: whoever carried it, the maker's
    # signature decides. A program and manifest replaced by a consistent pair,
    # bundle.json told of it, are refused without any digest given.
    for pair in (("Vesmar.lin", "linux.json", "application", "Vesmar hash uyuşmuyor"),
                 ("updater.lin", "updater.json", "updater", "Updater hash uyuşmuyor")):
        program, manifest, component, red_line = pair
        forged = bundles.bundle_path(s, f"forged-{component}")
        shutil.copytree(good, forged)
        bundles.replace_pair(program, manifest, component)(forged)
        running = kiosk_state(s)
        result = run_setup("install", "--from", str(forged), prefix=NO_NETWORK)
        check_refused(s, result, running, red_line, f"{component} signature: does not verify")
        code, report = status_json(s, NO_NETWORK, ("--from", str(forged)))
        check_equal(code, 1, "exit status of status --from the forged bundle")
        check(f"{component}-signature-invalid" in command_line.codes_of(report),
              f"the differences of status --from the forged bundle: {command_line.codes_of(report)}")
        print(f"ok: a bundle with the {component} and its manifest replaced: refused offline")

    result = run_setup("install", "--from", str(good), prefix=NO_NETWORK)
    check_equal(result.returncode, 0, f"exit status of install --from the good bundle; it said {result.stderr!r}")
    installation.check_installed(s, build)
    code, report = status_json(s, NO_NETWORK, ("--from", str(good)))
    check_equal((code, report["application"]["signed"], report["updater"]["signed"]), (0, True, True),
                "status --from the good bundle")


def scenario_the_window_refuses_a_forged_application(s):
    check(installation.SIGNING_KEY, "this scenario needs a build with the test run's key")
    s.publish()
    wizard = s.open_wizard()
    for name, offer in (("old signature left", old_signature_left),
                        ("signed by another key", REFUSED_ROWS["signed by another key"][0])):
        unsign(s)
        s.publish()
        offer(s, 3)
        final = s.run_install(wizard)
        try:
            check_equal(final, "Vesmar hash uyuşmuyor", "the red line")
            check_equal(wizard.status_colour(), desktop.RED, "colour of the final line")
            check(not s.path(".vesmar/Vesmar").exists(), "the forged application was placed")
            staged = s.path(".vesmar/Vesmar.tmp")
            check(not staged.exists() or not staged.stat().st_mode & 0o111, "the forged application is executable")
            check(not s.path(".vesmar-updater").exists(), "the run went on to the updater")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: the window offered a forged application ({name}) ends on '{final}'")
    s.screenshot(wizard)
    unsign(s)
    s.publish()
    check_equal(s.run_install(wizard), desktop.SUCCESS_TEXT, "the run with the maker's build")
    installation.check_installed(s)
    check_equal(wizard.close(), 0, "exit status")


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
