"""Batch rendering of sound files to binaural stereo.

    import pavisto.batch
    result = pavisto.batch.render(
        [{"input": "voice.wav", "azimuth": 30, "elevation": 12},
         {"input": "steps.flac", "path": "0:-90:0,2:90:0", "output": "steps.wav"}],
        "out", workers=4)
    for failure in result.failed:
        print(failure["index"], failure["reason"])

A job is a dict:
  input        a sound file (anything libsndfile reads); channels are averaged
               to mono; the output is at the input's rate
  azimuth,     a fixed direction in degrees (-180..180, positive to the right;
  elevation    -90..90, positive up; each 0 when left out), or
  path         a moving source as the command-line tool's --path:
               "t:azimuth:elevation[:distance],..." (see pavisto.SourcePath)
  distance     metres from the centre of the head (above 0, at most 100;
               default 1.4, the sets' own, which changes nothing), of the
               fixed direction or of the path's points without a distance
  room         a shoebox room around the listener as `pavisto render --room`
               takes it: [length, width, height] in metres, or "L,W,H"; the
               source is then placed from the listener's position. With it:
    absorption         one value or six, each 0..1 (default 0.2)
    listener_position  [x, y, z] inside the room (default the middle, 1.2 m up)
    reflection_order   0..3 (default 2)
    reverb_time        seconds, 0.05..30 (default Eyring's from the room)
  output       the output's file name inside out_dir (its extension picks the
               format: 32-bit float where the container takes it, else 24-bit
               PCM); by default the input's name with a digest of the job
  headphone_eq a headphone correction file, as `pavisto render --headphone-eq`
               takes it (a relative name is taken from base_dir, as input)
  settings     length, rate, set, delay_scale, frequency_scale, band_shift,
               flattening (as pavisto.Designer), mode ("interpolated" or
               "nearest"), gain (dB, -120..60)

Each job renders as `pavisto render --mono` renders it, through the same code
(the tool's streaming render on pavisto's renderer): resampled with
libsamplerate to the table rate (by default the lowest at or above the
input's rate) and back, the direction taken from the path once per update
period, the output at the input's rate, lined up with the input and running
on past it by the filters' tails. The same job gives the tool's samples. If
it would exceed full scale it is rendered again scaled down to peak at
-1 dBFS (the result says by how much); it never clips.

Every output is written to a temporary file in out_dir and renamed into
place, so a file under its final name is always complete. A rerun skips the
outputs that exist, and removes the temporary files an interrupted run left
behind: one batch at a time per out_dir. A failed job is reported with its
reason and does not stop the others.

Jobs run in local worker processes by default, or on the workers of a
dask.distributed client, which must see the input files and out_dir under
the same paths and be able to import pavisto.
"""
import contextlib
import csv
import hashlib
import json
import math
import os
import sys
import tempfile
import time

from .source_path import DEFAULT_DISTANCE, SourcePath, check_azimuth, check_distance, check_elevation, parse_real

SETTINGS = {
    # name: (kind, default)
    "length": (int, 64),
    "rate": (int, None),  # the table rate; None: as `pavisto render` takes it
    "set": (int, 0),
    "delay_scale": (float, 1.0),
    "frequency_scale": (float, 1.0),
    "band_shift": (float, 1.0),
    "flattening": (float, 1.0),
    "mode": (str, "interpolated"),
    "gain": (float, 0.0),
}
JOB_KEYS = ("input", "azimuth", "elevation", "path", "distance", "headphone_eq", "room", "absorption",
            "listener_position", "reflection_order", "reverb_time", "output")
ROOM_KEYS = ("absorption", "listener_position", "reflection_order", "reverb_time")

_PART = ".part"


class BatchResult:
    """What a batch did: `results` holds one dict per job, in job order, with
    `index`, `output` (a file name, or None when it could not be named) and
    `status` ("done", "skipped" or "failed"); done jobs add `frames`, `rate`
    and `scaled_db` (the reduction to keep the peak at -1 dBFS, 0.0 when
    none was needed), failed ones `reason`."""

    def __init__(self, results, seconds):
        self.results = results
        self.seconds = seconds

    def _with(self, status):
        return [r for r in self.results if r["status"] == status]

    @property
    def done(self):
        return self._with("done")

    @property
    def skipped(self):
        return self._with("skipped")

    @property
    def failed(self):
        return self._with("failed")

    @property
    def ok(self):
        return not self.failed

    def __repr__(self):
        return (f"<pavisto.batch.BatchResult {len(self.done)} done, {len(self.skipped)} skipped, "
                f"{len(self.failed)} failed in {self.seconds:.2f} s>")


