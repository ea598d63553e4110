"""fmres.Machine: service calls as `fmres run` makes them, the register-write callback and
recorder against `fmres render --log`, song control, and errors carrying the library's message."""

import os
import re
import unittest

import support

support.require("numpy")

import numpy  # noqa: E402

import fmres  # noqa: E402

DEMO = support.source_path("examples", "demo.mid")
_WAIT_UNITS = {"us": 1e-6, "ms": 1e-3, "s": 1.0}


def play_script(machine, path):
    """Runs a `fmres run` script's lines through the Machine API."""
    base = os.path.dirname(path)
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            command, rest = words[0], words[1:]
            if command == "int65":
                machine.call(**{k: int(v, 0) for k, v in (w.split("=") for w in rest)})
            elif command == "wait":
                value, unit = re.fullmatch(r"([0-9.]+)(us|ms|s)?", rest[0]).groups()
                machine.wait(seconds=float(value) * _WAIT_UNITS[unit or "ms"])
            elif command in ("poke", "expect", "load"):
                segment, offset = (int(x, 0) for x in rest[0].split(":"))
                if command == "load":
                    with open(os.path.join(base, rest[1]), "rb") as song:
                        machine.poke(segment, offset, song.read())
                    continue
                data = bytes(int(x, 0) for x in rest[1:])
                if command == "poke":
                    machine.poke(segment, offset, data)
                elif machine.peek(segment, offset, len(data)) != data:
                    raise AssertionError(f"{path}:{number}: memory differs")
            else:
                raise AssertionError(f"{path}:{number}: unknown command {command}")


class ServiceCallTest(unittest.TestCase):
    def setUp(self):
        self.folder = support.scratch("python-machine")

    def tearDown(self):
        support.remove(self.folder)

    def test_scripts_sound_as_fmres_run_plays_them(self):
        for name in ("melody", "drums"):
            with self.subTest(script=name):
                script = support.source_path("examples", f"{name}.fms")
                wav = os.path.join(self.folder, f"{name}.wav")
                log = os.path.join(self.folder, f"{name}.log")
                support.run_fmres("run", script, "-o", wav, "--log", log)
                expected, _ = support.wav_samples(wav)
                with fmres.Machine() as machine:
                    machine.record_writes()
                    play_script(machine, script)
                    audio = machine.render(len(expected))
                    writes = machine.take_writes()
                numpy.testing.assert_array_equal(audio, expected)
                self.assertEqual(fmres.Machine.format_log(writes).decode().splitlines(),
                                 support.log_writes(log))

    def test_registers_in_and_out(self):
        with fmres.Machine(emulator="silent") as machine:
            memory = machine.client_memory()
            self.assertGreater(memory["free_bytes"], 0)
            after = machine.call({"ah": 6, "bx": memory["result_segment"],
                                  "dx": memory["result_offset"]})
            self.assertEqual(after.ah, 6)
            self.assertEqual(after["bx"], memory["result_segment"])

            class Block:
                ax = 0

            machine.call(Block())  # function 0: detect and reset the card
            self.assertEqual(machine.peek(memory["result_segment"], memory["result_offset"], 1),
                             b"\x01")
            with self.assertRaises(ValueError):
                machine.call(ah=1, ax=2)
            with self.assertRaises(ValueError):
                machine.call(zz=1)


class WriteObserverTest(unittest.TestCase):
    def test_recorded_writes_are_the_render_log(self):
        folder = support.scratch("python-log")
        try:
            log = os.path.join(folder, "demo.log")
            support.run_fmres("render", DEMO, "-o", os.path.join(folder, "demo.wav"),
                              "--log", log)
            seen = []
            with fmres.Machine() as machine:
                machine.record_writes()
                machine.on_write(lambda clock, reg, value: seen.append((clock, reg, value)))
                machine.load(DEMO)
                machine.start()
                machine.render()
                writes = machine.take_writes()
            expected = support.log_writes(log)
            self.assertGreater(len(expected), 100)
            self.assertEqual(fmres.Machine.format_log(writes).decode().splitlines(), expected)
            self.assertEqual([f"{c} {r:02X} {v:02X}" for c, r, v in seen], expected)
            self.assertEqual(len(machine.take_writes()), 0)
        finally:
            support.remove(folder)

    def test_callback_errors_come_out_of_the_call(self):
        with fmres.Machine(emulator="silent") as machine:
            def fail(clock, reg, value):
                raise KeyError("from the callback")

            machine.on_write(fail)
            machine.load(DEMO)
            with self.assertRaises(KeyError):  # starting the song writes to the chip
                machine.start()
            machine.on_write(None)
            machine.render(4410)  # the machine goes on

    def test_callback_may_not_call_its_machine(self):
        with fmres.Machine(emulator="silent") as machine:
            machine.on_write(lambda *write: machine.frame)
            with self.assertRaises(fmres.errors.ReenteredError) as caught:
                machine.call(ah=0)
            self.assertTrue(str(caught.exception))
            machine.on_write(None)
            machine.call(ah=0)


class SongControlTest(unittest.TestCase):
    def test_mute_stop_and_playing(self):
        with fmres.Machine() as machine:
            machine.load(DEMO)
            self.assertFalse(machine.playing)
            machine.start()
            machine.render(44100)
            self.assertTrue(machine.playing)
            machine.mute(True)
            quiet = machine.render(22050)
            self.assertLess(int(numpy.abs(quiet[-4410:].astype(int)).max()), 64)
            machine.mute(False)
            machine.stop()
            rest = machine.render()
            self.assertFalse(machine.playing)
            self.assertTrue(machine.finished)
            # Stopped after 1.5 s: the tail follows and the stream ends long before the song.
            self.assertLess(44100 + 22050 + len(rest), len(fmres.render(DEMO)))

    def test_looping_plays_twice(self):
        once = fmres.render(DEMO, emulator="silent", tail=0)
        with fmres.Machine(emulator="silent") as machine:
            machine.load(DEMO)
            machine.start(tail=0)
            machine.loop(True)
            machine.render(1000)
            machine.loop(False)
            self.assertEqual(len(machine.render()) + 1000, len(once))
        self.assertGreater(len(fmres.render(DEMO, emulator="silent", loop=2)), 1.9 * len(once))

    def test_errors_name_what_went_wrong(self):
        with fmres.Machine() as machine:
            with self.assertRaises(fmres.errors.NoSongError):
                machine.start()
            with self.assertRaises(fmres.errors.NoSongError):
                machine.render()  # nothing started: the idle stream has no end
            self.assertEqual(machine.render(10).shape, (10, 2))
            machine.load(DEMO)
            machine.start()
            with self.assertRaises(fmres.errors.InvalidArgumentError) as caught:
                machine.call(ah=0)
            self.assertTrue(str(caught.exception))
            with self.assertRaises(ValueError):
                machine.render_into(numpy.empty((10, 3), dtype=numpy.int16))
            with self.assertRaises(TypeError):
                machine.render_into(numpy.empty((10, 2), dtype=numpy.int32))
        with self.assertRaises(fmres.errors.InvalidArgumentError):
            machine.render(10)  # closed

    def test_process_state_emulators_serve_one_machine(self):
        with fmres.Machine(emulator="mame") as first:
            self.assertEqual(first.channels, 1)
            with self.assertRaises(fmres.errors.EmulatorBusyError):
                fmres.Machine(emulator="mame")
        fmres.Machine(emulator="mame").close()  # free again


if __name__ == "__main__":
    support.run_tests()
