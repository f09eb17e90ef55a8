#!/usr/bin/env python3
"""Fault injection against the launcher's real update code.

Serves manifests and gzip files from loopback servers of its own (HTTP, and HTTPS with
certificates made here with openssl), breaks things on purpose and runs the update thread
once per attempt through fault_update_once, then looks at the game folder:

  transfer  connections cut at byte offsets, a stall past the read timeout, a body that is
            not gzip, gzip with a bad trailer, a digest mismatch, a folder at the final path
  disk      a full disk (a small tmpfs, and a file size limit) and a read-only game folder
  hostile   manifest paths that climb out, are absolute, carry drive letters, are empty or
            very long, duplicate entries, the launcher's own entry in another case, ...
  tls       HTTPS with a self-signed, an expired and a wrong-host certificate
  kill      the update process killed with SIGKILL at random moments, then started afresh

After every attempt: nothing crashed, every destination holds its old or its new content
in full, nothing was written outside the game folder, and a fresh run completes the update.
Prints one line per check that failed and closes with "N passed, N failed".
Exit status 0 when all passed, 1 otherwise, 77 when the group cannot run here.
"""
import argparse
import gzip
import hashlib
import http.server
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SKIP = 77
LAUNCHER_ENTRY = "Brimwheel Launcher.exe"
UNREACHABLE = "The update server can't be reached; starting the version you have."


# ---- The server ---------------------------------------------------------------------------

