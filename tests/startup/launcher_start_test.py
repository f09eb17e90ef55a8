#!/usr/bin/env python3
"""Starts the real launcher binary from a fresh folder and checks how it starts and ends.

    launcher_start_test.py <launcher binary> <scenario>

Scenarios:
  first_run      an empty folder (plus a previous launcher copy "<exe>.old"): the copy is
                 removed, the subfolder Brimwheel is made, exactly one window "Brimwheel" of
                 560 x 420 opens, not resizable, with a 256 x 256 icon, and closing it ends the
                 launcher with status 0 without any message box.
  folder_blocked a *file* named Brimwheel beside the launcher: "Could not make ..." on standard
                 error and in an error box, exit status 1, no window.
  no_display     no display to open a window on: the folder is made, "The launcher could not
                 open its window: ..." on standard error and in an error box, exit status 0.
  fifo_settings  defaults.cfg and brimwheel.cfg are FIFOs that nobody writes to: they count as
                 unreadable, the window opens and closing it ends the launcher with status 0.
  fifo_disc      brimwheel.cfg names a FIFO as its CTR_DISC cue sheet: the same.

Each run gets its own temporary folder, its own Xvfb (tests/xvfb.py) and a
fake `zenity` first on PATH that records its arguments and returns at once. The launcher runs
in a network namespace of its own where the system allows one, so that nothing it does can
reach past this machine.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from xvfb import Xvfb, request_close, run_tool  # noqa: E402

TIMEOUT = 30.0


def fail(message):
    raise AssertionError(message)


def poll(what, probe, timeout=TIMEOUT, interval=0.05):
    """Calls probe() until it gives something true; returns that, or fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"timed out waiting for {what}")
        time.sleep(interval)


def windows_named(display, name):
    result = run_tool(["xdotool", "search", "--name", f"^{name}$"], f"xdotool to look for a window named {name}",
                      env={**os.environ, "DISPLAY": display}, capture_output=True, text=True)
    return [int(w) for w in result.stdout.split()]


def x_tool(display, *args):
    return run_tool(list(args), f"{args[0]} to read the window", env={**os.environ, "DISPLAY": display},
                    capture_output=True, text=True, check=True).stdout


def network_isolation():
    """The command prefix that runs a program without network access, if the system allows it."""
    if shutil.which("unshare"):
        for prefix in (["unshare", "-n", "--"], ["unshare", "-r", "-n", "--"]):
            if run_tool(prefix + ["true"], "unshare to try a network namespace", capture_output=True).returncode == 0:
                return prefix
    return []