def _number(value, kind, name):
    if isinstance(value, bool) or not isinstance(value, (int, float, str)):
        raise ValueError(f"{name} must be a number, not {value!r}")
    if isinstance(value, str):
        value = parse_real(value.strip(), name)
    if kind is int:
        if not (math.isfinite(value) and value == int(value)):
            raise ValueError(f"{name} must be a whole number, not {value!r}")
        return int(value)
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be finite, not {value!r}")
    return value


def _check_settings(settings):
    # The ranges every host takes (host/settings.h), from the compiled module.
    from . import _pavisto

    length, rate, set_ = settings["length"], settings["rate"], settings["set"]
    shortest, longest = _pavisto.FILTER_LENGTHS
    if not shortest <= length <= longest:
        raise ValueError(f"length must be {shortest}..{longest} taps, not {length}")
    rates = _pavisto.TABLE_RATES
    if rate is not None and rate not in rates:
        raise ValueError(f"rate must be {', '.join(map(str, rates[:-1]))} or {rates[-1]} Hz, not {rate}")
    if not 0 <= set_ < _pavisto.SET_COUNT:
        raise ValueError(f"set must be 0 or 1, not {set_}")
    low, high = _pavisto.SHAPING_RANGE
    for name in _pavisto.SHAPING_PARAMETERS:
        if not low <= settings[name] <= high:
            raise ValueError(f"{name} must be {low:.1f}..{high:.1f}, not {settings[name]:g}")
    if settings["mode"] not in ("interpolated", "nearest"):
        raise ValueError(f"mode must be 'interpolated' or 'nearest', not '{settings['mode']}'")
    if not -120.0 <= settings["gain"] <= 60.0:
        raise ValueError(f"gain {settings['gain']:g} is out of range (-120..60 dB)")


def _numbers(value, name, count, low, high):
    """A list of `count` numbers (a sequence or comma-separated text; count
    may be a tuple of allowed lengths), each in low..high."""
    items = value.split(",") if isinstance(value, str) else list(value) if isinstance(value, (list, tuple)) \
        else [value]
    numbers = [_number(item, float, name) for item in items]
    counts = count if isinstance(count, tuple) else (count,)
    if len(numbers) not in counts:
        raise ValueError(f"{name} takes {' or '.join(map(str, counts))} values, not {len(numbers)}")
    for number in numbers:
        if not low <= number <= high:
            raise ValueError(f"{name} {number:g} is out of range ({low:g}..{high:g})")
    return numbers


def _room(present):
    """The job's room as render_sound takes it, or None."""
    if "room" not in present:
        given = [key for key in ROOM_KEYS if key in present]
        if given:
            raise ValueError(f"{', '.join(given)} need{'s' if len(given) == 1 else ''} room")
        return None
    size = _numbers(present["room"], "room", 3, 0.5, 100.0)
    absorption = _numbers(present.get("absorption", 0.2), "absorption", (1, 6), 0.0, 1.0)
    if "listener_position" in present:
        listener = _numbers(present["listener_position"], "listener_position", 3, -1e6, 1e6)
        if not all(0.0 < p < edge for p, edge in zip(listener, size)):
            raise ValueError(f"listener_position {listener} is not inside the room {size} (on a wall is not inside)")
    else:
        listener = [size[0] / 2, size[1] / 2, min(1.2, size[2] / 2)]
    order = _number(present.get("reflection_order", 2), int, "reflection_order")
    if not 0 <= order <= 3:
        raise ValueError(f"reflection_order must be 0..3, not {order}")
    reverb_time = _number(present.get("reverb_time", 0.0), float, "reverb_time")
    if reverb_time != 0.0 and not 0.05 <= reverb_time <= 30.0:
        raise ValueError(f"reverb_time must be 0.05..30 s, not {reverb_time:g}")
    return {"size": size, "absorption": absorption, "listener": listener, "order": order,
            "reverb_time": reverb_time}


