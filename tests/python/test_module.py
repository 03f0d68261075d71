"""pavisto.Designer, Filter, Table and Renderer against the C library."""
import gc
import os
import shutil
import math
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import pavisto

# Directions and settings, each checked tap for tap against the tool.
TOOL_CASES = [
    (0, 0, {}),
    (30, 12, {}),
    (-30, 12, {}),  # mirror image: the ears exchanged
    (0, -90, {"length": 25}),
    (-177, 0, {"length": 100, "rate": 11025}),
    (48, 84, {"set": 1, "rate": 22050}),
    (90, -42, {"delay_scale": 2.0, "flattening": 0.5}),
    (-126, 36, {"set": 1, "frequency_scale": 0.5, "band_shift": 1.75, "length": 33}),
]


@pytest.mark.parametrize("azimuth, elevation, settings", TOOL_CASES)
def test_taps_and_delays_equal_the_c_library(tool, azimuth, elevation, settings):
    expected = tool(azimuth, elevation, **settings)
    designer = pavisto.Designer(**settings)
    raw = designer.filter(azimuth, elevation, q14=True)
    real = designer.filter(azimuth, elevation)
    assert (raw.azimuth, raw.elevation) == (azimuth, elevation)
    assert raw.left.dtype == np.int16 and real.left.dtype == np.float64
    for ear in ("left", "right"):
        taps = np.array(expected[ear]["taps"], dtype=np.int16)
        np.testing.assert_array_equal(getattr(raw, ear), taps)
        np.testing.assert_array_equal(getattr(real, ear), taps / 16384.0)
        assert getattr(raw, ear + "_delay") == expected[ear]["delay"]
        assert getattr(real, ear + "_delay") == expected[ear]["delay"]


def test_table_holds_every_grid_direction_as_filter_hands_it_out(tool):
    designer = pavisto.Designer(length=40, rate=22050, set=1, band_shift=0.75)
    table = designer.table(q14=True)
    real = designer.table()
    assert (table.rate, table.set) == (22050, 1)
    assert table.left.shape == table.right.shape == (pavisto.GRID_DIRECTIONS, 40)
    directions = set(zip(table.azimuth.tolist(), table.elevation.tolist()))
    assert len(directions) == pavisto.GRID_DIRECTIONS
    assert min(table.azimuth) == 0 and max(table.azimuth) == 180
    for i in range(pavisto.GRID_DIRECTIONS):
        pair = designer.filter(int(table.azimuth[i]), int(table.elevation[i]), q14=True)
        np.testing.assert_array_equal(table.left[i], pair.left)
        np.testing.assert_array_equal(table.right[i], pair.right)
        assert (table.left_delay[i], table.right_delay[i]) == (pair.left_delay, pair.right_delay)
    np.testing.assert_array_equal(real.left, table.left / 16384.0)
    expected = tool(int(table.azimuth[700]), int(table.elevation[700]), length=40, rate=22050, set=1,
                    band_shift=0.75)
    np.testing.assert_array_equal(table.right[700], expected["right"]["taps"])


@pytest.mark.parametrize("azimuth, elevation, grid", [
    (31.4, 13.0, (30, 12)),
    (-1.4, 0.0, (0, 0)),
    (-1.6, 0.0, (-3, 0)),
    (179.9, 0.5, (180, 0)),
    (-179.9, 0.0, (180, 0)),  # -180 is the same point as 180
    (45.0, 89.0, (0, 90)),  # every azimuth at the pole is 0
    (100.0, -85.5, (96, -84)),
])
def test_a_direction_off_the_grid_takes_the_nearest_grid_direction(azimuth, elevation, grid):
    designer = pavisto.Designer()
    pair = designer.filter(azimuth, elevation, q14=True)
    assert (pair.azimuth, pair.elevation) == grid
    assert pavisto.nearest_grid_direction(azimuth, elevation) == grid
    exact = designer.filter(*grid, q14=True)
    np.testing.assert_array_equal(pair.left, exact.left)
    assert (pair.left_delay, pair.right_delay) == (exact.left_delay, exact.right_delay)


