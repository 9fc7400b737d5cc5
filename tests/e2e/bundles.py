"""End-to-end scenarios of bundles: vesmar-setup fetch, and install and status
from a bundle (--from), in the same sessions as the window's (tests/e2e/session
with E2E_SETUP set): the real user manager, the test endpoint over real TLS.
"""

import calendar
import json
import os
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import command_line
import desktop
import installation
from checks import check, check_equal
from command_line import NO_NETWORK, digest, run_setup, services_state

# A bundle's files and where each comes from on the endpoint.
BUNDLE_FILES = {
    "Vesmar.lin": "update/Linux/Vesmar/Vesmar.lin",
    "linux.json": "update/Linux/Vesmar/linux.json",
    "updater.lin": "update/Linux/Updater/updater.lin",
    "updater.json": "update/Linux/Updater/updater.json",
    "linux.json.sig": "update/Linux/Vesmar/linux.json.sig",
    "updater.json.sig": "update/Linux/Updater/updater.json.sig",
}
UNREACHABLE = "the download endpoint cannot be reached"


def configured_host():
    """The download host this vesmar-setup was built for, as --version says."""
    version = run_setup("--version").stdout
    return re.search(r"^download host: (\S+)$", version, re.MULTILINE).group(1)


def bundle_path(s, name):
    return s.home / "bundles" / name


def fetch(s, folder, prefix=()):
    folder.parent.mkdir(exist_ok=True)
    return run_setup("fetch", str(folder), prefix=prefix)


def drafts(folder):
    return sorted(folder.parent.glob(f".{folder.name}.draft-*"))


def metadata(folder):
    return json.loads(Path(folder, "bundle.json").read_text())


def published(s):
    """The endpoint's files as they are now, the signatures as it serves them."""
    def served(remote):
        path = Path(s.endpoint, "files", remote)
        if path.exists() or not remote.endswith(".sig"):
            return path.read_bytes()
        manifest = Path(s.endpoint, "files", remote[:-len(".sig")]).read_bytes()
        return s.signature(manifest) if installation.SIGNING_KEY else b""
    return {name: served(remote) for name, remote in BUNDLE_FILES.items()}


def current_umask():
    umask = os.umask(0)
    os.umask(umask)
    return umask


def check_bundle(folder, files, umask=None):
    """The folder is a whole bundle of exactly these files, described by its
    bundle.json, with the key nowhere in it; written under the umask, this
    process's by default."""
    check_equal(sorted(p.name for p in folder.iterdir()), sorted([*files, "bundle.json"]), f"files of {folder}")
    umask = current_umask() if umask is None else umask
    # Group and others never write a bundle, whatever the umask.
    check_equal(oct(folder.stat().st_mode & 0o777), oct(0o777 & ~(umask | 0o022)), f"mode of {folder}")
    for path in folder.iterdir():
        check_equal(oct(path.lstat().st_mode & 0o777), oct(0o666 & ~(umask | 0o022)), f"mode of {path}")
    for name, data in files.items():
        check_equal(Path(folder, name).read_bytes(), data, f"{name} in the bundle")
    key = os.environ["VESMAR_SETUP_KEY"].encode()
    check(all(key not in p.read_bytes() for p in folder.iterdir()), "the download key is in the bundle")
    meta = metadata(folder)
    check_equal(list(meta), ["schema_version", "download_host", "fetched_at", "application", "updater"],
                "keys of bundle.json")
    check_equal(meta["schema_version"], 1, "schema_version")
    check_equal(meta["download_host"], configured_host(), "download_host")
    fetched = calendar.timegm(time.strptime(meta["fetched_at"], "%Y-%m-%dT%H:%M:%SZ"))
    check(abs(time.time() - fetched) < 600, f"fetched_at {meta['fetched_at']} is not about now")
    for component, program, manifest in (("application", "Vesmar.lin", "linux.json"),
                                         ("updater", "updater.lin", "updater.json")):
        check_equal(meta[component], {"file": program, "manifest": manifest, "sha256": digest(files[program]),
                                      "size": len(files[program])}, f"{component} in bundle.json")


