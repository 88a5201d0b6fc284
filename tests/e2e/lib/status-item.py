#!/usr/bin/python3
"""Asks a status icon on the session bus what a tray asks, and prints the answer as JSON:
  status-item.py NAME properties      the item's properties (GetAll)
  status-item.py NAME layout          its menu's layout (GetLayout of the root, all levels)
  status-item.py NAME click ID        a click on menu entry ID (Event "clicked")
  status-item.py NAME activate        a click on the icon (Activate)"""
import json
import sys

from gi.repository import Gio, GLib

ITEM_PATH = '/StatusNotifierItem'
ITEM = 'org.kde.StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
name, command = sys.argv[1], sys.argv[2]


def call(path, interface, method, parameters, reply):
    return bus.call_sync(name, path, interface, method, parameters, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 10000, None)


def node(layout):
    id, properties, children = layout
    return {'id': id, 'properties': properties, 'children': [node(child) for child in children]}


properties = call(ITEM_PATH, 'org.freedesktop.DBus.Properties', 'GetAll', GLib.Variant('(s)', (ITEM,)), '(a{sv})').unpack()[0]
menu = properties['Menu']
if command == 'properties':
    print(json.dumps(properties))
elif command == 'layout':
    revision, layout = call(menu, MENU, 'GetLayout', GLib.Variant('(iias)', (0, -1, [])), '(u(ia{sv}av))').unpack()
    print(json.dumps({'revision': revision, 'layout': node(layout)}))
elif command == 'click':
    call(menu, MENU, 'Event', GLib.Variant('(isvu)', (int(sys.argv[3]), 'clicked', GLib.Variant('s', ''), 0)), None)
    print('{}')
elif command == 'activate':
    call(ITEM_PATH, ITEM, 'Activate', GLib.Variant('(ii)', (0, 0)), None)
    print('{}')
