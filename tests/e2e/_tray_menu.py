"""The program's tray item, driven as a desktop's panel drives it: its D-Bus menu
(com.canonical.dbusmenu GetLayout / Event) through gdbus on the harness's session bus."""

import re


class TrayItem:
    def __init__(self, harness, bus_name, path):
        self.harness = harness
        self.bus_name = bus_name
        self.path = path

    def prop(self, name):
        out = self.harness.gdbus("--dest", self.bus_name, "--object-path", self.path,
                                 "--method", "org.freedesktop.DBus.Properties.Get",
                                 "org.kde.StatusNotifierItem", name)
        match = re.match(r"^\(<(?:objectpath )?'(.*)'>,\)$", out, re.S)
        return match.group(1) if match else out

    @property
    def menu_path(self):
        return self.prop("Menu")

    def layout(self):
        """The menu's entries in order: dicts with id, and label or type "separator"."""
        out = self.harness.gdbus("--dest", self.bus_name, "--object-path", self.menu_path,
                                 "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1",
                                 "['label', 'type', 'visible', 'enabled']")
        entries = []
        for item_id, props in re.findall(r"<\((\d+), \{([^{}]*)\}, (?:@av )?\[\]\)>", out):
            entry = {"id": int(item_id)}
            label = re.search(r"'label': <'((?:[^'\\]|\\.)*)'>", props)
            if label:
                entry["label"] = label.group(1)
            kind = re.search(r"'type': <'([^']*)'>", props)
            if kind:
                entry["type"] = kind.group(1)
            visible = re.search(r"'visible': <(true|false)>", props)
            if visible:
                entry["visible"] = visible.group(1) == "true"
            entries.append(entry)
        return entries

    def labels(self):
        return [e.get("label") if e.get("type") != "separator" else "-" for e in self.layout()
                if e.get("visible", True)]

    def click(self, label):
        """Selects the menu item with this text through the D-Bus menu."""
        for entry in self.layout():
            if entry.get("label") == label:
                self.harness.gdbus("--dest", self.bus_name, "--object-path", self.menu_path,
                                   "--method", "com.canonical.dbusmenu.Event", str(entry["id"]), "clicked",
                                   '<"">', "0")
                return
        raise AssertionError("no menu item %r in %r" % (label, self.labels()))

