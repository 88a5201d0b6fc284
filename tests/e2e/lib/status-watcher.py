#!/usr/bin/python3
"""A stand-in for the tray's StatusNotifierWatcher on the session bus: takes the name
org.kde.StatusNotifierWatcher and appends each item that registers to the JSON-lines file
argv[1], as {"service": ..., "sender": ...}, as a tray's watcher would list it."""
import json
import sys

from gi.repository import Gio, GLib

NAME = 'org.kde.StatusNotifierWatcher'
PATH = '/StatusNotifierWatcher'

XML = f'''
<node>
  <interface name="{NAME}">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>'''

log = sys.argv[1]
items = []


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == 'RegisterStatusNotifierItem':
        (service,) = parameters.unpack()
        items.append(service)
        with open(log, 'a') as file:
            file.write(json.dumps({'service': service, 'sender': sender}) + '\n')
        connection.emit_signal(None, PATH, NAME, 'StatusNotifierItemRegistered', GLib.Variant('(s)', (service,)))
    invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    if name == 'RegisteredStatusNotifierItems':
        return GLib.Variant('as', items)
    if name == 'IsStatusNotifierHostRegistered':
        return GLib.Variant('b', True)
    return GLib.Variant('i', 0)


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    connection.register_object(PATH, node.interfaces[0], on_call, on_property, None)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, None, lambda *a: sys.exit(1))
GLib.MainLoop().run()
