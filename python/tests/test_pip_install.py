"""`pip install .` from the checkout, offline (no index, no build isolation: Debian's setuptools
and pybind11): the installed package renders as the build's fmres render does, finds the fmres
command installed beside it, and has the fmres-corpus script."""

import os
import subprocess
import sys
import unittest

import support

support.require("numpy", "setuptools", "pip", "wheel")


class PipInstallTest(unittest.TestCase):
    def test_offline_install_works_on_its_own(self):
        folder = support.scratch("python-pip")
        try:
            target = os.path.join(folder, "target")
            environment = {**os.environ, "FMRES_PIP_BUILD_DIR": os.path.join(folder, "build"),
                           "FMRES_BUILD_JOBS": "2"}
            subprocess.run([sys.executable, "-m", "pip", "install", "--no-index",
                            "--no-build-isolation", "--no-deps", "--disable-pip-version-check",
                            "--quiet", "--target", target, support.source_path()],
                           env=environment, check=True, stdout=subprocess.DEVNULL)
            self.assertTrue(os.access(os.path.join(target, "bin", "fmres-corpus"), os.X_OK))
            reference = os.path.join(folder, "demo.wav")
            demo = support.source_path("examples", "demo.mid")
            support.run_fmres("render", demo, "-o", reference)
            # Nothing of the build tree: only the installed package and its own command.
            clean = {key: value for key, value in os.environ.items()
                     if key not in ("FMRES_COMMAND", "PYTHONPATH")}
            clean["PYTHONPATH"] = target
            check = (
                "import sys, wave, numpy, fmres\n"
                "assert fmres.__file__.startswith(sys.argv[1]), fmres.__file__\n"
                "assert fmres.find_command().startswith(sys.argv[1]), fmres.find_command()\n"
                "w = wave.open(sys.argv[2], 'rb')\n"
                "expected = numpy.frombuffer(w.readframes(w.getnframes()), '<i2').reshape(-1, 2)\n"
                "numpy.testing.assert_array_equal(fmres.render(sys.argv[3]), expected)\n"
                "assert fmres.info(sys.argv[3])['playable']\n")
            subprocess.run([sys.executable, "-c", check, target, reference, demo], env=clean,
                           cwd=folder, check=True)
        finally:
            support.remove(folder)


if __name__ == "__main__":
    support.run_tests()
