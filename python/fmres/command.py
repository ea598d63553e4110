"""A song's description and its General MIDI conversion, through libfmres (fmres_song_info_json,
fmres_convert_gm); the fmres command only for what the library has no call for, a whole WAD's
list of music lumps. The command is found as $FMRES_COMMAND, then beside the package (bin/fmres,
where `pip install .` puts it), then on PATH."""

import json
import os
import shutil
import subprocess

from . import _native
from .errors import CommandError
from . import wad
from .songs import read_song, split_lump


def find_command():
    """The path of the fmres command; CommandError when there is none."""
    candidates = [os.environ.get("FMRES_COMMAND"),
                  os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "fmres"),
                  shutil.which("fmres")]
    for candidate in candidates:
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    raise CommandError("the fmres command is not installed (not beside the module, not on PATH; "
                       "FMRES_COMMAND names it)")


def _song_argument(song):
    """(argument, standard input) for `song`: a path or WAD lump by name, bytes through '-'."""
    if isinstance(song, (bytes, bytearray, memoryview)):
        return "-", bytes(song)
    path = os.fspath(song)
    if split_lump(path) is None and not os.path.isfile(path):
        raise FileNotFoundError(f"no such song: {path}")
    return path, None


def run_command(arguments, song):
    """Runs `fmres ARGUMENTS... SONG` and gives its standard output (bytes); CommandError with
    the command's message when it fails."""
    argument, stdin = _song_argument(song)
    done = subprocess.run([find_command(), *arguments, argument], input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        message = done.stderr.decode("utf-8", "replace").strip()
        raise CommandError(message or f"fmres {arguments[0]} failed (status {done.returncode})")
    return done.stdout


def info(song):
    """What `fmres info --json` says of `song` (a path, "FILE.wad:LUMP", a WAD, or bytes);
    BadSongError when it is no Standard MIDI File the driver can read."""
    if isinstance(song, (bytes, bytearray, memoryview)):
        return json.loads(_native.song_info_json(bytes(song), None))
    path = os.fspath(song)
    if split_lump(path) is None and wad.is_wad(path):
        return json.loads(run_command(["info", "--json"], path))  # the WAD's music lumps
    return json.loads(_native.song_info_json(read_song(path), path))


def convert(song, bank=None, percussive=False):
    """The song (bytes, a path, or "FILE.wad:LUMP") converted from General MIDI for the driver,
    as `fmres convert` writes it; BadSongError or BadBankError when it cannot be."""
    return _native.convert_gm(read_song(song), None if bank is None else os.fspath(bank),
                              bool(percussive))
