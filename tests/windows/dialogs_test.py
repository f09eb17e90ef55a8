#!/usr/bin/env python3
"""The cross-built "Brimwheel Launcher.exe" under Wine, with Wine's own file dialogs and
shell, on an X display of our own (WINEPREFIX and WINEDEBUG come from the caller):

- picks: each dialog is driven with the keyboard, as a player may: the path typed into the
  file name field (which has the focus when the dialog opens), then Enter. The WoW row's
  folder picker refuses a folder without Data\\dbc.MPQ with the row's red line, takes a
  client's folder, and takes another client's Data folder as that client's folder; the disc
  row's picker lists only what its "Disc image" filter lets through, refuses a text file typed
  in, and takes a .cue sheet, after which the converter runs on the .bin that the sheet names
  and the row names that .bin; brimwheel.cfg holds the picks;
- links: Wine hands the URL given to ShellExecuteW to the host's opener; with a recording
  xdg-open first on PATH, a click on each of the three links opens "{}/signup", "{}/help/" and
  "{}/discord" on the REGISTER_URL of the settings, each as the one argument of its call;
  a REGISTER_URL that names a folder of programs, a file: URL, one of 20,000 characters, one
  whose dot segments or backslashes climb to programs in the folders around the launcher (in
  the path, as the host, written or percent-encoded, or in the query or the fragment), or
  one holding quotes and a space makes links that run nothing, and the opener is handed at
  most one whole clean http(s) URL per click (the quotes and the space percent-encoded).

Usage: tests/windows/dialogs_test.py <build folder>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from display import Xvfb, fail, request_close, row_blocks, run_tool, wait_for
from window_test import (DISC_PICKER_TITLE, WOW_PICKER_TITLE, Image, click, is_button_blue, is_orangish, start,
                         windows_named)

REGISTER_URL = "https://links.brimwheel.example/kart"
# The recording opener: one line per call, its argument count and then its arguments as
# given, parted by tabs.
XDG_OPEN = '#!/bin/sh\nline=$#\nfor a; do line="$line\t$a"; done\nprintf "%s\\n" "$line" >> "{record}"\n'


def win(path):
    """The path of a host file as Wine's drive Z: shows it."""
    return "Z:" + path.replace("/", "\\")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def read(path):
    try:
        with open(path, encoding="utf-8", newline="") as f:
            return f.read()
    except FileNotFoundError:
        return None


def wait_for_text(path, want, timeout=30.0):
    end = time.monotonic() + timeout
    while read(path) != want:
        if time.monotonic() > end:
            fail(f"{os.path.basename(path)} reads {read(path)!r}, not {want!r}")
        time.sleep(0.2)


def count(img, match, box):
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1 + 1) for x in range(x0, x1 + 1) if match(img.pixel(x, y)))


def is_reddish(p):
    # The palette's red, antialiased text included.
    r, g, b = p
    return r >= 100 and r - g >= 50 and abs(g - b) <= 12


def is_greenish(p):
    # The palette's green check mark.
    r, g, b = p
    return g >= 120 and g - r >= 50 and g - b >= 30


def is_muted(p):
    # The palette's muted grey-violet of the rows' status lines, antialiased included.
    r, g, b = p
    return r >= 60 and b - g >= 6 and b - r >= 6 and b <= 200


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def launch(folder, log_path, cwd=None):
    log = open(log_path, "wb")
    launcher = start(folder, log, cwd)
    log.close()
    return launcher


class Panel:
    """The launcher's window and its latest screenshot."""

    def __init__(self, window, shot):
        self.window = window
        self.shot = shot

    def image(self):
        return Image(self.window, self.shot)

    def wait(self, what, condition, timeout=60.0):
        """Waits until condition(image) is true in a fresh screenshot; returns that image."""
        def met():
            img = self.image()
            return img if condition(img) else None
        return wait_for(what, met, timeout)


def open_dialog(panel, button, title):
    """Clicks the Browse button until the dialog titled `title` shows; its window."""
    for _ in range(3):  # a click that a busy machine lost is tried again
        click(panel.window, *centre(button))
        end = time.monotonic() + 20
        while time.monotonic() < end:
            found = windows_named(title)
            if found:
                time.sleep(1)  # until the dialog has its focus in the file name field
                run_tool(["xdotool", "windowactivate", "--sync", found[0]], f"xdotool to activate {title!r}",
                         capture_output=True)
                return found[0]
            time.sleep(0.2)
    fail(f"no dialog titled {title!r} after three clicks on Browse")


