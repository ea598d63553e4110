"""fmres for Python: the resident OPL2 music driver on its emulated PC, through libfmres.

    import fmres
    audio = fmres.render("song.mid")              # int16, shape (frames, channels)
    with fmres.Machine(emulator="nuked") as m:    # the library's machine, call for call
        m.load("freedoom1.wad:D_E1M1", gm=True)
        m.start(loop=2)
        while len(block := m.render(4096)):
            ...
"""

from . import errors  # before the native module, which raises these classes
from . import _native
from .command import convert, find_command, info
from .durations import parse_duration
from .errors import Error
from .machine import MASTER_HZ, PIT_HZ, Machine, pit_clocks_from_seconds
from .registers import Registers
from .songs import read_song

__all__ = ["Error", "MASTER_HZ", "Machine", "PIT_HZ", "Registers", "convert", "emulators",
           "errors", "find_command", "info", "parse_duration", "pit_clocks_from_seconds",
           "read_song", "render", "version"]


def version():
    """The version of the libfmres the module runs on."""
    return _native.version()


def emulators():
    """The emulator names, the default first."""
    return [name.strip() for name in _native.emulator_names().split(",")]


def render(song, emulator="nuked", rate=44100, gm=False, loop=None, tail=1.5, cap=None,
           bank=None, percussive=False, dtype="int16"):
    """The song (bytes, a path, or "FILE.wad:LUMP") rendered as `fmres render` renders it: an
    array of shape (frames, channels), the samples of the WAV that `fmres render` writes with the
    same options. loop=None plays it once; loop=N as `--loop N`."""
    with Machine(emulator=emulator, rate=rate) as machine:
        machine.load(song, gm=gm, bank=bank, percussive=percussive)
        machine.start(loop=loop, tail=tail, cap=cap)
        return machine.render(dtype=dtype)
