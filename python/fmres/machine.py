"""fmres.Machine: one emulated PC with the driver resident, as libfmres gives it."""

import os

import numpy

from . import _native
from .registers import Registers, register_block
from .songs import read_song

PIT_HZ = _native.PIT_HZ
# The PC's crystal; the PIT counts it in twelfths, so a PIT clock is 12/14,318,180 s (PIT_HZ is
# that rate rounded).
MASTER_HZ = 14_318_180
_TICKS_PER_PIT_CLOCK = 12


def _microseconds(seconds):
    return int(round(seconds * 1_000_000))


def pit_clocks_from_seconds(seconds):
    """Whole PIT clocks in `seconds`, rounded down, as `fmres run` times a script's `wait`."""
    nanoseconds = int(round(seconds * 1_000_000_000))
    return nanoseconds * MASTER_HZ // (_TICKS_PER_PIT_CLOCK * 1_000_000_000)


class Machine:
    """A machine powered on with the driver resident and a client above it.

    Play a song as `fmres render` does (load, start, then render until the run ends), or drive
    the chip directly with service calls (call, wait, poke, peek). Close it (or use `with`) to
    free it at once: the mame, woody and ken emulators serve one machine per process.
    """

    def __init__(self, emulator="nuked", rate=44100, io_time=0, strict_opl=False):
        self._native = _native.NativeMachine(emulator, int(rate), int(io_time), bool(strict_opl))

    # --- the machine ---

    def close(self):
        self._native.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def closed(self):
        return self._native.closed

    @property
    def emulator(self):
        return self._native.emulator

    @property
    def rate(self):
        """Audio frames per second."""
        return self._native.sample_rate

    @property
    def channels(self):
        """Channels of the audio stream: 2 for nuked, 1 otherwise."""
        return self._native.channels

    def reset(self):
        """Powers on again: clock 0, no song; the write callback stays."""
        self._native.reset()

    @property
    def clock(self):
        """PIT clocks since power-on."""
        return self._native.position()[0]

    @property
    def frame(self):
        """Audio frames given out (or skipped by seek) since power-on."""
        return self._native.position()[1]

    # --- playing a song ---

    def load(self, song, gm=False, bank=None, percussive=False):
        """Loads a song (bytes, a path, or "FILE.wad:LUMP"); with gm=True, converted from General
        MIDI first, with `bank` (a path) or the freedoom GENMIDI bank."""
        data = read_song(song)
        if gm:
            self._native.load_gm_song(data, None if bank is None else os.fspath(bank),
                                      bool(percussive))
        elif bank is not None or percussive:
            raise ValueError("bank and percussive belong to a General MIDI conversion (gm=True)")
        else:
            self._native.load_song(data)

    def start(self, loop=None, tail=1.5, cap=None):
        """Starts the loaded song as a DOS client does. loop=None plays it once; loop=N turns
        looping on and plays it N times (0: until the cap), as `--loop N`. `tail` and `cap` are
        seconds, as `--tail` and `--cap` (cap None: one hour)."""
        if loop is not None and int(loop) < 0:
            raise ValueError("loop is a number of plays, 0 or more")
        self._native.start(None if loop is None else int(loop), _microseconds(tail),
                           0 if cap is None else max(1, _microseconds(cap)))

    def loop(self, on=True):
        """Looping on or off while the song plays (function 17)."""
        self._native.set_looping(bool(on))

    def mute(self, on=True):
        """Mute on or off (function 16)."""
        self._native.set_mute(bool(on))

    def stop(self):
        """Stops the song (function 4); the run ends after its tail."""
        self._native.stop()

    @property
    def playing(self):
        """Whether the driver reported the song playing at the last poll."""
        return self._native.is_playing()[0]

    @property
    def finished(self):
        """Whether the run is over (tail included): the audio stream has ended."""
        return self._native.is_playing()[1]

    def seek(self, frame=None, seconds=None):
        """Moves the audio stream to a frame (or a time in seconds) since power-on."""
        if (frame is None) == (seconds is None):
            raise ValueError("seek takes a frame or seconds")
        if frame is None:
            frame = int(round(seconds * self.rate))
        self._native.seek(int(frame))

    # --- audio ---

    def render(self, frames=None, dtype=numpy.int16):
        """The next `frames` frames (None: to the end of the started song's run) as an array of
        shape (frames, channels), int16 or float32 (1.0 full scale)."""
        as_float = numpy.dtype(dtype) == numpy.float32
        if not as_float and numpy.dtype(dtype) != numpy.int16:
            raise TypeError("render gives int16 or float32")
        return self._native.render(None if frames is None else int(frames), as_float)

    def render_into(self, out):
        """Fills `out` (int16 or float32, C-contiguous, shape (frames, channels)); returns the
        frames written, fewer than its length at the end of the run."""
        return self._native.render_into(out)

    # --- direct service calls ---

    def call(self, registers=None, **named):
        """INT 65h with the registers given (a dict, an object with register attributes, or
        keywords; ah/al and the other halves too); the function is AH. Gives the registers after
        the call as a Registers dict."""
        return Registers(self._native.call(register_block(registers, **named)))

    def wait(self, seconds=None, pit_clocks=None):
        """Idles for a time, as a script's `wait`; its audio waits for the next render."""
        if (seconds is None) == (pit_clocks is None):
            raise ValueError("wait takes seconds or pit_clocks")
        if pit_clocks is None:
            pit_clocks = pit_clocks_from_seconds(seconds)
        self._native.wait(int(pit_clocks))

    def poke(self, segment, offset, data):
        self._native.poke(int(segment), int(offset), bytes(data))

    def peek(self, segment, offset, size):
        return self._native.peek(int(segment), int(offset), int(size))

    def client_memory(self):
        """The client's result byte and free memory: a dict of result_segment, result_offset,
        free_segment, free_offset and free_bytes."""
        return self._native.client_memory()

    # --- register writes ---

    def on_write(self, callback):
        """Calls `callback(pit_clock, reg, value)` for every register write the chip accepts
        (None removes it). An exception it raises comes out of the call that ran the machine."""
        self._native.set_write_callback(callback)

    def record_writes(self, on=True, timer=False):
        """Keeps the chip's register writes (without a Python call for each) for take_writes;
        timer=True keeps the system timer's reloads among them too (the `pit` lines of the log)."""
        self._native.set_recording(bool(on), bool(timer))

    def take_writes(self):
        """The writes kept since the last take: a structured array of (clock, reg, value, timer,
        divisor); timer is 1 for a timer reload (divisor 0 stands for 65536)."""
        return self._native.take_writes()

    @staticmethod
    def format_log(writes):
        """The text log lines of take_writes()'s array, as bytes: "TIME REG VAL" for a write,
        "TIME pit DIVISOR" for a timer reload, as `fmres render --log` writes them."""
        return _native.format_register_log(writes)
