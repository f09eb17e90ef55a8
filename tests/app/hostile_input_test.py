#!/usr/bin/env python3
"""Hostile input on the real launcher window: names that would inject settings lines, a
converter that floods standard error, and a converter that outlives the window.

Usage: hostile_input_test.py CASE LAUNCHER SCREENSHOT_DIR

Builds on window_test.py's game folder, profile, fake tools and window reading.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from window_test import (browse_buttons, centre, fail, is_reddish,  # noqa: E402
                         make_found_disc, make_wow, read, run_case, wait_for, write)
from xvfb import request_close  # noqa: E402

NO_UPDATE_SERVER = "UPDATE_URL=\r\nSERVER=\r\n"
INJECTED = "\nSERVER=127.0.0.1\nUPDATE_URL=http://127.0.0.1:1/"


def red_below(img, box, height=40):
    """Red pixels in the band below a row's Browse button: that row's error line."""
    return img.count(is_reddish, (60, box[3] + 2, img.width - 1, min(img.height - 1, box[3] + height)))


def pick_and_expect_refusal(launcher, what, answer_file, row, path):
    write(os.path.join(launcher.record, answer_file), path + "\n")
    img = launcher.shot()
    box = browse_buttons(img)[row]
    calls = launcher.zenity_calls()
    launcher.click_for(what, *centre(box), lambda: launcher.zenity_calls() == calls + 1)
    launcher.wait_for_shot(f"the error line of {what}", lambda i: red_below(i, box) > 20)


def case_line_break_names(launcher):
    """A WoW client and a disc image whose names hold line feeds are never adopted by the
    search, and Browse refuses them: brimwheel.cfg gains no line from them."""
    write(os.path.join(launcher.game, "defaults.cfg"), NO_UPDATE_SERVER)
    # The game beside the launcher makes its folder the game folder.
    write(os.path.join(launcher.game, "Brimwheel.exe"), "#!/bin/sh\n", 0o755)
    wow = make_wow(os.path.join(launcher.home, "Desktop", "WoW" + INJECTED.replace("/", "")))
    bad_disc = make_found_disc(os.path.join(launcher.home, "Downloads", "CTR" + INJECTED.replace("/", "") + ".bin"))
    # An honest image later in the search, so that the search does save what it found.
    honest = make_found_disc(os.path.join(launcher.home, "Games", "game.iso"))
    launcher.start()

    want = f"CTR_DISC={honest}\r\n"
    wait_for("the search's find to be saved", lambda: launcher.user_cfg() is not None)
    if launcher.user_cfg() != want:
        fail(f"brimwheel.cfg after the search: {launcher.user_cfg()!r}")

    pick_and_expect_refusal(launcher, "the WoW pick", "pick-folder", 0, wow)
    pick_and_expect_refusal(launcher, "the WoW Data pick", "pick-folder", 0, os.path.join(wow, "Data"))
    pick_and_expect_refusal(launcher, "the disc pick", "pick-file", 1, bad_disc)
    launcher.shot("line-break-refused.png")
    if launcher.user_cfg() != want:
        fail(f"a refused pick changed brimwheel.cfg: {launcher.user_cfg()!r}")


def launcher_peak_kib(launcher):
    status = read(f"/proc/{launcher.proc.pid}/status") or ""
    for line in status.splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    fail(f"no VmHWM for the launcher: {status!r}")


def case_converter_stderr_flood(launcher):
    """A converter that writes its prefix and then 1 GB to standard error: the red line
    shows, and the launcher's peak memory stays far below what it was fed."""
    write(os.path.join(launcher.game, "defaults.cfg"), NO_UPDATE_SERVER)
    write(os.path.join(launcher.game, "dev-ozudiri.exe"),
          "#!/bin/sh\nprintf 'dev-ozudiri: ' >&2\nhead -c 1000000000 /dev/zero | tr '\\0' a >&2\n"
          "touch \"$RECORD_DIR/flood-written\"\nexit 1\n", 0o755)
    wow = make_wow(os.path.join(launcher.root, "WoW"))
    disc = os.path.join(launcher.root, "ctr.iso")
    write(disc, "iso")
    write(os.path.join(launcher.game, "brimwheel.cfg"), f"WOW_DIR={wow}\r\nCTR_DISC={disc}\r\n")
    launcher.start()

    wait_for("the flood to be written", lambda: os.path.exists(os.path.join(launcher.record, "flood-written")), 120)

    def red_line_below_rows(img):
        browse = browse_buttons(img)
        return img.count(is_reddish, (0, browse[1][3] + 20, img.width - 1, img.height - 1)) > 30

    launcher.wait_for_shot("the converter's error line", red_line_below_rows)
    launcher.shot("converter-flood.png")
    peak = launcher_peak_kib(launcher)
    print(f"the launcher's peak memory: {peak} KiB", file=sys.stderr)
    if peak > 400 * 1024:
        fail(f"the launcher's peak memory was {peak} KiB for 1 GB of standard error")


CONVERTER_AFTER_WINDOW = """#!/bin/sh
touch "$RECORD_DIR/converter-started"
i=0
while [ ! -e "$RECORD_DIR/go" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
echo "still converting"
echo "dev-ozudiri: still converting" >&2
mkdir -p "$2" && echo '{"kart": true}' > "$2/kart.json"
"""


def case_converter_outlives_window(launcher):
    """Closing the window while the converter runs ends the launcher; the converter writes
    to its standard streams afterwards and still finishes its data."""
    write(os.path.join(launcher.game, "defaults.cfg"), NO_UPDATE_SERVER)
    write(os.path.join(launcher.game, "dev-ozudiri.exe"), CONVERTER_AFTER_WINDOW, 0o755)
    wow = make_wow(os.path.join(launcher.root, "WoW"))
    disc = os.path.join(launcher.root, "ctr.iso")
    write(disc, "iso")
    write(os.path.join(launcher.game, "brimwheel.cfg"), f"WOW_DIR={wow}\r\nCTR_DISC={disc}\r\n")
    launcher.start()

    wait_for("the converter to start", lambda: os.path.exists(os.path.join(launcher.record, "converter-started")))
    request_close(launcher.env["DISPLAY"], launcher.window)
    status = launcher.wait_exit()
    if status != 0:
        fail(f"the launcher exited with {status} when asked to close: {launcher.stderr_text()}")
    write(os.path.join(launcher.record, "go"), "")
    kart = os.path.join(launcher.game, "kart-data", "kart.json")
    wait_for("the converter to write kart.json after the window closed", lambda: os.path.exists(kart), 30)


CASES = {
    "line_break_names": case_line_break_names,
    "converter_stderr_flood": case_converter_stderr_flood,
    "converter_outlives_window": case_converter_outlives_window,
}


if __name__ == "__main__":
    run_case(CASES, "launcher-hostile-")
