"""One song's render, as a Dask task runs it on a worker: the audio (FLAC or WAV) and, when
asked, the text register log, each complete or not there at all; gives the song's index row."""

import json
import math
import os
import subprocess
import sys

import numpy

from .. import wad
from ..machine import Machine
from .complete_files import part_name, remove_quietly

# Frames per pull: big enough that a call costs nothing against the synthesis.
_BLOCK_FRAMES = 65536

# The emulators that keep state for the whole process: a song rendered after another in the same
# process would not sound as it does alone, so each of their songs renders in a process of its
# own (as `fmres render` does).
_PROCESS_STATE_EMULATORS = ("mame", "woody", "ken")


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


def _render_in_child(song, settings):
    done = subprocess.run([sys.executable, "-m", __name__], input=json.dumps([song, settings]),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
    if done.returncode != 0:
        lines = done.stderr.strip().splitlines()
        raise RuntimeError(lines[-1] if lines else f"the render exited with {done.returncode}")
    result = json.loads(done.stdout)
    return {"duration": result["duration"], "peak_dbfs": float(result["peak_dbfs"])}


def render_song(song, settings):
    """Renders `song` (a dict of CorpusSong's fields plus "output" and "log", absolute paths)
    with `settings`; gives {duration, peak_dbfs}. Raises on failure with nothing left behind."""
    if settings["emulator"] in _PROCESS_STATE_EMULATORS:
        return _render_in_child(song, settings)
    return _render_outputs(song, settings)


def probe_output(path):
    """{duration, peak_dbfs} of an audio file already written (a song done by an earlier run
    that left no index row)."""
    import soundfile

    data, rate = soundfile.read(path, dtype="int16", always_2d=True)
    peak = max(int(data.max()), -int(data.min())) if len(data) else 0
    return {"duration": len(data) / rate, "peak_dbfs": peak_dbfs(peak)}


if __name__ == "__main__":  # one song in a process of its own: [song, settings] on stdin
    _song, _settings = json.load(sys.stdin)
    _result = _render_outputs(_song, _settings)
    print(json.dumps({"duration": _result["duration"], "peak_dbfs": str(_result["peak_dbfs"])}))
