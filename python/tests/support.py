"""What the Python tests share: skipping when a Debian package is missing (exit 77, which ctest
reports as skipped), the fmres command of the build, scratch folders, reference renders."""

import importlib
import os
import shutil
import subprocess
import sys
import tempfile
import wave

SKIP = 77
FREEDOOM = "/usr/share/games/doom"


def require(*modules):
    """Exits 77 with a line naming the Debian package when a module cannot be imported."""
    packages = {"numpy": "python3-numpy", "distributed": "python3-distributed",
                "dask": "python3-dask", "soundfile": "python3-soundfile",
                "pip": "python3-pip", "setuptools": "python3-setuptools", "wheel": "python3-wheel"}
    for module in modules:
        try:
            importlib.import_module(module)
        except ImportError as error:
            package = packages.get(module, module)
            print(f"SKIP: {module} cannot be imported ({error}); install the Debian package "
                  f"{package} (scripts/setup does)")
            sys.exit(SKIP)


def require_freedoom():
    if not os.path.isfile(os.path.join(FREEDOOM, "freedoom1.wad")):
        print("SKIP: the freedoom WADs are not installed (Debian package freedoom)")
        sys.exit(SKIP)


def fmres_command():
    return os.environ["FMRES_COMMAND"]


def source_path(*parts):
    return os.path.join(os.environ["FMRES_SOURCE_DIR"], *parts)


def scratch(name):
    """A fresh folder for one test under the build's test folder (or /tmp)."""
    root = os.environ.get("FMRES_TEST_TMP") or tempfile.gettempdir()
    os.makedirs(root, exist_ok=True)
    folder = tempfile.mkdtemp(prefix=f"{name}-", dir=root)
    return folder


def remove(folder):
    shutil.rmtree(folder, ignore_errors=True)


def run_fmres(*arguments):
    subprocess.run([fmres_command(), arguments[0], "-q", *arguments[1:]], check=True)


def wav_samples(path):
    """The samples of a 16-bit WAV as an int16 array of shape (frames, channels)."""
    import numpy

    with wave.open(path, "rb") as f:
        assert f.getsampwidth() == 2, "16-bit WAV expected"
        data = numpy.frombuffer(f.readframes(f.getnframes()), dtype="<i2")
        return data.reshape(-1, f.getnchannels()), f.getframerate()


def log_writes(path):
    """The register-write lines of a text log (the timer lines, 'TIME pit DIVISOR', left out)."""
    with open(path, encoding="ascii") as f:
        return [line for line in f.read().splitlines() if " pit " not in line]


def run_tests():
    import unittest

    result = unittest.main(exit=False, verbosity=2).result
    tests = result.testsRun
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    print(f"{tests - failed - skipped} passed, {failed} failed, {skipped} skipped")
    sys.exit(1 if failed else 0)