def tree(folder):
    """Every entry below the folder but the drafts (hidden, and checked apart):
    a link's target, a file's bytes, or a folder."""
    entries = {}
    for path in sorted(folder.rglob("*")):
        key = str(path.relative_to(folder))
        if key.startswith("."):
            continue
        if path.is_symlink():
            entries[key] = ("link", os.readlink(path))
        elif path.is_dir():
            entries[key] = "folder"
        else:
            entries[key] = path.read_bytes()
    return entries


def bundle_with(extra):
    """A bundle, fetched earlier, with something of the operator's put in it."""
    def make(s, folder):
        check_equal(fetch(s, folder).returncode, 0, f"exit status of the fetch into {folder.name}")
        extra(folder)
    return make


def link_to_notes(s, folder):
    notes = folder.parent / "notes-only"
    notes.mkdir()
    Path(notes, "NOTES.txt").write_text("kiosk 12 is on the old build\n")
    folder.symlink_to(notes.name)


# name: how the operator's folder at DIR is made. Each is refused and stays.
OPERATORS_FOLDERS = {
    "notes": lambda s, f: (f.mkdir(), Path(f, "todo.txt").write_text("not a bundle\n")),
    "bundle and notes": bundle_with(lambda f: Path(f, "NOTES.txt").write_text("kiosk 12 is on the old build\n")),
    "bundle and an older one": bundle_with(lambda f: shutil.copytree(f.parent / "older", f / "older")),
    "bundle and a link": bundle_with(lambda f: Path(f, "latest").symlink_to("Vesmar.lin")),
    "a file": lambda s, f: f.write_text("a file, not a folder\n"),
    "link to a folder with notes": link_to_notes,
    "link to nothing": lambda s, f: f.symlink_to("nowhere"),
}


def check_untouched(s, before, what):
    layout, services, requested = before
    check_equal(s.layout(), layout, f"the install layout after {what}")
    check_equal(services_state(s), services, f"the services after {what}")
    check_equal(installation.requests(s)[len(requested):], [], f"requests of {what}")


def snapshot(s):
    return s.layout(), services_state(s), installation.requests(s)


