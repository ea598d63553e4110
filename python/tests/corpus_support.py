"""What the corpus tests share: the first N freedoom songs as a list file, running
fmres-corpus, reading its index."""

import csv
import os
import subprocess
import sys

import support


def freedoom_list(folder, count):
    """A list file of the first `count` MIDI lumps of the freedoom WADs; gives its path and the
    song names."""
    from fmres import wad

    songs = []
    for name in ("freedoom1.wad", "freedoom2.wad"):
        path = os.path.join(support.FREEDOOM, name)
        songs += [f"{path}:{lump}" for lump in wad.midi_lumps(path)]
    songs = songs[:count]
    assert len(songs) == count, f"only {len(songs)} MIDI songs in the freedoom WADs"
    list_file = os.path.join(folder, "songs.txt")
    with open(list_file, "w", encoding="utf-8") as f:
        f.write("# freedoom songs\n" + "\n".join(songs) + "\n")
    return list_file, songs


def run_corpus(*arguments, timeout=500, cwd=None):
    """Runs `fmres-corpus render ARGUMENTS` with the interpreter of the tests (in `cwd`); gives
    the completed process (output captured)."""
    return subprocess.run([sys.executable, "-m", "fmres.corpus", "render", *arguments],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=timeout, check=False, cwd=cwd)


def read_index(out):
    with open(os.path.join(out, "index.csv"), newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def output_times(out):
    """{path: modification time} of every file under `out` but the index."""
    times = {}
    for folder, _, files in os.walk(out):
        for name in files:
            if name != "index.csv":
                path = os.path.join(folder, name)
                times[path] = os.stat(path).st_mtime_ns
    return times
