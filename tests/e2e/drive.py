#!/usr/bin/python3
"""Drives the running qel_app through its accessibility tree (AT-SPI), as a
user would: sign in, connect the demo node, watch traffic and "YOUR IP",
close the window into the tray and bring it back from the tray menu, open
the statistics screen and the Nodes tab, see a page fail and come back with
Retry, see the tunnel dropped and restored on the card, disconnect, sign
out. Takes a screenshot of the screen at each step. Ends with 0 when every step was seen,
else prints what was missing and the program's tree and ends with 1."""

import argparse
import glob
import json
import os
import re
import signal
import subprocess
import sys
import time
import urllib.request

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk  # noqa: E402

import x11_window  # noqa: E402
from tray import Tray  # noqa: E402


class StepFailed(Exception):
    pass


def walk(node, depth=0):
    """Every showing object below node (node included), depth first."""
    try:
        if not node.get_state_set().contains(Atspi.StateType.SHOWING) and depth > 1:
            return
        yield node
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                yield from walk(child, depth + 1)
    except gi.repository.GLib.Error:
        return  # gone while we looked


def text_of(node):
    try:
        if "Text" in node.get_interfaces():
            return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except gi.repository.GLib.Error:
        pass
    return ""


class App:
    def __init__(self, pid, timeout):
        self.root = wait_for(lambda: self.find_app(pid), timeout, "the program's accessible application")

    @staticmethod
    def find_app(pid):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid and app.get_child_count() > 0:
                return app
        return None

    def objects(self):
        return list(walk(self.root))

    def find(self, role, name=None, pattern=None):
        """The first showing object of the role whose name is name (or whose
        name or text matches the pattern)."""
        for node in self.objects():
            try:
                if node.get_role_name() != role:
                    continue
                label = node.get_name() or ""
                if name is not None and label != name:
                    continue
                if pattern is not None and not (re.search(pattern, label) or re.search(pattern, text_of(node))):
                    continue
                return node
            except gi.repository.GLib.Error:
                continue
        return None

    def texts(self):
        """The names and texts of every showing label, in tree order."""
        found = []
        for node in self.objects():
            try:
                if node.get_role_name() == "label":
                    # Captions are set with no-break spaces ("YOUR IP ").
                    found.append((text_of(node) or node.get_name() or "").replace("\xa0", " ").strip())
            except gi.repository.GLib.Error:
                continue
        return found

    def dump(self):
        lines = []
        for node in self.objects():
            try:
                lines.append("%s [%s] %r" % (node.get_role_name(), node.get_name(), text_of(node)))
            except gi.repository.GLib.Error:
                continue
        return "\n".join(lines)


