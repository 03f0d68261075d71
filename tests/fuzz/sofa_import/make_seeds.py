#!/usr/bin/python3
"""Writes the seed corpus of the SOFA import fuzz target: small synthetic
SimpleFreeFieldHRIR files (57 directions, 64 to 80 samples) of a spherical
head model, in the forms the import takes (rates, position types, delays,
receiver order, compression). Every seed imports; mutations of them reach
each check of the import.
    /usr/bin/python3 tests/fuzz/sofa_import/make_seeds.py tests/fuzz/sofa_import/corpus
"""
import math
import sys
from pathlib import Path

import netCDF4
import numpy as np

RADIUS = 0.0875  # metres
SOUND = 343.0    # metres per second


def directions():
    """SOFA azimuth (positive to the left) and elevation, degrees."""
    out = []
    for elevation, step in ((0, 30), (20, 30), (-20, 30), (45, 45), (-45, 45), (70, 90)):
        out += [(float(a), float(elevation)) for a in range(0, 360, step)]
    out.append((0.0, 90.0))
    return out


def response(azimuth, elevation, left, rate, length):
    """One ear's response: a delay (Woodworth) and a head shadow, then a
    short resonance whose frequency follows the elevation."""
    a, e = math.radians(azimuth), math.radians(elevation)
    source = np.array([math.cos(e) * math.cos(a), math.cos(e) * math.sin(a), math.sin(e)])
    ear = np.array([0.0, 1.0 if left else -1.0, 0.0])
    angle = math.acos(float(np.clip(source @ ear, -1.0, 1.0)))  # 0 at the ear
    lateral = math.pi / 2 - angle
    # The path around the head beyond the centre's: shorter by r sin(lateral)
    # on the ear's side, longer by r |lateral| round the far side.
    path = -RADIUS * math.sin(lateral) if lateral >= 0 else -RADIUS * lateral
    delay = (path + RADIUS) / SOUND * rate + 8.0
    gain = 0.25 + 0.75 * (0.5 + 0.5 * math.cos(angle))
    n = np.arange(length)
    taper = np.ones(length)
    taper[-16:] = 0.5 + 0.5 * np.cos(np.pi * np.arange(1, 17) / 17)
    impulse = np.sinc(n - delay) * taper
    f = (6000.0 + 40.0 * elevation) / rate
    r = 0.85
    y = np.zeros(length)
    for i in range(length):  # y[i] = x[i] + 2 r cos(w) y[i-1] - r^2 y[i-2]
        y[i] = impulse[i]
        if i >= 1:
            y[i] += 2 * r * math.cos(2 * math.pi * f) * y[i - 1]
        if i >= 2:
            y[i] -= r * r * y[i - 2]
    return gain * (impulse + 0.3 * y)


def write(path, rate=44100.0, length=64, cartesian=False, signed_azimuth=False, swapped=False,
          per_measurement_delay=False, duplicates=0, compressed=False):
    dirs = directions()
    dirs = dirs + dirs[:duplicates]
    m = len(dirs)
    ir = np.zeros((m, 2, length))
    delay = np.zeros((m, 2) if per_measurement_delay else (1, 2))
    for i, (a, e) in enumerate(dirs):
        for r in range(2):
            left = (r == 0) != swapped
            ir[i, r] = response(a, e, left, rate, length)
            if per_measurement_delay:
                delay[i, r] = 2.0
    positions = np.zeros((m, 3))
    for i, (a, e) in enumerate(dirs):
        if signed_azimuth and a > 180.0:
            a -= 360.0
        if cartesian:
            ar, er = math.radians(a), math.radians(e)
            positions[i] = [1.2 * math.cos(er) * math.cos(ar), 1.2 * math.cos(er) * math.sin(ar), 1.2 * math.sin(er)]
        else:
            positions[i] = [a, e, 1.2]
    f = netCDF4.Dataset(path, "w", format="NETCDF4")
    for name, value in (("Conventions", "SOFA"), ("Version", "1.0"), ("SOFAConventions", "SimpleFreeFieldHRIR"),
                        ("SOFAConventionsVersion", "1.0"), ("DataType", "FIR"), ("RoomType", "free field"),
                        ("Title", "synthetic head"), ("APIName", "pavisto seeds"), ("APIVersion", "1.0"),
                        ("AuthorContact", "-"), ("Organization", "-"), ("License", "CC0"),
                        ("DateCreated", "2026-01-01 00:00:00"), ("DateModified", "2026-01-01 00:00:00"),
                        ("ListenerShortName", "model")):
        f.setncattr(name, value)
    for name, size in (("I", 1), ("C", 3), ("R", 2), ("E", 1), ("N", length), ("M", m)):
        f.createDimension(name, size)
    z = dict(zlib=True, complevel=4) if compressed else {}

    def var(name, dims, data, kind=None, units=None):
        v = f.createVariable(name, "f8", dims, **z)
        v[:] = data
        if kind:
            v.Type = kind
        if units:
            v.Units = units
        return v

    var("ListenerPosition", ("I", "C"), [[0, 0, 0]], "cartesian", "metre")
    y = [-RADIUS, RADIUS] if swapped else [RADIUS, -RADIUS]
    var("ReceiverPosition", ("R", "C", "I"), [[[0], [y[0]], [0]], [[0], [y[1]], [0]]], "cartesian", "metre")
    var("SourcePosition", ("M", "C"), positions, "cartesian" if cartesian else "spherical",
        "metre" if cartesian else "degree, degree, metre")
    var("EmitterPosition", ("E", "C", "I"), [[[0], [0], [0]]], "cartesian", "metre")
    var("ListenerUp", ("I", "C"), [[0, 0, 1]])
    var("ListenerView", ("I", "C"), [[1, 0, 0]], "cartesian", "metre")
    var("Data.IR", ("M", "R", "N"), ir)
    var("Data.SamplingRate", ("I",), [rate], units="hertz")
    var("Data.Delay", ("M", "R") if per_measurement_delay else ("I", "R"), delay)
    f.close()


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    write(out / "plain.sofa")
    write(out / "48k-cartesian-swapped.sofa", rate=48000.0, length=80, cartesian=True, swapped=True)
    write(out / "delays-signed-azimuth.sofa", per_measurement_delay=True, signed_azimuth=True)
    write(out / "duplicates-compressed.sofa", duplicates=5, compressed=True)


if __name__ == "__main__":
    main()
