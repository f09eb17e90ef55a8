"""An X server of our own for the Windows checks under Wine (tests/xvfb.py), handed to Wine
through DISPLAY."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from xvfb import start_xvfb, stop_xvfb  # noqa: E402


class Xvfb:
    def __enter__(self):
        self.proc, os.environ["DISPLAY"] = start_xvfb()
        return self

    def __exit__(self, *exc):
        stop_xvfb(self.proc)
        return False