def test_arrays_own_their_memory_after_the_designer_is_gone():
    designer = pavisto.Designer(length=50)
    pair = designer.filter(60, -30, q14=True)
    real = designer.filter(60, -30)
    table = designer.table(q14=True)
    kept = [a.copy() for a in (pair.left, pair.right, real.left, table.left, table.right)]
    # New storage for the same designer, then none at all; then other
    # designers to reuse the freed memory.
    designer.length = 25
    designer.filter(60, -30)
    del designer
    gc.collect()
    others = [pavisto.Designer(length=50, flattening=0.5) for _ in range(4)]
    for other in others:
        other.table()
    for array, copy in zip((pair.left, pair.right, real.left, table.left, table.right), kept):
        assert array.flags.owndata or array.base is not None and not isinstance(array.base, pavisto.Designer)
        np.testing.assert_array_equal(array, copy)


def test_settings_round_trip_through_properties_and_constructor():
    designer = pavisto.Designer(length=33, rate=11025, set=1, delay_scale=0.5, frequency_scale=2.0,
                                band_shift=1.25, flattening=0.75)
    assert (designer.length, designer.rate, designer.set) == (33, 11025, 1)
    assert (designer.delay_scale, designer.frequency_scale, designer.band_shift, designer.flattening) == (
        0.5, 2.0, 1.25, 0.75)
    designer.length = np.int64(100)
    designer.rate = 44100
    designer.set = False
    designer.flattening = 2
    assert (designer.length, designer.rate, designer.set, designer.flattening) == (100, 44100, 0, 2.0)
    assert designer.filter(3, 0).left.shape == (100,)


# (keyword, bad value, exception, words of the message)
BAD_SETTINGS = [
    ("length", 24, ValueError, "25..100"),
    ("length", 101, ValueError, "25..100"),
    ("length", 2 ** 70, ValueError, "25..100 taps, not 1180591620717411303424"),
    ("length", 64.0, TypeError, "integer"),
    ("length", "64", TypeError, "integer"),
    ("rate", 48000, ValueError, "11025, 22050 or 44100"),
    ("set", 2, ValueError, "0 or 1"),
    ("set", -1, ValueError, "0 or 1"),
    ("delay_scale", 0.49, ValueError, "0.5..2.0"),
    ("frequency_scale", 2.01, ValueError, "0.5..2.0"),
    ("band_shift", math.nan, ValueError, "0.5..2.0"),
    ("flattening", math.inf, ValueError, "0.5..2.0"),
    ("flattening", "1.0", TypeError, ""),
]


@pytest.mark.parametrize("name, value, error, words", BAD_SETTINGS)
def test_bad_settings_raise_and_change_nothing(name, value, error, words):
    with pytest.raises(error, match=words):
        pavisto.Designer(**{name: value})
    designer = pavisto.Designer(length=30)
    before = designer.filter(90, 0, q14=True)
    with pytest.raises(error, match=words):
        setattr(designer, name, value)
    assert (designer.length, designer.rate, designer.set) == (30, 44100, 0)
    assert (designer.delay_scale, designer.frequency_scale, designer.band_shift, designer.flattening) == (
        1.0, 1.0, 1.0, 1.0)
    np.testing.assert_array_equal(designer.filter(90, 0, q14=True).left, before.left)


@pytest.mark.parametrize("azimuth, elevation, error, words", [
    (math.nan, 0.0, ValueError, "azimuth must be -180..180"),
    (0.0, math.nan, ValueError, "elevation must be -90..90"),
    (180.5, 0.0, ValueError, "azimuth must be -180..180"),
    (-math.inf, 0.0, ValueError, "azimuth"),
    (0.0, 90.01, ValueError, "elevation must be -90..90"),
    ("30", 0.0, TypeError, ""),
    (None, 0.0, TypeError, ""),
])
def test_bad_directions_raise(azimuth, elevation, error, words):
    designer = pavisto.Designer()
    with pytest.raises(error, match=words):
        designer.filter(azimuth, elevation)
    with pytest.raises(error, match=words):
        pavisto.nearest_grid_direction(azimuth, elevation)


