#!/usr/bin/python3
"""The unmodified app under an X server with the test camera as a GStreamer plugin: through the
accessibility layer, as a user with a screen reader would, open the add-token form, choose
"Scan QR code" and hold an otpauth QR code up to the camera; the token is then in the vault, as
kestrivane-auth list reads it.
    app_scan.py APP KESTRIVANE_AUTH PLUGIN_DIR WORK_DIR"""
import json
import os
import shutil
import subprocess
import sys
import time

import pyatspi

app_program, cli_program, plugin_dir, work = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)  # a fresh vault every run
os.makedirs(work)
uri = "otpauth://totp/Camera%20Bank:mara@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Camera%20Bank"
picture = os.path.join(work, "token.png")
subprocess.run(["qrencode", "-s", "8", "-o", picture, uri], check=True)

home = os.path.join(work, "home")
os.makedirs(home, exist_ok=True)
environment = dict(os.environ,
                   KESTRIVANE_HOME=home, KESTRIVANE_KEYCHAIN="file",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                   GST_PLUGIN_PATH=plugin_dir, GST_REGISTRY=os.path.join(work, "registry.bin"),
                   KESTRIVANE_FAKE_CAMERA_PICTURE=picture)
log = open(os.path.join(work, "app.log"), "w")
app = subprocess.Popen([app_program], env=environment, stdout=log, stderr=subprocess.STDOUT)


def nodes(node):
    if node is None:
        return
    yield node
    for i in range(node.childCount):
        yield from nodes(node.getChildAtIndex(i))


def find(role, name, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for candidate in pyatspi.Registry.getDesktop(0):
            if candidate is None or candidate.name != "kestrivane-authenticator":
                continue
            for node in nodes(candidate):
                try:
                    if node.getRoleName() == role and node.name == name and \
                            node.getState().contains(pyatspi.STATE_SHOWING):
                        return node
                except Exception:
                    pass
        time.sleep(0.2)
    seen = []
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and candidate.name == "kestrivane-authenticator":
            seen = [(n.getRoleName(), n.name, n.getState().contains(pyatspi.STATE_SHOWING)) for n in nodes(candidate)]
    raise AssertionError(f"no {role} named {name!r} on screen in {seen}")


def press(node):
    """A click of the mouse in the middle of the control, where the accessibility layer says it is."""
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width // 2),
                    str(extents.y + extents.height // 2), "click", "1"], check=True, env=environment)


def tokens():
    listed = subprocess.run([cli_program, "list", "--json"], env=environment, capture_output=True, text=True)
    assert listed.returncode == 0, listed.stderr
    return json.loads(listed.stdout)


try:
    window = subprocess.run(["xdotool", "search", "--sync", "--name", "Kestrivane Authenticator"], env=environment,
                            capture_output=True, text=True, timeout=30).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, env=environment)
    press(find("push button", "Add token"))
    press(find("push button", "Scan QR code"))
    # The camera has the code in view: the scanner reads it, the token is added, the form closes.
    deadline = time.time() + 20
    while time.time() < deadline and not tokens():
        time.sleep(0.3)
    stored = tokens()
    assert len(stored) == 1, f"tokens: {stored}"
    assert stored[0]["issuer"] == "Camera Bank", stored[0]
    assert stored[0]["account"] == "mara@example.com", stored[0]
    print("added through the camera:", stored[0]["issuer"], stored[0]["account"])
finally:
    app.terminate()
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
