"""fmres-corpus run again into the same folder: a song is skipped only when its output there is
its own, rendered with the same settings; other settings are refused; a song keeps its output
whatever the order of the inputs, and another song of the same name never takes it."""

import os
import shutil
import unittest

import support

support.require("numpy", "soundfile", "distributed")

import corpus_support  # noqa: E402

CAP = "2"


class RerunTest(unittest.TestCase):
    def setUp(self):
        self.folder = support.scratch("python-corpus-rerun")
        self.out = os.path.join(self.folder, "out")
        demo = support.source_path("examples", "demo.mid")
        self.songs = []
        for folder in ("d1", "d2", "d3"):
            os.makedirs(os.path.join(self.folder, folder))
            path = os.path.join(self.folder, folder, "x.mid")
            shutil.copyfile(demo, path)
            self.songs.append(path)

    def tearDown(self):
        support.remove(self.folder)

    def run_corpus(self, *arguments, code=0):
        done = corpus_support.run_corpus(*arguments, "-o", self.out, "--workers", "1",
                                         "--format", "wav")
        self.assertEqual(done.returncode, code, done.stderr)
        return done

    def outputs(self):
        return {row["song"]: row["output"] for row in corpus_support.read_index(self.out)}

    def test_other_settings_are_refused(self):
        d1 = self.songs[0]
        self.run_corpus(d1, "--cap", CAP)
        before = corpus_support.output_times(self.out)
        index = corpus_support.read_index(self.out)
        for other in (("--cap", "3"), ("--cap", CAP, "--emulator", "mame"),
                      ("--cap", CAP, "--log"), ("--cap", CAP, "--tail", "0.5")):
            with self.subTest(other=other):
                refused = self.run_corpus(d1, *other, code=2)
                self.assertIn("other settings", refused.stderr)
                self.assertEqual(corpus_support.output_times(self.out), before)
                self.assertEqual(corpus_support.read_index(self.out), index)
        again = self.run_corpus(d1, "--cap", CAP)
        self.assertIn("0 rendered, 1 already done, 0 failed", again.stderr)

    def test_outputs_belong_to_their_songs(self):
        d1, d2, d3 = self.songs
        self.run_corpus(d1, d2, "--cap", CAP)
        self.assertEqual(self.outputs(), {d1: "x.wav", d2: "x-2.wav"})
        before = corpus_support.output_times(self.out)
        # d2 alone still has its own output, done already.
        alone = self.run_corpus(d2, "--cap", CAP)
        self.assertIn("0 rendered, 1 already done, 0 failed", alone.stderr)
        self.assertEqual(self.outputs(), {d2: "x-2.wav"})
        # A new song of the same name takes neither of theirs.
        new = self.run_corpus(d3, "--cap", CAP)
        self.assertIn("1 rendered, 0 already done, 0 failed", new.stderr)
        self.assertEqual(self.outputs(), {d3: "x-3.wav"})
        # All of them, in another order: every one done, at its own output.
        again = self.run_corpus(d3, d2, d1, "--cap", CAP)
        self.assertIn("0 rendered, 3 already done, 0 failed", again.stderr)
        self.assertEqual(self.outputs(), {d1: "x.wav", d2: "x-2.wav", d3: "x-3.wav"})
        # Named another way (a path relative to another folder): the same song.
        relative = corpus_support.run_corpus(os.path.join("d1", "x.mid"), "-o", self.out,
                                             "--workers", "1", "--format", "wav", "--cap", CAP,
                                             cwd=self.folder)
        self.assertIn("0 rendered, 1 already done, 0 failed", relative.stderr)
        self.assertEqual(self.outputs(), {os.path.join("d1", "x.mid"): "x.wav"})
        after = corpus_support.output_times(self.out)
        for path, time in before.items():
            if not path.endswith("settings.json"):
                self.assertEqual(after[path], time, path)


if __name__ == "__main__":
    support.run_tests()
