#!/usr/bin/python3
"""A stand-in for the desktop's Settings portal on the session bus: answers the appearance's
colour scheme and announces a change with SettingChanged, as the portal does. The scheme
starts as argv[1] (0 no preference, 1 prefer dark, 2 prefer light); calling
org.freedesktop.portal.Settings.TestSet(u) on it changes it."""
import sys

from gi.repository import Gio, GLib

NAME = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
INTERFACE = 'org.freedesktop.portal.Settings'
NAMESPACE = 'org.freedesktop.appearance'
KEY = 'color-scheme'

XML = f'''
<node>
  <interface name="{INTERFACE}">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="ReadAll"><arg type="as" direction="in"/>
      <arg type="a{{sa{{sv}}}}" direction="out"/></method>
    <method name="TestSet"><arg type="u" direction="in"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>'''

scheme = int(sys.argv[1]) if len(sys.argv) > 1 else 0


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global scheme
    if method in ('Read', 'ReadOne'):
        space, key = parameters.unpack()
        if (space, key) != (NAMESPACE, KEY):
            invocation.return_dbus_error('org.freedesktop.portal.Error.NotFound', 'Requested setting not found')
            return
        value = GLib.Variant('u', scheme)
        # The older Read wraps the value in one variant more.
        wrapped = GLib.Variant('v', value) if method == 'Read' else value
        invocation.return_value(GLib.Variant('(v)', (wrapped,)))
    elif method == 'ReadAll':
        invocation.return_value(GLib.Variant('(a{sa{sv}})', ({NAMESPACE: {KEY: GLib.Variant('u', scheme)}},)))
    elif method == 'TestSet':
        (scheme,) = parameters.unpack()
        connection.emit_signal(None, PATH, INTERFACE, 'SettingChanged',
                               GLib.Variant('(ssv)', (NAMESPACE, KEY, GLib.Variant('u', scheme))))
        invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    return GLib.Variant('u', 2)


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    connection.register_object(PATH, node.interfaces[0], on_call, on_property, None)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.REPLACE, on_bus, None, lambda *a: sys.exit(1))
GLib.MainLoop().run()
