#!/usr/bin/env python3
"""Sends a circling head over OSC, to check a head-tracking setup.

The head turns once round to the right every --period seconds, as a
tracker would report it, in /ypr messages (yaw, pitch, roll in degrees,
positive yaw to the right) or /quaternion messages (w, x, y, z; x ahead,
y left, z up). A source ahead of a listener whose head turns right moves
to the left ear, then behind, then to the right ear. Only the standard
library is needed.

    python3 track_test.py --port 9000                 # until Ctrl-C
    python3 track_test.py --port 9000 --seconds 16 --form quaternion
"""
import argparse
import math
import socket
import struct
import time


def osc_string(text):
    data = text.encode("ascii") + b"\0"
    return data + b"\0" * (-len(data) % 4)


def osc_message(address, *values):
    """An OSC message of float32 arguments."""
    return (osc_string(address) + osc_string("," + "f" * len(values)) +
            b"".join(struct.pack(">f", v) for v in values))


def head_message(form, yaw, pitch):
    if form == "ypr":
        return osc_message("/ypr", yaw, pitch, 0.0)
    # Yaw to the right is a negative turn about up in the frame with y to
    # the left; then the pitch, nose up, is a negative turn about y (left).
    y, p = math.radians(-yaw) / 2, math.radians(-pitch) / 2
    w, x, qy, z = (math.cos(y) * math.cos(p), -math.sin(y) * math.sin(p),
                   math.cos(y) * math.sin(p), math.sin(y) * math.cos(p))
    return osc_message("/quaternion", w, x, qy, z)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1", help="where the plugin listens (default 127.0.0.1)")
    parser.add_argument("--port", type=int, required=True, help="the plugin's osc_port")
    parser.add_argument("--period", type=float, default=8.0, help="seconds per turn (default 8)")
    parser.add_argument("--rate", type=float, default=50.0, help="messages per second (default 50)")
    parser.add_argument("--nod", type=float, default=0.0, help="pitch swing in degrees (default 0)")
    parser.add_argument("--seconds", type=float, default=0.0, help="stop after this long (default: never)")
    parser.add_argument("--form", choices=("ypr", "quaternion"), default="ypr")
    args = parser.parse_args()
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic()
    sent = 0
    try:
        while True:
            now = time.monotonic() - start
            if args.seconds > 0 and now >= args.seconds:
                break
            turn = now / args.period
            yaw = math.remainder(360.0 * turn, 360.0)
            pitch = args.nod * math.sin(2 * math.pi * 2 * turn)
            out.sendto(head_message(args.form, yaw, pitch), (args.host, args.port))
            sent += 1
            time.sleep(max(0.0, start + sent / args.rate - time.monotonic()))
    except KeyboardInterrupt:
        pass
    print(f"sent {sent} messages to {args.host}:{args.port}")


if __name__ == "__main__":
    main()
