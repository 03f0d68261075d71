"""Reads a file written by `pavisto export` with Python's netCDF4 module, a
reader independent of the one libmysofa brings, and checks it against the
table that `pavisto filter --all --json` prints for the same settings: the
convention's structure, SOFA's azimuth convention, and every tap and delay.

Usage: sofa_netcdf4_check.py PAVISTO SCRATCH_FOLDER
"""
import json
import os
import subprocess
import sys

import netCDF4
import numpy

SETTINGS = ["--rate", "22050", "--length", "40", "--set", "1", "--flattening", "0.75",
            "--delay-scale", "1.5"]


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "netcdf4-check.sofa")
    subprocess.run([tool, "export", path] + SETTINGS, check=True, stdout=subprocess.DEVNULL)
    table = json.loads(subprocess.run([tool, "filter", "--all", "--json"] + SETTINGS, check=True,
                                      capture_output=True, text=True).stdout)
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    with netCDF4.Dataset(path) as sofa:
        expect(sofa.data_model == "NETCDF4", "netCDF-4 data model, got " + sofa.data_model)
        attributes = {name: sofa.getncattr(name) for name in sofa.ncattrs()}
        for name, value in [("Conventions", "SOFA"), ("SOFAConventions", "SimpleFreeFieldHRIR"),
                            ("SOFAConventionsVersion", "1.0"), ("DataType", "FIR"),
                            ("RoomType", "free field")]:
            expect(attributes.get(name) == value, f"{name} = {attributes.get(name)!r}")
        for name in ["APIName", "APIVersion", "AuthorContact", "Organization", "License", "Title",
                     "DateCreated", "DateModified", "DatabaseName", "ListenerShortName"]:
            expect(attributes.get(name), f"{name} missing or empty")
        expect("flattening 0.75" in attributes.get("Comment", ""), "settings in Comment")
        expect("CC BY 4.0" in attributes.get("License", ""), "data licence in License")

        dims = {name: len(d) for name, d in sofa.dimensions.items()}
        expect(dims == {"I": 1, "C": 3, "R": 2, "E": 1, "N": 40, "M": 2162}, f"dimensions {dims}")
        shapes = {"ListenerPosition": ("I", "C"), "ListenerUp": ("I", "C"),
                  "ListenerView": ("I", "C"), "ReceiverPosition": ("R", "C", "I"),
                  "SourcePosition": ("M", "C"), "EmitterPosition": ("E", "C", "I"),
                  "Data.IR": ("M", "R", "N"), "Data.SamplingRate": ("I",),
                  "Data.Delay": ("M", "R")}
        for name, shape in shapes.items():
            expect(name in sofa.variables and sofa.variables[name].dimensions == shape,
                   f"{name} dimensions")
        source = sofa.variables["SourcePosition"]
        expect(source.Type == "spherical" and source.Units == "degree, degree, metre",
               "SourcePosition type and units")
        expect(sofa.variables["ReceiverPosition"].Type == "cartesian", "ReceiverPosition type")
        expect(float(sofa.variables["Data.SamplingRate"][0]) == 22050.0, "sampling rate")
        receivers = numpy.asarray(sofa.variables["ReceiverPosition"][:])[:, :, 0]
        expect(receivers[0][1] > 0 > receivers[1][1], "receiver 0 on the left (+y)")

        positions = numpy.asarray(source[:])
        ir = numpy.asarray(sofa.variables["Data.IR"][:])
        delay = numpy.asarray(sofa.variables["Data.Delay"][:])
        expect(bool(((positions[:, 0] >= 0) & (positions[:, 0] < 360)).all()),
               "azimuths in 0..360")
        rows = {(float(a), float(e)): m for m, (a, e, _) in enumerate(positions)}
        expect(len(rows) == len(positions), "each direction once")

    directions = table["directions"]
    expect(len(directions) == 2162, "table size")
    scale = table["scale"]
    for d in directions:
        # The designer's azimuth is positive to the right, SOFA's to the left.
        key = (float((-d["azimuth"]) % 360), float(d["elevation"]))
        m = rows.get(key)
        if m is None:
            expect(False, f"no SOFA record for {d['azimuth']}, {d['elevation']}")
            continue
        for ear, name in enumerate(["left", "right"]):
            taps = (ir[m, ear] * scale).tolist()
            if taps != d[name]["taps"] or delay[m, ear] != d[name]["delay"]:
                expect(False, f"{name} ear of {d['azimuth']}, {d['elevation']} differs")

    os.remove(path)
    for failure in failures[:20]:
        print("FAIL:", failure)
    print(f"{len(directions)} directions compared; {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