def scenario_a_fetched_bundle_installs_without_a_network(s):
    s.publish()
    folder = bundle_path(s, "current")
    result = fetch(s, folder)
    check_equal(result.returncode, 0, f"exit status of fetch; it said {result.stderr!r}")
    lines = result.stdout.splitlines()
    check_equal(lines[:-1], installation.STAGES[1:4], "status lines of fetch")
    check(lines[-1].startswith(f"bundle written to {folder}"), f"the last line of fetch: {lines[-1]!r}")
    check_bundle(folder, published(s))
    check_equal(drafts(folder), [], "drafts left beside the bundle")
    check_equal(sorted(installation.requests(s)), sorted(BUNDLE_FILES.values()), "requests of fetch")

    # On a terminal, each download has its progress line, as install shows them.
    s.behave(installation.APP_PROGRAM, mode="slow", rate=max(1, len(installation.APPLICATION) // 3))
    status, received, _, stderr = command_line.run_setup_on_terminal("fetch", str(bundle_path(s, "on-terminal")))
    check_equal(status, 0, f"exit status of fetch on a terminal; standard error said {stderr!r}")
    lines = command_line.terminal_lines(received)
    check_equal([line[0] for line in lines if len(line) == 1][:3], installation.STAGES[1:4],
                "status lines on the terminal")
    check(lines[0] == [installation.STAGES[1]] and len(lines[1]) > 2, f"no progress line after the download: {lines}")
    check(all(command_line.PROGRESS.fullmatch(r) for r in lines[1][1:]), f"progress lines: {lines[1]}")
    s.behave(installation.APP_PROGRAM)

    # No route anywhere: the endpoint cannot be what the install reads.
    requested = installation.requests(s)
    result = run_setup("install", "--from", str(folder), prefix=NO_NETWORK)
    check_equal(result.returncode, 0, f"exit status of install --from; it said {result.stderr!r}")
    check_equal(result.stdout.splitlines()[-1], desktop.SUCCESS_TEXT, "the last line of install --from")
    check_equal(installation.requests(s), requested, "requests of install --from")
    installation.check_installed(s)
    installation.check_services_running(s)
    check(not s.path(".vesmar-staging").exists(), "the staging folder is left after install --from")


def publish_build(s, application):
    Path(s.endpoint, "files", installation.APP_PROGRAM).write_bytes(application)
    s.put(installation.APP_MANIFEST, json.dumps({"hash256": digest(application)}))


# name: (how the endpoint breaks, run without a network, exit status, first line on standard error)
FETCH_FAILURES = {
    "endpoint unreachable": (None, True, 69, UNREACHABLE),
    "application cut mid-file": (lambda s: s.behave(installation.APP_PROGRAM, mode="close_after", bytes=10), False,
                                 1, "Vesmar indirilemedi"),
    "application manifest mismatching": (lambda s: s.put(installation.APP_MANIFEST, json.dumps({"hash256": "0" * 64})),
                                         False, 1, "Vesmar hash uyuşmuyor"),
    "application manifest without the key": (lambda s: s.put(installation.APP_MANIFEST, '{"sha256": "x"}'), False, 69,
                                             "application: manifest cannot be fetched (no hash256 value in it)"),
    "updater missing": (lambda s: s.behave(installation.UPDATER_PROGRAM, mode="not_found"), False, 1,
                        "Updater hash uyuşmuyor"),
    "updater manifest not found": (lambda s: s.behave(installation.UPDATER_MANIFEST, mode="not_found"), False, 69,
                                   "updater: manifest cannot be fetched (HTTP 404)"),
}


# Wrong command lines for the bundle forms: each exits 2 and touches nothing.
WRONG_BUNDLE_COMMAND_LINES = [
    ["fetch"],
    ["fetch", "a", "b"],
    ["fetch", "--json", "a"],
    ["fetch", "/"],
    ["fetch", ""],
    ["fetch", "."],
    ["fetch", ".."],
    ["fetch", "./"],
    ["fetch", "a/.."],
    ["install", "--from"],
    ["install", "--from", ""],
    ["install", "--application-sha256", "a" * 64],
    ["install", "--from", "a", "--updater-sha256", "a" * 63],
    ["install", "--from", "a", "--application-sha256", "g" * 64],
    ["install", "--from", "a", "--from", "b"],
    ["status", "--from", "a", "--application-sha256", "a" * 64],
    ["uninstall", "--from", "a"],
]


def scenario_a_failed_fetch_leaves_every_folder_as_it_was(s):
    for arguments in WRONG_BUNDLE_COMMAND_LINES:
        result = run_setup(*arguments)
        check_equal((result.returncode, result.stdout), (2, ""), f"vesmar-setup {' '.join(arguments)}")
        check(result.stderr.startswith("vesmar-setup: "), f"vesmar-setup {' '.join(arguments)}: {result.stderr!r}")
    check_equal((s.layout(), installation.requests(s)), ({}, []), "layout and requests after wrong command lines")
    check(not Path("a").exists() and not (s.home / "bundles").exists(), "a wrong command line made a folder")

    s.publish()
    kept = bundle_path(s, "kept")
    check_equal(fetch(s, kept).returncode, 0, "exit status of the first fetch")
    kept_files = published(s)
    fresh = bundle_path(s, "fresh")
    for name, (break_endpoint, offline, status, text) in FETCH_FAILURES.items():
        s.repair()
        if break_endpoint:
            break_endpoint(s)
        try:
            # Over an existing bundle, and where there is none yet.
            for folder in (kept, fresh):
                result = fetch(s, folder, prefix=NO_NETWORK if offline else ())
                check_equal(result.returncode, status, f"exit status into {folder.name}")
                check_equal(command_line.without_retries(result.stderr)[:1], [text],
                            f"standard error into {folder.name}")
                check_equal(drafts(folder), [], f"drafts beside {folder.name}")
            check_bundle(kept, kept_files)
            check(not fresh.exists(), "a failed fetch left a folder")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name}: exit status {status}, '{text}'")

    # Only a bundle, or an empty folder, is replaced; whatever else an
    # operator keeps there is refused before anything is fetched.
    s.repair()
    check_equal(fetch(s, bundle_path(s, "older")).returncode, 0, "exit status of the fetch into older")
    for name, make in OPERATORS_FOLDERS.items():
        folder = bundle_path(s, name)
        make(s, folder)
        before = tree(folder.parent)
        requested = installation.requests(s)
        result = fetch(s, folder)
        try:
            check_equal((result.returncode, result.stdout), (2, ""), f"exit status and output: {result.stderr!r}")
            check_equal(len(result.stderr.splitlines()), 1, f"lines on standard error: {result.stderr!r}")
            check(result.stderr.startswith("vesmar-setup: "), f"standard error: {result.stderr!r}")
            check_equal(tree(folder.parent), before, "the folders after the refused fetch")
            check_equal(drafts(folder), [], "drafts left by the refused fetch")
            check_equal(installation.requests(s), requested, "requests of the refused fetch")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name}: refused, {result.stderr.strip()!r}")
    empty = bundle_path(s, "empty")
    empty.mkdir()
    check_equal(fetch(s, empty).returncode, 0, "exit status of fetch into an empty folder")
    check_bundle(empty, published(s))

    # A link to a bundle: its target gets the new bundle, the link stays.
    publish_build(s, installation.APPLICATION + b"# build 2\n")
    target = bundle_path(s, "older")
    link = bundle_path(s, "current")
    link.symlink_to("older")
    result = fetch(s, link)
    check_equal(result.returncode, 0, f"exit status of fetch into a link: {result.stderr!r}")
    check_equal(os.readlink(link), "older", "the link after the fetch")
    check_bundle(target, published(s))
    check_equal((drafts(link), drafts(target)), ([], []), "drafts beside the link and its target")
    check(result.stdout.splitlines()[-1].startswith(f"bundle written to {target}:"),
          f"the last line of fetch into a link: {result.stdout!r}")

    # Under umask 000 too, nobody but the owner may write the bundle or the
    # folders made above it.
    under_umask = bundle_path(s, "umask/000/bundle")
    result = run_setup("fetch", str(under_umask), prefix=["sh", "-c", 'umask 000 && exec "$@"', "sh"])
    check_equal(result.returncode, 0, f"exit status of fetch under umask 000: {result.stderr!r}")
    check_bundle(under_umask, published(s), umask=0)
    for folder in (under_umask.parent, under_umask.parent.parent):
        check_equal(oct(folder.stat().st_mode & 0o022), oct(0), f"write bits for others of {folder}")
    check_equal(drafts(under_umask), [], "drafts under umask 000")

    # A fetch installs nothing, so it needs no home; the folders above DIR
    # are made when missing.
    without_home = {name: value for name, value in os.environ.items() if name != "HOME"}
    deep = bundle_path(s, "not/yet/there")
    result = run_setup("fetch", str(deep), env=without_home)
    check_equal(result.returncode, 0, f"exit status of fetch without HOME: {result.stderr!r}")
    check_bundle(deep, published(s))