def wait_for(probe, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise StepFailed("not seen within %d s: %s" % (timeout, what))
        time.sleep(0.2)


def press(node):
    if "Action" not in node.get_interfaces() or Atspi.Action.get_n_actions(node) == 0:
        raise StepFailed("%s [%s] has no action" % (node.get_role_name(), node.get_name()))
    Atspi.Action.do_action(node, 0)


def type_into(node, text):
    if "EditableText" not in node.get_interfaces():
        raise StepFailed("%s [%s] is not editable" % (node.get_role_name(), node.get_name()))
    Atspi.EditableText.set_text_contents(node, text)


def screenshot(directory, step):
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    if pixbuf is None:
        raise StepFailed("no screenshot of the screen")
    path = "%s/e2e-%s.png" % (directory, step)
    pixbuf.savev(path, "png", [], [])
    print("screenshot", path, flush=True)


def white_share(app):
    """The share of near-white pixels in the program's page area (its window
    without the title bar and the tab bar), sampled on a 4-pixel grid."""
    frame = app.find("frame")
    box = Atspi.Component.get_extents(frame, Atspi.CoordType.SCREEN)
    top, bottom = box.y + 60, box.y + box.height - 80
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    pixels, stride, step = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    white = total = 0
    for y in range(max(top, 0), min(bottom, pixbuf.get_height()), 4):
        row = y * stride
        for x in range(max(box.x, 0), min(box.x + box.width, pixbuf.get_width()), 4):
            at = row + x * step
            total += 1
            if pixels[at] > 230 and pixels[at + 1] > 230 and pixels[at + 2] > 230:
                white += 1
    return white / max(total, 1)


def bytes_of(total):
    """ "1.5 MB" / "980 KB" / "12 B" as a number of bytes."""
    match = re.fullmatch(r"\s*([0-9.,]+)\s*([KMGT]?B)\s*", total)
    if not match:
        return None
    scale = {"B": 1, "KB": 1e3, "MB": 1e6, "GB": 1e9, "TB": 1e12}[match.group(2)]
    return float(match.group(1).replace(",", "")) * scale


def main():
    parser = argparse.ArgumentParser()
    for name in ("--pid", "--user", "--password", "--echo", "--veth-address", "--tunnel-address", "--screenshots",
                 "--node-namespace", "--site-down"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    Gdk.init([])
    for stale in glob.glob(args.screenshots + "/e2e-*.png"):
        os.remove(stale)
    app = App(int(args.pid), 60)
    try:
        drive(app, args, lambda name: screenshot(args.screenshots, name))
    except StepFailed as failure:
        print("FAILED:", failure, flush=True)
        print("the program's showing objects:\n" + app.dump(), flush=True)
        try:
            screenshot(args.screenshots, "failed")
        except StepFailed:
            pass
        return 1
    return 0


def drive(app, args, shot):
    print("step: start", flush=True)
    username = wait_for(lambda: app.find("text", "Username"), 60, "the sign-in form")
    shot("01-start")

    print("step: sign in", flush=True)
    type_into(username, args.user)
    type_into(wait_for(lambda: app.find("password text", "Password"), 10, "the password field"), args.password)
    shot("02-sign-in")
    press(wait_for(lambda: app.find("push button", "Sign in"), 10, "the Sign in button"))

    print("step: profiles", flush=True)
    connect = wait_for(lambda: app.find("push button", pattern=r"^Connect "), 60, "a connectable profile")
    node_name = connect.get_name()[len("Connect "):]
    # Before connecting, the echo sees this machine's end of the veth pair,
    # and the program shows that as the user's own address.
    seen = echo_ip(args.echo)
    if seen != args.veth_address:
        raise StepFailed("before connecting the echo saw %s, not %s" % (seen, args.veth_address))
    wait_for(lambda: args.veth_address in app.texts(), 30, "YOUR IP " + args.veth_address)
    shot("03-profiles")

    print("step: connect", node_name, flush=True)
    press(connect)
    wait_for(lambda: app.find("push button", "Disconnect " + node_name), 60, "the card connected")
    wait_for(lambda: any(t.strip().lower() == "connected" for t in app.texts()), 10, "the status 'connected'")
    # The echo's address is now routed through the tunnel: it sees the
    # tunnel address. "YOUR IP" is the user's own address without the
    # tunnel, which stays as it was while connected.
    seen = echo_ip(args.echo)
    if seen != args.tunnel_address:
        raise StepFailed("through the tunnel the echo saw %s, not %s" % (seen, args.tunnel_address))
    if args.veth_address not in app.texts():
        raise StepFailed("YOUR IP no longer shows the own address " + args.veth_address)
    shot("04-connected")

    print("step: traffic", flush=True)
    before = totals(app)
    size = 4 * 1000 * 1000
    got = len(urllib.request.urlopen("%s/bytes/%d" % (args.echo, size), timeout=60).read())
    if got != size:
        raise StepFailed("downloaded %d of %d bytes through the tunnel" % (got, size))
    wait_for(lambda: grown(before, totals(app), size), 30,
             "the download total growing by %d bytes from %s" % (size, before))
    print("totals", before, "->", totals(app), flush=True)
    shot("05-traffic")

    print("step: tray", flush=True)
    keep_in_tray(app, args, node_name)
    shot("06-back-from-tray")

    print("step: statistics", flush=True)
    press(wait_for(lambda: app.find("push button", "Open statistics of " + node_name), 10, "the statistics button"))
    wait_for(lambda: "DOWNLOAD" in app.texts() and "YOUR IP" in app.texts(), 20, "the statistics screen")
    wait_for(lambda: args.veth_address in app.texts(), 20, "YOUR IP on the statistics screen")
    shot("07-statistics")
    press(wait_for(lambda: app.find("push button", "Back"), 10, "the Back button"))
    wait_for(lambda: app.find("push button", "Disconnect " + node_name), 20, "the profiles again")

    print("step: nodes", flush=True)
    press(wait_for(lambda: app.find("push button", "Nodes"), 10, "the Nodes tab"))
    wait_for(lambda: app.find("push button", "Disconnect " + node_name) is None, 30, "the Nodes tab shown")
    # The tab's web page does not reach the accessibility tree here (WebKit's
    # own tree is not bridged): its text, drawn white on the dark page, shows
    # that it loaded; the loading spinner has none.
    wait_for(lambda: white_share(app) > 0.002, 30, "the Nodes page drawn")
    # What was drawn is the page in the embedded browser, not the panel that
    # stands in for it when the browser cannot start.
    if app.find("push button", pattern=r"(?i)^\s*open\s+in\s+browser\s*$") is not None:
        raise StepFailed("the Nodes tab shows the browser panel instead of its page")
    shot("08-nodes")

    print("step: failed page", flush=True)
    failed_page(app, args, shot)
    press(wait_for(lambda: app.find("push button", "Home"), 10, "the Home tab"))

    print("step: restore", flush=True)
    restore(app, args, node_name, shot)

    print("step: disconnect", flush=True)
    press(wait_for(lambda: app.find("push button", "Disconnect " + node_name), 30, "the Disconnect button"))
    wait_for(lambda: app.find("push button", "Connect " + node_name), 30, "the card disconnected")
    wait_for(lambda: echo_ip(args.echo) == args.veth_address, 30, "the echo reached without the tunnel again")
    wait_for(lambda: args.veth_address in app.texts(), 30, "YOUR IP " + args.veth_address)
    shot("11-disconnected")

    print("step: sign out", flush=True)
    press(wait_for(lambda: app.find("push button", "Log out"), 10, "the Log out button"))
    wait_for(lambda: app.find("text", "Username"), 30, "the sign-in form again")
    shot("12-signed-out")
    print("done", flush=True)


def failed_page(app, args, shot):
    """The site answers 503 while its flag file exists: the Orders tab shows
    the program's own error with Retry; once the site answers again, Retry
    brings the page."""
    failed = "Could not load this page. Check your connection."
    open(args.site_down, "w").close()
    try:
        press(wait_for(lambda: app.find("push button", "Orders"), 10, "the Orders tab"))
        wait_for(lambda: failed in app.texts(), 30, "the error of a page that failed")
        retry = wait_for(lambda: app.find("push button", pattern=r"(?i)^retry$"), 10, "the Retry button")
        shot("09-page-failed")
    finally:
        os.remove(args.site_down)
    press(retry)
    wait_for(lambda: failed not in app.texts() and app.find("push button", pattern=r"(?i)^retry$") is None, 30,
             "the error gone after Retry")
    # The error face has no white; the Orders page's white text covers about
    # 0.15 % of the page area (measured).
    wait_for(lambda: white_share(app) > 0.0005, 30, "the Orders page drawn after Retry")
    shot("09b-retried")


def restore(app, args, node_name, shot):
    """Freezes the node (its OpenVPN, the only process in its namespace)
    until the client's ping timeout drops the tunnel: the card tells that it
    is being restored; once the node runs again the card is connected again
    and the echo sees the tunnel address."""
    pids = subprocess.run(["ip", "netns", "pids", args.node_namespace], capture_output=True, text=True,
                          check=True).stdout.split()
    if not pids:
        raise StepFailed("no process in the node's namespace " + args.node_namespace)
    restoring = re.compile(r"^Reconnecting \(attempt \d+\)\u2026 Traffic is not protected until the VPN is back\.$")
    for pid in pids:
        os.kill(int(pid), signal.SIGSTOP)
    try:
        shown = wait_for(lambda: next((t for t in app.texts() if restoring.match(t)), None), 40,
                         "the card restoring the dropped tunnel")
        print("restoring:", shown, flush=True)
        shot("10-restoring")
    finally:
        for pid in pids:
            os.kill(int(pid), signal.SIGCONT)
    wait_for(lambda: app.find("push button", "Disconnect " + node_name), 60, "the card connected again")
    wait_for(lambda: not any(restoring.match(t) for t in app.texts()), 10, "the restore text gone")
    wait_for(lambda: echo_ip(args.echo) == args.tunnel_address, 30, "the echo reached through the tunnel again")


def keep_in_tray(app, args, node_name):
    """Closes the window as the window manager's close button does, while
    connected and with keeping in the tray chosen: the window goes, the
    program and its tunnel stay; the tray menu's "Show window" brings the
    window back as it was."""
    pid = int(args.pid)
    display, tray = x11_window.Display(), Tray()
    window = wait_for(lambda: next(iter(display.windows(pid, "TAVRIO QEL")), None), 10, "the program's X window")
    item = wait_for(lambda: tray.item_of(pid), 30, "the program's tray icon on the session bus")
    wait_for(lambda: "Disconnect" in tray.menu_labels(item)[1], 10, "Disconnect in the tray menu")
    display.close(window)
    wait_for(lambda: display.state(window) != "shown", 20, "the window closed")
    # Hidden, not destroyed: the program's connection to the X server, and
    # so the program, lives on.
    if display.state(window) != "hidden":
        raise StepFailed("closing the window while connected ended the program instead of keeping it in the tray")
    seen = echo_ip(args.echo)
    if seen != args.tunnel_address:
        raise StepFailed("with the window in the tray the echo saw %s, not the tunnel address %s" %
                         (seen, args.tunnel_address))
    print("in the tray: window 0x%x hidden, the echo sees %s" % (window, seen), flush=True)
    tray.click(item, "Show window")
    wait_for(lambda: display.state(window) == "shown", 20, "the window shown again from the tray menu")
    wait_for(lambda: app.find("push button", "Disconnect " + node_name), 20, "the connected card again")


def echo_ip(echo):
    """The address the IP echo sees for this machine (None when unreachable)."""
    try:
        with urllib.request.urlopen(echo + "/", timeout=10) as reply:
            return json.loads(reply.read()).get("ip")
    except (OSError, ValueError):
        return None


def totals(app):
    """The card's download and upload totals in bytes (None when not shown)."""
    values = [bytes_of(t) for t in app.texts()]
    return [v for v in values if v is not None]


def grown(before, after, size):
    return before and after and len(after) == len(before) and max(a - b for a, b in zip(after, before)) >= size * 0.9


if __name__ == "__main__":
    sys.exit(main())