def _output_format(name):
    import soundfile

    extension = os.path.splitext(name)[1][1:].upper()
    formats = soundfile.available_formats()
    if extension not in formats:
        raise ValueError(f"output {name}: no sound format for the extension '.{extension.lower()}' "
                         f"(known: {', '.join(sorted(f.lower() for f in formats))})")
    for subtype in ("FLOAT", "PCM_24", None):
        if subtype is None or soundfile.check_format(extension, subtype):
            return extension, subtype
    return extension, None


def normalize_job(job, base_dir=None):
    """The job as the workers take it: every key checked, every setting
    filled in; ValueError with the reason otherwise. Relative inputs are
    taken from base_dir (default: the current folder)."""
    if not isinstance(job, dict):
        raise ValueError(f"a job is a dict, not {type(job).__name__}")
    unknown = sorted(set(job) - set(JOB_KEYS) - set(SETTINGS))
    if unknown:
        raise ValueError(f"unknown key{'s' if len(unknown) > 1 else ''} {', '.join(unknown)}; "
                         f"a job takes {', '.join(JOB_KEYS + tuple(SETTINGS))}")
    present = {k: v for k, v in job.items() if v is not None and v != ""}
    if "input" not in present:
        raise ValueError("the job has no input")
    source = os.fspath(present["input"])
    if base_dir is not None and not os.path.isabs(source):
        source = os.path.join(base_dir, source)
    source = os.path.abspath(source)

    distance = DEFAULT_DISTANCE
    if "distance" in present:
        raw_distance = present["distance"]
        distance = _number(raw_distance, float, "distance")
        check_distance(distance, raw_distance.strip() if isinstance(raw_distance, str) else None, "distance")
    if "path" in present:
        if "azimuth" in present or "elevation" in present:
            raise ValueError("path replaces azimuth and elevation; give one or the other")
        path_text = str(present["path"])
        SourcePath.parse(path_text, distance)
        direction = None
    else:
        path_text = None
        raw_azimuth = present.get("azimuth", 0.0)
        raw_elevation = present.get("elevation", 0.0)
        azimuth = _number(raw_azimuth, float, "azimuth")
        elevation = _number(raw_elevation, float, "elevation")
        # Text (a manifest's cells) is range-checked as written.
        check_azimuth(azimuth, raw_azimuth.strip() if isinstance(raw_azimuth, str) else None)
        check_elevation(elevation, raw_elevation.strip() if isinstance(raw_elevation, str) else None)
        direction = [azimuth, elevation]

    settings = {}
    for name, (kind, default) in SETTINGS.items():
        value = present.get(name, default)
        if value is None:
            settings[name] = None
        else:
            settings[name] = str(value) if kind is str else _number(value, kind, name)
    _check_settings(settings)

    normalized = {"input": source, "path": path_text, "direction": direction, "settings": settings}
    # Only a distance other than the sets' own enters the job (and so its
    # default output name): a job without one keeps the name it had.
    if distance != DEFAULT_DISTANCE:
        normalized["distance"] = distance
    # Likewise a correction; it is read (and refused) before any job runs.
    if "headphone_eq" in present:
        correction = os.fspath(present["headphone_eq"])
        if base_dir is not None and not os.path.isabs(correction):
            correction = os.path.join(base_dir, correction)
        correction = os.path.abspath(correction)
        from . import _pavisto

        _pavisto.HeadphoneEq(correction)
        normalized["headphone_eq"] = correction
    # Likewise a room.
    room = _room(present)
    if room is not None:
        normalized["room"] = room
    if "output" in present:
        output = os.fspath(present["output"])
        if (os.path.basename(output) != output or output in (".", "..") or output.startswith(".")
                or output.endswith(_PART)):
            raise ValueError(f"output '{output}' must be a plain file name inside the output folder")
    else:
        digest = hashlib.sha1(json.dumps(normalized, sort_keys=True).encode()).hexdigest()[:12]
        output = f"{os.path.splitext(os.path.basename(source))[0]}-{digest}.wav"
    _output_format(output)
    normalized["output"] = output
    return normalized


