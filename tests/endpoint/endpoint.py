#!/usr/bin/env python3
"""The project's own download endpoint, for tests and the demo.

It answers  GET /download.php?file=REMOTE_PATH&key=KEY  over HTTPS with the
file REMOTE_PATH below ROOT/files, after checking the key. A request path can
be told to misbehave through ROOT/behaviour.json, which is read on every
request, so a test changes it between cases without restarting the server:

    {"update/Linux/Vesmar/Vesmar.lin": {"mode": "not_found"}}

Modes:
    normal                      the file, with Content-Length (the default)
    not_found                   404 with an HTML body
    no_length                   the file without Content-Length, ended by close
    stall_after   bytes=N       Content-Length of the whole file, N bytes, then silence
    close_after   bytes=N       Content-Length of the whole file, N bytes, then close
    redirect      location=URL  302 to URL with a short HTML body
    slow          rate=B        the file at about B bytes per second
    repeat        bytes=N       the file over and over, N bytes in all, without
                                Content-Length (a body far larger than it should be);
                  announce=true with a Content-Length of N
    cut           bytes=N       N bytes of the answer, then close; times=K only the
                                first K answers of the path are cut (all when absent)
                  rate=B        at about B bytes per second
    error         status=S      HTTP S with a short HTML body; times=K only for the
                                first K answers of the path, normal after them
The counts of times=K start again whenever behaviour.json is written.

normal, slow and cut answer "Range: bytes=N-" with 206 and the bytes from N on,
held to "If-Range" (the file's ETag or Last-Modified, both sent with every
answer of theirs); "ranges": false makes them ignore both and send neither,
and "total": T states T as the whole size in each Content-Range (a server
that misstates it), whatever the file's size.

Signatures: with --signing-key, a request for a manifest's signature
(REMOTE_PATH.sig) that ROOT/files does not hold is answered with the maker's
signature of the manifest as it is now, made with that private key by
OpenSSL, as a maker signs; a .sig file in ROOT/files is served as it is, so a
test can leave an old one or put a forged one there. Behaviours apply to the
.sig path like to any other.

Every request is appended to ROOT/requests.log as one JSON object per line:
its path, file and status, its Range and If-Range headers (null when absent)
and the bytes of body sent.

Commands:
    endpoint.py serve --root ROOT --listen ADDR:PORT --cert C --key K
                      --download-key KEY [--signing-key PEM] [--ready-file F]
    endpoint.py publish --root ROOT --app FILE --updater FILE [--signing-key PEM]
        copies the two programs to their remote paths and writes manifests
        that hold their SHA-256, and with a key each manifest's signature.
    endpoint.py sign --key PEM FILE
        prints the signature of FILE as the endpoint serves it.
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from email.utils import formatdate
from urllib.parse import parse_qs, urlsplit

APP_PROGRAM = "update/Linux/Vesmar/Vesmar.lin"
APP_MANIFEST = "update/Linux/Vesmar/linux.json"
UPDATER_PROGRAM = "update/Linux/Updater/updater.lin"
UPDATER_MANIFEST = "update/Linux/Updater/updater.json"

SIGNATURE_SUFFIX = ".sig"
NOT_FOUND_BODY = b"<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n"
REDIRECT_BODY = b"<html><body>Moved</body></html>\n"
SERVER_ERROR_BODY = b"<html><body>Service Unavailable</body></html>\n"
STALL_LIMIT_SECONDS = 300
CHUNK = 16384


class Endpoint(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VesmarTestEndpoint/1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        url = urlsplit(self.path)
        query = parse_qs(url.query, keep_blank_values=True)
        remote = query.get("file", [""])[0]
        key = query.get("key", [""])[0]
        self.sent = 0
        status = self.answer(url.path, remote, key)
        self.server.record({"path": url.path, "file": remote, "status": status,
                            "range": self.headers.get("Range"), "if_range": self.headers.get("If-Range"),
                            "sent": self.sent})

    def answer(self, path, remote, key):
        if path != "/download.php":
            return self.send_body(404, NOT_FOUND_BODY, "text/html")
        if not hmac.compare_digest(key.encode(), self.server.download_key.encode()):
            return self.send_body(403, b"forbidden\n", "text/plain")
        target = self.server.resolve(remote)
        signed = self.server.signed_manifest(remote) if target is None else None
        if target is None and signed is None:
            return self.send_body(404, NOT_FOUND_BODY, "text/html")
        behaviour = self.server.behaviour(remote)
        mode = behaviour.get("mode", "normal")
        if mode == "not_found":
            return self.send_body(404, NOT_FOUND_BODY, "text/html")
        if mode == "redirect":
            return self.send_body(302, REDIRECT_BODY, "text/html", {"Location": behaviour["location"]})
        if signed is not None:
            body = signature(self.server.signing_key, signed)
            # A signature made now is as new as the manifest it signs.
            target = signed
        else:
            with open(target, "rb") as f:
                body = f.read()
        if mode == "no_length":
            return self.send_until_close(body)
        if mode == "stall_after":
            return self.send_then(body, behaviour["bytes"], self.stall)
        if mode == "close_after":
            return self.send_then(body, behaviour["bytes"], lambda: None)
        if mode == "slow":
            return self.send_part(target, body, behaviour, rate=behaviour["rate"])
        if mode == "error" and self.server.count_answer(remote) < behaviour.get("times", float("inf")):
            return self.send_body(behaviour["status"], SERVER_ERROR_BODY, "text/html")
        if mode == "cut":
            cut = self.server.count_answer(remote) < behaviour.get("times", float("inf"))
            return self.send_part(target, body, behaviour, limit=behaviour["bytes"] if cut else None,
                                  rate=behaviour.get("rate"))
        if mode in ("normal", "error"):
            return self.send_part(target, body, behaviour)
        if mode == "repeat":
            return self.send_repeated(body, behaviour["bytes"], behaviour.get("announce", False))
        return self.send_body(200, body, "application/octet-stream")

    def send_part(self, target, body, behaviour, limit=None, rate=None):
        """The file, or the range of it asked for; limit bytes of that, then close."""
        status, headers, start = 200, {"Content-Type": "application/octet-stream"}, 0
        if behaviour.get("ranges", True):
            validators = {"ETag": '"' + hashlib.sha256(body).hexdigest()[:32] + '"',
                          "Last-Modified": formatdate(os.stat(target).st_mtime, usegmt=True)}
            headers.update(validators, **{"Accept-Ranges": "bytes"})
            asked = self.headers.get("Range", "")
            held = self.headers.get("If-Range")
            if asked.startswith("bytes=") and asked.endswith("-") and asked[6:-1].isdigit() and (
                    held is None or held in validators.values()):
                start = int(asked[6:-1])
                if start >= len(body):
                    return self.send_body(416, b"", "text/plain", {"Content-Range": f"bytes */{len(body)}"})
                status = 206
                total = behaviour.get("total", len(body))
                headers["Content-Range"] = f"bytes {start}-{len(body) - 1}/{total}"
        part = body[start:]
        headers["Content-Length"] = str(len(part))
        if limit is not None:
            self.close_connection = True
            part = part[:limit]
        self.send_head(status, headers)
        step = max(1, min(CHUNK, rate // 10)) if rate else CHUNK
        try:
            for offset in range(0, len(part), step):
                self.wfile.write(part[offset:offset + step])
                self.sent += len(part[offset:offset + step])
                if rate:
                    self.wfile.flush()
                    time.sleep(step / rate)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client went away mid-body
        return status

    def send_head(self, status, headers):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()

    def send_body(self, status, body, content_type, extra=None):
        headers = {"Content-Type": content_type, "Content-Length": str(len(body))}
        headers.update(extra or {})
        self.send_head(status, headers)
        self.wfile.write(body)
        self.sent += len(body)
        return status

    def send_until_close(self, body):
        self.close_connection = True
        self.send_head(200, {"Content-Type": "application/octet-stream", "Connection": "close"})
        self.wfile.write(body)
        self.sent += len(body)
        return 200

    def send_repeated(self, body, total, announce):
        self.close_connection = True
        headers = {"Content-Type": "application/octet-stream", "Connection": "close"}
        if announce:
            headers["Content-Length"] = str(total)
        self.send_head(200, headers)
        block = body * max(1, CHUNK // max(1, len(body)))
        sent = 0
        try:
            while sent < total:
                piece = block[:total - sent]
                self.wfile.write(piece)
                sent += len(piece)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client stopped reading, as it should
        return 200

    def send_then(self, body, count, after):
        self.close_connection = True
        self.send_head(200, {"Content-Type": "application/octet-stream", "Content-Length": str(len(body))})
        self.wfile.write(body[:count])
        self.sent += len(body[:count])
        self.wfile.flush()
        after()
        return 200

    def stall(self):
        deadline = time.monotonic() + STALL_LIMIT_SECONDS
        while time.monotonic() < deadline and not self.server.stopping.is_set():
            time.sleep(0.2)


class EndpointServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, root, download_key, signing_key=None):
        super().__init__(address, Endpoint)
        self.signing_key = signing_key
        self.files = os.path.realpath(os.path.join(root, "files"))
        self.behaviour_file = os.path.join(root, "behaviour.json")
        self.log_file = os.path.join(root, "requests.log")
        self.download_key = download_key
        self.stopping = threading.Event()
        self.log_lock = threading.Lock()
        self.answers = {}
        self.behaviour_stamp = None

    def resolve(self, remote):
        """The served file for a remote path, or None when it would leave the folder."""
        if not remote or "\0" in remote:
            return None
        target = os.path.realpath(os.path.join(self.files, remote))
        if not target.startswith(self.files + os.sep) or not os.path.isfile(target):
            return None
        return target

    def signed_manifest(self, remote):
        """The manifest whose signature remote asks for, when this endpoint signs."""
        if not self.signing_key or not remote.endswith(SIGNATURE_SUFFIX):
            return None
        return self.resolve(remote[:-len(SIGNATURE_SUFFIX)])

    def behaviour(self, remote):
        try:
            with open(self.behaviour_file) as f:
                self.count_from(os.fstat(f.fileno()).st_mtime_ns)
                return json.load(f).get(remote, {})
        except FileNotFoundError:
            return {}

    def count_from(self, stamp):
        """Counting behaviours count afresh from each new writing of the behaviours."""
        with self.log_lock:
            if stamp != self.behaviour_stamp:
                self.behaviour_stamp, self.answers = stamp, {}

    def count_answer(self, remote):
        """How many answers of remote a counting behaviour has met before this one."""
        with self.log_lock:
            count = self.answers.get(remote, 0)
            self.answers[remote] = count + 1
            return count

    def record(self, entry):
        with self.log_lock, open(self.log_file, "a") as f:
            f.write(json.dumps(entry) + "\n")


def signature(key, path):
    """The base64 Ed25519 signature of the file's exact bytes, on one line."""
    raw = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", path],
                         check=True, capture_output=True).stdout
    return base64.b64encode(raw) + b"\n"


