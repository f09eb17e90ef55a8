"""An X server of a test's own, and the pixels of its screenshots.

Each server gets an explicit display number, picked at random from a wide range. Xvfb takes
the display's lock file before it makes its sockets and gives up when another server holds
it, so two tests can never share or steal a display (servers started with -displayfd make
their sockets first and can take over a neighbour's socket while it starts). A number that
is taken is simply followed by another one.

The server ends with the test that started it, however that ends (its parent's death sends
it SIGTERM). A server killed outright leaves its lock file behind: stop_xvfb removes it, and
so does the next start_xvfb once that server's process is gone (ctest kills a test that runs
out of time together with its children). Every tool the
tests call runs under a time-out (run_tool), so that a window that no longer answers fails
the test at once, naming what it waited for, instead of holding it until ctest gives up.
"""
import ctypes
import os
import random
import signal
import subprocess
import time

TOOL_TIMEOUT = 20.0


class ToolFailed(AssertionError):
    """A tool that did not end in time, or failed where the test needs it; the message names
    what the test waited for."""


def run_tool(args, what, timeout=TOOL_TIMEOUT, **kwargs):
    """subprocess.run with a time-out: a tool that does not end in time is killed and fails
    the test with ToolFailed, as does one that fails under check=True."""
    try:
        return subprocess.run(args, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired:
        raise ToolFailed(f"timed out after {timeout:g} s waiting for {what} ({args[0]})") from None
    except subprocess.CalledProcessError as e:
        said = e.stderr.decode(errors="replace") if isinstance(e.stderr, bytes) else (e.stderr or "")
        raise ToolFailed(f"{args[0]} failed (status {e.returncode}) for {what}: {said.strip()}") from None


def _answers(display):
    try:
        return subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=5).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def _end_with_parent():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _lock_files(number):
    return f"/tmp/.X{number}-lock", f"/tmp/.X11-unix/X{number}"


def _remove_lock(number, pid=None):
    """Removes the display's lock file and socket, if the lock is pid's (or, without a pid,
    if the server that took it is gone)."""
    lock, socket = _lock_files(number)
    try:
        with open(lock) as f:
            holder = int(f.read().strip() or 0)
    except (OSError, ValueError):
        return
    if pid is None:
        try:
            os.kill(holder, 0)
            return
        except ProcessLookupError:
            pass
        except OSError:
            return
    elif holder != pid:
        return
    for path in (lock, socket):
        try:
            os.remove(path)
        except OSError:
            pass


def _remove_stale_locks():
    """Removes the locks in our range of display numbers whose servers are gone."""
    for name in os.listdir("/tmp"):
        number = name[len(".X"):-len("-lock")]
        if name.startswith(".X") and name.endswith("-lock") and number.isdigit() and 200 <= int(number) < 30000:
            _remove_lock(int(number))


def start_xvfb(screen="1024x768x24", attempts=40):
    """Starts Xvfb and returns (process, display name) once the server answers."""
    _remove_stale_locks()
    rng = random.Random(os.getpid() ^ time.monotonic_ns())
    for _ in range(attempts):
        number = rng.randrange(200, 30000)
        if os.path.exists(_lock_files(number)[0]):
            continue
        display = f":{number}"
        proc = subprocess.Popen(["Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=_end_with_parent)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and proc.poll() is None:
            if _answers(display):
                return proc, display
            time.sleep(0.05)
        stop_xvfb(proc)
    raise RuntimeError("no Xvfb server could be started")


def stop_xvfb(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    # A server that was killed, or died, leaves its lock: ours to remove.
    _remove_lock(proc.args[1].lstrip(":"), proc.pid)


class Xvfb:
    """`with Xvfb() as x:` gives a server on x.display for the block."""

    def __init__(self, screen="1024x768x24"):
        self.screen = screen

    def __enter__(self):
        self.proc, self.display = start_xvfb(self.screen)
        return self

    def __exit__(self, *exc):
        stop_xvfb(self.proc)
        return False


def request_close(display, window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class XClientMessageEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]

    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    xlib.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(event))
    xlib.XFlush(dpy)
    xlib.XCloseDisplay(dpy)


def png_pixels(png):
    """(width, height, RGB bytes) of a PNG screenshot, through the PPM that ImageMagick writes."""
    ppm = run_tool(["convert", "png:-", "-depth", "8", "ppm:-"], "ImageMagick to read a screenshot",
                   input=png, check=True, capture_output=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum value
        while ppm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    return int(fields[1]), int(fields[2]), ppm[pos + 1:]


def row_blocks(image, match, min_count, x_range=None):
    """Boxes (x0, y0, x1, y1) of the runs of rows of an image (width, height, pixel(x, y)) that
    hold at least min_count matching pixels; neighbouring rows join into one box."""
    x_lo, x_hi = x_range or (0, image.width)
    boxes = []
    for y in range(image.height):
        xs = [x for x in range(x_lo, x_hi) if match(image.pixel(x, y))]
        if len(xs) < min_count:
            continue
        if boxes and boxes[-1][3] == y - 1:
            b = boxes[-1]
            boxes[-1] = (min(b[0], xs[0]), b[1], max(b[2], xs[-1]), y)
        else:
            boxes.append((xs[0], y, xs[-1], y))
    return boxes
