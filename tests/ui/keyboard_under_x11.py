#!/usr/bin/python3
"""The app under a real X server, driven by real key presses and read through the accessibility
bus: the keyboard focus never leaves the open add-token sheet (20 Tabs, 20 Shift+Tabs), the
sheet is a dialog to assistive technology, and a held Return or Space clicks a button once.

    keyboard_under_x11.py APP CLI
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

APP, CLI = sys.argv[1], sys.argv[2]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def poll(probe, timeout=10.0, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def nodes(node, depth=0):
    yield depth, node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from nodes(child, depth + 1)


def describe(node):
    try:
        return "%s %r" % (node.getRoleName(), node.name)
    except Exception:
        return "(gone)"


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and (app.name or "") == "kestrivane-authenticator":
            return app
    return None


def focused(app):
    # Focus scopes around the focus item report the focus too: the deepest one is the item.
    best, best_depth = None, -1
    for depth, node in nodes(app):
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED) and depth > best_depth:
                best, best_depth = node, depth
        except Exception:
            pass
    return best


def in_dialog(node):
    while node is not None:
        try:
            if node.getRole() == pyatspi.ROLE_DIALOG:
                return True
            node = node.parent
        except Exception:
            return False
    return False


def dialogs(app):
    return [n for _, n in nodes(app) if n.getRole() == pyatspi.ROLE_DIALOG]


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, env=env)


def counter(issuer):
    out = subprocess.run([CLI, "list", "--json"], check=True, env=env, capture_output=True, text=True).stdout
    return next(t["counter"] for t in json.loads(out) if t["issuer"] == issuer)


def press_and_wait_for_focus_change(app, key, before):
    xdotool("key", "--clearmodifiers", key)
    return poll(lambda: (lambda f: f if f is not None and f != before else None)(focused(app)), timeout=2.0) or focused(app)


home = tempfile.mkdtemp(prefix="kestrivane-x11-")
env = dict(os.environ, HOME=home, KESTRIVANE_HOME=os.path.join(home, "k"), KESTRIVANE_KEYCHAIN="file",
           KESTRIVANE_APPEARANCE="light", XDG_RUNTIME_DIR=os.path.join(home, "run"))
os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
for issuer, kind in [("Alpha", "totp"), ("Beta", "totp"), ("Counter", "hotp")]:
    uri = "otpauth://%s/%s:me?secret=JBSWY3DPEHPK3PXP&issuer=%s" % (kind, issuer, issuer)
    subprocess.run([CLI, "add", uri], check=True, env=env, stdout=subprocess.DEVNULL)

processes = []
try:
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1366x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    processes.append(xvfb)
    os.close(write_end)
    display = os.read(read_end, 64).decode().strip()
    env["DISPLAY"] = ":" + display
    os.environ["DISPLAY"] = env["DISPLAY"]
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(bus)
    time.sleep(0.5)
    app_process = subprocess.Popen([APP], env=dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(app_process)

    app = poll(find_app, timeout=20)
    if not check(app is not None, "the app shows on the accessibility bus"):
        sys.exit(1)
    window = subprocess.run(["xdotool", "search", "--sync", "--name", "Kestrivane Authenticator"], env=env,
                            capture_output=True, text=True, timeout=20).stdout.split()[0]
    xdotool("windowfocus", "--sync", window)

    # The window shows as the app in docks and window lists: its icon and its application id.
    props = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON", "WM_CLASS"], env=env, capture_output=True,
                           text=True, timeout=10).stdout
    check("_NET_WM_ICON(CARDINAL) =" in props,
          "the window carries an icon: %s" % props[:200])
    check('"kestrivane-authenticator"' in props, "WM_CLASS names the app: %s" % props.splitlines()[-1:])

    # A held key clicks once: Tab to "Next", hold Return, then Space, 1.5 seconds each.
    current = None
    for _ in range(6):
        current = press_and_wait_for_focus_change(app, "Tab", current)
        if describe(current) == "push button 'Next'":
            break
    if check(describe(current) == "push button 'Next'", "Tab reaches Next, at %s" % describe(current)):
        for key, expected in [("Return", 1), ("space", 2)]:
            xdotool("keydown", key)
            time.sleep(1.5)
            xdotool("keyup", key)
            time.sleep(0.3)
            check(counter("Counter") == expected,
                  "held %s advanced the counter to %d, not %d" % (key, counter("Counter"), expected))

    # The sheet: opened by a click on "Add token", a dialog, the focus kept inside.
    add = next(n for _, n in nodes(app) if describe(n) == "push button 'Add token'")
    extents = add.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    xdotool("mousemove", "--window", window, str(extents.x + extents.width // 2), str(extents.y + extents.height // 2),
            "click", "1")
    sheet = poll(lambda: dialogs(app), timeout=5)
    check(sheet and sheet[0].name == "Add token", "the sheet is the dialog 'Add token'")
    check(in_dialog(poll(lambda: focused(app), timeout=2)), "the sheet has the focus when it opens")
    for key in ["Tab", "shift+Tab"]:
        current = focused(app)
        visited = set()
        for i in range(20):
            current = press_and_wait_for_focus_change(app, key, current)
            visited.add(describe(current))
            check(in_dialog(current), "%s %d left the sheet for %s" % (key, i + 1, describe(current)))
        check(len(visited) >= 7, "%s visits every control of the form: %s" % (key, sorted(visited)))
    xdotool("key", "Escape")
    check(poll(lambda: not dialogs(app), timeout=5), "Escape closes the sheet")

    # Real key presses of the list's shortcuts: Ctrl+F to the search field, Escape out of it,
    # F1 to the shortcuts, and Ctrl+W closes the window (and so ends the app).
    xdotool("key", "ctrl+f")
    check(poll(lambda: describe(focused(app) or app) == "text 'Search'", timeout=3),
          "Ctrl+F puts the focus in the search field, at %s" % describe(focused(app) or app))
    xdotool("key", "Escape")
    xdotool("key", "F1")
    shortcuts = poll(lambda: dialogs(app), timeout=5)
    check(shortcuts and shortcuts[0].name == "Keyboard shortcuts", "F1 shows the shortcuts")
    xdotool("key", "Escape")
    check(poll(lambda: not dialogs(app), timeout=5), "Escape closes them")
    xdotool("key", "ctrl+w")
    check(poll(lambda: app_process.poll() is not None, timeout=5), "Ctrl+W closes the window and the app ends")
finally:
    for process in reversed(processes):
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
    shutil.rmtree(home, ignore_errors=True)

print("keyboard under X11:", "%d failure(s)" % len(failures) if failures else "all checks passed")
sys.exit(1 if failures else 0)
