#!/usr/bin/python3
"""The scanner through the accessibility layer (AT-SPI), as a screen reader sees it: run through
run-under-x11 (an X server, a session bus and the accessibility bus of its own). Starts scanner_screenshots,
which holds each scene on screen, and checks the scene whose camera access is disabled: the
message is exposed as text, and the two sources as push buttons named by their texts."""
import os
import subprocess
import sys
import time

import pyatspi

program, shots = sys.argv[1], sys.argv[2]
os.makedirs(shots, exist_ok=True)
environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                   KESTRIVANE_SCANNER_HOLD_MS="8000")
log = open(os.path.join(shots, "app.log"), "w+")
app = subprocess.Popen([program, shots], env=environment, stdout=log, stderr=subprocess.STDOUT)


def scene_shown(name):
    log.seek(0)
    return name in log.read()


def nodes(node):
    yield node
    for i in range(node.childCount):
        yield from nodes(node.getChildAtIndex(i))


try:
    deadline = time.time() + 60
    while not scene_shown("scanner-camera-disabled") and time.time() < deadline:
        time.sleep(0.2)
    assert scene_shown("scanner-camera-disabled"), "the scene never showed"
    time.sleep(1.0)
    found = None
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and candidate.name == "scanner_screenshots":
            found = candidate
    assert found is not None, "the program is not on the accessibility bus"
    seen = [(n.getRoleName(), n.name) for n in nodes(found)]
    expected = [
        ("panel", "QR code scanner"),
        ("label", "Camera access is disabled. Enable it in your system's privacy settings or open the "
                  "Kestrivane link directly."),
        ("push button", "Scan screen"),
        ("push button", "Open image…"),
        ("label", "You can also drop or paste a picture of the code here."),
    ]
    missing = [e for e in expected if e not in seen]
    assert not missing, f"missing {missing} in {seen}"
    assert ("label", "") not in seen, f"an empty label is exposed: {seen}"
    print("accessible:", seen)
finally:
    app.kill()
