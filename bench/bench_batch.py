"""Batch rendering throughput: jobs per second against the number of local
worker processes, and the same batches on a local dask.distributed cluster.

    PYTHONPATH=build/python python3 bench/bench_batch.py [--jobs 160] [--seconds 1.0]
        [--workers 1,2,4,8] [--repeats 3] [--folder build/bench_batch]

Each job renders a mono sound of --seconds at 44.1 kHz (a third of them along
a path, the rest at a fixed direction, two settings of the designer) into a
float WAV file. Every batch starts from an empty output folder and counts
everything a user waits for: starting the worker processes (or, for Dask,
sending the jobs to a cluster started beforehand), designing each worker's
tables, reading, rendering and writing. Medians of --repeats runs.
"""
import argparse
import os
import shutil
import statistics
import sys
import time

import numpy as np
import soundfile

import pavisto.batch as batch


def make_jobs(folder, count, seconds):
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(0)
    frames = int(seconds * 44100)
    inputs = []
    for i in range(8):
        name = os.path.join(folder, f"in{i}.wav")
        soundfile.write(name, (0.25 * rng.standard_normal(frames)).astype(np.float32), 44100,
                        subtype="FLOAT")
        inputs.append(name)
    jobs = []
    for i in range(count):
        job = {"input": inputs[i % len(inputs)], "output": f"out{i:04d}.wav"}
        if i % 3 == 0:
            job["path"] = f"0:{-90 + i % 90}:0,{seconds}:{90 - i % 90}:{i % 30}"
        else:
            job.update(azimuth=(i * 7) % 361 - 180, elevation=(i * 5) % 181 - 90)
        if i % 2:
            job["set"] = 1
        jobs.append(job)
    return jobs


def timed(jobs, out, **kwargs):
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    result = batch.render(jobs, out, progress=lambda *a: None, **kwargs)
    elapsed = time.perf_counter() - start
    if len(result.done) != len(jobs):
        sys.exit(f"batch failed: {result.failed[:3]}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=160)
    parser.add_argument("--seconds", type=float, default=1.0)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--folder", default=os.path.join("build", "bench_batch"))
    parser.add_argument("--no-dask", action="store_true")
    args = parser.parse_args()
    counts = [int(w) for w in args.workers.split(",")]
    folder = os.path.abspath(args.folder)
    jobs = make_jobs(os.path.join(folder, "inputs"), args.jobs, args.seconds)
    out = os.path.join(folder, "out")

    print(f"{args.jobs} jobs of {args.seconds:g} s at 44.1 kHz, median of {args.repeats} runs")
    print("| workers | local processes, jobs/s | Dask LocalCluster, jobs/s | Dask overhead, ms per job |")
    print("|---|---|---|---|")
    serial = statistics.median(timed(jobs, out, workers=0) for _ in range(args.repeats))
    print(f"| 0 (in the calling process) | {args.jobs / serial:.0f} | | |")
    for count in counts:
        local = statistics.median(timed(jobs, out, workers=count) for _ in range(args.repeats))
        dask_text = overhead_text = ""
        if not args.no_dask:
            from distributed import Client, LocalCluster

            with LocalCluster(n_workers=count, threads_per_worker=1, processes=True, host="127.0.0.1",
                              dashboard_address=None, silence_logs=40,
                              scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                              local_directory=os.path.join(folder, "dask")) as cluster, Client(cluster) as client:
                remote = statistics.median(timed(jobs, out, client=client) for _ in range(args.repeats))
            dask_text = f"{args.jobs / remote:.0f}"
            overhead_text = f"{1000.0 * (remote - local) / args.jobs:+.2f}"
        print(f"| {count} | {args.jobs / local:.0f} | {dask_text} | {overhead_text} |", flush=True)
    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
