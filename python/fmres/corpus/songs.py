"""The songs of a corpus and where each one's outputs go.

An input is a Standard MIDI File, a WAD (each of its MIDI lumps), "FILE.wad:LUMP", a directory
(its .mid files and WADs, searched recursively), or a list file of such inputs, one a line
(blank lines and lines starting with # are skipped; relative paths are from the list's folder).
"""

import dataclasses
import os
import re

from .. import wad
from ..songs import split_lump

_MIDI_EXTENSIONS = (".mid", ".midi", ".smf", ".rmi")


@dataclasses.dataclass(frozen=True)
class CorpusSong:
    name: str  # as the index names it: the path, or "FILE.wad:LUMP"
    path: str  # the file to read
    lump: str | None  # the WAD lump, or None for a MIDI file
    stem: str  # the output's path under OUT, without extension


class InputError(ValueError):
    pass


_UNSAFE = re.compile(r"[^A-Za-z0-9_-]")


def _safe_name(name):
    """`name` as one part of an output path: only letters, digits, _ and -, never empty. A WAD
    lump may be named anything ("../../x", "/tmp/x"); as it stands it would write outside OUT."""
    return _UNSAFE.sub("_", name) or "_"


def _stem(prefix, *names):
    """An output stem: the folders of `prefix` (relative to a searched directory), then `names`
    (the file's name without extension, the lump), each made safe."""
    folders = [_safe_name(folder) for folder in prefix.split(os.sep) if folder]
    return os.path.join(*folders, *(_safe_name(name) for name in names))


def _is_midi_file(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"MThd"
    except OSError:
        return False


def _wad_songs(path, stem_prefix):
    base = os.path.splitext(os.path.basename(path))[0]
    return [CorpusSong(f"{path}:{lump}", path, lump, _stem(stem_prefix, base, lump))
            for lump in wad.midi_lumps(path)]


def _directory_songs(root):
    songs = []
    for folder, subfolders, files in os.walk(root):
        subfolders.sort()
        relative = os.path.relpath(folder, root)
        prefix = "" if relative == "." else relative
        for name in sorted(files):
            path = os.path.join(folder, name)
            if name.lower().endswith(_MIDI_EXTENSIONS):
                songs.append(CorpusSong(path, path, None,
                                        _stem(prefix, os.path.splitext(name)[0])))
            elif name.lower().endswith(".wad") and wad.is_wad(path):
                songs.extend(_wad_songs(path, prefix))
    return songs


def _list_songs(list_file):
    songs = []
    base = os.path.dirname(list_file)
    try:
        with open(list_file, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except UnicodeDecodeError:
        raise InputError(f"{list_file}: neither a MIDI file, a WAD nor a list of songs") from None
    for number, line in enumerate(lines, 1):
        entry = line.strip()
        if not entry or entry.startswith("#"):
            continue
        path = entry if os.path.isabs(entry) else os.path.join(base, entry)
        try:
            songs.extend(_input_songs(path, allow_list=False))
        except InputError as error:
            raise InputError(f"{list_file}:{number}: {error}") from None
    return songs


def _input_songs(item, allow_list=True):
    lump = split_lump(item)
    if lump is not None:
        path, name = lump
        if name.upper() not in (n.upper() for n in wad.midi_lumps(path)):
            raise InputError(f"{item}: no MIDI lump {name} in the WAD")
        base = os.path.splitext(os.path.basename(path))[0]
        return [CorpusSong(item, path, name, _stem("", base, name))]
    if os.path.isdir(item):
        return _directory_songs(item)
    if not os.path.isfile(item):
        raise InputError(f"{item}: no such file or directory")
    if wad.is_wad(item):
        return _wad_songs(item, "")
    if _is_midi_file(item):
        stem = _stem("", os.path.splitext(os.path.basename(item))[0])
        return [CorpusSong(item, item, None, stem)]
    if allow_list:
        return _list_songs(item)
    raise InputError(f"{item}: neither a MIDI file nor a WAD")


def corpus_songs(inputs):
    """The songs of `inputs`, in order, each once; their stems as found (output_stems makes them
    unique)."""
    songs = []
    seen_names = set()
    for item in inputs:
        for song in _input_songs(item):
            if song.name not in seen_names:
                seen_names.add(song.name)
                songs.append(song)
    return songs


def song_key(song):
    """What names a song across runs, wherever they start: its file's absolute path (with the
    lump)."""
    path = os.path.abspath(song.path)
    return path if song.lump is None else f"{path}:{song.lump}"


def output_stems(songs, claims):
    """{song name: its output stem}, unique (case aside) and stable across runs into the same
    folder: `claims` ({stem: song_key}, of earlier runs) keeps a song's stem and keeps other
    songs off it, whatever the order of the inputs. A song whose stem is taken gets "-2", and so
    on."""
    owned = {}
    for stem, name in claims.items():
        owned.setdefault(name, stem)
    claimed = {stem.lower(): name for stem, name in claims.items()}
    stems = {}
    taken = set()
    for song in songs:
        key = song_key(song)
        stem = owned.get(key)
        if stem is None or stem.lower() in taken:
            stem = song.stem
            number = 2
            while stem.lower() in taken or claimed.get(stem.lower(), key) != key:
                stem = f"{song.stem}-{number}"
                number += 1
        taken.add(stem.lower())
        stems[song.name] = stem
    return stems
