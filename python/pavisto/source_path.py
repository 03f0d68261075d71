"""The direction of a source over time, as the command-line tool's --path.

A path is "t:azimuth:elevation[:distance],..." with t in seconds (0 or
more, never decreasing), azimuth -180..180 and elevation -90..90 in degrees,
and optionally the distance in metres (above 0, at most 100; by default the
path's default distance, the sets' 1.4 m). Between two points the direction
and distance move linearly, the azimuth the shorter way round; before the
first point the first holds, after the last the last.
"""
import decimal
import math
import re

_NUMBER = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\Z")


def parse_real(text, what):
    """A decimal number, the whole text; ValueError naming `what` otherwise."""
    if not isinstance(text, str) or not _NUMBER.match(text):
        raise ValueError(f"{what} '{text}' is not a number")
    return float(text)


def _within(value, text, low, high):
    # A number given as text is checked as written, exactly:
    # "180.0000000000000001" is outside -180..180 although it reads as 180.0.
    if text is not None:
        return low <= decimal.Decimal(text) <= high
    return low <= value <= high


def check_azimuth(azimuth, text=None):
    if not _within(azimuth, text, -180, 180):
        raise ValueError(f"azimuth {text if text is not None else azimuth} is outside -180..180")


def check_elevation(elevation, text=None):
    if not _within(elevation, text, -90, 90):
        raise ValueError(f"elevation {text if text is not None else elevation} is outside -90..90")


# The sets' measurement distance, where distance changes nothing.
DEFAULT_DISTANCE = 1.4


def check_distance(distance, text=None, what="--distance"):
    """Above 0 and at most 100 m (as written, for text)."""
    inside = (decimal.Decimal(text) > 0 and decimal.Decimal(text) <= 100) if text is not None \
        else (distance > 0 and distance <= 100)
    if not inside:
        shown = text if text is not None else f"{distance:g}"
        raise ValueError(f"{what} {shown} is not a distance above 0 and at most 100 m")


class SourcePath:
    """A fixed direction, or a path of points (time, azimuth, elevation)."""

    def __init__(self, azimuth=0.0, elevation=0.0, distance=DEFAULT_DISTANCE):
        azimuth = float(azimuth)
        elevation = float(elevation)
        distance = float(distance)
        check_azimuth(azimuth)
        check_elevation(elevation)
        check_distance(distance)
        self.points = [(0.0, azimuth, elevation, distance)]

    @classmethod
    def parse(cls, text, distance=DEFAULT_DISTANCE):
        """Parses "t:az:el[:distance],..."; ValueError naming the bad point.
        Points without a distance are at `distance`."""
        if not isinstance(text, str):
            raise TypeError(f"a path is a string 't:azimuth:elevation,...', not {type(text).__name__}")
        points = []
        for item in text.split(","):
            fields = item.split(":")
            if len(fields) not in (3, 4):
                raise ValueError(f"--path point '{item}' is not t:azimuth:elevation[:distance]")
            time_text, azimuth_text, elevation_text = fields[:3]
            time = parse_real(time_text, "--path time")
            azimuth = parse_real(azimuth_text, "--path azimuth")
            elevation = parse_real(elevation_text, "--path elevation")
            point_distance = distance
            if len(fields) == 4:
                point_distance = parse_real(fields[3], "--path distance")
                check_distance(point_distance, fields[3], "--path distance")
            if decimal.Decimal(time_text) < 0 or not math.isfinite(time):
                raise ValueError(f"--path time {time_text} is not a time of 0 s or more")
            if points and time < points[-1][0]:
                raise ValueError(f"--path times must not decrease ({time_text} after {points[-1][0]:g})")
            check_azimuth(azimuth, azimuth_text)
            check_elevation(elevation, elevation_text)
            points.append((time, azimuth, elevation, point_distance))
        path = cls.__new__(cls)
        path.points = points
        return path

    @property
    def fixed(self):
        return len(self.points) == 1

    @property
    def at_default_distance(self):
        return all(p[3] == DEFAULT_DISTANCE for p in self.points)

    def at(self, time):
        """(azimuth, elevation) in degrees at `time` seconds."""
        return self.place(time)[:2]

    def place(self, time):
        """(azimuth, elevation, distance) at `time` seconds: degrees, metres."""
        points = self.points
        if time <= points[0][0]:
            return points[0][1:]
        for (t0, a0, e0, d0), (t1, a1, e1, d1) in zip(points, points[1:]):
            if time >= t1:
                continue
            f = (time - t0) / (t1 - t0)
            delta = a1 - a0
            if delta > 180.0:
                delta -= 360.0
            if delta < -180.0:
                delta += 360.0
            azimuth = a0 + f * delta
            if azimuth > 180.0:
                azimuth -= 360.0
            if azimuth < -180.0:
                azimuth += 360.0
            return azimuth, e0 + f * (e1 - e0), d0 + f * (d1 - d0)
        return points[-1][1:]

    def __repr__(self):
        text = ",".join(f"{t:g}:{a:g}:{e:g}" + ("" if d == DEFAULT_DISTANCE else f":{d:g}")
                        for t, a, e, d in self.points)
        return f"SourcePath.parse({text!r})"
