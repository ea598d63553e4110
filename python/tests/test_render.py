"""fmres.render and Machine audio: the samples of `fmres render`, whatever the block size."""

import json
import os
import subprocess
import unittest

import support

support.require("numpy")

import numpy  # noqa: E402

import fmres  # noqa: E402

DEMO = support.source_path("examples", "demo.mid")


class RenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = support.scratch("python-render")

    @classmethod
    def tearDownClass(cls):
        support.remove(cls.folder)

    def reference(self, name, *arguments):
        path = os.path.join(self.folder, name)
        support.run_fmres("render", *arguments, "-o", path)
        return support.wav_samples(path)

    def test_demo_is_the_wav_of_fmres_render(self):
        expected, rate = self.reference("demo.wav", DEMO)
        audio = fmres.render(DEMO)
        self.assertEqual(audio.dtype, numpy.int16)
        self.assertEqual(audio.shape, expected.shape)
        self.assertEqual(audio.shape[1], 2)  # nuked is stereo
        self.assertEqual(rate, 44100)
        numpy.testing.assert_array_equal(audio, expected)
        self.assertGreater(int(numpy.abs(audio.astype(numpy.int32)).max()), 1000)

    def test_demo_is_the_c_library_stream(self):
        program = os.environ.get("FMRES_EMBED_WAV")
        if not program:
            self.skipTest("the build has no examples/embed (FMRES_EXAMPLES=OFF)")
        path = os.path.join(self.folder, "demo-c.wav")
        subprocess.run([program, DEMO, path], check=True, stdout=subprocess.DEVNULL)
        expected, _ = support.wav_samples(path)
        numpy.testing.assert_array_equal(fmres.render(DEMO), expected)

    def test_options_reach_the_render(self):
        with open(DEMO, "rb") as f:
            song = f.read()
        expected, rate = self.reference("demo-looped.wav", "--rate", "22050", "--loop", "2",
                                        "--tail", "0.5", DEMO)
        audio = fmres.render(song, rate=22050, loop=2, tail=0.5)
        self.assertEqual(rate, 22050)
        numpy.testing.assert_array_equal(audio, expected)

    def test_mono_emulators_once_and_looping(self):
        # Each Machine of woody, ken or mame has its emulator in a process of its own: one after
        # the other, each sounds as a fresh `fmres render` (looping too: the second pass).
        for emulator in ("woody", "ken", "mame", "woody"):
            for loop in (None, 2):
                with self.subTest(emulator=emulator, loop=loop):
                    looping = ("--loop", "2") if loop else ()
                    expected, _ = self.reference(f"demo-{emulator}.wav", "--emulator", emulator,
                                                 *looping, DEMO)
                    audio = fmres.render(DEMO, emulator=emulator, loop=loop)
                    self.assertEqual(audio.shape[1], 1)
                    numpy.testing.assert_array_equal(audio, expected)

    def test_gm_wad_lump_with_a_cap(self):
        support.require_freedoom()
        lump = os.path.join(support.FREEDOOM, "freedoom1.wad") + ":D_E1M1"
        expected, _ = self.reference("e1m1.wav", "--gm", "--cap", "4", lump)
        audio = fmres.render(lump, gm=True, cap=4)
        self.assertLessEqual(abs(len(audio) - 4 * 44100), 1)
        numpy.testing.assert_array_equal(audio, expected)

    def test_float_is_int16_over_32768(self):
        with fmres.Machine() as machine:
            machine.load(DEMO)
            machine.start()
            as_float = machine.render(dtype=numpy.float32)
        self.assertEqual(as_float.dtype, numpy.float32)
        numpy.testing.assert_array_equal(as_float, fmres.render(DEMO) / numpy.float32(32768))

    def test_any_block_size_gives_the_same_stream(self):
        whole = fmres.render(DEMO)
        with fmres.Machine() as machine:
            machine.load(DEMO)
            machine.start()
            pieces = []
            for size in [1, 7, 4096, 333, 65536] * 100:
                block = numpy.empty((size, machine.channels), dtype=numpy.int16)
                count = machine.render_into(block)
                pieces.append(block[:count].copy())
                if count < size:
                    break
            self.assertTrue(machine.finished)
            self.assertEqual(len(machine.render(100)), 0)  # the stream has ended
        numpy.testing.assert_array_equal(numpy.concatenate(pieces), whole)

    def test_machines_render_side_by_side_in_threads(self):
        # The GIL is released while a machine runs: threads render at once, each its own stream.
        from concurrent.futures import ThreadPoolExecutor

        whole = fmres.render(DEMO)
        with ThreadPoolExecutor(max_workers=3) as pool:
            for audio in pool.map(lambda _: fmres.render(DEMO), range(3)):
                numpy.testing.assert_array_equal(audio, whole)

    def test_seek_lands_on_the_same_samples(self):
        whole = fmres.render(DEMO)
        with fmres.Machine() as machine:
            machine.load(DEMO)
            machine.start()
            machine.seek(100000)
            self.assertEqual(machine.frame, 100000)
            numpy.testing.assert_array_equal(machine.render(5000), whole[100000:105000])
            machine.seek(seconds=1.0)  # backwards: replayed from power-on
            numpy.testing.assert_array_equal(machine.render(5000), whole[44100:49100])

    def test_convert_and_info_are_the_command_s(self):
        support.require_freedoom()
        lump = os.path.join(support.FREEDOOM, "freedoom1.wad") + ":D_E1M2"
        # The library's conversion, with the command out of reach: the bytes `fmres convert` writes.
        hidden = os.environ.pop("FMRES_COMMAND", None)
        try:
            converted = fmres.convert(lump)
            percussive = fmres.convert(lump, percussive=True)
        finally:
            if hidden is not None:
                os.environ["FMRES_COMMAND"] = hidden
        for name, got, options in (("e1m2.mid", converted, ()),
                                   ("e1m2-percussive.mid", percussive, ("--percussive",))):
            path = os.path.join(self.folder, name)
            support.run_fmres("convert", *options, lump, "-o", path)
            with open(path, "rb") as f:
                self.assertEqual(got, f.read())
        self.assertEqual(converted[:4], b"MThd")
        with self.assertRaises(fmres.errors.BadSongError):
            fmres.convert(DEMO)  # already a file for the driver
        with self.assertRaises(fmres.errors.BadBankError):
            fmres.convert(lump, bank=os.path.join(self.folder, "no-such-bank.op2"))
        numpy.testing.assert_array_equal(fmres.render(converted, cap=3),
                                         fmres.render(lump, gm=True, cap=3))
        described = fmres.info(DEMO)
        for song in (DEMO, lump):
            reference = os.path.join(self.folder, "info.json")
            with open(reference, "wb") as out:
                subprocess.run([support.fmres_command(), "info", "--json", song], stdout=out,
                               check=True)
            with open(reference, "rb") as f:
                self.assertEqual(fmres.info(song), json.loads(f.read()))
        self.assertEqual(described["format"], 1)
        self.assertTrue(described["playable"])
        with open(DEMO, "rb") as f:
            self.assertEqual(fmres.info(f.read())["duration_pit_clocks"],
                             described["duration_pit_clocks"])

    def test_bad_input_raises_with_the_library_message(self):
        with self.assertRaises(fmres.errors.BadSongError) as caught:
            fmres.render(b"not a midi file at all")
        self.assertTrue(str(caught.exception))
        self.assertEqual(caught.exception.status, "FMRES_ERR_BAD_SONG")
        with self.assertRaises(fmres.errors.UnknownEmulatorError) as caught:
            fmres.Machine(emulator="opl9")
        self.assertIn("opl9", str(caught.exception))
        with self.assertRaises(fmres.errors.InvalidArgumentError):
            fmres.Machine(rate=100)
        with self.assertRaises(FileNotFoundError):
            fmres.render(os.path.join(self.folder, "missing.mid"))
        with self.assertRaises(fmres.errors.BadSongError) as caught:
            fmres.info(b"not a midi file")
        self.assertIn("MThd", str(caught.exception))


if __name__ == "__main__":
    support.run_tests()
