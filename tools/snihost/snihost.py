#!/usr/bin/python3
"""Stand-in for a desktop's tray: the StatusNotifierItem watcher and host.

Debian has no small program that is only a StatusNotifierItem host, so a
private test desktop uses this one. Like the watcher and host of a full
desktop it owns "org.kde.StatusNotifierWatcher" on the session bus,
registers itself as a host, takes the items' registrations, forgets an
item whose owner leaves the bus, and shows an item's menu as a host does:
"AboutToShow" and "GetLayout" over the item's com.canonical.dbusmenu
object, and a click is the "Event" call with "clicked" that a host sends
when its user picks the entry.

What a user would see on screen is offered to a test on the bus name
"org.solvane.TrayHostStandin" (object /TrayHost): Items() lists the
registered items, ToolTip(item) and Title(item) read the item's
properties, MenuLabels(item) lists its visible, enabled menu entries as
"label" lines (a submenu's entries as "parent/label"), and
Click(item, label) picks one; it fails as a host would not be able to
click an entry that is not shown, disabled, or missing.
"""
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"
CONTROL = "org.solvane.TrayHostStandin"


class Refused(dbus.DBusException):
    _dbus_error_name = CONTROL + ".Refused"


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []   # "service/path", in order of registration
        self.hosts = []
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus",
                                "org.freedesktop.DBus", "/org/freedesktop/DBus")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names either its bus name or its object path.
        if service.startswith("/"):
            item = sender + service
        else:
            item = service + "/StatusNotifierItem"
        if item not in self.items:
            self.items.append(item)
            self.StatusNotifierItemRegistered(item)
            self.PropertiesChanged(WATCHER, {"RegisteredStatusNotifierItems": dbus.Array(self.items, "s")}, [])

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        if service not in self.hosts:
            self.hosts.append(service)
            self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, "s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(bool(self.hosts)),
            "ProtocolVersion": dbus.Int32(0),
        }

    # A client reads the watcher's properties through the object's
    # introspection, which dbus-python does not write for properties.
    @dbus.service.method("org.freedesktop.DBus.Introspectable", in_signature="", out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        xml = dbus.service.Object.Introspect(self, object_path, connection)
        props = ('<property name="RegisteredStatusNotifierItems" type="as" access="read"/>'
                 '<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>'
                 '<property name="ProtocolVersion" type="i" access="read"/>')
        return xml.replace('<interface name="%s">' % WATCHER, '<interface name="%s">%s' % (WATCHER, props), 1)

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self.properties()
        if interface != WATCHER or name not in props:
            raise dbus.DBusException("org.freedesktop.DBus.Error.UnknownProperty", "no property " + name)
        return props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == WATCHER else {}

    def owner_changed(self, name, old, new):
        if new:
            return
        for item in [i for i in self.items if i.split("/", 1)[0] == name]:
            self.items.remove(item)
            self.StatusNotifierItemUnregistered(item)
        if name in self.hosts:
            self.hosts.remove(name)


class Host(dbus.service.Object):
    """What the tray shows, for the test that stands where its user sits."""

    def __init__(self, bus, watcher):
        super().__init__(bus, "/TrayHost")
        self.bus = bus
        self.watcher = watcher

    def item(self, item):
        if item not in self.watcher.items:
            raise Refused("no such item in the tray: " + item)
        service, path = item.split("/", 1)
        return self.bus.get_object(service, "/" + path, introspect=False)

    def prop(self, item, name):
        return self.item(item).Get(ITEM, name, dbus_interface=PROPS, timeout=10)

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Items(self):
        return dbus.Array(self.watcher.items, "s")

    @dbus.service.method(CONTROL, in_signature="s", out_signature="s")
    def ToolTip(self, item):
        # (icon name, icon pixmaps, title, text)
        tip = self.prop(item, "ToolTip")
        return "\n".join(str(part) for part in (tip[2], tip[3]) if str(part))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="s")
    def Title(self, item):
        return str(self.prop(item, "Title"))

    def menu(self, item):
        path = self.prop(item, "Menu")
        service = item.split("/", 1)[0]
        return self.bus.get_object(service, path, introspect=False)

    def entries(self, item):
        menu = self.menu(item)
        # A host asks before it draws, so that the menu may bring itself
        # up to date.
        menu.AboutToShow(0, dbus_interface=MENU, timeout=10)
        _, layout = menu.GetLayout(0, -1, dbus.Array([], "s"), dbus_interface=MENU, timeout=10)
        out = []

        def walk(node, parent):
            for child in node[2]:
                ident, props, _ = child
                label = str(props.get("label", "")).replace("_", "", 1) if "label" in props else ""
                shown = bool(props.get("visible", True))
                enabled = bool(props.get("enabled", True))
                if props.get("type", "standard") == "separator" or not shown:
                    continue
                name = parent + label
                out.append((int(ident), name, enabled))
                if props.get("children-display", "") == "submenu":
                    menu.AboutToShow(ident, dbus_interface=MENU, timeout=10)
                    _, sub = menu.GetLayout(ident, -1, dbus.Array([], "s"), dbus_interface=MENU, timeout=10)
                    walk(sub, name + "/")

        walk(layout, "")
        return menu, out

    @dbus.service.method(CONTROL, in_signature="s", out_signature="as")
    def MenuLabels(self, item):
        _, entries = self.entries(item)
        return dbus.Array([name for _, name, enabled in entries if enabled], "s")

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="")
    def Click(self, item, label):
        menu, entries = self.entries(item)
        for ident, name, enabled in entries:
            if name == label:
                if not enabled:
                    raise Refused("the tray's entry is disabled: " + label)
                menu.Event(ident, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
                           dbus_interface=MENU, timeout=10)
                return
        raise Refused("the tray's menu has no entry " + label + ": " + ", ".join(n for _, n, _ in entries))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    host = Host(bus, watcher)
    names = [dbus.service.BusName(WATCHER, bus, do_not_queue=True),
             dbus.service.BusName("org.kde.StatusNotifierHost-%d" % __import__("os").getpid(), bus),
             dbus.service.BusName(CONTROL, bus, do_not_queue=True)]
    watcher.RegisterStatusNotifierHost(names[1].get_name())
    print("tray host ready", flush=True)
    GLib.MainLoop().run()
    del host, names


if __name__ == "__main__":
    sys.exit(main())