def enter_path(path):
    """Replaces the text of the file name field, which has the focus, by the path and presses
    Enter: a folder is opened in the dialog, else the dialog takes the path."""
    run_tool(["xdotool", "key", "Home", "shift+End", "BackSpace"], "xdotool to clear the file name field", check=True)
    run_tool(["xdotool", "type", "--delay", "20", path], f"xdotool to type {path}", timeout=60, check=True)
    run_tool(["xdotool", "key", "Return"], "xdotool to press Return", check=True)


def pick(panel, button, title, path):
    open_dialog(panel, button, title)
    enter_path(path)
    wait_for(f"the dialog to take {path} and close", lambda: not windows_named(title), timeout=30)


def listed_names(dialog, save_as=None):
    """How many names the dialog lists in its right pane: the lines of dark text there, between
    the tool bar and the file name field (a gap of a few rows parts two names, a smaller one
    only lies between a name and its descenders)."""
    img = Image(dialog, save_as)
    right_pane = (int(img.width * 0.2), img.width - 10)
    lines = []
    for b in row_blocks(img, lambda p: max(p) <= 90, 1, right_pane):
        if b[1] < 35 or b[3] > img.height - 70:
            continue
        if lines and b[1] - lines[-1] <= 4:
            lines[-1] = b[3]
        else:
            lines.append(b[3])
    return len(lines)


def rows(img):
    """The two rows' Browse buttons in a screenshot; nothing until both are drawn."""
    buttons = [b for b in img.blocks(is_button_blue, 20) if b[0] > img.width * 0.7]
    return buttons if len(buttons) == 2 else None


def row_red(img, row):
    """Red pixels below the row's header, right of its mark: its error line."""
    buttons = rows(img)
    if not buttons:
        return -1
    top = buttons[row][3] + 2
    bottom = buttons[1][1] - 2 if row == 0 else min(top + 40, img.height - 1)
    return count(img, is_reddish, (40, top, img.width - 1, bottom))


def row_checked(img, row):
    """True when the row's mark, left of its name, is the green check mark."""
    buttons = rows(img)
    return bool(buttons) and count(img, is_greenish, (0, buttons[row][1], 40, buttons[row][3])) > 10


def status_line_width(img, row):
    """How far the row's muted status line, just below its header, reaches to the right."""
    b = rows(img)[row]
    xs = [x for y in range(b[3] + 2, b[3] + 20) for x in range(10, img.width - 10) if is_muted(img.pixel(x, y))]
    return max(xs) - min(xs) if xs else 0


