#!/usr/bin/env python3
"""Drives the real launcher window on its own Xvfb server.

Usage: window_test.py CASE LAUNCHER SCREENSHOT_DIR [UPDATE_SERVER_SCRIPT]

Each case builds a game folder in a fresh temporary folder: the launcher copied in, shell
scripts standing in for the game (Brimwheel.exe, which records its environment) and the
converter (dev-ozudiri.exe, which records its arguments and writes kart-data/kart.json),
a World of Warcraft folder and a disc image. HOME and USERPROFILE point at a temporary
profile, and a fake zenity comes first on PATH. The window is read back with `import`
and clicked with xdotool; widgets are found by their colours.
"""
import contextlib
import gzip
import hashlib
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from xvfb import TOOL_TIMEOUT, png_pixels, request_close, row_blocks, run_tool, start_xvfb, stop_xvfb  # noqa: E402

ORANGE = (0xFF, 0x8A, 0x1F)
RED = (0xFF, 0x6B, 0x6B)
MUTED = (0xA3, 0x9C, 0xB4)
LONG = 17_000
WINDOW_TITLE = "Brimwheel"

GAME_SCRIPT = """#!/bin/sh
{
  echo "cwd=$(pwd)"
  echo "args=$#"
  for v in WOW_DATA WOW_KART_DATA VELMORA_HOME WOW_HOST; do
    if eval "[ -n \\"\\${$v+x}\\" ]"; then eval "echo \\"$v=\\$$v\\""; else echo "$v unset"; fi
  done
} > "$RECORD_DIR/game.txt.part"
mv "$RECORD_DIR/game.txt.part" "$RECORD_DIR/game.txt"
"""

CONVERTER_SCRIPT = """#!/bin/sh
printf '%s|' "$@" >> "$RECORD_DIR/converter.txt"
echo >> "$RECORD_DIR/converter.txt"
sleep 1
if [ -e "$RECORD_DIR/converter-fails" ]; then
  echo "dev-ozudiri: warming up" >&2
  echo "dev-ozudiri: The image is not SCUS-94426." >&2
  exit 3
fi
mkdir -p "$2" && echo '{"kart": true}' > "$2/kart.json"
"""

# Answers the launcher's pickers from files the test writes, and records every call.
ZENITY_SCRIPT = """#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done >> "$RECORD_DIR/zenity.txt"
echo "--" >> "$RECORD_DIR/zenity.txt"
case "$*" in
  *--directory*) answer="$RECORD_DIR/pick-folder" ;;
  *) answer="$RECORD_DIR/pick-file" ;;
esac
[ -s "$answer" ] || exit 1
cat "$answer"
rm -f "$answer"
"""

XDG_OPEN_SCRIPT = """#!/bin/sh
echo "$1" >> "$RECORD_DIR/xdg-open.txt"
"""


def fail(message):
    raise AssertionError(message)


