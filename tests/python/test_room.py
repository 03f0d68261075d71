"""The room from Python: the module's Room against the renderer it is built
on, its refusals, and the batch's room jobs against the command-line tool."""
import os
import subprocess

import numpy as np
import pytest
import soundfile

import pavisto
import pavisto.batch as batch


@pytest.fixture(scope="module")
def designer():
    return pavisto.Designer(length=64, rate=44100)


def reference_room(designer, absorption=0.2):
    room = pavisto.Room(designer, max_sources=1, max_block=512)
    room.set_shape(6, 4, 3)
    room.set_absorption(absorption)
    room.set_listener(3, 2, 1.2)
    room.set_source(0, 0, 0, 2)
    room.reset()
    return room


def click(frames):
    x = np.zeros(frames, dtype=np.float32)
    x[0] = 1.0
    return x


def test_a_fully_absorbing_room_is_the_anechoic_source(designer):
    room = reference_room(designer, absorption=1.0)
    renderer = pavisto.Renderer(designer, max_sources=1, max_block=512, doppler=True)
    renderer.set_air_absorption(True)
    renderer.set_source(0, 0, 0, distance=2)
    renderer.reset()
    np.testing.assert_array_equal(room.process(click(4096)), renderer.process(click(4096)))


def test_a_room_rings_on_with_its_reverberation_time_and_decorrelated_ears(designer):
    room = reference_room(designer)
    assert 0.47 < room.reverb_time(3) < room.reverb_time(3, sabine=True) < 0.54
    assert room.coherence(100) > 0.8 and abs(room.coherence(1000)) < 0.5
    out = room.process(click(room.tail))
    late = out[:, int(0.1 * room.rate):]
    assert np.sum(late ** 2) > 1e-3 * np.sum(out ** 2)
    # Broadband coherence of the late part at lag 0.
    assert abs(np.corrcoef(late[0], late[1])[0, 1]) < 0.5


@pytest.mark.parametrize("call", [
    lambda r: r.set_shape(0, 4, 3),
    lambda r: r.set_shape(6, 4, float("nan")),
    lambda r: r.set_shape(2.5, 4, 3),  # the listener at x = 3 would be outside
    lambda r: r.set_absorption(1.5),
    lambda r: r.set_absorption([0.2, 0.3]),
    lambda r: r.set_listener(0, 2, 1.2),
    lambda r: r.set_listener(3, 2, 3.5),
    lambda r: r.set_source(0, 0, 0, 3.5),
    lambda r: r.set_source(1, 0, 0, 1),
    lambda r: r.set_source_position(0, 3, 2, 1.2),
    lambda r: r.set_reflection_order(3),
    lambda r: r.set_reverb_time(-1),
    lambda r: r.set_levels(1, -1, 1),
])
def test_bad_input_raises_value_error(designer, call):
    room = reference_room(designer)
    with pytest.raises(ValueError):
        call(room)


def test_a_room_job_renders_what_the_tool_renders(tmp_path):
    tool = os.environ.get("PAVISTO_TOOL")
    if not tool:
        pytest.skip("PAVISTO_TOOL names no command-line tool")
    source = str(tmp_path / "in.wav")
    x = np.zeros(4410, dtype=np.float32)
    x[0] = 0.5
    soundfile.write(source, x, 44100, subtype="FLOAT")
    job = {"input": source, "azimuth": 30, "distance": 1.5, "room": "5,4,2.8", "absorption": [0.3] * 6,
           "listener_position": "2,2,1.2", "reflection_order": 1, "output": "room.wav"}
    assert batch.render([job], tmp_path / "out", workers=0).ok
    subprocess.run([tool, "-q", "render", source, str(tmp_path / "tool.wav"), "--mono", "--azimuth", "30",
                    "--distance", "1.5", "--room", "5,4,2.8", "--absorption", "0.3,0.3,0.3,0.3,0.3,0.3",
                    "--listener-position", "2,2,1.2", "--reflection-order", "1"], check=True, capture_output=True)
    ours, _ = soundfile.read(str(tmp_path / "out" / "room.wav"))
    theirs, _ = soundfile.read(str(tmp_path / "tool.wav"))
    np.testing.assert_array_equal(ours, theirs)


@pytest.mark.parametrize("extra, words", [
    ({"absorption": 0.3}, "need"),
    ({"room": "6,4"}, "room takes 3 values"),
    ({"room": "6,4,3", "absorption": 2}, "out of range"),
    ({"room": "6,4,3", "listener_position": [6, 2, 1]}, "not inside the room"),
    ({"room": "6,4,3", "reflection_order": 4}, "reflection_order must be 0..3"),
])
def test_bad_room_jobs_are_refused(tmp_path, extra, words):
    with pytest.raises(ValueError, match=words):
        batch.normalize_job({"input": "x.wav", **extra})
