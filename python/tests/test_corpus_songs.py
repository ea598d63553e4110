"""fmres-corpus's songs and their outputs, without a cluster: a WAD's lump names never lead an
output outside OUT, and a song the cluster cancelled is reported as failed."""

import asyncio
import os
import struct
import unittest

import support

support.require("numpy")

import fmres.corpus.run as corpus_run  # noqa: E402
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
            task = corpus_run._task(song, settings)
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
            corpus_run._task(song, corpus_run.RunSettings(out=self.out))

    def test_a_cancelled_song_is_a_failure_with_a_message(self):
        for future in (_CancelledFuture(), _LostFuture()):
            self.assertIn("cancelled", corpus_run._future_failure(future))


if __name__ == "__main__":
    support.run_tests()