def serve(args):
    host, port = args.listen.rsplit(":", 1)
    os.makedirs(os.path.join(args.root, "files"), exist_ok=True)
    server = EndpointServer((host, int(port)), args.root, args.download_key, args.signing_key)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    if args.ready_file:
        with open(args.ready_file, "w") as f:
            f.write("ready\n")
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping.set()
        server.server_close()


def publish_one(root, source, program, manifest, signing_key):
    target = os.path.join(root, "files", program)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)
    with open(source, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(os.path.join(root, "files", manifest), "w") as f:
        json.dump({"version": "1.0.0", "hash256": digest}, f, indent=2)
        f.write("\n")
    if signing_key:
        manifest_path = os.path.join(root, "files", manifest)
        with open(manifest_path + SIGNATURE_SUFFIX, "wb") as f:
            f.write(signature(signing_key, manifest_path))


def publish(args):
    publish_one(args.root, args.app, APP_PROGRAM, APP_MANIFEST, args.signing_key)
    publish_one(args.root, args.updater, UPDATER_PROGRAM, UPDATER_MANIFEST, args.signing_key)


def sign(args):
    sys.stdout.buffer.write(signature(args.key, args.file))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    s = commands.add_parser("serve", help="serve ROOT over HTTPS")
    s.add_argument("--root", required=True)
    s.add_argument("--listen", required=True, help="ADDR:PORT")
    s.add_argument("--cert", required=True)
    s.add_argument("--key", required=True)
    s.add_argument("--download-key", required=True)
    s.add_argument("--signing-key", help="the maker's private key, to sign manifests as asked")
    s.add_argument("--ready-file")
    s.set_defaults(run=serve)
    p = commands.add_parser("publish", help="publish the two programs with correct manifests")
    p.add_argument("--root", required=True)
    p.add_argument("--app", required=True)
    p.add_argument("--updater", required=True)
    p.add_argument("--signing-key", help="the maker's private key, to sign both manifests")
    p.set_defaults(run=publish)
    g = commands.add_parser("sign", help="print a file's signature as the endpoint serves it")
    g.add_argument("--key", required=True)
    g.add_argument("file")
    g.set_defaults(run=sign)
    args = parser.parse_args()
    args.run(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