def test_threads_sharing_one_designer_get_the_right_filters():
    # Designs run with the GIL released; the designer's own lock keeps two
    # designs from sharing its work buffers at once.
    directions = [(a, e) for e in range(-30, 31, 6) for a in range(0, 181, 3)]
    expected = {}
    reference = pavisto.Designer(length=80, rate=22050)
    for d in directions:
        pair = reference.filter(*d, q14=True)
        expected[d] = (pair.left.copy(), pair.right.copy(), pair.left_delay, pair.right_delay)
    shared = pavisto.Designer(length=80, rate=22050)
    failures = []

    def work(offset):
        for d in directions[offset::4]:
            pair = shared.filter(*d, q14=True)
            want = expected[d]
            if not (np.array_equal(pair.left, want[0]) and np.array_equal(pair.right, want[1])
                    and (pair.left_delay, pair.right_delay) == want[2:]):
                failures.append(d)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def direct(signal, taps, delay, frames):
    """y[m] = sum_k h[k] x[m - delay - k], frames long."""
    out = np.zeros(frames)
    full = np.convolve(signal.astype(np.float64), taps)
    out[delay:delay + len(full)] = full[:max(0, frames - delay)]
    return out


def test_a_still_source_on_the_grid_renders_the_direct_convolution():
    designer = pavisto.Designer(length=48, rate=22050)
    pair = designer.filter(-60, 24)
    renderer = pavisto.Renderer(designer, max_sources=2, max_block=300, mode="nearest")
    renderer.set_source(0, -60, 24)
    renderer.reset()
    signal = np.random.default_rng(7).standard_normal(2000).astype(np.float32)
    padded = np.concatenate([signal, np.zeros(100, np.float32)])
    out = renderer.process(padded)  # more frames than max_block: split inside
    assert out.shape == (2, 2100) and out.dtype == np.float32
    latency = pavisto.RENDER_LATENCY
    for row, taps, delay in ((0, pair.left, pair.left_delay), (1, pair.right, pair.right_delay)):
        want = direct(signal, taps, delay, 2100 - latency)
        np.testing.assert_allclose(out[row, latency:], want, atol=2e-5)


def test_interpolated_mode_on_the_grid_keeps_the_designed_spectrum_and_delay():
    # The interpolated mode renders a grid direction's pair as its
    # minimum-phase split: the same magnitudes, the whole delay in the delay
    # line. 1/3-octave band levels of the impulse responses, to 0.9 of half
    # the rate, and the lag between them.
    designer = pavisto.Designer(length=48, rate=22050)
    pair = designer.filter(-60, 24)
    renderer = pavisto.Renderer(designer, max_sources=1, max_block=512)
    renderer.set_source(0, -60, 24)
    impulse = np.zeros(512, np.float32)
    impulse[0] = 1.0
    out = renderer.process(impulse)[:, pavisto.RENDER_LATENCY:]
    size = 4096
    freqs = np.fft.rfftfreq(size, 1.0 / 22050)
    centres = 1000.0 * 2.0 ** (np.arange(-10, 11) / 3.0)
    centres = centres[centres * 2 ** (1 / 6) < 0.45 * 22050]
    for row, taps, delay in ((0, pair.left, pair.left_delay), (1, pair.right, pair.right_delay)):
        want = np.zeros(out.shape[1])
        want[delay:delay + len(taps)] = taps
        levels = []
        for response in (out[row], want):
            power = np.abs(np.fft.rfft(response, size)) ** 2
            levels.append([10 * np.log10(power[(freqs >= c * 2 ** (-1 / 6)) & (freqs < c * 2 ** (1 / 6))].mean())
                           for c in centres])
        assert np.max(np.abs(np.subtract(*levels))) < 0.25
        lag = np.argmax(np.correlate(out[row], want, "full")) - (len(want) - 1)
        assert lag == 0