class Site:
    """What one server serves: bodies by URL path, and a fault per URL path."""

    def __init__(self):
        self.lock = threading.Lock()
        self.bodies = {}
        self.faults = {}
        self.requests = []
        self.release = threading.Event()  # ends every stall at once

    def publish(self, entries, version="v2", converter=None, extra=None):
        """entries: dicts with path, content and optionally gz (the body), sha256, name."""
        files = []
        bodies = {}
        for i, e in enumerate(entries):
            name = e.get("name", f"files/{i}.gz")
            body = e["gz"] if "gz" in e else gzip.compress(e["content"], mtime=0)
            bodies["/" + name] = body
            files.append({"path": e["path"],
                          "sha256": e.get("sha256", sha256(e.get("content", b""))),
                          "gz": name, "gz_size": len(body)})
        manifest = {"version": version, "files": files}
        if converter is not None:
            manifest["converter"] = converter
        if extra:
            manifest.update(extra)
        bodies["/manifest.json"] = json.dumps(manifest).encode()
        with self.lock:
            self.bodies = bodies
            self.faults = {}
            self.requests = []

    def set_body(self, path, body):
        with self.lock:
            self.bodies[path] = body

    def set_fault(self, path, fault):
        with self.lock:
            if fault is None:
                self.faults.pop(path, None)
            else:
                self.faults[path] = fault

    def requested(self):
        with self.lock:
            return list(self.requests)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        site = self.server.site
        with site.lock:
            site.requests.append(self.path)
            body = site.bodies.get(self.path)
            fault = site.faults.get(self.path)
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "9")
            self.end_headers()
            self.wfile.write(b"not found")
            return
        kind = fault[0] if fault else None
        if kind == "redirect":
            self.send_response(302)
            self.send_header("Location", fault[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if kind == "headstall":  # accept the request, never answer
            site.release.wait(60)
            self.close_connection = True
            return
        self.send_response(200)
        if kind == "gzip-coding":  # the body as it is, declared gzip-coded
            self.send_header("Content-Encoding", "gzip")
        if kind == "cut-close":  # a body that ends where the connection does
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if kind in ("cut", "cut-close"):
            self.wfile.write(body[:fault[1]])
            self.wfile.flush()
            self.close_connection = True
        elif kind == "stall":
            self.wfile.write(body[:fault[1]])
            self.wfile.flush()
            site.release.wait(fault[2])
            self.close_connection = True
        elif kind == "slow":
            piece, delay = fault[1], fault[2]
            for i in range(0, len(body), piece):
                self.wfile.write(body[i:i + piece])
                self.wfile.flush()
                time.sleep(delay)
        else:
            self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that leave early are what these tests are about


def start_server(site, tls=None):
    server = Server(("127.0.0.1", 0), Handler)
    server.site = site
    if tls:
        import ssl
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(*tls)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    scheme = "https" if tls else "http"
    return server, f"{scheme}://127.0.0.1:{server.server_address[1]}"


# ---- Helpers ------------------------------------------------------------------------------

def sha256(data):
    return hashlib.sha256(data).hexdigest()


def gz_member(data, crc_delta=0, length_delta=0):
    """A gzip member with its trailer's CRC-32 or length changed on purpose."""
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    deflated = c.compress(data) + c.flush()
    crc = (zlib.crc32(data) + crc_delta) & 0xFFFFFFFF
    size = (len(data) + length_delta) & 0xFFFFFFFF
    return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + deflated + crc.to_bytes(4, "little") + size.to_bytes(4, "little")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
        return None


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def native(game, manifest_path):
    return os.path.join(game, *manifest_path.replace("\\", "/").split("/"))


def snapshot(root, skip):
    """Every path under root (outside `skip`) with its size, to see what appeared."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(root):
        if os.path.abspath(dirpath) == os.path.abspath(skip):
            dirnames[:] = []
            continue
        for n in filenames + dirnames:
            p = os.path.join(dirpath, n)
            if os.path.abspath(p) == os.path.abspath(skip):
                continue
            seen[p] = os.path.getsize(p) if os.path.isfile(p) else -1
    return seen


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = []

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed.append(what)
            print(f"FAILED: {what}", flush=True)
        return ok

    def finish(self):
        print(f"{self.passed} passed, {len(self.failed)} failed")
        return 0 if not self.failed else 1


class Updater:
    verbose = False

    def __init__(self, exe, checks):
        self.exe = exe
        self.checks = checks

    def run(self, base, game, what, launcher=None, options=(), timeout=60):
        """One update run; returns the shared state it left, or None when it crashed."""
        cmd = [self.exe, base, game]
        if launcher:
            cmd += ["--launcher", launcher]
        cmd += list(options)
        try:
            p = subprocess.run(cmd, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.checks.check(False, f"{what}: the update did not end within {timeout} s")
            return None
        if not self.checks.check(p.returncode == 0,
                                 f"{what}: exit status {p.returncode}; stderr: {p.stderr.decode(errors='replace')[-2000:]}"):
            return None
        state = json.loads(p.stdout)
        if self.verbose:
            print(f"{what}: {state['status']} | {state['detail']}", flush=True)
        return state

    def complete(self, base, game, what, version="v2", launcher=None, runs=3):
        """Runs until the update reports up to date (a self-update ends a run early)."""
        for _ in range(runs):
            state = self.run(base, game, what, launcher)
            if state is None:
                return False
            if state["quit_requested"]:
                continue
            return self.checks.check(state["status"] == f"Up to date ({version}).",
                                     f"{what}: the next run ended with {state}")
        return self.checks.check(False, f"{what}: still relaunching after {runs} runs")


def rand_bytes(rng, n):
    return rng.randbytes(n)


# ---- transfer -----------------------------------------------------------------------------

def group_transfer(args, checks, tmp):
    rng = random.Random(args.seed)
    up = Updater(args.exe, checks)
    site = Site()
    server, base = start_server(site)
    game = os.path.join(tmp, "game")
    # Three entries; faults hit the second, so the first must end installed and the third
    # untouched and not even requested.
    new = {"Brimwheel.exe": rand_bytes(rng, 60_000),
           "data/kart.pak": rand_bytes(rng, 200_000) + b"kart " * 20_000,
           "sub\\music.ogg": rand_bytes(rng, 30_000)}
    old = {"Brimwheel.exe": b"old game", "data/kart.pak": b"old kart data", "sub\\music.ogg": None}
    victim = "data/kart.pak"
    victim_url = "/files/1.gz"

    def reset():
        shutil.rmtree(game, ignore_errors=True)
        os.makedirs(game)
        for p, data in old.items():
            if data is not None:
                write(native(game, p), data)

    def publish(**overrides):
        entries = [{"path": p, "content": c} for p, c in new.items()]
        entries[1].update(overrides)
        site.publish(entries)

    def expect_failure(case, state, detail_test, temp_test=lambda t: t is None):
        if state is None:
            return
        detail = state["detail"] or ""
        checks.check(state["update_finished"] and state["progress"] is None
                     and state["status"] == f"The update failed: {detail}" and detail_test(detail),
                     f"{case}: unexpected end {state}")
        checks.check(read(native(game, "Brimwheel.exe")) == new["Brimwheel.exe"],
                     f"{case}: the entry before the failing one is not installed")
        checks.check(read(native(game, victim)) == old[victim],
                     f"{case}: the failing entry's destination changed")
        checks.check(read(native(game, "sub\\music.ogg")) is None and "/files/2.gz" not in site.requested(),
                     f"{case}: the entry after the failing one was touched")
        if temp_test:
            checks.check(temp_test(read(native(game, victim) + ".download")),
                         f"{case}: unexpected temporary file")

    def then_completes(case):
        site.set_fault(victim_url, None)
        publish()
        if up.complete(base, game, f"{case}, next run"):
            for p, c in new.items():
                checks.check(read(native(game, p)) == c, f"{case}, next run: {p} does not hold the new content")
            checks.check(read(os.path.join(game, "version.txt")) == b"v2", f"{case}, next run: version.txt")

    gz_len = len(gzip.compress(new[victim], mtime=0))
    offsets = sorted({0, 1, 5, 10, 11, 100, gz_len // 2, gz_len - 8, gz_len - 5, gz_len - 1}
                     | {rng.randrange(gz_len) for _ in range(args.cuts)})
    for kind in ("cut", "cut-close"):
        for offset in offsets:
            case = f"{kind} at byte {offset} of {gz_len}"
            reset()
            publish()
            site.set_fault(victim_url, (kind, offset))
            state = up.run(base, game, case)
            expect_failure(case, state, lambda d: d.startswith(f"{victim}: ") and len(d) > len(victim) + 2)
            then_completes(case)

    # The manifest's own body cut short, or never answered: nothing is touched.
    for fault in (("cut", 20), ("cut-close", 20), ("headstall",)):
        case = f"manifest {fault[0]}"
        reset()
        publish()
        site.set_fault("/manifest.json", fault)
        state = up.run(base, game, case, options=["--read-timeout-ms", "1000"])
        site.set_fault("/manifest.json", None)
        if state:
            checks.check(state["status"] == UNREACHABLE and state["detail"] and state["update_finished"],
                         f"{case}: unexpected end {state}")
            checks.check(read(native(game, "Brimwheel.exe")) == old["Brimwheel.exe"], f"{case}: a file changed")
        then_completes(case)

    # A stall far longer than the (shortened) read timeout: the read must give up by itself.
    case = "stall past the read timeout"
    reset()
    publish()
    site.set_fault(victim_url, ("stall", gz_len // 2, 120))
    state = up.run(base, game, case, options=["--read-timeout-ms", "1000"], timeout=60)
    expect_failure(case, state, lambda d: d.startswith(f"{victim}: "))
    then_completes(case)

    fixed = [
        ("a body that is not gzip", {"gz": b"<html><body>Service unavailable</body></html>"},
         lambda d: d == f"{victim}: invalid gzip header", lambda t: t is None),
        ("a gzip trailer with a wrong CRC-32", {"gz": gz_member(new[victim], crc_delta=1)},
         lambda d: d == f"{victim}: corrupt gzip stream does not have a matching checksum", lambda t: t is None),
        ("a gzip trailer with a wrong length", {"gz": gz_member(new[victim], length_delta=-1)},
         lambda d: d == f"{victim}: corrupt gzip stream does not have a matching checksum", lambda t: t is None),
        ("a gzip member without its trailer", {"gz": gz_member(new[victim])[:-8]},
         lambda d: d.startswith(f"{victim}: "), lambda t: t is None),
        ("a digest mismatch", {"sha256": sha256(b"something else")},
         lambda d: d == f"the download of {victim} is damaged; try again", lambda t: t is None),
        ("a digest in capital letters", {"sha256": sha256(new[victim]).upper()},
         lambda d: d == f"the download of {victim} is damaged; try again", lambda t: t is None),
    ]
    for case, override, detail_test, temp_test in fixed:
        reset()
        publish(**override)
        state = up.run(base, game, case)
        expect_failure(case, state, detail_test, temp_test)
        then_completes(case)

    # A body with a second member after the first: only the first counts.
    case = "bytes after the gzip member"
    reset()
    publish(gz=gzip.compress(new[victim], mtime=0) + gzip.compress(b"garbage", mtime=0))
    up.complete(base, game, case)
    checks.check(read(native(game, victim)) == new[victim], f"{case}: wrong content")

    # A folder where the file goes: the rename fails, the complete temporary file stays.
    case = "a folder at the final path"
    reset()
    os.remove(native(game, victim))
    write(os.path.join(native(game, victim), "inside.txt"), b"x")
    publish()
    state = up.run(base, game, case)
    if state:
        detail = state["detail"] or ""
        checks.check(state["status"] == f"The update failed: {detail}" and detail.startswith(f"{victim}: ")
                     and "(os error " in detail, f"{case}: unexpected end {state}")
        checks.check(read(native(game, victim) + ".download") == new[victim], f"{case}: temporary file")
        checks.check(read(os.path.join(native(game, victim), "inside.txt")) == b"x", f"{case}: the folder changed")
    shutil.rmtree(native(game, victim))
    then_completes(case)

    site.release.set()
    server.shutdown()


# ---- disk ---------------------------------------------------------------------------------

def mount(*args):
    return subprocess.run(["mount", *args], capture_output=True).returncode == 0


def group_disk(args, checks, tmp):
    rng = random.Random(args.seed)
    up = Updater(args.exe, checks)
    site = Site()
    server, base = start_server(site)
    game = os.path.join(tmp, "game")
    big = rand_bytes(rng, 3_000_000)
    entries = [{"path": "small.txt", "content": b"new small"}, {"path": "data/big.pak", "content": big}]
    site.publish(entries)

    def reset():
        for p in ("small.txt", "data/big.pak"):
            for suffix in ("", ".download"):
                if os.path.exists(native(game, p) + suffix):
                    os.remove(native(game, p) + suffix)
        write(native(game, "small.txt"), b"old small")
        write(native(game, "data/big.pak"), b"old big")

    def expect_stopped(case, state, detail_test, small_done):
        if state is None:
            return
        detail = state["detail"] or ""
        checks.check(state["status"] == f"The update failed: {detail}" and detail_test(detail),
                     f"{case}: unexpected end {state}")
        checks.check(read(native(game, "small.txt")) == (b"new small" if small_done else b"old small"),
                     f"{case}: small.txt")
        checks.check(read(native(game, "data/big.pak")) == b"old big", f"{case}: the big file's old content is gone")
        # Nothing of the failed download stays to keep the disk full.
        checks.check(not os.path.lexists(native(game, "data/big.pak") + ".download"),
                     f"{case}: data/big.pak.download was left behind")

    def completes(case):
        if up.complete(base, game, f"{case}, next run"):
            checks.check(read(native(game, "data/big.pak")) == big, f"{case}, next run: content")

    # A file size limit stands for a full disk anywhere (no privileges needed).
    os.makedirs(game, exist_ok=True)
    case = "file size limit"
    reset()
    state = up.run(base, game, case, options=["--file-size-limit", "1000000"])
    expect_stopped(case, state, lambda d: d.startswith("data/big.pak: ") and "(os error 27)" in d, True)
    completes(case)

    can_mount = os.geteuid() == 0 and os.environ.get("FAULTS_IN_NAMESPACE") == "1"
    if not can_mount:
        print("SKIPPED: tmpfs and read-only mounts need root in a private mount namespace")
    else:
        # A real full disk: the game folder on a tmpfs too small for the big file.
        case = "disk full"
        if not mount("-t", "tmpfs", "-o", "size=1m", "tmpfs", game):
            print(f"SKIPPED: {case}: tmpfs cannot be mounted here")
        else:
            reset()
            state = up.run(base, game, case)
            expect_stopped(case, state, lambda d: d == "data/big.pak: No space left on device (os error 28)", True)
            checks.check(mount("-o", "remount,size=16m", game), f"{case}: grow tmpfs")
            completes(case)
            subprocess.run(["umount", game])

        # A read-only game folder (root ignores permissions, so a read-only bind mount).
        case = "read-only game folder"
        reset()
        if not mount("--bind", game, game):
            print(f"SKIPPED: {case}: no bind mount here")
        elif not mount("-o", "remount,bind,ro", game):
            print(f"SKIPPED: {case}: no read-only remount here")
            subprocess.run(["umount", game])
        else:
            state = up.run(base, game, case)
            expect_stopped(case, state, lambda d: "Read-only file system (os error 30)" in d, False)
            subprocess.run(["umount", game])
            completes(case)
    server.shutdown()


# ---- hostile manifests --------------------------------------------------------------------

def group_hostile(args, checks, tmp):
    up = Updater(args.exe, checks)
    site = Site()
    server, base = start_server(site)
    game = os.path.join(tmp, "game")
    launcher = os.path.join(tmp, "launcher", LAUNCHER_ENTRY)
    outside_abs = os.path.join(tmp, "outside", "abs.txt")
    launcher_old = b"#!/bin/sh\nexit 0\n"

    refused, inside, any_end = "refused", "inside", "any"
    cases = [
        ("../escape.txt", refused),
        ("sub/../../escape.txt", refused),
        ("..\\escape.txt", refused),
        ("sub\\..\\..\\escape.txt", refused),
        ("sub/..", refused),
        (outside_abs, refused),
        ("\\\\server\\share\\escape.txt", refused),
        ("C:\\escape.txt", refused),
        ("c:escape.txt", refused),
        ("", refused),
        (".", refused),
        ("./", refused),
        ("a" * 300, any_end),
        ("d/" * 2100 + "x", any_end),
        ("sub/", any_end),
        ("brimwheel launcher.exe", inside),
        ("BRIMWHEEL LAUNCHER.EXE", inside),
        ("sub/Brimwheel Launcher.exe", inside),
        (" Brimwheel Launcher.exe", inside),
        ("Brimwheel.exe\u0000.txt", refused),
    ]
    for path, expectation in cases:
        case = f"manifest path {path[:60]!r}" + ("…" if len(path) > 60 else "")
        shutil.rmtree(tmp + "/game", ignore_errors=True)
        write(native(game, "Brimwheel.exe"), b"old game")
        write(launcher, launcher_old)
        os.chmod(launcher, 0o755)
        before = snapshot(tmp, game)
        content = b"hostile content\n"
        site.publish([{"path": "first.txt", "content": b"first"}, {"path": path, "content": content}])
        state = up.run(base, game, case, launcher=launcher)
        if state is None:
            continue
        detail = state["detail"] or ""
        checks.check(snapshot(tmp, game) == before, f"{case}: something changed outside the game folder")
        checks.check(not os.path.exists(outside_abs) and not os.path.exists(os.path.join(tmp, "escape.txt")),
                     f"{case}: a file was written outside the game folder")
        checks.check(read(launcher) == launcher_old, f"{case}: the launcher changed")
        checks.check(read(native(game, "Brimwheel.exe")) == b"old game", f"{case}: Brimwheel.exe changed")
        if expectation == refused:
            checks.check(state["status"] == f"The update failed: {detail}" and detail.startswith(f"{path}: ")
                         and read(os.path.join(game, "first.txt")) == b"first",
                         f"{case}: not refused with a clear text: {state}")
        elif expectation == inside:
            checks.check(state["status"] == "Up to date (v2)." and read(native(game, path)) == content,
                         f"{case}: not installed as an ordinary game file: {state}")
        else:
            checks.check(state["status"] in ("Up to date (v2).", f"The update failed: {detail}")
                         and (state["status"].startswith("Up") or detail.strip() != ""),
                         f"{case}: unclear end {state}")

    # A server that redirects a download to a local file or another scheme.
    for target in ("file:///etc/passwd", "ftp://127.0.0.1/x.gz", "gopher://127.0.0.1/x"):
        case = f"a download redirected to {target}"
        shutil.rmtree(game, ignore_errors=True)
        os.makedirs(game)
        site.publish([{"path": "first.txt", "content": b"first"}, {"path": "second.txt", "content": b"second"}])
        site.set_fault("/files/1.gz", ("redirect", target))
        state = up.run(base, game, case, launcher=launcher)
        if state:
            detail = state["detail"] or ""
            checks.check(state["status"] == f"The update failed: {detail}"
                         and detail.startswith(f"second.txt: {target}: Unknown Scheme: ")
                         and read(os.path.join(game, "second.txt")) is None
                         and not os.path.exists(os.path.join(game, "second.txt.download")),
                         f"{case}: {state}")

    # The same path twice with different contents: both are fetched in order, the later wins.
    case = "duplicate entries"
    shutil.rmtree(game, ignore_errors=True)
    os.makedirs(game)
    site.publish([{"path": "dup.txt", "content": b"first copy"}, {"path": "dup.txt", "content": b"second copy"}])
    state = up.run(base, game, case, launcher=launcher)
    if state:
        checks.check(state["status"] == "Up to date (v2)." and read(os.path.join(game, "dup.txt")) == b"second copy",
                     f"{case}: {state}")

    # Deeply nested JSON of nearly the body limit: an error text, no crash.
    case = "ten megabytes of nested arrays"
    site.publish([])
    site.set_body("/manifest.json", b"[" * 5_000_000 + b"]" * 5_000_000)
    state = up.run(base, game, case, launcher=launcher)
    if state:
        checks.check(state["status"] == UNREACHABLE and state["detail"], f"{case}: {state}")
    case = "a manifest over the body limit"
    site.set_body("/manifest.json", b'{"files":[],"pad":"' + b"x" * 10_485_760 + b'"}')
    state = up.run(base, game, case, launcher=launcher)
    if state:
        checks.check(state["status"] == UNREACHABLE and state["detail"], f"{case}: {state}")
    # A gzip content coding that unpacks to 64 MiB: the limit holds after decoding.
    case = "a manifest whose gzip coding unpacks to 64 MiB"
    bomb = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = b"x" * (1 << 20)
    site.set_body("/manifest.json", b"".join([bomb.compress(b'{"files":[],"pad":"')]
                                             + [bomb.compress(chunk) for _ in range(64)] + [bomb.flush()]))
    site.set_fault("/manifest.json", ("gzip-coding",))
    state = up.run(base, game, case, launcher=launcher)
    if state:
        checks.check(state["status"] == UNREACHABLE and state["detail"], f"{case}: {state}")
    server.shutdown()


# ---- TLS ----------------------------------------------------------------------------------

def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(d):
    """A self-signed certificate, and from a throwaway CA an expired one and one for
    another host; all for 127.0.0.1 unless the host is the point."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", "self.key", "-out", "self.pem", cwd=d)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Throwaway Test CA",
            "-keyout", "ca.key", "-out", "ca.pem", cwd=d)
    for name, san, days in (("expired", "IP:127.0.0.1", "-1"), ("wronghost", "DNS:wrong-host.example", "2")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={san.split(':')[1]}",
                "-keyout", f"{name}.key", "-out", f"{name}.csr", cwd=d)
        with open(os.path.join(d, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName={san}\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", days, "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=d)


def group_tls(args, checks, tmp):
    if shutil.which("openssl") is None:
        print("SKIPPED: no openssl")
        return SKIP
    up = Updater(args.exe, checks)
    certs = os.path.join(tmp, "certs")
    os.makedirs(certs)
    make_certificates(certs)
    game = os.path.join(tmp, "game")
    os.makedirs(game)
    intended = {"self": None, "expired": "expired", "wronghost": "no alternative certificate subject name"}
    for name, reason in intended.items():
        site = Site()
        site.publish([{"path": "a.txt", "content": b"a"}])
        server, base = start_server(site, (os.path.join(certs, f"{name}.pem"), os.path.join(certs, f"{name}.key")))
        case = f"HTTPS with the {name} certificate"
        # The fixture fails for the intended reason when its CA is trusted.
        if reason and shutil.which("curl"):
            p = subprocess.run(["curl", "-sS", "--noproxy", "*", "--cacert", os.path.join(certs, "ca.pem"),
                                base + "/manifest.json"], capture_output=True, text=True)
            checks.check(p.returncode == 60 and reason in p.stderr, f"{case}: fixture fails with {p.stderr!r}")
        state = up.run(base, game, case)
        if state:
            detail = state["detail"] or ""
            checks.check(state["status"] == UNREACHABLE and detail.startswith(f"{base}/manifest.json: ")
                         and ("SSL" in detail or "certificate" in detail),
                         f"{case}: not refused with the TLS error in the detail: {state}")
            checks.check(site.requested() == [], f"{case}: a request went through: {site.requested()}")
            checks.check(not os.path.exists(os.path.join(game, "a.txt")), f"{case}: a file was written")
        server.shutdown()


# ---- SIGKILL ------------------------------------------------------------------------------

def group_kill(args, checks, tmp):
    rng = random.Random(args.seed)
    up = Updater(args.exe, checks)
    site = Site()
    server, base = start_server(site)
    game = os.path.join(tmp, "game")
    launcher = os.path.join(tmp, "launcher", LAUNCHER_ENTRY)
    launcher_old = b"#!/bin/sh\nexit 0\n"
    # Large enough that its download takes a while too.
    launcher_new = b"#!/bin/sh\nexit 0\n# the new launcher " + rng.randbytes(150_000).hex().encode() + b"\n"

    paths = ["Brimwheel.exe", "dev-ozudiri.exe", "data/kart.pak", "data\\sounds.bank", "music/theme.ogg"]
    new = {p: rand_bytes(rng, rng.randrange(50_000, 400_000)) for p in paths}
    old = {"Brimwheel.exe": b"old game", "dev-ozudiri.exe": new["dev-ozudiri.exe"],
           "data/kart.pak": rand_bytes(rng, 100_000), "data\\sounds.bank": None, "music/theme.ogg": b"old theme"}
    def prepare(with_launcher):
        shutil.rmtree(game, ignore_errors=True)
        shutil.rmtree(os.path.dirname(launcher), ignore_errors=True)
        for p, data in old.items():
            if data is not None:
                write(native(game, p), data)
        write(launcher, launcher_old)
        os.chmod(launcher, 0o755)
        entries = [{"path": p, "content": c} for p, c in new.items()]
        if with_launcher:
            entries.insert(0, {"path": LAUNCHER_ENTRY, "content": launcher_new})
        site.publish(entries)
        for i in range(len(entries)):
            site.set_fault(f"/files/{i}.gz", ("slow", 8192, 0.005))
        return entries

    # How long an undisturbed run takes, with and without the launcher's own update, so
    # that the kills spread over the whole of one.
    duration = {}
    for with_launcher in (False, True):
        prepare(with_launcher)
        start = time.monotonic()
        up.run(base, game, "calibration", launcher=launcher)
        duration[with_launcher] = time.monotonic() - start

    swap_window = 0
    killed = 0
    for trial in range(args.trials):
        with_launcher = trial % 2 == 1
        entries = prepare(with_launcher)
        delay = rng.uniform(0, duration[with_launcher] * 1.1)
        case = f"trial {trial} (SIGKILL after {delay:.3f} s{', with a launcher update' if with_launcher else ''})"
        proc = subprocess.Popen([args.exe, base, game, "--launcher", launcher],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(delay)
        proc.send_signal(signal.SIGKILL)
        _, err = proc.communicate()
        checks.check(proc.returncode in (0, -signal.SIGKILL), f"{case}: ended with {proc.returncode}: {err[-1000:]}")
        killed += proc.returncode == -signal.SIGKILL

        for p in paths:
            have = read(native(game, p))
            checks.check(have in (old[p], new[p]), f"{case}: {p} holds neither its old nor its new content")
        have = read(launcher)
        if have is None and read(launcher + ".old") == launcher_old and read(launcher + ".new") == launcher_new:
            swap_window += 1  # killed between the two renames of the swap
        else:
            checks.check(have in (launcher_old, launcher_new), f"{case}: the launcher holds {have!r}")

        for i in range(len(entries)):
            site.set_fault(f"/files/{i}.gz", None)
        if up.complete(base, game, case, launcher=launcher):
            for p in paths:
                checks.check(read(native(game, p)) == new[p], f"{case}, next run: {p} is not the new content")
            checks.check(read(launcher) == (launcher_new if with_launcher else launcher_old),
                         f"{case}, next run: the launcher")
    print(f"{killed} of {args.trials} runs were killed before they ended "
          f"(an undisturbed run takes {duration[False]:.2f} s, {duration[True]:.2f} s with a launcher update)")
    if swap_window:
        print(f"NOTE: {swap_window} trial(s) were killed between the two renames of the launcher swap; "
              f"the launcher's path was empty until the next run")
    server.shutdown()


# ---- main ---------------------------------------------------------------------------------

GROUPS = {"transfer": group_transfer, "disk": group_disk, "hostile": group_hostile,
          "tls": group_tls, "kill": group_kill}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", required=True, help="the fault_update_once executable")
    ap.add_argument("--trials", type=int, default=20, help="SIGKILL trials (kill)")
    ap.add_argument("--cuts", type=int, default=4, help="random cut offsets besides the fixed ones (transfer)")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("-v", "--verbose", action="store_true", help="print how every run ended")
    ap.add_argument("group", choices=sorted(GROUPS))
    args = ap.parse_args()
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    Updater.verbose = args.verbose

    # The disk group mounts file systems: it runs itself again in a private mount namespace,
    # so that nothing it mounts outlives it or is seen by anyone else.
    if args.group == "disk" and os.geteuid() == 0 and os.environ.get("FAULTS_IN_NAMESPACE") is None:
        env = dict(os.environ, FAULTS_IN_NAMESPACE="1")
        cmd = ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv, "--seed", str(args.seed)]
        if shutil.which("unshare") and subprocess.run(["unshare", "--mount", "true"]).returncode == 0:
            return subprocess.run(cmd, env=env).returncode
        os.environ["FAULTS_IN_NAMESPACE"] = "0"

    print(f"{args.group}: seed {args.seed}", flush=True)
    checks = Checks()
    tmp = tempfile.mkdtemp(prefix=f"faults-{args.group}-")
    try:
        result = GROUPS[args.group](args, checks, tmp)
        if result == SKIP:
            return SKIP
        return checks.finish()
    finally:
        if args.group == "disk":
            subprocess.run(["umount", "-R", os.path.join(tmp, "game")], capture_output=True)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
