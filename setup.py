"""Builds the extension fmres._native and the fmres command with the project's CMake build (the
package's Python sources are in python/fmres). The version is the one CMakeLists.txt sets.

FMRES_BUILD_JOBS sets the build's parallel jobs (default: up to 4); FMRES_PIP_BUILD_DIR the folder
of the build and of the package's metadata (default build-pip in the checkout)."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(fmres VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DFMRES_PYTHON=ON", "-DFMRES_TESTS=OFF",
                        "-DFMRES_BENCH=OFF", "-DFMRES_EXAMPLES=OFF",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        jobs = os.environ.get("FMRES_BUILD_JOBS", str(min(4, os.cpu_count() or 1)))
        subprocess.run(["cmake", "--build", build_dir, "-j", jobs, "--target", "fmres_python",
                        "fmres"], check=True)
        package = os.path.join(build_dir, "python", "fmres")
        native = next(name for name in os.listdir(package) if name.startswith("_native"))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(package, native), target)
        # The command beside the package, for fmres.info of a whole WAD (the rest goes through
        # the library).
        command_dir = os.path.join(os.path.dirname(target), "bin")
        os.makedirs(command_dir, exist_ok=True)
        shutil.copy2(os.path.join(build_dir, "fmres"), os.path.join(command_dir, "fmres"))


# Out of the way of the CMake build folders (build/, build-asan/) of the checkout, and out of its
# sources.
BUILD_BASE = os.path.abspath(os.environ.get("FMRES_PIP_BUILD_DIR")
                             or os.path.join(ROOT, "build-pip"))
os.makedirs(BUILD_BASE, exist_ok=True)

setup(version=project_version(),
      options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
      ext_modules=[Extension("fmres._native", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
