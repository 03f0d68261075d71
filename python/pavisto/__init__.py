"""Pavisto: HRTF filter design and binaural rendering.

    import pavisto
    designer = pavisto.Designer(length=64, rate=44100)
    pair = designer.filter(30, 12)          # pair.left, pair.right, pair.left_delay, ...
    renderer = pavisto.Renderer(designer)   # a streaming renderer on that table
    renderer.set_source(0, azimuth=30, elevation=12)
    stereo = renderer.process(mono)         # (2, frames) float32, left ear first
    room = pavisto.Room(designer)           # a shoebox room around the listener
    room.set_shape(6, 4, 3); room.set_listener(3, 2, 1.2); room.set_source(0, 0, 0, 2)
    decoder = pavisto.AmbisonicDecoder(3, designer=designer)  # MagLS, AmbiX
    decoder.set_orientation(yaw=30)
    stereo = decoder.process(scene)         # scene: (16, frames)

Batch rendering of sound files, on local processes or a dask.distributed
cluster: pavisto.batch.render(jobs, out_dir), or from a shell
`python3 -m pavisto render-batch MANIFEST.csv`.
"""
from ._pavisto import (
    GRID_DIRECTIONS,
    HRIR_SETS_BYTES,
    RENDER_LATENCY,
    AmbisonicDecoder,
    AmbisonicEncoder,
    Designer,
    Filter,
    HeadphoneEq,
    PavistoError,
    Renderer,
    Room,
    Table,
    __version__,
    nearest_grid_direction,
)
from .source_path import SourcePath

__all__ = [
    "__version__",
    "GRID_DIRECTIONS",
    "HRIR_SETS_BYTES",
    "RENDER_LATENCY",
    "AmbisonicDecoder",
    "AmbisonicEncoder",
    "Designer",
    "Filter",
    "HeadphoneEq",
    "PavistoError",
    "Renderer",
    "Room",
    "SourcePath",
    "Table",
    "batch",
    "nearest_grid_direction",
]


def __getattr__(name):
    # pavisto.batch needs soundfile; load it on first use only.
    if name == "batch":
        import importlib

        return importlib.import_module(".batch", __name__)
    raise AttributeError(f"module 'pavisto' has no attribute '{name}'")