# Designers of this process, by settings: a table is designed once per
# process, not once per job.
_DESIGNERS = {}


def _designer_for(settings):
    import pavisto

    names = ("length", "set", "delay_scale", "frequency_scale", "band_shift", "flattening")
    key = tuple((name, settings[name]) for name in names)
    designer = _DESIGNERS.get(key)
    if designer is None:
        designer = pavisto.Designer(**{name: settings[name] for name in names})
        if len(_DESIGNERS) >= 8:
            _DESIGNERS.pop(next(iter(_DESIGNERS)))
        designer = _DESIGNERS[key] = designer
    return designer


def render_audio(job):
    """Renders one normalized job as `pavisto render --mono` renders it, by
    the same code (io/render_sound): returns ((frames, 2) float32 stereo at
    the input's rate, rate, scaled_db)."""
    from . import _pavisto

    settings = job["settings"]
    name = job["input"]
    if not os.path.isfile(name):
        raise FileNotFoundError(f"no input file {name}")
    distance = job.get("distance", DEFAULT_DISTANCE)
    path = SourcePath.parse(job["path"], distance) if job["path"] is not None \
        else SourcePath(*job["direction"], distance)
    return _pavisto.render_sound(_designer_for(settings), name, path, mode=settings["mode"],
                                 table_rate=settings["rate"] or 0, gain=10.0 ** (settings["gain"] / 20.0),
                                 headphone_eq=job.get("headphone_eq"), room=job.get("room"))


_SFC_SET_ADD_PEAK_CHUNK = 0x1050  # sndfile.h


def _no_peak_chunk(sound):
    """Leaves out the PEAK chunk that libsndfile adds to float files: it holds
    the time of writing, so the same job would not give the same bytes."""
    try:
        from soundfile import _ffi, _snd

        _snd.sf_command(sound._file, _SFC_SET_ADD_PEAK_CHUNK, _ffi.NULL, 0)
    except (ImportError, AttributeError):
        pass


class _WriteErrors:
    """A file for soundfile that keeps the first OSError of its writes:
    soundfile's callbacks swallow it and report only a short write."""

    def __init__(self, stream):
        self._stream, self.error = stream, None

    def write(self, data):
        try:
            return self._stream.write(data)
        except OSError as error:
            self.error = self.error or error
            raise

    def __getattr__(self, name):
        return getattr(self._stream, name)


def _write_atomically(final, stereo, rate):
    import soundfile

    folder = os.path.dirname(final)
    file_format, subtype = _output_format(os.path.basename(final))
    descriptor, temporary = tempfile.mkstemp(prefix="." + os.path.basename(final) + ".", suffix=_PART,
                                             dir=folder)
    try:
        with os.fdopen(descriptor, "wb") as stream:
            recorded = _WriteErrors(stream)
            try:
                with soundfile.SoundFile(recorded, "w", rate, 2, subtype=subtype, format=file_format) as sound:
                    _no_peak_chunk(sound)
                    sound.write(stereo)
            except Exception:
                # The system's reason (a full disk) rather than the short write.
                if recorded.error is not None:
                    raise recorded.error from None
                raise
            stream.flush()
            os.fsync(stream.fileno())
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temporary, 0o666 & ~mask)
        os.replace(temporary, final)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    try:
        directory = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(directory)
        finally:
            os.close(directory)
    except OSError:
        pass


def run_job(job, out_dir):
    """Runs one normalized job in this process; never raises for a fault of
    the job, which comes back as status "failed" with its reason."""
    final = os.path.join(out_dir, job["output"])
    result = {"index": job.get("index"), "output": job["output"]}
    try:
        if os.path.exists(final):
            result["status"] = "skipped"
            return result
        stereo, rate, scaled_db = render_audio(job)
        _write_atomically(final, stereo, rate)
        result.update(status="done", frames=int(stereo.shape[0]), rate=rate, scaled_db=scaled_db)
    except Exception as error:  # every fault of one job is that job's result
        result.update(status="failed", reason=f"{type(error).__name__}: {error}")
    return result


