"""The direction of a source over time, as the command-line tool's --path.

A path is "t:azimuth:elevation[:distance],..." with t in seconds (0 or
more, never decreasing), azimuth -180..180 and elevation -90..90 in degrees,
and optionally the distance in metres (above 0, at most 100; by default the
path's default distance, the sets' 1.4 m). Between two points the direction
and distance move linearly, the azimuth the shorter way round; before the
first point the first holds, after the last the last.

The grammar and the interpolation are the tool's own (host/source_path.h,
host/decimal.h), bound from the compiled module: a text one of them takes,
the other takes, with the same messages.
"""
from ._pavisto import DEFAULT_DISTANCE, SourcePath, check_azimuth, check_distance, check_elevation, parse_real

__all__ = ["DEFAULT_DISTANCE", "SourcePath", "check_azimuth", "check_distance", "check_elevation", "parse_real"]
