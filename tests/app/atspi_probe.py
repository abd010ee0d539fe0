#!/usr/bin/python3
"""The app as assistive technologies see it, through AT-SPI.

  atspi_probe.py tree APP             every accessible object of APP as JSON lines
  atspi_probe.py wait APP TEXT SECS   waits until a showing object of APP is named TEXT or shows it
  atspi_probe.py press APP ROLE NAME  presses the showing object with that role and name (its Press action)
  atspi_probe.py extents APP ROLE NAME  prints "x y width height" of that object on the screen

Exit status 0 on success, 1 when the object was not found (or the wait ran out), 2 on bad use.
"""
import json
import sys
import time

import pyatspi


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, -1)
    except (NotImplementedError, AttributeError, Exception):
        return None


def describe(node):
    states = node.getState()
    showing = states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    entry = {
        "role": node.getRoleName(),
        "name": node.name,
        "text": text_of(node),
        "showing": showing,
        "enabled": states.contains(pyatspi.STATE_ENABLED),
    }
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        entry["extents"] = [box.x, box.y, box.width, box.height]
    except Exception:
        pass
    try:
        action = node.queryAction()
        entry["actions"] = [action.getName(i) for i in range(action.nActions)]
    except Exception:
        entry["actions"] = []
    return entry


def walk(node, visit):
    if node is None:
        return
    try:
        visit(node)
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        walk(node.getChildAtIndex(i), visit)


def nodes(app):
    found = []
    walk(app, lambda node: found.append((node, describe(node))))
    return found


def find(app, role, name):
    for node, entry in nodes(app):
        if entry["showing"] and entry["role"] == role and entry["name"] == name:
            return node, entry
    return None, None


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, app_name = argv[1], argv[2]
    app = application(app_name)
    if command == "tree":
        if app is None:
            return 1
        for _, entry in nodes(app):
            print(json.dumps(entry))
        return 0
    if command == "wait" and len(argv) == 5:
        deadline = time.monotonic() + float(argv[4])
        while time.monotonic() < deadline:
            app = app or application(app_name)
            if app is not None:
                for _, entry in nodes(app):
                    if entry["showing"] and argv[3] in (entry["name"], entry["text"]):
                        return 0
            time.sleep(0.1)
        return 1
    if command in ("press", "extents") and len(argv) == 5:
        if app is None:
            return 1
        node, entry = find(app, argv[3], argv[4])
        if node is None:
            return 1
        if command == "extents":
            print(" ".join(str(v) for v in entry["extents"]))
            return 0
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        # Qt lists "SetFocus" first for some roles: run the press itself.
        for wanted in ("Press", "press", "Toggle", "click"):
            if wanted in names:
                action.doAction(names.index(wanted))
                return 0
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
