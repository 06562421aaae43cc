#!/usr/bin/python3
"""Presses the push button of the given name in the running program of the
given process id, through its accessibility tree, as a user would. Ends with
0 once pressed, else prints what it missed and ends with 1."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from drive import App, StepFailed, press, wait_for  # noqa: E402


def main():
    pid, name = int(sys.argv[1]), sys.argv[2]
    try:
        app = App(pid, 60)
        press(wait_for(lambda: app.find("push button", name), 60, "the button " + name))
    except StepFailed as failure:
        print("FAILED:", failure, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
