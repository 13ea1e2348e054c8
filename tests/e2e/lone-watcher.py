#!/usr/bin/python3
# A StatusNotifierWatcher on the session bus as one that a panel left behind: it takes items but no
# host shows them. The test says when a host comes or goes through the control object's SetHost(b),
# and the watcher then reports it as a watcher does: the property IsStatusNotifierHostRegistered and
# the signal StatusNotifierHostRegistered or StatusNotifierHostUnregistered. "owned" is printed on
# standard output once the name is held.
import sys

from gi.repository import Gio, GLib

WATCHER = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""

CONTROL = """
<node>
  <interface name="test.LoneWatcher">
    <method name="SetHost"><arg name="host" type="b" direction="in"/></method>
  </interface>
</node>
"""

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
items = []
host = False


def on_watcher_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # An item that gives only its path is named by its sender.
        item = sender + service if service.startswith("/") else service
        if item not in items:
            items.append(item)
            connection.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
    invocation.return_value(None)


def on_get_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", host)
    return GLib.Variant("i", 0)


def on_control_call(connection, sender, path, interface, method, params, invocation):
    global host
    host = params.unpack()[0]
    signal = "StatusNotifierHostRegistered" if host else "StatusNotifierHostUnregistered"
    connection.emit_signal(None, PATH, NAME, signal, None)
    invocation.return_value(None)


def on_bus(connection, name):
    watcher = Gio.DBusNodeInfo.new_for_xml(WATCHER).interfaces[0]
    control = Gio.DBusNodeInfo.new_for_xml(CONTROL).interfaces[0]
    connection.register_object(PATH, watcher, on_watcher_call, on_get_property, None)
    connection.register_object("/control", control, on_control_call, None, None)


def on_name(connection, name):
    print("owned", flush=True)


def on_lost(connection, name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.MainLoop().run()
