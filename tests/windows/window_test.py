#!/usr/bin/env python3
"""The cross-built "Brimwheel Launcher.exe" under Wine, on an X display of our own
(WINEPREFIX and WINEDEBUG come from the caller):

- the start-up error report: a file named Brimwheel where the game folder belongs gives the
  blocking message box titled "Brimwheel", and the launcher ends with status 1 once it is
  closed;
- the window: title "Brimwheel", inner size 560 x 420, drawn (screenshot in the build folder);
- the native pickers: each Browse button opens the common file dialog with its title, and
  cancelling it leaves the window as it was;
- texts from outside of any length: an UPDATE_URL of 17,000 characters shows cut in the
  detail line with PLAY and the links in the window, no C runtime assertion box opens, and
  the window closes on request with status 0;
- the converter run and PLAY: with a WoW folder and a disc image set, the launcher runs
  dev-ozudiri.exe, writes its stamp, PLAY turns orange, and a click starts Brimwheel.exe with
  its variables and closes the window.

Usage: tests/windows/window_test.py <build folder>
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from display import Xvfb, fail, png_pixels, request_close, row_blocks, run_tool, wait_for

WINE = "/usr/lib/wine/wine64"
WOW_PICKER_TITLE = "Your World of Warcraft 1.12.1 folder (the one with Data in it)"
DISC_PICKER_TITLE = "Your Crash Team Racing disc image (US, SCUS-94426)"


def windows_named(name):
    out = run_tool(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(name) + "$"],
                   f"xdotool to look for a window named {name!r}", capture_output=True, text=True).stdout
    return out.split()


def geometry(window):
    out = run_tool(["xdotool", "getwindowgeometry", window], f"xdotool to measure window {window}",
                   capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "Geometry:" in line:
            w, h = line.split(":")[1].strip().split("x")
            return int(w), int(h)
    return None


class Image:
    """An RGB screenshot of one window, read from the PPM that ImageMagick writes."""

    def __init__(self, window, save_as=None):
        png = run_tool(["import", "-window", window, "png:-"], f"import to take a screenshot of window {window}",
                       check=True, capture_output=True).stdout
        if save_as:
            with open(save_as, "wb") as f:
                f.write(png)
        self.width, self.height, self.data = png_pixels(png)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def blocks(self, match, min_count):
        """Boxes (x0, y0, x1, y1) of the runs of rows that hold at least min_count matching pixels."""
        return row_blocks(self, match, min_count)


def is_button_blue(p):
    r, g, b = p
    return b >= 80 and b - r >= 50 and g - r >= 20


def is_orangish(p):
    r, g, b = p
    return r >= 100 and 0.4 * r <= g <= 0.7 * r and b <= 0.3 * r


def start(folder, log, cwd=None):
    """Starts the launcher in folder, working in cwd (by default that same folder)."""
    exe = os.path.join(folder, "Brimwheel Launcher.exe")
    # Wine reads the host's file names in the locale's character set: UTF-8.
    env = dict(os.environ, LC_ALL="C.UTF-8")
    return subprocess.Popen([WINE, exe], cwd=cwd or folder, stdout=log, stderr=subprocess.STDOUT, env=env)


def check_error_box(build, work):
    folder = os.path.join(work, "error")
    os.makedirs(folder)
    shutil.copy(os.path.join(build, "Brimwheel Launcher.exe"), folder)
    with open(os.path.join(folder, "Brimwheel"), "w") as f:
        f.write("a file where the game folder belongs")
    with open(os.path.join(build, "launcher-error.log"), "wb") as log:
        launcher = start(folder, log)
        box = wait_for("the error message box", lambda: windows_named("Brimwheel"))[0]
        Image(box, os.path.join(build, "launcher-error-box.png"))
        if geometry(box) == (560, 420):
            fail("the launcher opened its window instead of reporting that it could not make its folder")
        if launcher.poll() is not None:
            fail("the launcher ended while its message box was still open")
        run_tool(["xdotool", "windowactivate", "--sync", box], "xdotool to activate the message box",
                 capture_output=True)
        run_tool(["xdotool", "key", "--window", box, "Return"], "xdotool to press Return in the message box",
                 check=True, stderr=subprocess.DEVNULL)
        try:
            status = launcher.wait(timeout=30)
        except subprocess.TimeoutExpired:
            launcher.kill()
            fail("the launcher did not end after its message box was closed")
    if status != 1:
        fail(f"exit status {status} after the start-up error, not 1")
    with open(os.path.join(build, "launcher-error.log"), encoding="utf-8", errors="replace") as f:
        report = f.read()
    # Windows' own message for ERROR_ALREADY_EXISTS (Wine words it its own way), with the code.
    if "Could not make " not in report or "(os error 183)" not in report:
        fail(f"expected \"Could not make ...: ... (os error 183)\" on standard error, got {report!r}")
    print("error box: shown, closed, exit status 1")


def click(window, x, y):
    # Hover first, and hold the button over a few frames: the window draws every 100 ms.
    run_tool(["xdotool", "mousemove", "--window", window, str(x), str(y)], "xdotool to move the mouse", check=True)
    time.sleep(0.5)
    run_tool(["xdotool", "mousedown", "1"], "xdotool to press the mouse button", check=True)
    time.sleep(0.3)
    run_tool(["xdotool", "mouseup", "1"], "xdotool to release the mouse button", check=True)
    time.sleep(0.3)
    run_tool(["xdotool", "mousemove", "--window", window, "1", "1"], "xdotool to move the mouse", check=True)


def check_window_and_pickers(build, work):
    # A folder name beyond ASCII, and the copy that a self-update left behind, which the
    # start removes.
    folder = os.path.join(work, "Spi\u00eble f\u00fcr J\u00f6rg")
    os.makedirs(os.path.join(folder, "Brimwheel"))
    shutil.copy(os.path.join(build, "Brimwheel Launcher.exe"), folder)
    old_copy = os.path.join(folder, "Brimwheel Launcher.exe.old")
    with open(old_copy, "w") as f:
        f.write("the launcher before the last update")
    # No update server: the launcher only opens its window and searches.
    with open(os.path.join(folder, "Brimwheel", "brimwheel.cfg"), "w") as f:
        f.write("UPDATE_URL=\r\nSERVER=\r\n")
    with open(os.path.join(build, "launcher-window.log"), "wb") as log:
        launcher = start(folder, log)
        try:
            window = wait_for("the launcher's window", lambda: windows_named("Brimwheel"))[0]
            if geometry(window) != (560, 420):
                fail(f"the window's inner size is {geometry(window)}, not 560 x 420")
            # The title in orange and the two Browse buttons tell that the panel is drawn.
            shot = os.path.join(build, "launcher-window.png")
            def drawn():
                img = Image(window, shot)
                if not img.blocks(is_orangish, 3):
                    return None
                # The Browse buttons sit at the right edge; the blue links are centred below.
                return [b for b in img.blocks(is_button_blue, 20) if b[0] > img.width * 0.7]

            buttons = wait_for("the drawn panel", drawn)
            if len(buttons) != 2:
                fail(f"{len(buttons)} Browse buttons seen, not 2 (see {shot})")
            if os.path.exists(old_copy):
                fail("the start left the previous launcher copy (.old) in place")
            print("window: 560x420, drawn, two Browse buttons; the .old copy removed")

            for button, title, name in ((buttons[0], WOW_PICKER_TITLE, "folder"),
                                        (buttons[1], DISC_PICKER_TITLE, "file")):
                dialog = None
                for _ in range(3):  # a click that a busy machine lost is tried again
                    click(window, (button[0] + button[2]) // 2, (button[1] + button[3]) // 2)
                    end = time.monotonic() + 20
                    while not dialog and time.monotonic() < end:
                        dialog = (windows_named(title) or [None])[0]
                        time.sleep(0.2)
                    if dialog:
                        break
                if not dialog:
                    fail(f"no {name} picker titled {title!r} after three clicks on Browse")
                time.sleep(1)
                Image(dialog, os.path.join(build, f"launcher-{name}-picker.png"))
                run_tool(["xdotool", "windowactivate", "--sync", dialog], f"xdotool to activate the {name} picker",
                         capture_output=True)
                run_tool(["xdotool", "key", "--window", dialog, "Escape"], f"xdotool to cancel the {name} picker",
                         check=True, stderr=subprocess.DEVNULL)
                wait_for(f"the {name} picker to close", lambda: not windows_named(title), timeout=30)
                if launcher.poll() is not None:
                    fail(f"the launcher ended after the {name} picker was cancelled")
                print(f"{name} picker: opened with its title, cancelled")
        finally:
            launcher.kill()
            launcher.wait()


def visible_window_names():
    out = run_tool(["xdotool", "search", "--onlyvisible", "--name", ""], "xdotool to list the windows",
                   capture_output=True, text=True).stdout
    names = []
    for window in out.split():
        name = run_tool(["xdotool", "getwindowname", window], f"xdotool to read the name of window {window}",
                        capture_output=True, text=True).stdout.strip()
        names.append(name)
    return names


def check_long_text(build, work):
    """brimwheel.cfg's UPDATE_URL followed by 17,000 characters: the unreachable server's
    error, URL included, is drawn cut; no assertion box; the window closes on request."""
    folder = os.path.join(work, "long")
    os.makedirs(folder)
    shutil.copy(os.path.join(build, "Brimwheel Launcher.exe"), folder)
    with open(os.path.join(folder, "brimwheel.cfg"), "w") as f:
        f.write("UPDATE_URL=http://127.0.0.1:1/" + "u" * 17_000 + "\r\n")
    with open(os.path.join(build, "launcher-long-text.log"), "wb") as log:
        launcher = start(folder, log)
        try:
            window = wait_for("the launcher's window", lambda: windows_named("Brimwheel"))[0]
            shot = os.path.join(build, "launcher-long-text.png")

            def detail_drawn():
                img = Image(window, shot)
                grey = [b for b in img.blocks(lambda p: max(p) - min(p) <= 4 and 0x20 <= p[0] <= 0x50, 150)
                        if b[3] - b[1] >= 30]
                browse = [b for b in img.blocks(is_button_blue, 20) if b[0] > img.width * 0.7]
                if not grey or len(browse) != 2:
                    return None
                play = grey[0]
                muted = [b for b in img.blocks(lambda p: all(abs(a - c) <= 24 for a, c in zip(p, (0xA3, 0x9C, 0xB4))), 3)
                         if b[1] > browse[1][3] + 22 and b[3] < play[1]]
                links = [b for b in img.blocks(is_orangish, 5) if b[1] > play[3] + 5]
                return (muted, links) if muted and links else None

            muted, links = wait_for("the cut detail line, PLAY and the links", detail_drawn)
            time.sleep(2)  # more frames of the same texts
            others = [n for n in visible_window_names() if n and n != "Brimwheel"]
            if others or launcher.poll() is not None:
                fail(f"after the long text: windows {others}, launcher status {launcher.poll()}")
            if muted[-1][3] - muted[0][1] > 40:
                fail(f"the detail line takes more than two lines: {muted} (see {shot})")
            request_close(os.environ["DISPLAY"], window)
            status = launcher.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("the window did not close on request after showing the long text")
        finally:
            launcher.kill()
            launcher.wait()
    if status != 0:
        fail(f"the launcher ended with status {status} when asked to close, not 0")
    print("long text: detail drawn cut, PLAY and the links in the window, no assertion box, closed with status 0")


def check_conversion_and_play(build, work):
    """A game folder that has everything but converted data: the launcher runs the
    converter (a Windows program, without a console), PLAY turns orange, a click starts
    Brimwheel.exe with its variables and the window closes."""
    folder = os.path.join(work, "game")
    wow = os.path.join(work, "wow")
    os.makedirs(os.path.join(wow, "Data"))
    open(os.path.join(wow, "Data", "dbc.MPQ"), "w").close()
    disc = os.path.join(work, "ctr.bin")
    with open(disc, "w") as f:
        f.write("not really a disc")
    os.makedirs(folder)
    shutil.copy(os.path.join(build, "Brimwheel Launcher.exe"), folder)
    fake = os.path.join(build, "tests", "fake_program.exe")
    shutil.copy(fake, os.path.join(folder, "Brimwheel.exe"))
    shutil.copy(fake, os.path.join(folder, "dev-ozudiri.exe"))
    win = lambda p: "Z:" + p.replace("/", "\\")
    record = os.path.join(work, "game-ran.txt")
    with open(os.path.join(folder, "dev-ozudiri.exe.script"), "w") as f:
        f.write("touch-in-arg 2 kart.json\nexit 0\n")
    with open(os.path.join(folder, "Brimwheel.exe.script"), "w") as f:
        f.write("record " + win(record) + "\n")
    # Brimwheel.exe beside the launcher: its own folder is the game folder.
    with open(os.path.join(folder, "brimwheel.cfg"), "w") as f:
        f.write(f"WOW_DIR={win(wow)}\r\nCTR_DISC={win(disc)}\r\nUPDATE_URL=\r\nSERVER=\r\n")

    with open(os.path.join(build, "launcher-play.log"), "wb") as log:
        launcher = start(folder, log)
        try:
            window = wait_for("the launcher's window", lambda: windows_named("Brimwheel"))[0]
            shot = os.path.join(build, "launcher-play.png")

            def play_button():
                img = Image(window, shot)
                wide = [b for b in img.blocks(is_orangish, 150) if b[3] - b[1] >= 20]
                return wide[0] if wide else None

            button = wait_for("PLAY to turn orange after the conversion", play_button)
            stamp = os.path.join(folder, "kart-data", ".converter")
            if not os.path.isfile(os.path.join(folder, "kart-data", "kart.json")) or not os.path.isfile(stamp):
                fail("PLAY is orange, but the converted data or the converter stamp is missing")
            with open(stamp) as f, open(fake, "rb") as exe:
                if f.read() != hashlib.sha256(exe.read()).hexdigest():
                    fail("the converter stamp is not the SHA-256 of dev-ozudiri.exe")
            for _ in range(3):
                click(window, (button[0] + button[2]) // 2, (button[1] + button[3]) // 2)
                if os.path.exists(record) or launcher.poll() is not None:
                    break
                time.sleep(2)
            wait_for("the game to start", lambda: os.path.exists(record))
            status = launcher.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("the window did not close after the game started")
        finally:
            launcher.kill()
    if status != 0:
        fail(f"the launcher ended with status {status} after starting the game, not 0")
    with open(record, encoding="utf-8") as f:
        lines = f.read().splitlines()
    env = dict(line.split("=", 1) for line in lines if "=" in line and not line.startswith(("arg", "cwd", "stdin")))
    want = {"WOW_DATA": win(wow) + "\\Data", "WOW_KART_DATA": win(folder) + "\\kart-data",
            "VELMORA_HOME": win(folder) + "\\velmora-config"}
    for name, value in want.items():
        if env.get(name, "").lower() != value.lower():
            fail(f"the game got {name}={env.get(name)!r}, not {value!r}")
    if "WOW_HOST" in env:
        fail("the game got WOW_HOST although SERVER is empty")
    print("conversion and PLAY: converter ran, stamp written, game started with its variables, window closed")


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="brimwheel-windows-")
    try:
        with Xvfb():
            check_error_box(build, work)
            check_window_and_pickers(build, work)
            check_long_text(build, work)
            check_conversion_and_play(build, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
