"""pavisto.AmbisonicDecoder and AmbisonicEncoder against the C library's conventions."""
import numpy as np
import pytest

import pavisto

RATE = 44100


@pytest.fixture(scope="module")
def designer():
    return pavisto.Designer(length=64, rate=RATE)


@pytest.fixture(scope="module")
def decoder3(designer):
    return pavisto.AmbisonicDecoder(3, designer=designer)


def noise(frames, seed=1):
    return np.random.default_rng(seed).uniform(-0.25, 0.25, frames).astype(np.float32)


def level(x):
    return 10 * np.log10(np.sum(np.asarray(x, dtype=np.float64) ** 2))


def test_a_source_on_the_right_is_heard_on_the_right_and_ahead_when_facing_it(decoder3):
    encoder = pavisto.AmbisonicEncoder(3, max_sources=1)
    encoder.set_source(0, azimuth=90, elevation=0)
    scene = encoder.process(noise(4096))
    assert scene.shape == (16, 4096) and scene.dtype == np.float32
    decoder3.reset()
    decoder3.set_orientation(0)
    decoder3.reset()
    left, right = decoder3.process(scene)
    assert level(right) - level(left) > 6
    decoder3.yaw = 90  # the head turns to face the source
    decoder3.reset()
    left, right = decoder3.process(scene)
    assert abs(level(right) - level(left)) < 1
    assert (decoder3.yaw, decoder3.pitch, decoder3.roll) == (90, 0, 0)
    decoder3.set_orientation(0)


def test_the_decoder_is_its_filters(decoder3):
    """process() is the sum of the channels convolved with `filters`."""
    scene = np.random.default_rng(2).normal(0, 0.1, (16, 1000)).astype(np.float32)
    decoder3.set_orientation(0)
    decoder3.reset()
    out = decoder3.process(scene)
    filters = decoder3.filters
    assert filters.shape == (2, 16, decoder3.length) and decoder3.length == 128
    for ear in range(2):
        expected = sum(np.convolve(scene[c], filters[ear, c])[:1000] for c in range(16))
        np.testing.assert_allclose(out[ear], expected, atol=2e-6)
    assert decoder3.rate == RATE and decoder3.latency > 0


def test_fuma_first_order_decodes_as_ambix(designer):
    ambix = pavisto.AmbisonicDecoder(1, designer=designer)
    fuma = pavisto.AmbisonicDecoder(1, designer=designer, format="fuma")
    w, y, z, x = np.random.default_rng(3).normal(0, 0.1, (4, 800)).astype(np.float32)
    np.testing.assert_allclose(
        fuma.process(np.stack([w / np.sqrt(2), x, y, z])), ambix.process(np.stack([w, y, z, x])), atol=1e-6
    )
    assert fuma.format == "fuma"


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"order": 8}, "order must be 1..7"),
        ({"order": 2, "format": "fuma"}, "first order only"),
        ({"order": 1, "decoder": "best"}, "decoder must be 'magls' or 'ls'"),
        ({"order": 1, "length": 8}, "length must be 16..1024"),
        ({"order": 1, "transition": float("nan")}, "transition"),
    ],
)
def test_bad_decoder_settings_raise(kwargs, message):
    with pytest.raises(ValueError, match=message):
        pavisto.AmbisonicDecoder(**kwargs)


def test_bad_calls_raise_and_change_nothing(decoder3):
    with pytest.raises(ValueError, match=r"shape \(16, frames\)"):
        decoder3.process(np.zeros((4, 10), dtype=np.float32))
    with pytest.raises(ValueError, match="non-finite"):
        decoder3.process(np.full((16, 4), np.nan, dtype=np.float32))
    with pytest.raises(ValueError, match="yaw"):
        decoder3.set_orientation(float("inf"))
    with pytest.raises(ValueError, match="first order only"):
        decoder3.format = "fuma"
    assert decoder3.format == "ambix" and decoder3.yaw == 0
    encoder = pavisto.AmbisonicEncoder(1, max_sources=2)
    with pytest.raises(ValueError, match="source must be 0..1"):
        encoder.set_source(2, 0, 0)
    with pytest.raises(ValueError, match="3 sources"):
        encoder.process(np.zeros((3, 8), dtype=np.float32))
