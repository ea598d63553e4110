"""Songs as the library takes them: bytes. A song is given as bytes, as a path to a Standard
MIDI File, or as "FILE.wad:LUMP" for a lump of a WAD."""

import os

from . import wad


def split_lump(song):
    """("FILE.wad", "LUMP") for a "FILE.wad:LUMP" name whose file is a WAD; None otherwise."""
    text = os.fspath(song)
    if isinstance(text, bytes) or ":" not in text:
        return None
    path, _, lump = text.rpartition(":")
    if not lump or "/" in lump or not wad.is_wad(path):
        return None
    return path, lump


def read_song(song):
    """The bytes of `song`: bytes-like objects as they are, a path's file, a WAD lump's data."""
    if isinstance(song, (bytes, bytearray, memoryview)):
        return bytes(song)
    lump = split_lump(song)
    if lump is not None:
        return wad.read_lump(*lump)
    with open(song, "rb") as f:
        return f.read()
