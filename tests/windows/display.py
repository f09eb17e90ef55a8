"""What the Windows checks under Wine share: an X server of their own (tests/xvfb.py),
handed to Wine through DISPLAY, and how they wait and fail."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import xvfb  # noqa: E402
from xvfb import png_pixels, request_close, row_blocks, start_xvfb, stop_xvfb  # noqa: E402, F401


class Xvfb:
    def __enter__(self):
        self.proc, os.environ["DISPLAY"] = start_xvfb()
        return self

    def __exit__(self, *exc):
        stop_xvfb(self.proc)
        return False


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, condition, timeout=60.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    fail("timed out waiting for " + what)


def run_tool(args, what, timeout=xvfb.TOOL_TIMEOUT, **kwargs):
    """A tool (xdotool, import, wineserver ...) under a time-out that fails naming what it waited for."""
    try:
        return xvfb.run_tool(args, what, timeout, **kwargs)
    except xvfb.ToolFailed as e:
        fail(str(e))
