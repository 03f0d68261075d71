"""python3 -m pavisto render-batch MANIFEST.csv [--out-dir DIR] [--workers N]
[--scheduler ADDRESS]: renders every job of a CSV manifest (see
pavisto.batch). Exit status 0 when every job is done or was done before, 1
when some failed (each is listed with its reason), 2 for a bad command line
or manifest."""
import argparse
import os
import sys


def _render_batch(args):
    from . import batch

    try:
        jobs = batch.read_manifest(args.manifest)
    except (OSError, ValueError, UnicodeDecodeError) as error:
        print(f"pavisto: {error}", file=sys.stderr)
        return 2
    out_dir = args.out_dir or os.path.dirname(os.path.abspath(args.manifest))
    base_dir = os.path.dirname(os.path.abspath(args.manifest))
    # A folder that cannot be made is the command line's fault, named in one line.
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as error:
        print(f"pavisto: cannot make the output folder {out_dir}: {error.strerror or error}", file=sys.stderr)
        return 2
    client = None
    if args.scheduler:
        from distributed import Client

        try:
            client = Client(args.scheduler)
        except (OSError, ValueError, TypeError) as error:  # no scheduler there, or no address
            print(f"pavisto: cannot reach the scheduler {args.scheduler}: {error}", file=sys.stderr)
            return 2
    try:
        result = batch.render(jobs, out_dir, workers=args.workers, client=client, base_dir=base_dir)
    except KeyboardInterrupt:
        print("\npavisto: interrupted; the finished outputs are complete, run again to render the rest",
              file=sys.stderr)
        return 130
    finally:
        if client is not None:
            client.close()
    print(f"{len(result.done)} done, {len(result.skipped)} skipped, {len(result.failed)} failed "
          f"in {result.seconds:.2f} s, into {out_dir}")
    for failure in result.failed:
        # Manifest line numbers: the header is line 1.
        print(f"  line {failure['index'] + 2}: {failure['reason']}", file=sys.stderr)
    return 0 if result.ok else 1


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m pavisto")
    commands = parser.add_subparsers(dest="command", required=True)
    command = commands.add_parser(
        "render-batch", help="render the jobs of a CSV manifest",
        description="Renders the jobs of a CSV manifest (columns: input, azimuth, elevation or "
        "path, distance, output, length, rate, set, delay_scale, frequency_scale, band_shift, flattening, "
        "mode, gain) to binaural stereo. Outputs are written atomically; a rerun skips those "
        "that exist.")
    command.add_argument("manifest", help="the CSV manifest; relative inputs are taken from its folder")
    command.add_argument("--out-dir", "-o", help="output folder (default: the manifest's folder)")
    command.add_argument("--workers", "-j", type=int, default=None,
                         help="local worker processes (default: the number of cores; 0: this process)")
    command.add_argument("--scheduler", help="address of a dask.distributed scheduler to run the jobs on")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 0:
        parser.error("--workers must be 0 or more")
    return _render_batch(args)


if __name__ == "__main__":
    sys.exit(main())