def scenario_a_killed_fetch_leaves_the_bundle_whole(s):
    s.publish()
    folder = bundle_path(s, "site")
    check_equal(fetch(s, folder).returncode, 0, "exit status of the first fetch")
    build_1 = published(s)
    # The next build arrives slowly, so the fetch is killed mid-download.
    publish_build(s, installation.APPLICATION + b"# build 2\n" + b"#" * 200_000)
    s.behave(installation.APP_PROGRAM, mode="slow", rate=20_000)
    earlier = len(installation.requests(s))
    process = subprocess.Popen([os.environ["VESMAR_SETUP"], "fetch", str(folder)], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def downloading():
            return any(Path(d, "Vesmar.lin").exists() and Path(d, "Vesmar.lin").stat().st_size > 0
                       for d in drafts(folder))
        installation.wait_until(downloading, 20, "the fetch to be downloading the application")
    finally:
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=10)
    # The endpoint logs a transfer once it has ended, which for the killed one
    # may be after the kill: wait for it, so that it is not counted as a
    # request of the runs below.
    installation.wait_until(lambda: installation.APP_PROGRAM in installation.requests(s)[earlier:], 20,
                         "the endpoint to log the killed fetch's transfer")
    left = drafts(folder)
    check_equal(len(left), 1, f"drafts after the killed fetch: {left}")
    check(not Path(left[0], "bundle.json").exists(), "a killed fetch's draft has a bundle.json")
    check_bundle(folder, build_1)

    # Whoever is pointed at the draft does not take it for a bundle.
    before = snapshot(s)
    for arguments, status in ((["install", "--from"], 1), (["status", "--from"], 69)):
        result = run_setup(*arguments, str(left[0]), prefix=NO_NETWORK)
        check_equal(result.returncode, status, f"exit status of {' '.join(arguments)} the draft")
        check_equal((result.stdout, len(result.stderr.splitlines())), ("", 1),
                    f"output of {' '.join(arguments)} the draft: {result.stderr!r}")
        check("not a bundle" in result.stderr, f"{' '.join(arguments)} the draft said {result.stderr!r}")
    check_untouched(s, before, "runs pointed at the draft")

    # A bundle the user may not read is told apart from a folder without one.
    folder.chmod(0)
    try:
        for arguments, status in ((["install", "--from"], 1), (["status", "--from"], 69)):
            result = run_setup(*arguments, str(folder))
            check_equal((result.returncode, result.stdout, result.stderr),
                        (status, "", f"{folder}: cannot be read as a bundle (Permission denied)\n"),
                        f"{' '.join(arguments)} a bundle the user may not read")
    finally:
        folder.chmod(0o755)
    check_untouched(s, before, "runs pointed at a bundle the user may not read")

    # The next fetch clears what the killed one left.
    s.behave(installation.APP_PROGRAM)
    check_equal(fetch(s, folder).returncode, 0, "exit status of the next fetch")
    check_equal(drafts(folder), [], "drafts after the next fetch")
    check_bundle(folder, published(s))