def _remove_leftovers(out_dir, outputs):
    """Removes the temporary files that an interrupted run left for these
    outputs (finished outputs are never temporary files)."""
    wanted = {"." + name + "." for name in outputs}
    for entry in os.listdir(out_dir):
        if entry.endswith(_PART) and entry.startswith("."):
            stem = entry[:-len(_PART)]
            if stem[:stem.rfind(".") + 1] in wanted:
                try:
                    os.unlink(os.path.join(out_dir, entry))
                except OSError:
                    pass


class _Bar:
    """A one-line progress bar on a terminal."""

    def __init__(self, total, stream):
        self.total, self.stream, self.start = total, stream, time.monotonic()

    def __call__(self, finished, total, result):
        width = 30
        filled = width * finished // max(total, 1)
        elapsed = time.monotonic() - self.start
        self.stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {finished}/{total} jobs, "
                          f"{elapsed:.1f} s")
        if finished == total:
            self.stream.write("\n")
        self.stream.flush()


def render(jobs, out_dir, workers=None, client=None, progress=None, base_dir=None):
    """Renders every job into out_dir (created if missing); see the module's
    help for jobs. workers: local worker processes (default: the number of
    cores; 0 runs the jobs in this process). client: a dask.distributed
    Client whose workers run the jobs instead. progress: called as
    progress(finished, total, result) after each job; by default a bar on
    standard error when that is a terminal. Returns a BatchResult."""
    started = time.monotonic()
    out_dir = os.path.abspath(os.fspath(out_dir))
    os.makedirs(out_dir, exist_ok=True)
    jobs = list(jobs)
    results = [None] * len(jobs)
    runnable = []
    owners = {}
    for index, job in enumerate(jobs):
        try:
            normalized = normalize_job(job, base_dir)
        except (ValueError, TypeError) as error:
            output = job.get("output") if isinstance(job, dict) else None
            results[index] = {"index": index, "output": output, "status": "failed", "reason": str(error)}
            continue
        normalized["index"] = index
        output = normalized["output"]
        if output in owners:
            results[index] = {"index": index, "output": output, "status": "failed",
                              "reason": f"output {output} is also the output of job {owners[output]}"}
            continue
        owners[output] = index
        if os.path.exists(os.path.join(out_dir, output)):
            results[index] = {"index": index, "output": output, "status": "skipped"}
            continue
        runnable.append(normalized)
    _remove_leftovers(out_dir, owners)

    if progress is None and sys.stderr is not None and sys.stderr.isatty():
        progress = _Bar(len(jobs), sys.stderr)
    finished = 0

    def record(result):
        nonlocal finished
        results[result["index"]] = result
        finished += 1
        if progress is not None:
            progress(finished, len(jobs), result)

    for result in [r for r in results if r is not None]:
        record(result)

    if client is not None:
        _run_dask(client, runnable, out_dir, record)
    elif workers == 0 or not runnable:
        for job in runnable:
            record(run_job(job, out_dir))
    else:
        _run_local(workers or os.cpu_count() or 1, runnable, out_dir, record)
    return BatchResult(results, time.monotonic() - started)


def _lost(job, error):
    return {"index": job["index"], "output": job["output"], "status": "failed",
            "reason": f"the worker running it was lost ({type(error).__name__}: {error})"}


# The worker's note of each job it starts, so that the parent knows which
# jobs a dead worker was running (set in each worker by _note_starts).
_starts = None


def _note_starts(queue):
    global _starts
    _starts = queue


def _run_noted(job, out_dir):
    _starts.put(job["index"])
    return run_job(job, out_dir)


@contextlib.contextmanager
def _main_not_rerun():
    """Workers started meanwhile do not run the caller's main script again:
    multiprocessing would, and a script without a main guard would start
    its batch once more in every worker. The workers need nothing from it
    (jobs are plain values, run by this module)."""
    main = sys.modules.get("__main__")
    saved = {name: getattr(main, name) for name in ("__file__", "__spec__") if hasattr(main, name)}
    try:
        if "__file__" in saved:
            del main.__file__
        if "__spec__" in saved:
            main.__spec__ = None
        yield
    finally:
        for name, value in saved.items():
            setattr(main, name, value)


