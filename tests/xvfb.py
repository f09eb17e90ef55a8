"""An X server of a test's own, and the pixels of its screenshots.

Each server gets an explicit display number, picked at random from a wide range. Xvfb takes
the display's lock file before it makes its sockets and gives up when another server holds
it, so two tests can never share or steal a display (servers started with -displayfd make
their sockets first and can take over a neighbour's socket while it starts). A number that
is taken is simply followed by another one.
"""
import ctypes
import os
import random
import subprocess
import time


def _answers(display):
    return subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def start_xvfb(screen="1024x768x24", attempts=40):
    """Starts Xvfb and returns (process, display name) once the server answers."""
    rng = random.Random(os.getpid() ^ time.monotonic_ns())
    for _ in range(attempts):
        number = rng.randrange(200, 30000)
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        display = f":{number}"
        proc = subprocess.Popen(["Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
    ppm = subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=png, check=True,
                         capture_output=True).stdout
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