def pins(folder):
    meta = metadata(folder)
    return ["--application-sha256", meta["application"]["sha256"], "--updater-sha256", meta["updater"]["sha256"]]


def flip_byte(path):
    data = bytearray(path.read_bytes())
    data[len(data) // 2] ^= 0x01
    path.write_bytes(bytes(data))


def replace_pair(program, manifest, field):
    """Another program with a manifest to match, and bundle.json told of it:
    a bundle consistent in itself."""
    def tamper(folder):
        other = installation.fake_program("other.record")
        Path(folder, program).write_bytes(other)
        Path(folder, manifest).write_text(json.dumps({"hash256": digest(other)}))
        meta = metadata(folder)
        meta[field].update(sha256=digest(other), size=len(other))
        Path(folder, "bundle.json").write_text(json.dumps(meta))
    return tamper


def link_outside(folder, program="Vesmar.lin"):
    """The program as a link to an intact copy outside the bundle."""
    outside = folder.parent / "outside.lin"
    shutil.copyfile(Path(folder, program), outside)
    Path(folder, program).unlink()
    Path(folder, program).symlink_to(outside)


def append(path, data):
    with path.open("ab") as file:
        file.write(data)


def name_outside(folder):
    meta = metadata(folder)
    meta["application"]["file"] = "../outside.lin"
    Path(folder, "bundle.json").write_text(json.dumps(meta))


def manifest_disagreeing(folder):
    """A program changed and its manifest with it, bundle.json left as fetched."""
    flip_byte(Path(folder, "Vesmar.lin"))
    Path(folder, "linux.json").write_text(json.dumps({"hash256": digest(Path(folder, "Vesmar.lin").read_bytes())}))


NOT_A_BUNDLE = None
# Far above any program the tests publish, far below a program that would
# fill the disk: a write past it kills the installer (SIGXFSZ).
FILE_SIZE_LIMIT = ["prlimit", f"--fsize={16 << 20}"]
# name: (how the bundle is damaged, pinned, the first line on standard error)
TAMPERED = {
    "one byte of the application changed": (lambda f: flip_byte(Path(f, "Vesmar.lin")), False,
                                            "Vesmar hash uyuşmuyor"),
    "one byte of the updater changed": (lambda f: flip_byte(Path(f, "updater.lin")), False,
                                        "Updater hash uyuşmuyor"),
    "application and its manifest replaced": (replace_pair("Vesmar.lin", "linux.json", "application"), True,
                                              "Vesmar hash uyuşmuyor"),
    "updater and its manifest replaced": (replace_pair("updater.lin", "updater.json", "updater"), True,
                                          "Updater hash uyuşmuyor"),
    "a manifest disagreeing with bundle.json": (manifest_disagreeing, False, "Vesmar hash uyuşmuyor"),
    "the application a link outside the bundle": (link_outside, False, "Vesmar indirilemedi"),
    "the application missing": (lambda f: Path(f, "Vesmar.lin").unlink(), False, "Vesmar indirilemedi"),
    "the updater's manifest missing": (lambda f: Path(f, "updater.json").unlink(), False, "Updater hash uyuşmuyor"),
    "the updater missing": (lambda f: Path(f, "updater.lin").unlink(), False, "Updater hash uyuşmuyor"),
    "the updater a link to an intact copy": (lambda f: link_outside(f, "updater.lin"), False,
                                             "Updater hash uyuşmuyor"),
    "one byte appended to the application": (lambda f: append(Path(f, "Vesmar.lin"), b"#"), False,
                                             "Vesmar hash uyuşmuyor"),
    # Far larger than the disk: refused before a byte is copied, and the
    # installer's file size limit shows that nothing was.
    "the application 64 GiB long": (lambda f: os.truncate(Path(f, "Vesmar.lin"), 64 << 30), False,
                                    "Vesmar hash uyuşmuyor"),
    "the updater 64 GiB long": (lambda f: os.truncate(Path(f, "updater.lin"), 64 << 30), False,
                                "Updater hash uyuşmuyor"),
    "bundle.json missing": (lambda f: Path(f, "bundle.json").unlink(), False, NOT_A_BUNDLE),
    "bundle.json cut short": (lambda f: Path(f, "bundle.json").write_text(Path(f, "bundle.json").read_text()[:40]),
                              False, NOT_A_BUNDLE),
    "bundle.json naming a file outside": (name_outside, False, NOT_A_BUNDLE),
}


def scenario_install_refuses_a_tampered_bundle(s):
    s.publish()
    check_equal(run_setup("install").returncode, 0, "exit status of the first install")
    installation.check_services_running(s)
    # The bundle holds a newer build, so that --if-needed finds a difference
    # and goes on to install it.
    application_2 = installation.APPLICATION + b"# build 2\n"
    publish_build(s, application_2)
    good = bundle_path(s, "good")
    check_equal(fetch(s, good).returncode, 0, "exit status of fetch")
    for name, (tamper, pinned, text) in TAMPERED.items():
        folder = bundle_path(s, "tampered")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(good, folder)
        tamper(folder)
        for form in (["install"], ["install", "--if-needed"]):
            before = snapshot(s)
            arguments = [*form, "--from", str(folder), *(pins(good) if pinned else [])]
            result = run_setup(*arguments, prefix=[*FILE_SIZE_LIMIT, *NO_NETWORK])
            try:
                check_equal(result.returncode, 1, f"exit status; it said {result.stderr!r}")
                first = result.stderr.splitlines()[:1]
                if text is NOT_A_BUNDLE:
                    check(first and first[0].endswith("not a bundle (no valid bundle.json in it)"),
                          f"standard error: {result.stderr!r}")
                    check_equal((result.stdout, len(result.stderr.splitlines())), ("", 1), "output")
                else:
                    check_equal(first, [text], "the first line on standard error")
                check_untouched(s, before, "the refused install")
            except AssertionError as error:
                raise AssertionError(f"{' '.join(form)}: {name}: {error}") from None
        print(f"ok: {name}: refused{' with the digests given' if pinned else ''}, '{first[0]}'")

    # Consistent in itself, that pair is what the bundle now publishes: only
    # the digests given from outside tell it from the real one.
    folder = bundle_path(s, "tampered")
    shutil.rmtree(folder)
    shutil.copytree(good, folder)
    replace_pair("Vesmar.lin", "linux.json", "application")(folder)
    result = run_setup("status", "--json", "--from", str(folder), prefix=NO_NETWORK)
    check_equal(result.returncode, 1, "exit status of status --from the replaced pair")
    check_equal(json.loads(result.stdout)["application"]["published_sha256"], metadata(folder)["application"]["sha256"],
                "what the replaced pair publishes")

    # The same digests let the untouched bundle through.
    result = run_setup("install", "--if-needed", "--from", str(good), *pins(good), prefix=NO_NETWORK)
    check_equal(result.returncode, 0, f"exit status of install from the good bundle; it said {result.stderr!r}")
    installation.check_installed(s, application_2)
    installation.check_services_running(s, starts=2)


def status_from(s, folder, expected_exit):
    """status --from in both forms: the same exit status, no request, nothing
    changed. Returns the JSON."""
    before = snapshot(s)
    plain = run_setup("status", "--from", str(folder), prefix=NO_NETWORK)
    as_json = run_setup("status", "--json", "--from", str(folder), prefix=NO_NETWORK)
    for form, result in (("status", plain), ("status --json", as_json)):
        check_equal(result.returncode, expected_exit, f"exit status of {form} --from {folder.name}: {result.stderr!r}")
    check_untouched(s, before, f"status --from {folder.name}")
    report = json.loads(as_json.stdout)
    for difference in report["differences"]:
        check(difference["text"] in plain.stdout.splitlines(), f"the plain form lacks {difference['text']!r}")
    return report


def scenario_status_from_a_bundle_compares_with_that_build(s):
    s.publish()
    build_1 = bundle_path(s, "build-1")
    check_equal(fetch(s, build_1).returncode, 0, "exit status of the first fetch")
    result = run_setup("install", "--from", str(build_1), prefix=NO_NETWORK)
    check_equal(result.returncode, 0, f"exit status of install --from; it said {result.stderr!r}")
    report = status_from(s, build_1, 0)
    check_equal(report["differences"], [], "differences from the bundle that was installed")
    check_equal(report["application"]["published_sha256"], digest(installation.APPLICATION), "published application")

    application_2 = installation.APPLICATION + b"# build 2\n"
    publish_build(s, application_2)
    build_2 = bundle_path(s, "build-2")
    check_equal(fetch(s, build_2).returncode, 0, "exit status of the second fetch")
    report = status_from(s, build_2, 1)
    check_equal([d["code"] for d in report["differences"]], ["application-outdated"], "differences from build 2")
    check_equal(report["application"]["published_sha256"], digest(application_2), "published application of build 2")
    # The endpoint has moved on; the older bundle has not, nor a link to it
    # (the way an operator names the build a site is held on).
    check_equal(status_from(s, build_1, 0)["differences"], [], "differences from build 1")
    held = bundle_path(s, "held")
    held.symlink_to(build_1)
    check_equal(status_from(s, held, 0)["differences"], [], "differences from a link to build 1")

    before = snapshot(s)
    result = run_setup("install", "--if-needed", "--from", str(build_1), prefix=NO_NETWORK)
    check_equal((result.returncode, result.stdout), (0, ""), "install --if-needed from the installed bundle")
    check_untouched(s, before, "install --if-needed from the installed bundle")
    result = run_setup("install", "--if-needed", "--json", "--from", str(build_1), prefix=NO_NETWORK)
    report = json.loads(result.stdout)
    check_equal((result.returncode, report["outcome"], report["error"]), (0, "unchanged", None),
                "install --if-needed --json from the installed bundle")
    check_equal((report["status"]["current"], report["status"]["updater"]["published_sha256"]),
                (True, digest(installation.UPDATER)), "the status install --json gathered from the bundle")
    check_untouched(s, before, "install --if-needed --json from the installed bundle")

    result = run_setup("install", "--if-needed", "--from", str(build_2), prefix=NO_NETWORK)
    check_equal(result.returncode, 0, f"exit status of install --if-needed --from build 2: {result.stderr!r}")
    check_equal(result.stdout.splitlines()[-1], desktop.SUCCESS_TEXT, "the last line of the update")
    installation.check_installed(s, application_2)
    status_from(s, build_2, 0)

    # Back to the previous bundle.
    result = run_setup("install", "--from", str(build_1), *pins(build_1), prefix=NO_NETWORK)
    check_equal(result.returncode, 0, f"exit status of the rollback: {result.stderr!r}")
    installation.check_installed(s)
    installation.check_services_running(s, starts=3)
    status_from(s, build_1, 0)


def start_fetch(folder):
    return subprocess.Popen([os.environ["VESMAR_SETUP"], "fetch", str(folder)], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def downloading(folder, count=1):
    """At least count drafts beside the folder are receiving the application."""
    def condition():
        return sum(Path(d, "Vesmar.lin").exists() and Path(d, "Vesmar.lin").stat().st_size > 0
                   for d in drafts(folder)) >= count
    return condition


def finish(*processes):
    """The exit status and standard error of each fetch started in the background."""
    results = []
    try:
        for process in processes:
            _, stderr = process.communicate(timeout=120)
            results.append((process.returncode, stderr))
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait()
    return results


def check_changed_refusal(result, folder):
    status, stderr = result
    check_equal(status, 2, f"exit status of the fetch whose folder changed: {stderr!r}")
    check_equal(stderr.splitlines(), [f"vesmar-setup: {folder} changed while the bundle was fetched "
                                      "(another fetch may have written it first); it is left as it is"],
                "standard error of the fetch whose folder changed")


def notes_made(folder):
    folder.mkdir()
    Path(folder, "NOTES.txt").write_text("kiosk 12 is on the old build\n")


def bundle_moved_away(folder):
    folder.rename(folder.with_name(folder.name + "-moved"))
    notes_made(folder)


# name: (a bundle there when the fetch begins, what an operator does during the download)
MEANWHILE = {
    "folder made where there was none": (False, notes_made),
    "notes put in the bundle": (True, lambda f: Path(f, "NOTES.txt").write_text("kiosk 12 is on the old build\n")),
    "bundle moved away and a folder made in its place": (True, bundle_moved_away),
}


def scenario_fetch_refuses_a_folder_changed_during_the_download(s):
    s.publish()
    seed = bundle_path(s, "seed")
    check_equal(fetch(s, seed).returncode, 0, "exit status of the first fetch")
    # The next build arrives slowly, so that there is time to act during its download.
    publish_build(s, installation.APPLICATION + b"# build 2\n" + b"#" * 200_000)
    s.behave(installation.APP_PROGRAM, mode="slow", rate=40_000)

    for name, (bundle_first, change) in MEANWHILE.items():
        folder = bundle_path(s, name.replace(" ", "-"))
        if bundle_first:
            shutil.copytree(seed, folder)
        process = start_fetch(folder)
        try:
            installation.wait_until(downloading(folder), 20, f"{name}: the fetch to be downloading the application")
            change(folder)
            before = tree(folder.parent)
        finally:
            [result] = finish(process)
        try:
            check_changed_refusal(result, folder)
            check_equal(tree(folder.parent), before, "the folders after the refused fetch")
            check_equal(drafts(folder), [], "drafts left by the refused fetch")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name}: refused, left as it was")

    # Two fetches at once: the second's start leaves the first's draft alone,
    # the first to finish writes the bundle and the other changes nothing.
    for name, bundle_first in (("together", False), ("together-over-a-bundle", True)):
        folder = bundle_path(s, name)
        if bundle_first:
            shutil.copytree(seed, folder)
        first = start_fetch(folder)
        second = None
        try:
            installation.wait_until(downloading(folder), 20, f"{name}: the first fetch to be downloading")
            second = start_fetch(folder)
            installation.wait_until(downloading(folder, 2), 20, f"{name}: both fetches to be downloading")
        finally:
            results = finish(*[p for p in (first, second) if p])
        try:
            check_equal(sorted(status for status, _ in results), [0, 2], f"exit statuses of both: {results}")
            check_changed_refusal(next(r for r in results if r[0] != 0), folder)
            check_bundle(folder, published(s))
            check_equal(drafts(folder), [], "drafts left by the two fetches")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name}: one fetch wrote the bundle, the other was refused")

SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
