"""One song's render, as a Dask task runs it on a worker: the audio (FLAC or WAV) and, when
asked, the text register log, each complete or not there at all; gives the song's index row."""

import math
import os

import numpy

from .. import wad
from ..machine import Machine
from .complete_files import part_name, remove_quietly

# Frames per pull: big enough that a call costs nothing against the synthesis.
_BLOCK_FRAMES = 65536


def peak_dbfs(peak):
    """The peak sample's level in dB below full scale (-inf for silence)."""
    return 20 * math.log10(peak / 32768) if peak > 0 else -math.inf


def _song_bytes(song):
    if song["lump"] is not None:
        return wad.read_lump(song["path"], song["lump"])
    with open(song["path"], "rb") as f:
        return f.read()


def _render(song, settings, audio_part, log_part):
    import soundfile  # on the worker: the client need not have it

    with Machine(emulator=settings["emulator"], rate=settings["rate"]) as machine:
        if log_part is not None:
            machine.record_writes(timer=True)  # the log's pit lines too
        machine.load(_song_bytes(song), gm=settings["gm"], bank=settings["bank"],
                     percussive=settings["percussive"])
        machine.start(loop=settings["loop"], tail=settings["tail"], cap=settings["cap"])
        block = numpy.empty((_BLOCK_FRAMES, machine.channels), dtype=numpy.int16)
        frames = 0
        peak = 0
        audio_format = "FLAC" if settings["format"] == "flac" else "WAV"
        with soundfile.SoundFile(audio_part, "w", samplerate=machine.rate,
                                 channels=machine.channels, format=audio_format,
                                 subtype="PCM_16") as audio:
            if audio_format == "FLAC":
                audio.title = song["name"]
                audio.comment = f"emulator {machine.emulator}"
            log = open(log_part, "wb") if log_part is not None else None
            try:
                while True:
                    count = machine.render_into(block)
                    if count:
                        written = block[:count]
                        audio.write(written)
                        peak = max(peak, int(written.max()), -int(written.min()))
                        frames += count
                    if log is not None:
                        log.write(Machine.format_log(machine.take_writes()))
                    if count < _BLOCK_FRAMES:
                        break
            finally:
                if log is not None:
                    log.close()
        return frames / machine.rate, peak


def _render_outputs(song, settings):
    os.makedirs(os.path.dirname(song["output"]), exist_ok=True)
    audio_part = part_name(song["output"])
    log_part = part_name(song["log"]) if song["log"] else None
    try:
        duration, peak = _render(song, settings, audio_part, log_part)
        # The audio last: its presence says the song is done, log included.
        if log_part is not None:
            os.replace(log_part, song["log"])
        os.replace(audio_part, song["output"])
    except BaseException:
        remove_quietly(audio_part)
        if log_part is not None:
            remove_quietly(log_part)
        raise
    return {"duration": duration, "peak_dbfs": peak_dbfs(peak)}


def render_song(song, settings):
    """Renders `song` (a dict of CorpusSong's fields plus "output" and "log", absolute paths)
    with `settings`; gives {duration, peak_dbfs}. Raises on failure with nothing left behind.
    Every emulator renders in this process: the library gives each machine fresh emulator
    state, so a song sounds as it does alone whatever the worker rendered before."""
    return _render_outputs(song, settings)


def probe_output(path):
    """{duration, peak_dbfs} of an audio file already written (a song done by an earlier run
    that left no index row)."""
    import soundfile

    data, rate = soundfile.read(path, dtype="int16", always_2d=True)
    peak = max(int(data.max()), -int(data.min())) if len(data) else 0
    return {"duration": len(data) / rate, "peak_dbfs": peak_dbfs(peak)}
