"""Corpus throughput of fmres-corpus on a local cluster of 1 and of 2 workers.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/corpus_bench.py [--songs N] [--cap S]

Renders the first N freedoom songs (default 16; --gm, FLAC, Nuked at 44,100 Hz, each capped at
S seconds, default 60) into a fresh folder, once per worker count and kind of run, the two
counts alternating, and prints the fastest wall time of each (the machine's noise only adds
time): seconds of music per wall second, and the speed-up of two workers over one. The wall time
is the whole command's, the local cluster's start and stop included."""

import argparse
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import time


def freedoom_songs(count):
    from fmres import wad

    songs = []
    for name in ("freedoom1.wad", "freedoom2.wad"):
        path = os.path.join("/usr/share/games/doom", name)
        if not os.path.isfile(path):
            sys.exit("corpus_bench: the freedoom WADs are not installed (Debian package freedoom)")
        songs += [f"{path}:{lump}" for lump in wad.midi_lumps(path)]
    return songs[:count]


def run_once(list_file, workers, cap, folder):
    out = tempfile.mkdtemp(prefix=f"corpus-{workers}-", dir=folder)
    start = time.monotonic()
    subprocess.run([sys.executable, "-m", "fmres.corpus", "render", list_file, "-o", out,
                    "--gm", "--cap", str(cap), "--workers", str(workers), "-q"], check=True)
    wall = time.monotonic() - start
    with open(os.path.join(out, "index.csv"), newline="", encoding="utf-8") as f:
        music = sum(float(row["duration_seconds"]) for row in csv.DictReader(f))
    shutil.rmtree(out)
    return wall, music


def run_command_once(songs, jobs, cap, folder):
    import fmres

    out = tempfile.mkdtemp(prefix=f"render-{jobs}-", dir=folder)
    start = time.monotonic()
    subprocess.run([fmres.find_command(), "render", "-q", "--gm", "--cap", str(cap), "-j",
                    str(jobs), "--format", "flac", "-o", out + "/", *songs], check=True)
    wall = time.monotonic() - start
    shutil.rmtree(out)
    return wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--songs", type=int, default=16)
    parser.add_argument("--cap", type=float, default=60)
    parser.add_argument("--runs", type=int, default=3)
    arguments = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="corpus-bench-")
    try:
        list_file = os.path.join(folder, "songs.txt")
        songs = freedoom_songs(arguments.songs)
        with open(list_file, "w", encoding="utf-8") as f:
            f.write("\n".join(songs) + "\n")
        import fmres

        try:
            fmres.find_command()
            compare = True
        except fmres.Error:
            compare = False
        best = {}
        command_best = {}
        music = 0.0
        for _ in range(arguments.runs):
            for workers in (1, 2):
                wall, music = run_once(list_file, workers, arguments.cap, folder)
                best[workers] = min(best.get(workers, wall), wall)
                if compare:
                    wall = run_command_once(songs, workers, arguments.cap, folder)
                    command_best[workers] = min(command_best.get(workers, wall), wall)
        print(f"{len(songs)} songs, {music:.0f} s of music, fastest of {arguments.runs} runs")
        for workers in (1, 2):
            print(f"  {workers} worker{'s' if workers > 1 else ''}: {best[workers]:.2f} s wall, "
                  f"{music / best[workers]:.1f}x real time")
        print(f"  speed-up of 2 workers over 1: {best[1] / best[2]:.2f}")
        for jobs, wall in command_best.items():
            print(f"  fmres render -j {jobs}: {wall:.2f} s wall, {music / wall:.1f}x real time")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
