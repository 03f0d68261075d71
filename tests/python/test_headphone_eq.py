"""Headphone correction in Python: the Renderer's headphone_eq, the
HeadphoneEq object, and the batch's headphone_eq key, each against the
correction applied on its own."""
import os
import subprocess
import warnings

import numpy as np
import pytest
import soundfile

import pavisto
import pavisto.batch as batch

CORRECTION = """# made by the test
Preamp: -6 dB
Filter 1: ON PK Fc 80 Hz Gain 4 dB Q 0.9
Filter 2: ON HSC Fc 6000 Hz Gain -3 dB Q 0.7
Channel: R
Filter 3: ON LP Fc 15000 Hz
"""


@pytest.fixture
def correction(tmp_path):
    name = tmp_path / "eq.txt"
    name.write_text(CORRECTION)
    return str(name)


def noise(frames, seed=0):
    return (0.2 * np.random.default_rng(seed).standard_normal(frames)).astype(np.float32)


def test_the_renderer_applies_the_correction_after_the_render(correction):
    designer = pavisto.Designer()
    signal = noise(3000)
    plain = pavisto.Renderer(designer, max_sources=1, max_block=256)
    plain.set_source(0, 40.0, 0.0)
    eq = pavisto.HeadphoneEq(correction)
    for source in (correction, eq, open(correction, "rb").read()):
        corrected = pavisto.Renderer(designer, max_sources=1, max_block=256, headphone_eq=source)
        corrected.set_source(0, 40.0, 0.0)
        plain.reset()
        expected = eq.process(plain.process(signal), 44100)
        got = corrected.process(signal)
        np.testing.assert_allclose(got, expected, atol=1e-6)
        # The right ear has a filter of its own.
        assert np.max(np.abs(got[0] - got[1])) > 0.0
    assert eq.kind == "parametric"
    assert eq.preamp == (-6.0, -6.0)
    assert eq.filters[0] == [("PK", 80.0, 4.0, 0.9), ("HSC", 6000.0, -3.0, 0.7)]
    assert eq.filters[1][2] == ("LP", 15000.0, 0.0, 0.7071068)


def test_an_fir_is_its_own_response():
    taps = np.zeros((2, 8), np.float32)
    taps[0, 0], taps[1, 3] = 0.5, -1.0
    fir = pavisto.HeadphoneEq.fir(taps, 44100)
    stereo = np.stack([noise(500, 1), noise(500, 2)])
    out = fir.process(stereo, 44100)
    np.testing.assert_allclose(out[0], 0.5 * stereo[0], atol=1e-7)
    np.testing.assert_allclose(out[1, 3:], -stereo[1, :-3], atol=1e-7)
    assert fir.peak_gain(44100) == pytest.approx(0.0, abs=1e-4)


def test_a_boost_warns_and_a_bad_file_names_its_line(tmp_path):
    boost = tmp_path / "boost.txt"
    boost.write_text("Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1\n")
    with pytest.warns(UserWarning, match=r"boosts by up to \+6\.0 dB"):
        pavisto.Renderer(pavisto.Designer(), max_sources=1, headphone_eq=str(boost))
    bad = tmp_path / "bad.txt"
    bad.write_text("Preamp: -3 dB\nFilter 1: ON PK Fc 300 Hz Gain 2 dB Q 0\n")
    with pytest.raises(ValueError, match=r"bad\.txt line 2: Q 0 is not above 0"):
        pavisto.Renderer(pavisto.Designer(), max_sources=1, headphone_eq=str(bad))
    high = tmp_path / "high.txt"
    high.write_text("\n\nFilter: ON LP Fc 12000 Hz\n")
    with pytest.raises(ValueError, match=r"high\.txt line 3: Fc 12000 Hz is at or above half the output rate"):
        pavisto.Renderer(pavisto.Designer(rate=22050), max_sources=1, headphone_eq=str(high))
    with pytest.raises(ValueError, match="cannot read"):
        pavisto.HeadphoneEq(str(tmp_path / "missing.txt"))


def test_a_batch_job_renders_as_the_tool_renders_it(tmp_path, correction):
    source = tmp_path / "in.wav"
    soundfile.write(str(source), noise(4000), 44100, subtype="FLOAT")
    result = batch.render([{"input": str(source), "azimuth": 30, "headphone_eq": correction, "output": "a.wav"}],
                          str(tmp_path / "out"), workers=1)
    assert result.ok, result.results
    got, rate = soundfile.read(str(tmp_path / "out" / "a.wav"), dtype="float64")
    tool = os.environ.get("PAVISTO_TOOL")
    if tool:
        subprocess.run([tool, "-q", "render", str(source), str(tmp_path / "tool.wav"), "--mono", "--azimuth", "30",
                        "--headphone-eq", correction], check=True, capture_output=True)
        expected, _ = soundfile.read(str(tmp_path / "tool.wav"), dtype="float64")
        np.testing.assert_array_equal(got, expected)
    with pytest.raises(ValueError, match="line 1: unknown filter type 'XX'"):
        bad = tmp_path / "bad.txt"
        bad.write_text("Filter 1: ON XX Fc 1 Hz\n")
        batch.normalize_job({"input": str(source), "headphone_eq": str(bad)})
