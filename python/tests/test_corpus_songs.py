"""fmres-corpus's songs and their outputs, without a cluster: a WAD's lump names never lead an
output outside OUT, a song the cluster cancelled is reported as failed, and a worker's songs of
mame, woody and ken, one after the other in its process, are each the audio and log of
`fmres render`."""

import asyncio
import os
import struct
import unittest

import support

support.require("numpy", "soundfile")

import fmres.corpus.run as corpus_run  # noqa: E402
import numpy  # noqa: E402
import soundfile  # noqa: E402
from fmres.corpus.render_task import render_song  # noqa: E402
from fmres.corpus.songs import corpus_songs  # noqa: E402

# A header and one empty track: enough to be taken for a MIDI lump.
_MIDI = b"MThd\0\0\0\6\0\0\0\1\0\x60" + b"MTrk\0\0\0\4\0\xff\x2f\0"


def _write_pwad(path, lumps):
    """A PWAD holding `lumps` ((name, data), names of up to 8 bytes)."""
    data = b"".join(body for _, body in lumps)
    offset = 12
    entries = b""
    for name, body in lumps:
        entries += struct.pack("<ii8s", offset, len(body), name.encode("ascii"))
        offset += len(body)
    with open(path, "wb") as f:
        f.write(b"PWAD" + struct.pack("<ii", len(lumps), 12 + len(data)) + data + entries)


class _CancelledFuture:
    status = "cancelled"

    def exception(self):
        raise asyncio.CancelledError()


class _LostFuture:  # cancelled without the status saying so
    status = "lost"

    def exception(self):
        raise asyncio.CancelledError()


class CorpusSongsTest(unittest.TestCase):
    def setUp(self):
        self.folder = support.scratch("python-corpus-songs")
        self.wad = os.path.join(self.folder, "evil.wad")
        _write_pwad(self.wad, [("../../zz", _MIDI), ("/tmp/zz", _MIDI), ("D_OK", _MIDI),
                               ("..", _MIDI)])
        self.out = os.path.join(self.folder, "deep", "out")

    def tearDown(self):
        support.remove(self.folder)

    def test_lump_names_stay_inside_out(self):
        songs = corpus_songs([self.wad])
        self.assertEqual([song.lump for song in songs], ["../../zz", "/tmp/zz", "D_OK", ".."])
        self.assertEqual([song.stem for song in songs],
                         [os.path.join("evil", name) for name in ("______zz", "_tmp_zz", "D_OK",
                                                                  "__")])
        settings = corpus_run.RunSettings(out=self.out, log=True)
        real_out = os.path.realpath(self.out)
        for song in songs:
            task = corpus_run._task(song, song.stem, settings)
            for path in (task["output"], task["log"]):
                self.assertEqual(os.path.commonpath([os.path.realpath(path), real_out]),
                                 real_out, path)

    def test_a_single_lump_is_made_safe_too(self):
        (song,) = corpus_songs([f"{self.wad}:.."])
        self.assertEqual(song.stem, os.path.join("evil", "__"))

    def test_an_output_through_a_link_out_of_out_is_refused(self):
        os.makedirs(self.out)
        os.symlink(self.folder, os.path.join(self.out, "evil"))
        (song,) = corpus_songs([f"{self.wad}:D_OK"])
        with self.assertRaisesRegex(ValueError, "outside"):
            corpus_run._task(song, song.stem, corpus_run.RunSettings(out=self.out))

    def test_a_cancelled_song_is_a_failure_with_a_message(self):
        for future in (_CancelledFuture(), _LostFuture()):
            self.assertIn("cancelled", corpus_run._future_failure(future))


    def test_songs_in_one_process_sound_as_they_do_alone(self):
        demo = support.source_path("examples", "demo.mid")
        settings = corpus_run.RunSettings(out=self.out, format="wav", tail=0.5)
        for emulator in ("mame", "woody", "ken"):
            with self.subTest(emulator=emulator):
                render_settings = dict(settings.render_settings(), emulator=emulator)
                reference = os.path.join(self.folder, f"{emulator}.wav")
                reference_log = os.path.join(self.folder, f"{emulator}.log")
                support.run_fmres("render", "--emulator", emulator, "--tail", "0.5", demo,
                                  "-o", reference, "--log", reference_log)
                expected, _ = support.wav_samples(reference)
                for take in (1, 2):  # the second after the first's machine is gone
                    output = os.path.join(self.out, f"{emulator}-{take}.wav")
                    log = os.path.join(self.out, f"{emulator}-{take}.log")
                    render_song({"name": demo, "path": demo, "lump": None, "output": output,
                                 "log": log}, render_settings)
                    audio, _ = soundfile.read(output, dtype="int16", always_2d=True)
                    numpy.testing.assert_array_equal(audio, expected)
                    with open(log, "rb") as got, open(reference_log, "rb") as want:
                        self.assertEqual(got.read(), want.read())


if __name__ == "__main__":
    support.run_tests()
