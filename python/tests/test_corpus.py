"""fmres-corpus on a local cluster of two workers: 20 freedoom songs rendered, each output the
library's samples, the index listing every song, a bad song reported without stopping the run,
and a second run that renders nothing."""

import math
import os
import unittest

import support

support.require("numpy", "soundfile", "distributed")
support.require_freedoom()

import numpy  # noqa: E402
import soundfile  # noqa: E402

import corpus_support  # noqa: E402
import fmres  # noqa: E402

CAP = 6  # seconds of each song: enough to be music, short enough to be quick


class CorpusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = support.scratch("python-corpus")
        cls.list_file, cls.songs = corpus_support.freedoom_list(cls.folder, 20)
        cls.bad = os.path.join(cls.folder, "broken.mid")
        with open(cls.bad, "wb") as f:
            f.write(b"MThd\0\0\0\6\0\1\0\1\0\x60")  # a header and no track
        with open(cls.list_file, "a", encoding="utf-8") as f:
            f.write(cls.bad + "\n")
        cls.out = os.path.join(cls.folder, "out")
        cls.first = corpus_support.run_corpus(cls.list_file, "-o", cls.out, "--workers", "2",
                                              "--gm", "--cap", str(CAP), "--log")
        cls.index = corpus_support.read_index(cls.out)

    @classmethod
    def tearDownClass(cls):
        support.remove(cls.folder)

    def test_every_song_is_in_the_index(self):
        self.assertEqual(self.first.returncode, 1, self.first.stderr)  # one song failed
        self.assertEqual([row["song"] for row in self.index], self.songs + [self.bad])
        for row in self.index[:-1]:
            self.assertEqual(row["status"], "ok", row)
            self.assertEqual(float(row["duration_seconds"]), CAP)
            self.assertTrue(-30 < float(row["peak_dbfs"]) <= 0, row)
            path = os.path.join(self.out, row["output"])
            self.assertTrue(path.endswith(".flac") and os.path.isfile(path), row)
            self.assertTrue(os.path.isfile(path[: -len(".flac")] + ".log"), row)
        self.assertIn("20 rendered, 0 already done, 1 failed", self.first.stderr)

    def test_a_bad_song_is_reported_not_fatal(self):
        row = self.index[-1]
        self.assertEqual(row["status"], "failed")
        self.assertIn("BadSongError", row["message"])
        self.assertFalse(os.path.exists(os.path.join(self.out, row["output"])))
        leftovers = [name for _, _, files in os.walk(self.out) for name in files
                     if name.endswith(".part")]
        self.assertEqual(leftovers, [])

    def test_outputs_are_the_library_samples(self):
        for row in (self.index[0], self.index[13]):
            audio, rate = soundfile.read(os.path.join(self.out, row["output"]), dtype="int16")
            self.assertEqual(rate, 44100)
            expected = fmres.render(row["song"], gm=True, cap=CAP)
            numpy.testing.assert_array_equal(audio, expected)
            peak = int(numpy.abs(expected.astype(numpy.int32)).max())
            self.assertAlmostEqual(float(row["peak_dbfs"]), 20 * math.log10(peak / 32768),
                                   places=2)

    def test_logs_are_the_render_logs(self):
        row = self.index[1]
        log = os.path.join(self.folder, "reference.log")
        support.run_fmres("render", "--gm", "--cap", str(CAP), "--emulator", "silent", "-o",
                          os.path.join(self.folder, "reference.raw"), "--log", log, row["song"])
        # Byte for byte, the timer's `pit` lines included.
        with open(os.path.join(self.out, row["output"][: -len(".flac")] + ".log"), "rb") as f:
            got = f.read()
        with open(log, "rb") as f:
            want = f.read()
        self.assertIn(b" pit ", want)
        self.assertEqual(got, want)

    def test_zz_a_second_run_renders_nothing(self):
        # The same songs without the bad one: everything is done already.
        good_list = os.path.join(self.folder, "good.txt")
        with open(good_list, "w", encoding="utf-8") as f:
            f.write("\n".join(self.songs) + "\n")
        before = corpus_support.output_times(self.out)
        arguments = (good_list, "-o", self.out, "--gm", "--cap", str(CAP), "--log")
        again = corpus_support.run_corpus(*arguments)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stderr.splitlines()[0],
                         f"fmres-corpus: 0 rendered, 20 already done, 0 failed; index "
                         f"{os.path.join(self.out, 'index.csv')}")
        self.assertEqual(corpus_support.output_times(self.out), before)
        self.assertEqual(corpus_support.read_index(self.out), self.index[:-1])
        # Without its index the done songs are still skipped, their rows read from the outputs.
        os.remove(os.path.join(self.out, "index.csv"))
        without_index = corpus_support.run_corpus(*arguments)
        self.assertIn("0 rendered, 20 already done, 0 failed", without_index.stderr)
        self.assertEqual(corpus_support.read_index(self.out), self.index[:-1])
        self.assertEqual(corpus_support.output_times(self.out), before)


if __name__ == "__main__":
    support.run_tests()