def wait_for(what, condition, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            fail(f"timed out waiting for {what}")
        time.sleep(interval)


def write(path, text, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)


def read(path):
    try:
        with open(path, newline="") as f:
            return f.read()
    except FileNotFoundError:
        return None


class Image:
    """An RGB screenshot, read from the PPM that ImageMagick writes."""

    def __init__(self, png):
        with open(png, "rb") as f:
            self.width, self.height, self.data = png_pixels(f.read())

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def blocks(self, match, min_count, x_range=None):
        """Boxes (x0, y0, x1, y1) of the areas whose rows hold at least min_count matching
        pixels; neighbouring rows join into one box."""
        return row_blocks(self, match, min_count, x_range)

    def count(self, match, box):
        x0, y0, x1, y1 = box
        return sum(1 for y in range(y0, y1 + 1) for x in range(x0, x1 + 1) if match(self.pixel(x, y)))


def close_to(colour, tolerance=3):
    return lambda p: all(abs(a - b) <= tolerance for a, b in zip(p, colour))


def is_reddish(p):
    # The palette's red, antialiased text included.
    r, g, b = p
    return r >= 100 and r - g >= 50 and abs(g - b) <= 12


def is_orangish(p):
    # The palette's orange, antialiased text included.
    r, g, b = p
    return r >= 100 and 0.4 * r <= g <= 0.7 * r and b <= 0.3 * r


def is_button_blue(p):
    # The dark theme's button: a translucent blue over the panel.
    r, g, b = p
    return b >= 80 and b - r >= 50 and g - r >= 20


class Display:
    """An X server of our own (tests/xvfb.py)."""

    def __init__(self):
        self.proc, self.name = start_xvfb("800x600x24")

    def close(self):
        stop_xvfb(self.proc)


class Launcher:
    """The game folder, the profile, the fake tools and the running launcher."""

    def __init__(self, root, launcher_binary, display, shots_dir):
        self.root = root
        self.display = display
        self.shots_dir = shots_dir
        self.game = os.path.join(root, "game")
        self.home = os.path.join(root, "home")
        self.record = os.path.join(root, "record")
        self.fakebin = os.path.join(root, "bin")
        for d in (self.game, self.home, self.record, self.fakebin):
            os.makedirs(d)
        self.exe = os.path.join(self.game, "Brimwheel Launcher")
        shutil.copy(launcher_binary, self.exe)
        write(os.path.join(self.fakebin, "zenity"), ZENITY_SCRIPT, 0o755)
        write(os.path.join(self.fakebin, "xdg-open"), XDG_OPEN_SCRIPT, 0o755)
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": display.name,
            "HOME": self.home,
            "USERPROFILE": self.home,
            "PATH": self.fakebin + os.pathsep + os.environ.get("PATH", ""),
            "RECORD_DIR": self.record,
        })
        self.env.pop("XAUTHORITY", None)
        # Variables for the launcher's process alone, not for the tools that read its window.
        self.launcher_env = {}
        self.proc = None
        self.window = None

    def install_game_and_converter(self):
        write(os.path.join(self.game, "Brimwheel.exe"), GAME_SCRIPT, 0o755)
        write(os.path.join(self.game, "dev-ozudiri.exe"), CONVERTER_SCRIPT, 0o755)

    def start(self):
        # Xvfb servers that come and go beside ours (other tests) now and then take our
        # display's socket away before the launcher connects; then it says it could not
        # open its window and ends. That is the test bed's fault: try a fresh server.
        for attempt in range(3):
            self.stderr = open(os.path.join(self.record, "launcher-stderr.txt"), "wb")
            self.proc = subprocess.Popen([self.exe], cwd=self.root, env=self.env | self.launcher_env,
                                         stdout=subprocess.DEVNULL, stderr=self.stderr)
            self.window = wait_for("the launcher's window", self.find_window)
            if self.window != "gone":
                break
            self.stderr.close()
            if attempt == 2 or "could not open its window" not in self.stderr_text():
                fail(f"the launcher ended early with status {self.proc.returncode}: {self.stderr_text()}")
            print(f"the window could not open on {self.display.name}; trying a fresh X server", file=sys.stderr)
            self.display.close()
            self.display = Display()
            self.env["DISPLAY"] = self.display.name
        # The first frame is drawn once the orange title shows.
        self.wait_for_shot("the first frame", lambda i: i.count(is_orangish, (0, 0, i.width - 1, 60)) > 50)

    def find_window(self):
        if self.proc.poll() is not None:
            return "gone"
        r = run_tool(["xdotool", "search", "--onlyvisible", "--name", f"^{WINDOW_TITLE}$"],
                     "xdotool to look for the launcher's window", env=self.env, capture_output=True, text=True)
        ids = r.stdout.split()
        return ids[0] if ids else None

    def stderr_text(self):
        return read(os.path.join(self.record, "launcher-stderr.txt")) or ""

    def shot(self, name=None):
        path = os.path.join(self.record, "shot.png")
        run_tool(["import", "-window", self.window, path], f"import to take a screenshot of window {self.window}",
                 env=self.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if name:
            os.makedirs(self.shots_dir, exist_ok=True)
            shutil.copy(path, os.path.join(self.shots_dir, name))
        return Image(path)

    def wait_for_shot(self, what, condition, timeout=30.0):
        """Takes screenshots until the condition gives something, and gives that."""
        def met():
            if self.proc.poll() is not None:
                fail(f"the launcher ended with status {self.proc.returncode} while the test waited for {what}")
            return condition(self.shot())
        return wait_for(what, met, timeout, interval=0.2)

    def click(self, x, y):
        run_tool(["xdotool", "mousemove", "--window", self.window, str(x), str(y)], "xdotool to move the mouse",
                 env=self.env, check=True)
        time.sleep(0.15)
        run_tool(["xdotool", "click", "1"], "xdotool to click", env=self.env, check=True)
        # Move away so that hover colours do not colour the next screenshot.
        time.sleep(0.15)
        run_tool(["xdotool", "mousemove", "--window", self.window, "1", "1"], "xdotool to move the mouse",
                 env=self.env, stderr=subprocess.DEVNULL)

    def zenity_calls(self):
        return (read(os.path.join(self.record, "zenity.txt")) or "").count("--\n")

    def click_for(self, what, x, y, done, tries=3, timeout=5.0):
        """Clicks until done() holds. Now and then the X server loses a click on a busy
        machine; a lost click does nothing, so it is safe to click again."""
        for _ in range(tries):
            self.click(x, y)
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if done():
                    return
                time.sleep(0.1)
        fail(f"timed out waiting for {what} (dialogs so far: {self.zenity_calls()})")

    def wait_exit(self, timeout=15.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            fail("the launcher did not exit")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc:
            self.stderr.close()

    def user_cfg(self):
        return read(os.path.join(self.game, "brimwheel.cfg"))

    def converter_runs(self):
        text = read(os.path.join(self.record, "converter.txt")) or ""
        return [line.rstrip("|").split("|") for line in text.splitlines() if line]


def play_button(img):
    """PLAY's box when it is drawn in its enabled orange, else None."""
    boxes = [b for b in img.blocks(close_to(ORANGE), 150) if b[3] - b[1] >= 30]
    return boxes[0] if boxes else None


def is_disabled_grey(p):
    # PLAY's grey fill, dimmed over the panel: an even grey.
    return max(p) - min(p) <= 4 and 0x20 <= p[0] <= 0x50


def grey_play_button(img):
    """PLAY's box when it is drawn disabled, else None."""
    boxes = [b for b in img.blocks(is_disabled_grey, 150) if b[3] - b[1] >= 30]
    return boxes[0] if boxes else None


def browse_buttons(img):
    boxes = [b for b in img.blocks(is_button_blue, 30, (img.width // 2, img.width)) if b[3] - b[1] >= 10]
    if len(boxes) != 2:
        fail(f"expected two Browse buttons, found {boxes}")
    return boxes


def centre(box):
    return ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)


def make_wow(folder):
    write(os.path.join(folder, "Data", "dbc.MPQ"), "mpq")
    return folder


def make_found_disc(path):
    """A disc image big enough for the search (sparse, so it costs no space)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(301_000_000)
    return path


def expect_game_started(launcher, wow_dir, host):
    status = launcher.wait_exit()
    if status != 0:
        fail(f"the launcher exited with {status}: {launcher.stderr_text()}")
    game = wait_for("the game to start", lambda: read(os.path.join(launcher.record, "game.txt")), 10)
    want = [
        f"cwd={launcher.game}",
        "args=0",
        f"WOW_DATA={os.path.join(wow_dir, 'Data')}",
        f"WOW_KART_DATA={os.path.join(launcher.game, 'kart-data')}",
        f"VELMORA_HOME={os.path.join(launcher.game, 'velmora-config')}",
        f"WOW_HOST={host}",
    ]
    if game.splitlines() != want:
        fail(f"the game got\n{game}\nnot\n" + "\n".join(want))
    if "ACCOUNT_SEEN=1\r\n" not in (launcher.user_cfg() or ""):
        fail(f"brimwheel.cfg lacks ACCOUNT_SEEN=1: {launcher.user_cfg()!r}")


def case_road_without_update_server(launcher):
    """The search finds both games, the converter runs, PLAY turns orange and starts the game."""
    write(os.path.join(launcher.game, "defaults.cfg"), "UPDATE_URL=\r\nSERVER=\r\n")
    launcher.install_game_and_converter()
    wow = make_wow(os.path.join(launcher.home, "Games", "World of Warcraft"))
    disc = make_found_disc(os.path.join(launcher.home, "Downloads", "CTR.bin"))
    # The launcher's own WOW_HOST reaches the game when SERVER is given empty.
    launcher.env["WOW_HOST"] = "inherited.example"
    launcher.start()

    play = launcher.wait_for_shot("PLAY to turn orange", play_button)
    launcher.shot("ready.png")
    runs = launcher.converter_runs()
    if runs != [[disc, os.path.join(launcher.game, "kart-data"), "--all"]]:
        fail(f"converter runs: {runs}")
    cfg = launcher.user_cfg()
    if cfg != f"WOW_DIR={wow}\r\nCTR_DISC={disc}\r\n":
        fail(f"brimwheel.cfg after adoption: {cfg!r}")
    stamp = read(os.path.join(launcher.game, "kart-data", ".converter"))
    with open(os.path.join(launcher.game, "dev-ozudiri.exe"), "rb") as f:
        if stamp != hashlib.sha256(f.read()).hexdigest():
            fail(f"converter stamp {stamp!r}")

    launcher.click(*centre(play))
    expect_game_started(launcher, wow, "inherited.example")


def case_converter_error(launcher):
    """A failing converter shows its last message in red and is not started again."""
    write(os.path.join(launcher.game, "defaults.cfg"), "UPDATE_URL=\r\nSERVER=\r\n")
    launcher.install_game_and_converter()
    write(os.path.join(launcher.record, "converter-fails"), "")
    wow = make_wow(os.path.join(launcher.root, "WoW"))
    disc = os.path.join(launcher.root, "ctr.iso")
    write(disc, "iso")
    write(os.path.join(launcher.game, "brimwheel.cfg"), f"WOW_DIR={wow}\r\nCTR_DISC={disc}\r\n")
    launcher.start()

    wait_for("the converter to fail", lambda: len(launcher.converter_runs()) == 1 and
             os.path.exists(os.path.join(launcher.record, "converter.txt")))

    def red_line_below_rows(img):
        browse = browse_buttons(img)
        below = (0, browse[1][3] + 20, img.width - 1, img.height - 1)
        return img.count(is_reddish, below) > 30

    launcher.wait_for_shot("the converter's error line", red_line_below_rows)
    time.sleep(1.0)  # frames keep coming; none may start the converter again
    img = launcher.shot("converter-error.png")
    if len(launcher.converter_runs()) != 1:
        fail(f"the converter ran again: {launcher.converter_runs()}")
    if play_button(img):
        fail("PLAY is enabled without converted data")

    # Picking the disc again clears the error and converts again, now successfully.
    os.remove(os.path.join(launcher.record, "converter-fails"))
    write(os.path.join(launcher.record, "pick-file"), disc + "\n")
    launcher.click(*centre(browse_buttons(img)[1]))
    launcher.wait_for_shot("PLAY after the second conversion", play_button)
    if len(launcher.converter_runs()) != 2:
        fail(f"converter runs: {launcher.converter_runs()}")


def case_browse(launcher):
    """Both rows picked with the native dialogs (a fake zenity), a refusal included."""
    write(os.path.join(launcher.game, "defaults.cfg"), "UPDATE_URL=\r\nSERVER=\r\n")
    launcher.install_game_and_converter()
    wow = make_wow(os.path.join(launcher.root, "picked", "WoW"))
    write(os.path.join(launcher.root, "picked", "discs", "CTR.bin"), "bin")
    cue = os.path.join(launcher.root, "picked", "discs", "CTR.cue")
    write(cue, 'FILE "CTR.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n')
    launcher.start()
    launcher.shot("fresh-start.png")

    def search_gave_up(i):
        # Both crosses, and the rows' long "Not found." lines in place of "Looking for it…",
        # which moves everything below them.
        muted = close_to((0xA3, 0x9C, 0xB4), 24)
        return i.count(is_reddish, (0, 0, 40, i.height - 1)) > 20 and \
            i.count(muted, (220, 90, i.width - 1, i.height // 2 + 40)) > 20

    launcher.wait_for_shot("the search to give up", search_gave_up)
    img = launcher.shot("nothing-found.png")
    wow_browse, disc_browse = browse_buttons(img)

    def wow_row_red(i):
        band = (60, wow_browse[3] + 2, i.width - 1, disc_browse[1] - 2)
        return i.count(is_reddish, band)

    # A folder without Data/dbc.MPQ is refused with a red line in the WoW row.
    write(os.path.join(launcher.record, "pick-folder"), os.path.join(launcher.root, "picked") + "\n")
    launcher.click_for("the first dialog", *centre(wow_browse), lambda: launcher.zenity_calls() == 1)
    launcher.wait_for_shot("the WoW row's error line", lambda i: wow_row_red(i) > 20)
    launcher.shot("browse-refused.png")
    if launcher.user_cfg() is not None:
        fail(f"a refused pick saved the settings: {launcher.user_cfg()!r}")

    # Cancelling the dialog changes nothing: the error line stays.
    launcher.click_for("the cancelled dialog", *centre(wow_browse), lambda: launcher.zenity_calls() == 2)
    time.sleep(0.5)
    if wow_row_red(launcher.shot()) <= 20:
        fail("cancelling the dialog removed the error line")

    # The Data folder of a client is accepted as the client's folder; the error goes.
    write(os.path.join(launcher.record, "pick-folder"), os.path.join(wow, "Data") + "\n")
    img = launcher.shot()
    wow_browse, disc_browse = browse_buttons(img)
    launcher.click_for("the third dialog", *centre(wow_browse), lambda: launcher.zenity_calls() == 3)
    wait_for("the WoW folder to be saved", lambda: launcher.user_cfg() == f"WOW_DIR={wow}\r\n")
    launcher.wait_for_shot("the WoW row's error line to go", lambda i: wow_row_red(i) == 0)

    # A cue sheet gives its data file; the converter runs on it.
    write(os.path.join(launcher.record, "pick-file"), cue + "\n")
    img = launcher.shot()
    launcher.click_for("the file dialog", *centre(browse_buttons(img)[1]), lambda: launcher.zenity_calls() == 4)
    play = launcher.wait_for_shot("PLAY to turn orange", play_button)
    img = launcher.shot()
    bin_path = os.path.join(launcher.root, "picked", "discs", "CTR.bin")
    if launcher.user_cfg() != f"WOW_DIR={wow}\r\nCTR_DISC={bin_path}\r\n":
        fail(f"brimwheel.cfg: {launcher.user_cfg()!r}")
    if launcher.converter_runs() != [[bin_path, os.path.join(launcher.game, "kart-data"), "--all"]]:
        fail(f"converter runs: {launcher.converter_runs()}")

    calls = (read(os.path.join(launcher.record, "zenity.txt")) or "").split("--\n")
    want_folder = "--file-selection\n--directory\n--title=Your World of Warcraft 1.12.1 folder (the one with Data in it)\n"
    want_file = ("--file-selection\n--title=Your Crash Team Racing disc image (US, SCUS-94426)\n"
                 "--file-filter=Disc image | ")
    # The filter's patterns are the four extensions in this order (in any letter case).
    patterns = calls[3].partition(want_file)[2].split()
    bare = ["".join(c for c in p[2:] if c.islower()) for p in patterns]
    if calls[:3] != [want_folder] * 3 or not calls[3].startswith(want_file) or \
            bare != ["bin", "cue", "iso", "img"]:
        fail(f"zenity calls: {calls}")

    # The links open the web site's pages on the built-in base.
    links = [b for b in img.blocks(is_orangish, 5) if b[1] > play[3] + 5]
    if not links:
        fail("no orange sign-up link below PLAY")
    launcher.click_for("the browser", *centre(links[0]), lambda: read(os.path.join(launcher.record, "xdg-open.txt")))
    opened = read(os.path.join(launcher.record, "xdg-open.txt"))
    if not opened.startswith("https://") or not opened.rstrip().endswith("/signup"):
        fail(f"the sign-up link opened {opened!r}")

    # A FIFO picked as the cue sheet is an unreadable sheet: refused with the row's error
    # line, and the window goes on drawing (reading it the usual way would wait for good).
    fifo = os.path.join(launcher.root, "picked", "discs", "fifo.cue")
    os.mkfifo(fifo)
    write(os.path.join(launcher.record, "pick-file"), fifo + "\n")
    img = launcher.shot()
    disc_browse = browse_buttons(img)[1]
    launcher.click_for("the FIFO pick", *centre(disc_browse), lambda: launcher.zenity_calls() == 5)
    launcher.wait_for_shot("the disc row's error line",
                           lambda i: i.count(is_reddish, (60, disc_browse[3] + 2, i.width - 1, disc_browse[3] + 40)) > 20)
    launcher.shot("browse-fifo-refused.png")
    if launcher.user_cfg() != f"WOW_DIR={wow}\r\nCTR_DISC={bin_path}\r\n":
        fail(f"a refused pick changed brimwheel.cfg: {launcher.user_cfg()!r}")


def long_text_shown_cut(launcher, what, colour, shot_name):
    """The long text shows between the rows and PLAY in at most two lines, PLAY and the
    links below it stay inside the window, and the window closes on request with status 0."""
    def laid_out(img):
        play = grey_play_button(img)
        if not play:
            return None
        rows_end = browse_buttons(img)[1][3] + 22
        lines = [b for b in img.blocks(colour, 3) if b[1] > rows_end and b[3] < play[1]]
        return (play, lines) if lines else None

    play, lines = launcher.wait_for_shot(what, laid_out)
    time.sleep(1.0)  # more frames of the same texts
    img = launcher.shot(shot_name)
    if launcher.proc.poll() is not None:
        fail(f"the launcher ended with status {launcher.proc.returncode}: {launcher.stderr_text()}")
    if lines[-1][3] - lines[0][1] > 40:
        fail(f"{what} takes more than two lines: {lines}")
    links = [b for b in img.blocks(is_orangish, 5) if b[1] > play[3] + 5]
    if not links or links[-1][3] >= img.height - 2:
        fail(f"the links are not inside the window below PLAY {play}: {links}")
    request_close(launcher.env["DISPLAY"], launcher.window)
    status = launcher.wait_exit()
    if status != 0:
        fail(f"the launcher exited with {status} when asked to close: {launcher.stderr_text()}")


def case_long_update_url(launcher):
    """UPDATE_URL in brimwheel.cfg followed by 17,000 characters: the unreachable server's
    error, URL included, shows cut in the detail line."""
    write(os.path.join(launcher.game, "brimwheel.cfg"), "UPDATE_URL=http://127.0.0.1:1/" + "u" * LONG + "\r\n")
    launcher.start()
    long_text_shown_cut(launcher, "the detail line", close_to(MUTED, 24), "long-update-url.png")


def case_long_converter_message(launcher):
    """A converter whose last message is 17,000 characters long: the red line shows it cut."""
    write(os.path.join(launcher.game, "defaults.cfg"), "UPDATE_URL=\r\nSERVER=\r\n")
    message = ("The image is not SCUS-94426 " * (LONG // 20))[:LONG]
    write(os.path.join(launcher.game, "dev-ozudiri.exe"),
          f"#!/bin/sh\necho 'dev-ozudiri: {message}' >&2\nexit 3\n", 0o755)
    wow = make_wow(os.path.join(launcher.root, "WoW"))
    disc = os.path.join(launcher.root, "ctr.iso")
    write(disc, "iso")
    write(os.path.join(launcher.game, "brimwheel.cfg"), f"WOW_DIR={wow}\r\nCTR_DISC={disc}\r\n")
    launcher.start()
    long_text_shown_cut(launcher, "the converter's error line", is_reddish, "long-converter-message.png")


def is_link_blue(p):
    # The dark theme's link colour, antialiased text included.
    r, g, b = p
    return b >= 120 and b - r >= 80 and g - r >= 40


def links_below_play(img):
    """The three links below the grey PLAY, left to right: runs of orange or link-blue
    columns in the sign-up link's line, parted by the separators' gaps."""
    play = grey_play_button(img)
    signup = [b for b in img.blocks(is_orangish, 3) if play and b[1] > play[3] + 5]
    if not signup:
        return []
    y0, y1 = signup[0][1] - 2, signup[0][3] + 2
    boxes = []
    for x in range(img.width):
        if any(is_orangish(img.pixel(x, y)) or is_link_blue(img.pixel(x, y)) for y in range(y0, y1 + 1)):
            if boxes and x - boxes[-1][2] <= 8:
                boxes[-1][2] = x
            else:
                boxes.append([x, y0, x, y1])
    return [tuple(b) for b in boxes]


def case_links(launcher):
    """The links open only web pages: with a REGISTER_URL that names a folder holding a
    signup program, a file: URL or a URL of 20,000 characters, a click on each link opens
    nothing and the window closes on request; an ordinary REGISTER_URL opens all three."""
    tool = os.path.join(launcher.root, "wpx", "tool")
    write(os.path.join(tool, "signup"), '#!/bin/sh\ntouch "$RECORD_DIR/signup-ran"\n', 0o755)
    opened_record = os.path.join(launcher.record, "xdg-open.txt")
    ordinary = "https://links.brimwheel.example/kart"
    for url in (tool, "file://" + tool, "https://links.brimwheel.example/" + "x" * 20_000, ordinary):
        write(os.path.join(launcher.game, "defaults.cfg"), f"UPDATE_URL=\r\nSERVER=\r\nREGISTER_URL={url}\r\n")
        write(os.path.join(launcher.game, "brimwheel.cfg"), "")  # the launcher's folder is the game folder
        launcher.start()
        links = launcher.wait_for_shot("the three links", lambda i: len(links_below_play(i)) == 3 and links_below_play(i))
        if url != ordinary:
            for box in links:
                launcher.click(*centre(box))
            time.sleep(1.0)  # an opener started by a click has recorded by now
            if read(opened_record) is not None or os.path.exists(os.path.join(launcher.record, "signup-ran")):
                fail(f"a link on REGISTER_URL {url[:60]!r}… opened {(read(opened_record) or '')[:200]!r}")
        else:
            wanted = [f"{ordinary}/signup", f"{ordinary}/help/", f"{ordinary}/discord"]
            for n, box in enumerate(links, 1):
                launcher.click_for(f"link {n} to open", *centre(box),
                                   lambda: len((read(opened_record) or "").splitlines()) >= n)
            if read(opened_record).splitlines() != wanted:
                fail(f"the links opened {read(opened_record)!r}, not {wanted}")
        request_close(launcher.env["DISPLAY"], launcher.window)
        status = launcher.wait_exit()
        if status != 0:
            fail(f"the launcher exited with {status} after its links were clicked: {launcher.stderr_text()}")
        launcher.stderr.close()


def case_huge_wow_dir(launcher):
    """A WOW_DIR of 20 MB ("/a" ten million times) is no folder and costs the frames nothing:
    the window draws its rows and answers a close at once. So does one of 1 MB, which the
    settings file's size still lets through to the rows."""
    write(os.path.join(launcher.game, "defaults.cfg"), "UPDATE_URL=\r\nSERVER=\r\n")
    for repeat in (10_000_000, 500_000):
        write(os.path.join(launcher.game, "brimwheel.cfg"), "WOW_DIR=" + "/a" * repeat + "\r\n")
        launcher.start()
        launcher.wait_for_shot("the two rows", lambda i: len(i.blocks(is_button_blue, 30, (i.width // 2, i.width))) >= 2)
        time.sleep(1.0)  # more frames
        launcher.shot(f"huge-wow-dir-{2 * repeat}.png")
        request_close(launcher.env["DISPLAY"], launcher.window)
        status = launcher.wait_exit(timeout=10)  # a frame that walked the value took 12 s
        if status != 0:
            fail(f"with a WOW_DIR of {2 * repeat} bytes the launcher exited with {status} when asked to close: {launcher.stderr_text()}")


def case_long_paths(launcher):
    """Both rows name files at paths of over 120 characters, with the unreachable update
    server's detail below them: the rows wrap the paths over more than one line, and PLAY
    and the links stay in the window."""
    deep = launcher.root
    while len(deep) < 60:
        deep = os.path.join(deep, "Games")
    wow = make_wow(os.path.join(deep, "Classic Clients", "World of Warcraft 1.12.1 (English)"))
    disc = os.path.join(deep, "Disc images", "Crash Team Racing (USA) (SCUS-94426) (Track 1).bin")
    write(disc, "bin")
    write(os.path.join(launcher.game, "defaults.cfg"), "UPDATE_URL=http://127.0.0.1:1/\r\nSERVER=\r\n")
    write(os.path.join(launcher.game, "brimwheel.cfg"), f"WOW_DIR={wow}\r\nCTR_DISC={disc}\r\n")
    write(os.path.join(launcher.game, "kart-data", "kart.json"), "{}")
    launcher.start()
    launcher.wait_for_shot("the detail line", lambda i: grey_play_button(i) and i.count(
        close_to(MUTED, 24), (0, grey_play_button(i)[1] - 30, i.width - 1, grey_play_button(i)[1] - 1)) > 20)
    img = launcher.shot("long-paths.png")
    play = grey_play_button(img)
    rows_text = [b for b in img.blocks(close_to(MUTED, 24), 3) if b[1] > 60 and b[3] < play[1] - 40]
    if len(rows_text) < 4:
        fail(f"the rows' paths do not take two lines each: {rows_text}")
    links = links_below_play(img)
    if len(links) != 3 or links[-1][3] >= img.height - 2:
        fail(f"the links are not inside the window below PLAY {play}: {links}")


@contextlib.contextmanager
def update_server(launcher, server_script):
    """The loopback test server on the folder "server" of the run; gives its port."""
    server = subprocess.Popen([sys.executable, server_script, "--root", os.path.join(launcher.root, "server")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if not select.select([server.stdout], [], [], TOOL_TIMEOUT)[0]:
            fail(f"timed out after {TOOL_TIMEOUT:g} s waiting for the update server to name its port")
        words = server.stdout.readline().split()
        if not words:
            fail("the update server ended without naming its port")
        yield words[0]
    finally:
        server.stdin.close()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def case_long_redirect(launcher, server_script):
    """manifest.json redirected to a path of 17,000 characters that answers 404: the error,
    both URLs in it, shows cut in the detail line."""
    with update_server(launcher, server_script) as port:
        write(os.path.join(launcher.game, "brimwheel.cfg"),
              f"UPDATE_URL=http://127.0.0.1:{port}/longredirect/{LONG}\r\n")
        launcher.start()
        long_text_shown_cut(launcher, "the detail line", close_to(MUTED, 24), "long-redirect.png")
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/__requests", timeout=10) as r:
            requests = r.read().decode().splitlines()
        if "/" + "x" * LONG + "/manifest.json" not in requests:
            fail(f"the launcher did not follow the redirect: {[p[:80] for p in requests]}")


def gz_entry(release, name, data):
    os.makedirs(release, exist_ok=True)
    with open(os.path.join(release, name + ".gz"), "wb") as f:
        f.write(gzip.compress(data.encode() if isinstance(data, str) else data))
    return {
        "path": name,
        "sha256": hashlib.sha256(data.encode() if isinstance(data, str) else data).hexdigest(),
        "gz": name + ".gz",
        "gz_size": os.path.getsize(os.path.join(release, name + ".gz")),
    }


def case_update_road(launcher, server_script):
    """The loopback update server delivers the game and the converter, slowly enough that
    the progress bar shows; then the road goes on as without a server."""
    release = os.path.join(launcher.root, "server", "release")
    padding = os.urandom(300_000)  # does not compress: a download worth watching
    entries = [
        gz_entry(release, "Brimwheel.exe", GAME_SCRIPT),
        gz_entry(release, "dev-ozudiri.exe", CONVERTER_SCRIPT),
        gz_entry(release, "velmora-data.bin", padding),
    ]
    write(os.path.join(release, "manifest.json"), json.dumps({"version": "demo-1", "files": entries}))
    with update_server(launcher, server_script) as port:
        write(os.path.join(launcher.game, "defaults.cfg"),
              f"UPDATE_URL=http://127.0.0.1:{port}/slow/2/release\r\nSERVER=127.0.0.1\r\n")
        write(os.path.join(launcher.game, "Brimwheel.exe"), "old game", 0o755)
        wow = make_wow(os.path.join(launcher.home, "Games", "World of Warcraft"))
        make_found_disc(os.path.join(launcher.home, "Downloads", "CTR.bin"))
        launcher.start()
        launcher.shot("checking-for-updates.png")

        def progress_bar(img):
            # A bar across the window, the theme's dark blue frame with some of its yellow fill.
            def bar(p):
                return (p[2] - p[0] >= 30 and p[2] >= 60) or close_to((230, 179, 0), 12)(p)
            bars = [b for b in img.blocks(bar, 400) if b[3] - b[1] >= 8]
            return bars and img.count(close_to((230, 179, 0), 12), bars[0]) > 40 * (bars[0][3] - bars[0][1])

        launcher.wait_for_shot("the download's progress bar", progress_bar, 60)
        launcher.shot("download-in-progress.png")
        play = launcher.wait_for_shot("PLAY to turn orange", play_button, 120)
        launcher.shot("updated-and-ready.png")
        if read(os.path.join(launcher.game, "version.txt")) != "demo-1":
            fail("version.txt was not written")
        if len(launcher.converter_runs()) != 1:
            fail(f"converter runs: {launcher.converter_runs()}")
        launcher.click(*centre(play))
        expect_game_started(launcher, wow, "127.0.0.1")


NEW_LAUNCHER_SCRIPT = """#!/bin/sh
touch "$RECORD_DIR/new-launcher-ran"
"""


def case_self_update_close_during_swap(launcher, server_script):
    """The update server delivers a new launcher, and the window is asked to close between
    the swap's two renames (a preloaded shim, SLOW_RENAME_SHIM, holds up the rename of
    "<exe>.new" for 3 s): the launcher ends with status 0 once the swap is whole, with the
    new launcher in its place and the old one as "<exe>.old", and starts no new launcher."""
    shim = os.environ.get("SLOW_RENAME_SHIM", "")
    if not os.path.isfile(shim):
        fail(f"SLOW_RENAME_SHIM names no shim library: {shim!r}")
    release = os.path.join(launcher.root, "server", "release")
    entries = [gz_entry(release, "Brimwheel Launcher.exe", NEW_LAUNCHER_SCRIPT)]
    write(os.path.join(release, "manifest.json"), json.dumps({"version": "demo-2", "files": entries}))
    with open(launcher.exe, "rb") as f:
        old_launcher = f.read()
    exe, fresh, old = launcher.exe, launcher.exe + ".new", launcher.exe + ".old"
    marker = os.path.join(launcher.record, "swap-held")
    ran = os.path.join(launcher.record, "new-launcher-ran")
    launcher.launcher_env = {"LD_PRELOAD": shim, "SLOW_RENAME_MARKER": marker, "SLOW_RENAME_SECONDS": "3"}

    def folder():
        return sorted(os.listdir(launcher.game))

    with update_server(launcher, server_script) as port:
        write(os.path.join(launcher.game, "brimwheel.cfg"), f"UPDATE_URL=http://127.0.0.1:{port}/release\r\n")
        launcher.start()
        held = wait_for("the swap's second rename to be held up", lambda: read(marker), 60)
        if held != fresh:
            fail(f"the held-up rename was of {held!r}, not of {fresh!r}")
        # Between the two renames: the old launcher moved aside, the new one not yet in place.
        if os.path.exists(exe) or not os.path.exists(fresh):
            fail(f"the swap is not between its renames when the close is sent: {folder()}")
        request_close(launcher.env["DISPLAY"], launcher.window)
        status = launcher.wait_exit(30)
    if status != 0:
        fail(f"the launcher exited with {status} when asked to close during its swap: {launcher.stderr_text()}")
    if not os.path.exists(exe):
        fail(f"the launcher's file is missing after the close; the folder holds {folder()}")
    with open(exe, "rb") as f:
        if f.read() != NEW_LAUNCHER_SCRIPT.encode():
            fail(f"the launcher's file does not hold the new launcher; the folder holds {folder()}")
    with open(old, "rb") as f:
        if f.read() != old_launcher:
            fail(f"{os.path.basename(old)} does not hold the old launcher; the folder holds {folder()}")
    # A new launcher started before the end has touched its record by now; give a late one time.
    deadline = time.monotonic() + 3.0
    while time.monotonic() < deadline:
        if os.path.exists(ran):
            fail("the new launcher was started although the window had been asked to close")
        time.sleep(0.1)


def run_case(cases, prefix):
    """Runs the case named on the command line (CASE LAUNCHER SCREENSHOT_DIR [SERVER]) in a
    fresh game folder and profile on its own display: `cases` maps each name to a function
    of the launcher, or of the launcher and the update server's script."""
    case, launcher_binary, shots_dir = sys.argv[1:4]
    server_script = sys.argv[4] if len(sys.argv) > 4 else None
    display = Display()
    root = tempfile.mkdtemp(prefix=prefix)
    launcher = Launcher(root, launcher_binary, display, shots_dir)
    try:
        if case not in cases:
            fail(f"no case {case}")
        if case in WITH_SERVER:
            cases[case](launcher, server_script)
        else:
            cases[case](launcher)
        print(f"{case}: ok")
    except AssertionError as e:
        print(f"{case}: FAILED: {e}", file=sys.stderr)
        print(f"launcher's standard error:\n{launcher.stderr_text()}", file=sys.stderr)
        try:
            launcher.shot(f"failed-{case}.png")
        except Exception:
            pass
        sys.exit(1)
    finally:
        launcher.stop()
        launcher.display.close()
        shutil.rmtree(root, ignore_errors=True)


CASES = {
    "road": case_road_without_update_server,
    "converter_error": case_converter_error,
    "browse": case_browse,
    "update_road": case_update_road,
    "long_update_url": case_long_update_url,
    "long_converter_message": case_long_converter_message,
    "links": case_links,
    "huge_wow_dir": case_huge_wow_dir,
    "long_paths": case_long_paths,
    "long_redirect": case_long_redirect,
    "self_update_close_during_swap": case_self_update_close_during_swap,
}
# The cases that are handed the update server's script too.
WITH_SERVER = {"update_road", "long_redirect", "self_update_close_during_swap"}


if __name__ == "__main__":
    run_case(CASES, "launcher-window-")
