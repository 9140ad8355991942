"""Prints, as JSON, the items of the menus the shell shows on screen, read
through the accessibility tree: their names and their places on the screen.
Runs under Debian's own interpreter (python3-gi with the Atspi typelib), in
the environment of the shell's session.
    /usr/bin/python3 atspi_menu.py"""

import json

import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

ITEMS = {Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM,
         Atspi.Role.MENU}
# The page's own content is the web process's tree: never walked.
SKIP = {Atspi.Role.DOCUMENT_WEB, Atspi.Role.DOCUMENT_FRAME, Atspi.Role.SCROLL_PANE,
        Atspi.Role.MENU_BAR}


def walk(node, depth, found):
    if depth > 8:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        role = child.get_role()
        if role in SKIP:
            continue
        if role in ITEMS and child.get_state_set().contains(Atspi.StateType.SHOWING):
            box = child.get_extents(Atspi.CoordType.SCREEN)
            found.append({"name": child.get_name(), "x": box.x + box.width // 2,
                          "y": box.y + box.height // 2})
        if role != Atspi.Role.MENU_ITEM:
            walk(child, depth + 1, found)


def main():
    Atspi.init()
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None:
            walk(app, 0, found)
    print(json.dumps(found))


main()