@pytest.mark.parametrize("rate", [48000, 96000, 192000])
def test_a_renderer_runs_at_the_hosts_rate_with_the_same_cues(rate):
    # The 44.1 kHz table carried to the rate: level and time differences of
    # the ears at azimuth 90 as at 44.1 kHz (time in microseconds).
    designer = pavisto.Designer()
    impulse = np.zeros(4096, np.float32)
    impulse[1024] = 1.0

    def cues(r):
        renderer = pavisto.Renderer(designer, max_sources=1, max_block=4096, rate=r)
        assert renderer.rate == r
        renderer.set_source(0, 90.0, 0.0)
        out = renderer.process(impulse).astype(np.float64)
        ild = 10 * np.log10((out[1] ** 2).sum() / (out[0] ** 2).sum())
        # Cross-correlation below 1.5 kHz, 16 times finer than a sample.
        spectra = np.fft.rfft(out, 8192)
        spectra[:, np.fft.rfftfreq(8192, 1.0 / r) > 1500] = 0
        c = np.fft.irfft(spectra[0] * np.conj(spectra[1]), 16 * 8192)
        lag = np.argmax(c)
        lag = lag if lag < len(c) // 2 else lag - len(c)
        return ild, lag / 16 / r * 1e6

    ild, itd = cues(rate)
    base_ild, base_itd = cues(44100)
    assert abs(ild - base_ild) < 0.5 and abs(itd - base_itd) < 10
    with pytest.raises(ValueError, match="rate must be"):
        pavisto.Renderer(designer, rate=32000)


def test_output_does_not_depend_on_block_sizes_and_sources_mix_linearly():
    designer = pavisto.Designer()
    rng = np.random.default_rng(3)
    voices = rng.standard_normal((2, 3000)).astype(np.float32)

    def renderer(sources):
        r = pavisto.Renderer(designer, max_sources=2, max_block=512)
        r.set_source(0, 37.5, 10.0, 0.5)
        r.set_source(1, -100.0, -20.0, 2.0)
        r.set_listener(15.0, 5.0, -3.0)
        r.reset()
        return r

    whole = renderer(2).process(voices)
    pieces = renderer(2)
    parts, start = [], 0
    for size in (1, 127, 512, 300, 2060):
        parts.append(pieces.process(voices[:, start:start + size]))
        start += size
    np.testing.assert_array_equal(np.concatenate(parts, axis=1), whole)

    first = renderer(2).process(np.stack([voices[0], np.zeros(3000, np.float32)]))
    second = renderer(2).process(np.stack([np.zeros(3000, np.float32), voices[1]]))
    np.testing.assert_allclose(first + second, whole, atol=1e-5)
    # float64 input is taken as float32
    np.testing.assert_array_equal(renderer(2).process(voices.astype(np.float64)), whole)


def test_renderer_keeps_its_table_when_the_designer_changes_or_goes():
    designer = pavisto.Designer(length=32)
    renderer = pavisto.Renderer(designer, max_sources=1)
    renderer.set_source(0, 90, 0)
    renderer.reset()
    impulse = np.zeros(200, np.float32)
    impulse[0] = 1.0
    before = renderer.process(impulse)
    designer.length = 90
    designer.delay_scale = 2.0
    del designer
    gc.collect()
    renderer.reset()
    np.testing.assert_array_equal(renderer.process(impulse), before)
    assert (renderer.length, renderer.rate, renderer.set) == (32, 44100, 0)