def check_picks(build, work):
    folder = os.path.join(work, "picks")
    os.makedirs(folder)
    shutil.copy(os.path.join(build, "Brimwheel Launcher.exe"), folder)
    fake = os.path.join(build, "tests", "fake_program.exe")
    # Brimwheel.exe beside the launcher: its own folder is the game folder, with brimwheel.cfg.
    shutil.copy(fake, os.path.join(folder, "Brimwheel.exe"))
    shutil.copy(fake, os.path.join(folder, "dev-ozudiri.exe"))
    converter_record = os.path.join(work, "converter-ran.txt")
    write(os.path.join(folder, "dev-ozudiri.exe.script"),
          f"record {win(converter_record)}\ntouch-in-arg 2 kart.json\nexit 0\n")
    write(os.path.join(folder, "defaults.cfg"), "UPDATE_URL=\r\nSERVER=\r\n")
    cfg = os.path.join(folder, "brimwheel.cfg")

    # Outside every folder that the search looks at.
    library = os.path.join(work, "library")
    no_wow = os.path.join(library, "Not WoW")
    write(os.path.join(no_wow, "Data", "readme.txt"), "no dbc.MPQ here")
    other_wow = os.path.join(library, "WoW 1.12")
    wow = os.path.join(library, "WoW")
    for client in (other_wow, wow):
        write(os.path.join(client, "Data", "dbc.MPQ"), "mpq")
    discs = os.path.join(library, "discs")
    image = os.path.join(discs, "Crash Team Racing (Track 1).bin")
    cue = os.path.join(discs, "ctr.cue")
    write(image, "not really a disc")
    write(cue, 'FILE "Crash Team Racing (Track 1).bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n')
    for name in ("spare.iso", "spare.IMG", "notes.txt", "ctr.chd"):
        write(os.path.join(discs, name), "")

    launcher = launch(folder, os.path.join(build, "launcher-picks.log"))
    try:
        panel = Panel(wait_for("the launcher's window", lambda: windows_named("Brimwheel"))[0],
                      os.path.join(build, "launcher-picks.png"))
        img = panel.wait("the drawn panel", rows)

        # A folder without Data\dbc.MPQ: refused, with the WoW row's red line.
        pick(panel, rows(img)[0], WOW_PICKER_TITLE, win(no_wow))
        img = panel.wait("the WoW row's red line after a refused folder", lambda i: row_red(i, 0) > 20)
        if os.path.exists(cfg):
            fail(f"a refused folder was saved: {read(cfg)!r}")
        print("folder picker: a folder without Data\\dbc.MPQ typed in, refused with the row's red line")

        # A client's folder: taken and saved, and the red line goes.
        pick(panel, rows(img)[0], WOW_PICKER_TITLE, win(other_wow))
        wait_for_text(cfg, f"WOW_DIR={win(other_wow)}\r\n")
        img = panel.wait("the WoW row's check mark without its red line",
                         lambda i: row_red(i, 0) == 0 and row_checked(i, 0))
        print("folder picker: a client's folder typed in, taken and saved; the red line gone")

        # Another client's Data folder: that client's folder is taken in its place.
        pick(panel, rows(img)[0], WOW_PICKER_TITLE, win(os.path.join(wow, "Data")))
        want = f"WOW_DIR={win(wow)}\r\n"
        wait_for_text(cfg, want)
        print("folder picker: a client's Data folder typed in, the client's folder taken and saved")

        # The file picker's filter lets the four image extensions through, in any case; a text
        # file typed in all the same is refused.
        dialog = open_dialog(panel, rows(img)[1], DISC_PICKER_TITLE)
        enter_path(win(discs))
        listing = os.path.join(build, "launcher-disc-filter.png")
        wait_for(f"the file picker to list the 4 disc images of 6 files (see {listing})",
                 lambda: listed_names(dialog, listing) == 4, timeout=30)
        enter_path(win(os.path.join(discs, "notes.txt")))
        wait_for("the file picker to take notes.txt and close", lambda: not windows_named(DISC_PICKER_TITLE), timeout=30)
        img = panel.wait("the disc row's red line after a refused file", lambda i: row_red(i, 1) > 20)
        if read(cfg) != want or row_red(img, 0) != 0:
            fail(f"a refused disc pick changed brimwheel.cfg ({read(cfg)!r}) or the WoW row")
        print("file picker: lists only what the \"Disc image\" filter lets through; a text file refused")

        # The cue sheet: its .bin is taken, saved, converted and named in the row.
        pick(panel, rows(img)[1], DISC_PICKER_TITLE, win(cue))
        want += f"CTR_DISC={win(image)}\r\n"
        wait_for_text(cfg, want)
        wait_for("the converter to run", lambda: os.path.exists(converter_record))
        args = [line[4:] for line in read(converter_record).splitlines() if line.startswith("arg=")]
        if args[:1] != [win(image)]:
            fail(f"the converter ran on {args[:1]}, not on the cue sheet's {win(image)}")
        # No text can be read back from the screen, but its length can: the WoW row's line
        # gives the width of a character of these paths, and once the converter is done the
        # disc row's line must be as long as "Ready, from " and the .bin's path (with the
        # .cue's path, or while it reads "Converting…", it would be a third shorter).
        named = "Ready, from " + win(image)

        def names_the_bin(i):
            if row_red(i, 1) != 0 or not row_checked(i, 1):
                return False
            want_width = status_line_width(i, 0) / len(win(wow)) * len(named)
            return abs(status_line_width(i, 1) - want_width) <= 0.12 * want_width

        panel.wait(f"the disc row's check mark and a line as long as {named!r} (see {panel.shot})", names_the_bin)
        print("file picker: a .cue typed in, its .bin taken, saved, converted and named in the row")
    finally:
        launcher.kill()
        launcher.wait()


def is_link_blue(p):
    # The dark theme's link colour, antialiased text included.
    r, g, b = p
    return b >= 120 and b - r >= 80 and g - r >= 40


