#!/usr/bin/python3
"""Drives qel_app running on a Wayland compositor through its accessibility
tree: sign in, the profile list, the Nodes tab's web page. Screenshots are
not taken (GDK's screen is the X server's). Ends with 0 when every step was
seen, else prints what was missing and the program's tree and ends with 1."""

import argparse
import sys
import time

from drive import App, StepFailed, press, type_into, wait_for


def drive(app, args):
    print("step: start", flush=True)
    username = wait_for(lambda: app.find("text", "Username"), 60, "the sign-in form")

    print("step: sign in", flush=True)
    type_into(username, args.user)
    type_into(wait_for(lambda: app.find("password text", "Password"), 10, "the password field"), args.password)
    press(wait_for(lambda: app.find("push button", "Sign in"), 10, "the Sign in button"))

    print("step: profiles", flush=True)
    connect = wait_for(lambda: app.find("push button", pattern=r"^Connect "), 60, "a connectable profile")
    node_name = connect.get_name()[len("Connect "):]
    print("profile", node_name, flush=True)

    print("step: nodes", flush=True)
    press(wait_for(lambda: app.find("push button", "Nodes"), 10, "the Nodes tab"))
    wait_for(lambda: app.find("push button", "Connect " + node_name) is None, 30, "the Nodes tab shown")
    # The page itself is not in the accessibility tree (WebKit's own tree is
    # not bridged); the panel that stands in for a browser that cannot start
    # is, and must not come.
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if app.find("push button", pattern=r"(?i)^\s*open\s+in\s+browser\s*$") is not None:
            raise StepFailed("the Nodes tab shows the browser panel instead of its page")
        time.sleep(0.2)
    press(wait_for(lambda: app.find("push button", "Home"), 10, "the Home tab"))
    wait_for(lambda: app.find("push button", "Connect " + node_name), 30, "the profiles again")
    print("done", flush=True)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--pid", "--user", "--password"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    app = None
    try:
        app = App(int(args.pid), 60)
        drive(app, args)
    except StepFailed as failure:
        print("FAILED:", failure, flush=True)
        if app is not None:
            print("the program's showing objects:\n" + app.dump(), flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
