"""The direction of a source over time, as the command-line tool's --path.

A path is "t:azimuth:elevation,t:azimuth:elevation,..." with t in seconds
(0 or more, never decreasing), azimuth -180..180 and elevation -90..90 in
degrees. Between two points the direction moves linearly, the azimuth the
shorter way round; before the first point the first direction holds, after
the last the last.

The grammar and the interpolation are the tool's own (host/source_path.h,
host/decimal.h), bound from the compiled module: a text one of them takes,
the other takes, with the same messages.
"""
from ._pavisto import SourcePath, check_azimuth, check_elevation, parse_real

__all__ = ["SourcePath", "check_azimuth", "check_elevation", "parse_real"]
