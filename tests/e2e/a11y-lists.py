#!/usr/bin/python3
# What a screen reader sees of the lists of the app's windows on the accessibility bus: for the
# window titled by the first argument, every object in the role of a list, with its list items, and
# for each item the names of the buttons inside it. Printed as JSON: [{"items": [{"buttons": [...]}]}].
import json
import sys

import pyatspi

title = sys.argv[1]


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def buttons(item):
    return [n.name for n in walk(item) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for frame in app:
            if frame is None or frame.name != title:
                continue
            lists = []
            for node in walk(frame):
                if node.getRole() != pyatspi.ROLE_LIST:
                    continue
                items = [c for c in node if c is not None and c.getRole() == pyatspi.ROLE_LIST_ITEM]
                lists.append({"items": [{"buttons": buttons(c)} for c in items]})
            print(json.dumps(lists, ensure_ascii=False))
            return
    print("null")


main()