# (call on a renderer with 2 sources and blocks of 64, exception, words)
BAD_RENDER_CALLS = [
    (lambda r: r.process(np.zeros(10, np.int16)), TypeError, "float32 or float64"),
    (lambda r: r.process(np.zeros(10, np.complex64)), TypeError, "float32 or float64"),
    (lambda r: r.process("samples"), TypeError, "float32 or float64"),
    (lambda r: r.process(np.zeros((2, 2, 2), np.float32)), ValueError, "shape"),
    (lambda r: r.process(np.zeros((), np.float32)), ValueError, "shape"),
    (lambda r: r.process(np.zeros((3, 10), np.float32)), ValueError, "3 sources"),
    (lambda r: r.process(np.array([0.0, np.nan], np.float32)), ValueError, "non-finite"),
    (lambda r: r.set_source(2, 0.0, 0.0), ValueError, "0..1"),
    (lambda r: r.set_source(-1, 0.0, 0.0), ValueError, "0..1"),
    (lambda r: r.set_source(0, math.nan, 0.0), ValueError, "azimuth must be finite"),
    (lambda r: r.set_source(0, 0.0, 0.0, math.inf), ValueError, "gain must be finite"),
    (lambda r: r.set_listener(0.0, math.nan), ValueError, "pitch must be finite"),
    # Finite doubles that overflow float, and gains beyond the renderer's range.
    (lambda r: r.set_source(0, 1e300, 0.0), ValueError, "azimuth must be within"),
    (lambda r: r.set_source(0, 0.0, -3.5e38), ValueError, "elevation must be within"),
    (lambda r: r.set_source(0, 0.0, 0.0, 1e39), ValueError, "gain must be within"),
    (lambda r: r.set_source(0, 0.0, 0.0, -2e6), ValueError, "gain must be within"),
    (lambda r: r.set_listener(1e300), ValueError, "yaw must be within"),
    (lambda r: r.set_listener(0.0, 0.0, 3.5e38), ValueError, "roll must be within"),
    # A copy to float32 that cannot be allocated (an exbibyte view of one number: beyond any address space).
    (lambda r: r.process(np.broadcast_to(np.float64(0), (1, 2**58))), MemoryError, ""),
    (lambda r: r.process(np.broadcast_to(np.float32(0), (1, 2**58))), MemoryError, ""),
    (lambda r: setattr(r, "mode", "cubic"), ValueError, "'interpolated' or 'nearest'"),
    (lambda r: r.set_source(0, 0.0, 0.0, distance=0.0), ValueError, "distance must be above 0"),
    (lambda r: r.set_source(0, 0.0, 0.0, distance=math.nan), ValueError, "distance must be above 0"),
    (lambda r: r.set_source(0, 0.0, 0.0, distance=101.0), ValueError, "at most 100"),
    (lambda r: r.set_distance_model("cubic"), ValueError, "'inverse', 'linear', 'exponential' or 'none'"),
    (lambda r: r.set_distance_model("inverse", reference=0.0), ValueError, "reference must be above 0"),
    (lambda r: r.set_air_absorption(True, humidity=120.0), ValueError, "humidity must be 0..100"),
]


@pytest.mark.parametrize("call, error, words", BAD_RENDER_CALLS)
def test_bad_render_calls_raise(call, error, words):
    renderer = pavisto.Renderer(pavisto.Designer(length=25), max_sources=2, max_block=64)
    with pytest.raises(error, match=words):
        call(renderer)
    assert renderer.process(np.zeros((2, 100), np.float32)).shape == (2, 100)


def test_renderer_distance_brings_a_source_near_and_takes_it_far():
    designer = pavisto.Designer(length=64)
    tone = np.sin(2 * np.pi * 500 * np.arange(8192) / 44100).astype(np.float32)

    def levels(**distance):
        renderer = pavisto.Renderer(designer, max_sources=1)
        renderer.set_source(0, 90.0, 0.0, **distance)
        out = renderer.process(tone)[:, 2048:]
        return 10 * np.log10(np.mean(out.astype(np.float64) ** 2, axis=1))

    plain = levels()
    np.testing.assert_array_equal(levels(distance=1.4), plain)
    near = levels(distance=0.25)
    # The interaural level difference grows by about 7 dB at 500 Hz, as on
    # a rigid sphere; at 4 m the level of the two ears together follows the
    # inverse distance (the near ear loses a little more, the far ear less).
    assert (near[1] - near[0]) - (plain[1] - plain[0]) == pytest.approx(7.0, abs=1.0)
    assert np.mean(plain - levels(distance=4.0)) == pytest.approx(20 * math.log10(4 / 1.4), abs=0.3)


@pytest.mark.parametrize("settings, words", [
    ({"head_radius": 0.2}, "head_radius must be 0.05..0.12"),
    ({"max_sources": 0}, "max_sources must be 1..1024"),
    ({"max_block": 65537}, "max_block must be 1..65536"),
    ({"mode": "linear"}, "'interpolated' or 'nearest'"),
    ({"update_frames": 5000}, "update_frames must be 1..4096"),
    ({"update_frames": 64, "fade_frames": 65}, "fade_frames must be 1..update_frames"),
])
def test_bad_renderer_settings_raise(settings, words):
    with pytest.raises(ValueError, match=words):
        pavisto.Renderer(pavisto.Designer(length=25), **settings)


BLOCK = os.path.join(os.path.dirname(__file__), "..", "..", "data", "hrir_sets.bin")
RECORD = 204  # 100 int16 samples, then a float32 ITD
SET_BYTES = pavisto.HRIR_SETS_BYTES // 2


