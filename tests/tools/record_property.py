#!/usr/bin/python3
"""Prints every change of one window property exactly as the X server receives
it, with the server's own time, using the RECORD extension:

    record_property.py PROPERTY

One line per ChangeProperty or DeleteProperty request from any client:

    <server time, ms> <window id, hex> <first 32-bit value | deleted>

Reading the property after a PropertyNotify would show its value at the time
of reading; recording the requests shows each value that was sent, in order,
however late this process gets to run. A line "ready" comes first, once
recording has started.
"""

import struct
import sys

from Xlib import X, display
from Xlib.ext import record

CHANGE_PROPERTY, DELETE_PROPERTY = 18, 19


def main():
    name = sys.argv[1]
    control = display.Display()
    data = display.Display()
    atom = control.intern_atom(name)
    context = control.record_create_context(
        record.FromClientTime,
        [record.AllClients],
        [{
            "core_requests": (CHANGE_PROPERTY, DELETE_PROPERTY),
            "core_replies": (0, 0),
            "ext_requests": (0, 0, 0, 0),
            "ext_replies": (0, 0, 0, 0),
            "delivered_events": (0, 0),
            "device_events": (0, 0),
            "errors": (0, 0),
            "client_started": False,
            "client_died": False,
        }])
    control.sync()

    def on_reply(reply):
        if reply.category == record.StartOfData:
            print("ready", flush=True)
            return
        if reply.category != record.FromClient:
            return
        raw = reply.data
        at = 0
        while at + 8 <= len(raw):
            (time,) = struct.unpack_from("=I", raw, at)
            opcode, _, length = struct.unpack_from("=BBH", raw, at + 4)
            body = at + 4
            size = length * 4
            if length == 0:  # BIG-REQUESTS: the length follows
                (size,) = struct.unpack_from("=I", raw, body + 4)
                size *= 4
                body += 4
            window, prop = struct.unpack_from("=II", raw, body + 4)
            if prop == atom:
                if opcode == DELETE_PROPERTY:
                    print(f"{time} {window:#x} deleted", flush=True)
                elif opcode == CHANGE_PROPERTY:
                    (fmt,) = struct.unpack_from("=B", raw, body + 16)
                    (count,) = struct.unpack_from("=I", raw, body + 20)
                    value = struct.unpack_from("=I", raw, body + 24)[0] if fmt == 32 and count else None
                    print(f"{time} {window:#x} {value}", flush=True)
            at += 4 + size

    data.record_enable_context(context, on_reply)


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, BrokenPipeError):
        pass
