"""Outputs that exist only when complete: each is written under a temporary name beside its
place and renamed there at the end, so that a render cut short (a killed worker) leaves no file
that looks finished."""

import glob
import os
import uuid

_PART_SUFFIX = ".part"


def part_name(final):
    """A temporary name beside `final`, unique to this writer."""
    folder, name = os.path.split(final)
    return os.path.join(folder, f".{name}.{os.getpid()}-{uuid.uuid4().hex[:8]}{_PART_SUFFIX}")


def leftover_parts(final):
    """Temporary files of `final` that writers cut short left behind."""
    folder, name = os.path.split(final)
    return glob.glob(os.path.join(glob.escape(folder), f".{glob.escape(name)}.*{_PART_SUFFIX}"))


def remove_quietly(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