def test_own_sets_are_designed_from_and_the_built_in_ones_come_back():
    block = open(BLOCK, "rb").read()
    swapped = bytearray(block[SET_BYTES:] + block[:SET_BYTES])  # set 1 first
    built_in = pavisto.Designer(length=48, set=1).table(q14=True)
    designer = pavisto.Designer(length=48)
    before = designer.table(q14=True)
    for sets in (bytes(swapped), swapped, memoryview(swapped), np.frombuffer(swapped, np.uint8)):
        designer.load_sets(sets)
        assert designer.sets_source == "loaded"
        loaded = designer.table(q14=True)
        np.testing.assert_array_equal(loaded.left, built_in.left)
        np.testing.assert_array_equal(loaded.right_delay, built_in.right_delay)
        designer.use_built_in_sets()
        assert designer.sets_source == "built-in"
        np.testing.assert_array_equal(designer.table(q14=True).left, before.left)


def test_sets_are_read_from_a_file(tmp_path):
    name = tmp_path / "own.hrir"
    block = open(BLOCK, "rb").read()
    name.write_bytes(block[SET_BYTES:] + block[:SET_BYTES])
    designer = pavisto.Designer(length=30)
    designer.load_sets(name)
    designer.load_sets(str(name))
    pair = designer.filter(-90, 0, q14=True)
    want = pavisto.Designer(length=30, set=1).filter(-90, 0, q14=True)
    np.testing.assert_array_equal(pair.left, want.left)
    assert (pair.left_delay, pair.right_delay) == (want.left_delay, want.right_delay)


def near_ear_itd(block):
    out = bytearray(block)
    out[RECORD + 200:RECORD + 204] = np.float32(1.0).tobytes()  # record 1: a near ear
    return bytes(out)


def far_ear_itd(value):
    def change(block):
        out = bytearray(block)
        out[200:204] = np.float32(value).tobytes()
        return bytes(out)
    return change


@pytest.mark.parametrize("make, error, words", [
    (lambda b: b[:-1], ValueError, "906576 bytes, not 906575"),
    (lambda b: b + b"\0", ValueError, "906576 bytes, not 906577"),
    (lambda b: b"", ValueError, "not 0"),
    (near_ear_itd, ValueError, "E_INVALIDARG"),
    (far_ear_itd(math.nan), ValueError, "E_INVALIDARG"),
    (far_ear_itd(-1.0), ValueError, "E_INVALIDARG"),
    (lambda b: 906576, TypeError, "path or a contiguous buffer"),
    (lambda b: np.frombuffer(b, np.uint8)[::2], TypeError, "path or a contiguous buffer"),
    (lambda b: "/no/such/file.hrir", FileNotFoundError, ""),
])
def test_a_bad_set_block_raises_and_changes_nothing(make, error, words):
    block = open(BLOCK, "rb").read()
    designer = pavisto.Designer(length=30)
    designer.load_sets(block[SET_BYTES:] + block[:SET_BYTES])
    before = designer.filter(30, 0, q14=True)
    with pytest.raises(error, match=words):
        designer.load_sets(make(block))
    assert designer.sets_source == "loaded"
    np.testing.assert_array_equal(designer.filter(30, 0, q14=True).left, before.left)


def design_work():
    return pavisto.Designer(length=100).table


def render_work():
    renderer = pavisto.Renderer(pavisto.Designer(length=25), max_sources=16)
    block = np.ones((16, 200000), np.float32)
    return lambda: renderer.process(block)


@pytest.mark.parametrize("prepare", [design_work, render_work])
def test_designs_and_renders_let_other_threads_run(prepare):
    work = prepare()
    # With an endless switch interval a thread runs only while another has
    # given the GIL up of its own accord, as a design or a render does.
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    thread = threading.Thread(target=count)
    try:
        thread.start()
        while counter[0] == 0:
            time.sleep(0.001)
        time.sleep(0)
        before = counter[0]
        work()
        during = counter[0] - before
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert during > 0