def _run_pool(context, workers, jobs, out_dir, record):
    """Runs jobs in one pool. Returns (the error of a broken pool or None,
    the jobs it left unfinished, the indices of those that had started)."""
    import concurrent.futures
    from concurrent.futures.process import BrokenProcessPool

    broken, unfinished = None, []
    starts = context.SimpleQueue()
    with _main_not_rerun(), concurrent.futures.ProcessPoolExecutor(
            workers, mp_context=context, initializer=_note_starts, initargs=(starts,)) as pool:
        futures = {pool.submit(_run_noted, job, out_dir): job for job in jobs}
        for future in concurrent.futures.as_completed(futures):
            try:
                record(future.result())
            except BrokenProcessPool as error:
                broken = broken or error
                unfinished.append(futures[future])
            except Exception as error:
                record(_lost(futures[future], error))
    started = set()
    while not starts.empty():
        started.add(starts.get())
    starts.close()
    unfinished.sort(key=lambda job: job["index"])
    return broken, unfinished, started


def _run_local(workers, jobs, out_dir, record):
    import multiprocessing

    # Workers forked from a server process that has loaded the module once,
    # not from the caller, which may hold threads or a cluster client whose
    # state a fork would copy half-way.
    context = multiprocessing.get_context("forkserver")
    context.set_forkserver_preload(["pavisto.batch", "numpy", "soundfile"])
    pending = list(jobs)
    while pending:
        broken, unfinished, started = _run_pool(context, min(workers, len(pending)), pending, out_dir, record)
        if broken is None:
            return
        # The pool is gone with its workers: the temporary files of the jobs
        # they were writing when it broke are nobody's now.
        _remove_leftovers(out_dir, [job["output"] for job in unfinished])
        # A dead worker costs only the job it ran: the jobs that were running
        # when the pool broke run again one at a time, each alone in its
        # pool, so that one that kills its worker again is the only one lost;
        # the jobs not yet started go on in a new pool.
        suspects = [job for job in unfinished if job["index"] in started]
        rest = [job for job in unfinished if job["index"] not in started]
        if not suspects and len(rest) == len(pending):
            # Workers that die before any job starts: nothing would change.
            for job in rest:
                record(_lost(job, broken))
            return
        for job in suspects:
            again, _, _ = _run_pool(context, 1, [job], out_dir, record)
            if again is not None:
                _remove_leftovers(out_dir, [job["output"]])
                record(_lost(job, again))
        pending = rest


def _run_dask(client, jobs, out_dir, record):
    from distributed import as_completed

    futures = client.map(run_job, jobs, out_dir=out_dir, pure=False)
    by_key = {future.key: job for future, job in zip(futures, jobs)}
    for future in as_completed(futures):
        try:
            record(future.result())
        except Exception as error:
            record(_lost(by_key[future.key], error))


def read_manifest(name):
    """The jobs of a CSV manifest: a header row naming the columns (job keys
    and settings; hyphens may stand for underscores), one job per row, empty
    cells left out. Relative inputs are taken from the manifest's folder."""
    # utf-8-sig: spreadsheets save a byte-order mark that is no part of the
    # first column's name.
    with open(name, newline="", encoding="utf-8-sig") as stream:
        reader = csv.DictReader(stream)
        try:
            return _jobs_of(name, reader)
        except csv.Error as error:  # a cell over the csv module's limit, a stray quote
            raise ValueError(f"{name}, line {reader.line_num + 1}: {error}") from None


def _jobs_of(name, reader):
    if reader.fieldnames is None:
        raise ValueError(f"{name}: empty manifest, no header row")
    columns = [c.strip().replace("-", "_") for c in reader.fieldnames]
    unknown = [c for c in columns if c not in JOB_KEYS and c not in SETTINGS]
    if unknown:
        raise ValueError(f"{name}: unknown column{'s' if len(unknown) > 1 else ''} "
                         f"{', '.join(unknown)}; columns are {', '.join(JOB_KEYS + tuple(SETTINGS))}")
    if "input" not in columns:
        raise ValueError(f"{name}: no input column")
    jobs = []
    for row in reader:
        cells = list(row.values())[:len(columns)]
        if row.get(None):
            raise ValueError(f"{name}, line {reader.line_num}: more cells than columns")
        jobs.append({c: v.strip() for c, v in zip(columns, cells) if v is not None and v.strip() != ""})
    return jobs