def link_boxes(img):
    """The links below PLAY, left to right: runs of orange or link-blue columns in the row of
    the orange sign-up link, parted by the separators' gaps (wider than a space)."""
    low = [b for b in img.blocks(is_orangish, 3) if b[1] > img.height // 2]
    if not low:
        return []
    y0, y1 = low[0][1] - 2, low[0][3] + 2
    columns = [x for x in range(img.width)
               if any(is_orangish(img.pixel(x, y)) or is_link_blue(img.pixel(x, y)) for y in range(y0, y1 + 1))]
    boxes = []
    for x in columns:
        if boxes and x - boxes[-1][2] <= 8:
            boxes[-1][2] = x
        else:
            boxes.append([x, y0, x, y1])
    return [tuple(b) for b in boxes]


def opener_calls(record):
    """The calls of the recording xdg-open so far, one line each."""
    return (read(record) or "").splitlines()


def call(url):
    """The line that a call of xdg-open with url as its one argument records."""
    return f"1\t{url}"


def is_clean_call(line):
    """A call with one argument: a whole http(s) URL without dot segments, backslashes,
    quotes, spaces or control characters."""
    count, _, url = line.partition("\t")
    return count == "1" and re.fullmatch(r'https?://[^\s\\"]+', url) is not None and ".." not in url


def click_until_opened(panel, box, record):
    """Clicks the link until xdg-open records a call (three tries)."""
    before = len(opener_calls(record))
    for _ in range(3):  # a click that a busy machine lost is tried again
        click(panel.window, *centre(box))
        end = time.monotonic() + 20
        while time.monotonic() < end and len(opener_calls(record)) == before:
            time.sleep(0.2)
        if len(opener_calls(record)) > before:
            return


def check_links(build, work, opened_record):
    folder = os.path.join(work, "links")
    os.makedirs(folder)
    shutil.copy(os.path.join(build, "Brimwheel Launcher.exe"), folder)
    shutil.copy(os.path.join(build, "tests", "fake_program.exe"), os.path.join(folder, "Brimwheel.exe"))
    write(os.path.join(folder, "defaults.cfg"), f"UPDATE_URL=\r\nSERVER=\r\nREGISTER_URL={REGISTER_URL}\r\n")
    wanted = [call(f"{REGISTER_URL}/signup"), call(f"{REGISTER_URL}/help/"), call(f"{REGISTER_URL}/discord")]

    launcher = launch(folder, os.path.join(build, "launcher-links.log"))
    try:
        panel = Panel(wait_for("the launcher's window", lambda: windows_named("Brimwheel"))[0],
                      os.path.join(build, "launcher-links.png"))
        img = panel.wait("the three links", lambda i: len(link_boxes(i)) == 3)
        for box, want in zip(link_boxes(img), wanted):
            click_until_opened(panel, box, opened_record)
            if opener_calls(opened_record)[-1:] != [want]:
                fail(f"after a click on the link for {want!r}, xdg-open recorded {opener_calls(opened_record)}")
        if opener_calls(opened_record) != wanted:
            fail(f"the three links opened {opener_calls(opened_record)}, not {wanted}")
        if launcher.poll() is not None:
            fail("the launcher ended after its links were clicked")
        print("links: each opened its page on REGISTER_URL through the shell and xdg-open")
    finally:
        launcher.kill()
        launcher.wait()


def check_refused_links(build, work, opened_record):
    """REGISTER_URLs whose links Wine's shell would take for programs to run, that overrun its
    stack, or that would hand the browser more than one argument. signup.exe, help.exe and
    discord.exe stand beside the launcher, in its game folder, in its working folder, in the
    working folder's ..\\tool and in a folder that only a path from the drive's root names;
    a click on each link runs none of them, xdg-open gets at most one whole clean http(s)
    URL, and the window still closes on request with status 0."""
    base = os.path.join(work, "refused-links")
    folder = os.path.join(base, "launcher")
    game = os.path.join(folder, "Brimwheel")  # no Brimwheel.exe beside the launcher
    cwd = os.path.join(base, "cwd")
    tool = os.path.join(base, "tool")
    far = os.path.join(base, "far")
    ran = os.path.join(base, "ran")
    os.makedirs(ran)
    for place in (folder, game, cwd, tool, far):
        os.makedirs(place, exist_ok=True)
        for name in ("signup.exe", "help.exe", "discord.exe"):
            shutil.copy(os.path.join(build, "tests", "fake_program.exe"), os.path.join(place, name))
            record = os.path.join(ran, os.path.relpath(place, base).replace(os.sep, "-") + "-" + name + ".txt")
            write(os.path.join(place, name + ".script"), f"record {win(record)}\n")
    shutil.copy(os.path.join(build, "Brimwheel Launcher.exe"), folder)

    # Wine's shell takes a link that it does not hand to the browser for a path ("http:" and
    # the host as folders), so dot segments climb out of the working folder and backslashes
    # after the host climb to the drive's root; the program found there (in the launcher's
    # folder first) runs. A host of dots, and dots in a query or a fragment (which URL parsers
    # leave), climb the same way. Quotes part the browser's command line into more arguments.
    quoted = 'https://links.example/x" "--evil-arg'
    encoded = "https://links.example/x%22%20%22--evil-arg"
    # What xdg-open may get from the three links: nothing ([]), exactly these calls, or (None)
    # whole clean URLs if anything.
    cases = [
        ("folder", win(tool), []),
        ("file-URL", "file:///" + win(tool).replace("\\", "/"), []),
        ("long-URL", "https://links.brimwheel.example/" + "x" * 20_000, []),
        ("dots-over-host", "http://x/../..", None),
        ("backslash-host", "https://x" + "\\.." * 24 + win(far)[len("Z:"):], []),
        ("dots-to-tool", "https://example.com/a/../../../../tool", None),
        ("dots-host", "http://..", []),
        ("encoded-dots-host", "http://%2e%2e", []),
        ("dots-in-query", "https://links.example?/../../..", []),
        ("dots-in-fragment", "https://links.example/#/../../..", []),
        ("query-to-far", "https://links.example/kart?r=" + "/.." * 24 + win(far)[len("Z:"):].replace("\\", "/"), []),
        ("quotes", quoted, [call(f"{encoded}/signup"), call(f"{encoded}/help/"), call(f"{encoded}/discord")]),
    ]
    for slug, url, opens in cases:
        write(os.path.join(game, "defaults.cfg"), f"UPDATE_URL=\r\nSERVER=\r\nREGISTER_URL={url}\r\n")
        before = len(opener_calls(opened_record))
        launcher = launch(folder, os.path.join(build, f"launcher-refused-links-{slug}.log"), cwd)
        try:
            window = wait_for("the launcher's window", lambda: windows_named("Brimwheel"))[0]
            panel = Panel(window, os.path.join(build, f"launcher-refused-links-{slug}.png"))
            img = panel.wait("the three links", lambda i: len(link_boxes(i)) == 3)
            for box in link_boxes(img):
                if opens:
                    click_until_opened(panel, box, opened_record)
                else:
                    click(panel.window, *centre(box))
            time.sleep(3)  # what a click had opened or run would have recorded by now
            opened = opener_calls(opened_record)[before:]
            if os.listdir(ran):
                fail(f"the links on REGISTER_URL {url[:200]!r} ran {sorted(os.listdir(ran))} (xdg-open got {opened})")
            expected = opened == opens if opens is not None else all(map(is_clean_call, opened))
            if not expected:
                fail(f"the links on REGISTER_URL {url[:200]!r} handed xdg-open {opened}, "
                     f"not {opens if opens is not None else 'whole clean URLs only'}")
            if launcher.poll() is not None or windows_named("Brimwheel") != [window]:
                fail(f"after the clicks on the {slug} links: launcher status {launcher.poll()}, "
                     f"windows {windows_named('Brimwheel')}")
            request_close(os.environ["DISPLAY"], window)
            try:
                status = launcher.wait(timeout=30)
            except subprocess.TimeoutExpired:
                fail(f"the window did not close on request after its {slug} links were clicked")
            if status != 0:
                fail(f"exit status {status} after a close request, not 0")
        finally:
            launcher.kill()
            launcher.wait()
    print("links: a folder, a file: URL, a 20,000-character URL, dot segments, a backslashed host, a host of "
          "dots, dots in a query or a fragment and quotes ran nothing and handed the browser only whole clean URLs")


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="bw-dialogs-")
    try:
        # Whatever Wine's shell opens goes to the recording opener, never to a browser.
        tools = os.path.join(work, "tools")
        opened_record = os.path.join(work, "xdg-open.txt")
        write(os.path.join(tools, "xdg-open"), XDG_OPEN.format(record=opened_record))
        os.chmod(os.path.join(tools, "xdg-open"), 0o755)
        os.environ["PATH"] = tools + os.pathsep + os.environ["PATH"]
        with Xvfb():
            check_picks(build, work)
            check_links(build, work, opened_record)
            check_refused_links(build, work, opened_record)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