@pytest.mark.parametrize("settings, own_sets", [
    ({}, False),
    ({"length": 32, "rate": 22050, "set": 1, "band_shift": 1.5}, False),
    ({"length": 25, "set": 1}, True),  # a listener's set file: the same labels in both
])
def test_sofa_export_writes_the_file_the_tool_writes(tmp_path, monkeypatch, settings, own_sets):
    tool = os.environ.get("PAVISTO_TOOL")
    if not tool or not hasattr(pavisto.Designer, "export_sofa"):
        pytest.skip("built without the tool's SOFA exporter")
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")  # the files' dates
    out = tmp_path / "out"
    out.mkdir()
    designer = pavisto.Designer(**settings)
    args = [tool, "export", str(out / "tool.sofa")]
    if own_sets:
        sets = tmp_path / "ME.hrir"
        shutil.copyfile(BLOCK, sets)
        designer.load_sets(sets)
        args += ["--sets", str(sets)]
    designer.export_sofa(out / "module.sofa")
    for name, value in settings.items():
        args += ["--" + name.replace("_", "-"), str(value)]
    subprocess.run(args, check=True, capture_output=True)
    assert (out / "module.sofa").read_bytes() == (out / "tool.sofa").read_bytes()
    assert sorted(os.listdir(out)) == ["module.sofa", "tool.sofa"]  # no temporary left
    netCDF4 = pytest.importorskip("netCDF4")
    with netCDF4.Dataset(str(out / "module.sofa")) as sofa:
        ir = sofa.variables["Data.IR"][:]
        assert ir.shape == (2162, 2, designer.length)  # the full sphere, -180 as 180
        if own_sets:
            assert sofa.getncattr("ListenerShortName") == "ME.hrir set 1"
            assert "ME.hrir" in sofa.getncattr("Title") and "KEMAR" not in sofa.getncattr("Title")


def test_sofa_export_failures_raise_oserror(tmp_path):
    if not hasattr(pavisto.Designer, "export_sofa"):
        pytest.skip("built without the tool's SOFA exporter")
    with pytest.raises(OSError, match="cannot write"):
        pavisto.Designer(length=25).export_sofa(tmp_path / "missing" / "x.sofa")
    with pytest.raises(TypeError):
        pavisto.Designer(length=25).export_sofa(42)


def test_sofa_export_of_loaded_sets_does_not_claim_the_built_in_attribution(tmp_path):
    if not hasattr(pavisto.Designer, "export_sofa"):
        pytest.skip("built without the tool's SOFA exporter")
    netCDF4 = pytest.importorskip("netCDF4")
    designer = pavisto.Designer(length=25)
    designer.export_sofa(tmp_path / "built_in.sofa")
    designer.load_sets(BLOCK)
    designer.export_sofa(tmp_path / "own.sofa")
    designer.export_sofa(tmp_path / "named.sofa", licence="CC BY 4.0", references="Someone 2024",
                         origin="measured in a lab", listener="subject 7")

    def attributes(name):
        with netCDF4.Dataset(str(tmp_path / name)) as sofa:
            return {key: sofa.getncattr(key) for key in sofa.ncattrs()}

    built_in, own, named = (attributes(n) for n in ("built_in.sofa", "own.sofa", "named.sofa"))
    assert "KEMAR" in built_in["ListenerShortName"]
    # Loaded from a file: named by the file. No word of the built-in data's
    # source, licence or citation in any attribute.
    assert own["ListenerShortName"] == "hrir_sets.bin set 0"
    assert own["License"] == "not given: the listener's own HRIR sets hrir_sets.bin came without a licence"
    assert own["References"].startswith("not given")
    for value in own.values():
        assert not any(word in str(value) for word in ("KEMAR", "MIT", "HUTUBS", "Gardner", "built-in"))
    designer.load_sets(open(BLOCK, "rb").read())  # bytes: no name
    designer.export_sofa(tmp_path / "bytes.sofa")
    assert attributes("bytes.sofa")["ListenerShortName"] == "HRIR sets loaded by the host set 0"
    assert (named["License"], named["References"], named["Origin"], named["ListenerShortName"]) == (
        "CC BY 4.0", "Someone 2024", "measured in a lab", "subject 7")


def test_version_is_the_tools_version():
    tool = os.environ.get("PAVISTO_TOOL")
    if not tool:
        pytest.skip("PAVISTO_TOOL names no command-line tool")
    first_line = subprocess.run([tool, "--version"], check=True, capture_output=True, text=True).stdout.splitlines()[0]
    # "pavisto 0.1.0 (commit ..., RelWithDebInfo build)"
    assert first_line.split()[1] == pavisto.__version__
    assert pavisto.__version__.count(".") == 2