class Run:
    """A launcher copied into <tmp>/launcher, with a fake zenity and a home of its own."""

    def __init__(self, binary, tmp):
        self.tmp = tmp
        self.folder = os.path.join(tmp, "launcher")
        os.makedirs(self.folder)
        self.exe = os.path.join(self.folder, "brimwheel-launcher")
        shutil.copy2(binary, self.exe)

        fake_bin = os.path.join(tmp, "bin")
        os.makedirs(fake_bin)
        self.zenity_log = os.path.join(tmp, "zenity.jsonl")
        zenity = os.path.join(fake_bin, "zenity")
        with open(zenity, "w") as f:
            f.write("#!/usr/bin/env python3\n"
                    "import json, sys\n"
                    f"with open({self.zenity_log!r}, 'a') as log:\n"
                    "    log.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        os.chmod(zenity, 0o755)

        home = os.path.join(tmp, "home")
        os.makedirs(home)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        self.env.update(PATH=fake_bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                        HOME=home, USERPROFILE=home, XDG_RUNTIME_DIR=home,
                        LIBGL_ALWAYS_SOFTWARE="1")
        self.stdout = os.path.join(tmp, "stdout.txt")
        self.stderr = os.path.join(tmp, "stderr.txt")
        # Started from another folder: the launcher must go by its own place, not the working folder.
        self.cwd = os.path.join(tmp, "elsewhere")
        os.makedirs(self.cwd)
        self.proc = None

    def start(self, display=None):
        env = dict(self.env)
        if display:
            env["DISPLAY"] = display
        with open(self.stdout, "wb") as out, open(self.stderr, "wb") as err:
            self.proc = subprocess.Popen(network_isolation() + [self.exe], cwd=self.cwd, env=env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err)

    def wait(self, timeout=TIMEOUT):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            fail(f"the launcher did not end; standard error:\n{self.stderr_text()}")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def stderr_text(self):
        with open(self.stderr, encoding="utf-8", errors="replace") as f:
            return f.read()

    def zenity_calls(self):
        if not os.path.exists(self.zenity_log):
            return []
        with open(self.zenity_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def expect_error_report(self, prefix):
        """One line on standard error that starts with prefix, and the same text in one error box."""
        lines = self.stderr_text().splitlines()
        reports = [line for line in lines if line.startswith(prefix)]
        if len(reports) != 1:
            fail(f"expected one line starting {prefix!r} on standard error, got:\n{self.stderr_text()}")
        calls = self.zenity_calls()
        if len(calls) != 1:
            fail(f"expected one error box, zenity was called {len(calls)} times: {calls}")
        args = calls[0]
        if "--error" not in args or "--title=Brimwheel" not in args or f"--text={reports[0]}" not in args:
            fail(f"error box arguments {args} do not carry {reports[0]!r}")
        return reports[0]


def viewable_window(run, display):
    """The launcher's window once it can be drawn in; fails if the launcher ends first."""
    def window_or_end():
        if run.proc.poll() is not None:
            fail(f"the launcher ended with status {run.proc.returncode} before its window "
                 f"showed:\n{run.stderr_text()}")
        return windows_named(display, "Brimwheel")

    window = poll("the window", window_or_end)[0]
    # The window is mapped once it can be drawn in; give a stray second window no room.
    poll("the window to be viewable", lambda: "IsViewable" in x_tool(display, "xwininfo", "-id", str(window)))
    return window


def first_run(run):
    old_copy = run.exe + ".old"
    with open(old_copy, "wb") as f:
        f.write(b"the launcher before the update")
    game = os.path.join(run.folder, "Brimwheel")

    def look(x, window):
        windows = windows_named(x.display, "Brimwheel")
        if windows != [window]:
            fail(f"expected exactly one window named Brimwheel, got {windows}")

        info = x_tool(x.display, "xwininfo", "-id", str(window))
        size = {line.split(":")[0].strip(): line.split(":")[1].strip()
                for line in info.splitlines() if line.strip().startswith(("Width:", "Height:"))}
        if size != {"Width": "560", "Height": "420"}:
            fail(f"expected an inner size of 560 x 420, got {size}")
        hints = x_tool(x.display, "xprop", "-id", str(window), "WM_NORMAL_HINTS")
        for bound in ("minimum", "maximum"):
            if f"program specified {bound} size: 560 by 420" not in hints:
                fail(f"the window is resizable: {hints}")
        icon = x_tool(x.display, "xprop", "-id", str(window), "-len", "8", "_NET_WM_ICON")
        if "256 x 256" not in icon:
            fail(f"expected a 256 x 256 window icon, got {icon}")

        if not os.path.isdir(game):
            fail("the game folder Brimwheel was not made")
        if os.path.lexists(old_copy):
            fail("the previous launcher copy was not removed")
        if run.proc.poll() is not None:
            fail(f"the launcher ended early with status {run.proc.returncode}")

    opens_and_closes(run, look)
    if run.zenity_calls():
        fail(f"no message box expected, got {run.zenity_calls()}")


def opens_and_closes(run, look=lambda x, window: None):
    """The window opens, passes `look`, and a request to close it ends the launcher with
    status 0."""
    with Xvfb() as x:
        run.start(x.display)
        try:
            window = viewable_window(run, x.display)
            look(x, window)
            request_close(x.display, window)
            status = run.wait()
        finally:
            run.stop()
    if status != 0:
        fail(f"expected exit status 0 after the window closed, got {status}:\n{run.stderr_text()}")


def fifo_settings(run):
    # A game file beside the launcher makes its own folder the game folder, where both
    # settings files are read (defaults.cfg twice: the staging test, then the settings).
    with open(os.path.join(run.folder, "Brimwheel.exe"), "wb") as f:
        f.write(b"game")
    for name in ("defaults.cfg", "brimwheel.cfg"):
        os.mkfifo(os.path.join(run.folder, name))
    opens_and_closes(run)


def fifo_disc(run):
    game = os.path.join(run.folder, "Brimwheel")
    os.makedirs(game)
    cue = os.path.join(run.tmp, "ctr.cue")
    os.mkfifo(cue)
    with open(os.path.join(game, "defaults.cfg"), "w") as f:
        f.write("UPDATE_URL=\nSERVER=\n")
    with open(os.path.join(game, "brimwheel.cfg"), "w") as f:
        f.write(f"CTR_DISC={cue}\n")
    opens_and_closes(run)


def folder_blocked(run):
    blocker = os.path.join(run.folder, "Brimwheel")
    with open(blocker, "w") as f:
        f.write("a file where the game folder should be")
    with Xvfb() as x:
        run.start(x.display)
        try:
            status = run.wait()
            if windows_named(x.display, "Brimwheel"):
                fail("a window opened although the game folder could not be made")
        finally:
            run.stop()
    if status != 1:
        fail(f"expected exit status 1, got {status}")
    report = run.expect_error_report(f"Could not make {blocker}: ")
    if not report.rstrip().endswith(")") or "(os error " not in report:
        fail(f"expected the system's error text with its code, got {report!r}")
    if not os.path.isfile(blocker):
        fail("the file in the way was touched")


def no_display(run):
    run.start(display=None)
    try:
        status = run.wait()
    finally:
        run.stop()
    if status != 0:
        fail(f"expected exit status 0 when no window can be opened, got {status}")
    run.expect_error_report("The launcher could not open its window: ")
    if not os.path.isdir(os.path.join(run.folder, "Brimwheel")):
        fail("the game folder is made before the window is tried")


SCENARIOS = {"first_run": first_run, "folder_blocked": folder_blocked, "no_display": no_display,
             "fifo_settings": fifo_settings, "fifo_disc": fifo_disc}


def main():
    binary, scenario = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="brimwheel-start-") as tmp:
        run = Run(binary, tmp)
        try:
            SCENARIOS[scenario](run)
        except AssertionError as e:
            print(f"FAIL {scenario}: {e}", file=sys.stderr)
            return 1
    print(f"ok {scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
