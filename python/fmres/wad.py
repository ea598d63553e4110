"""Doom WAD archives, read for their music lumps: "IWAD" or "PWAD", the lump count and the
directory's offset (little-endian int32), then 16-byte entries (offset, size, 8-byte name)."""

import os
import struct

_HEADER = struct.Struct("<4sii")
_ENTRY = struct.Struct("<ii8s")


class WadError(ValueError):
    pass


def is_wad(path):
    """Whether `path` is a file that starts with a WAD header."""
    try:
        with open(path, "rb") as f:
            return f.read(4) in (b"IWAD", b"PWAD")
    except OSError:
        return False


def directory(path):
    """The lumps of the WAD at `path` as (name, offset, size), in directory order."""
    with open(path, "rb") as f:
        header = f.read(_HEADER.size)
        if len(header) < _HEADER.size or header[:4] not in (b"IWAD", b"PWAD"):
            raise WadError(f"{path}: not a WAD file")
        _, count, offset = _HEADER.unpack(header)
        file_size = os.fstat(f.fileno()).st_size
        if count < 0 or offset < 0 or offset + count * _ENTRY.size > file_size:
            raise WadError(f"{path}: the WAD's directory lies outside the file")
        f.seek(offset)
        table = f.read(count * _ENTRY.size)
    lumps = []
    for i in range(count):
        lump_offset, size, raw_name = _ENTRY.unpack_from(table, i * _ENTRY.size)
        name = raw_name.split(b"\0", 1)[0].decode("ascii", "replace")
        if lump_offset < 0 or size < 0 or lump_offset + size > file_size:
            raise WadError(f"{path}: lump {name} lies outside the file")
        lumps.append((name, lump_offset, size))
    return lumps


def read_lump(path, name):
    """The data of the first lump called `name` (any case), or WadError when there is none."""
    wanted = name.upper()
    for lump_name, offset, size in directory(path):
        if lump_name.upper() == wanted:
            with open(path, "rb") as f:
                f.seek(offset)
                return f.read(size)
    raise WadError(f"{path}: no lump {name}")


def midi_lumps(path):
    """The names of the lumps that hold a Standard MIDI File (data starting with "MThd")."""
    names = []
    with open(path, "rb") as f:
        for name, offset, size in directory(path):
            if size >= 4:
                f.seek(offset)
                if f.read(4) == b"MThd":
                    names.append(name)
    return names
