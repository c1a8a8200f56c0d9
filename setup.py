"""Builds and installs the Python package ``pelmora`` with the project's own CMake.

    python3 -m venv --system-site-packages ENV
    ENV/bin/pip install --no-build-isolation .      # from the repository or from python/

The extension is a release build of the ``_pelmora`` target alone (no tests, viewer or
benchmarks), on as many jobs as the processors this process may use, or
CMAKE_BUILD_PARALLEL_LEVEL where that is set. CMake builds in a temporary directory,
removed afterwards, unless PELMORA_BUILD_DIR names one to keep between installs (it
must be empty or one that this file configured: a preset's build is not reconfigured).
Nothing is written into the source tree.
"""

import atexit
import os
import re
import shutil
import sys
import tempfile
from pathlib import Path

from setuptools import Extension, find_packages, setup
from setuptools.command.build_ext import build_ext

# Marks a CMake cache as one of ours, so that a preset's build directory is never
# reconfigured with the options below.
MARKER = "PELMORA_PACKAGE_BUILD"


def repository_root(start):
    """The folder whose CMakeLists.txt declares the project: start or one above it."""
    for folder in (start, *start.parents):
        lists = folder / "CMakeLists.txt"
        if lists.is_file() and re.search(r"^project\(\s*Pelmora\b", lists.read_text(), re.M):
            return folder
    raise SystemExit(f"error: no Pelmora CMakeLists.txt in {start} or above it")


def project_version(root):
    """The version in the top-level project() line: the one source of the version."""
    text = (root / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(\s*Pelmora\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)\b", text, re.M)
    if found is None:
        raise SystemExit(f"error: no VERSION in the project() line of {root / 'CMakeLists.txt'}")
    return found.group(1)


def build_jobs(environ=os.environ):
    """CMAKE_BUILD_PARALLEL_LEVEL where set, else the processors this process may use
    (its affinity mask under taskset, a container or a cluster job), not the machine's."""
    text = environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "")
    if text:
        if not text.isdigit() or int(text) < 1:
            raise SystemExit(f"error: CMAKE_BUILD_PARALLEL_LEVEL must be a positive integer, got {text!r}")
        return int(text)
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


def scratch_dir():
    """A temporary directory, removed when this process ends."""
    path = tempfile.mkdtemp(prefix="pelmora-build-")
    atexit.register(shutil.rmtree, path, ignore_errors=True)
    return path


class CMakeBuild(build_ext):
    """Builds _pelmora with CMake and puts it and the generated _version.py in place."""

    def run(self):
        if self.inplace:
            # An in-place module would land in the source tree; the build tree already
            # serves that purpose (PYTHONPATH=build/release/python).
            raise SystemExit("error: editable installs are not supported; install a copy with pip install .")
        kept = os.environ.get("PELMORA_BUILD_DIR", "")
        build = Path(kept).resolve() if kept else Path(scratch_dir())
        cache = build / "CMakeCache.txt"
        if cache.is_file() and f"{MARKER}:" not in cache.read_text():
            raise SystemExit(f"error: PELMORA_BUILD_DIR {build} holds another CMake build; name an empty directory")
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "--no-warn-unused-cli",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPELMORA_BUILD_TESTS=OFF", "-DPELMORA_BUILD_BENCHMARKS=OFF", "-DPELMORA_BUILD_VIEWER=OFF",
            "-DPELMORA_BUILD_PYTHON=ON",
            # The interpreter that runs pip (a venv's), so that the module fits it.
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-D{MARKER}:BOOL=ON",
        ]
        self.spawn(configure)
        self.spawn(["cmake", "--build", str(build), "--target", "_pelmora", "-j", str(build_jobs())])

        built = build / "python" / "pelmora"
        for ext in self.extensions:
            name = ext.name.rpartition(".")[2]
            modules = sorted(built.glob(f"{name}.*.so")) or sorted(built.glob(f"{name}.so"))
            if len(modules) != 1:
                raise SystemExit(f"error: expected one {name} module in {built}, found {len(modules)}")
            target = Path(self.get_ext_fullpath(ext.name))
            target.parent.mkdir(parents=True, exist_ok=True)
            # The suffix CMake gave (the interpreter's ABI tag) is kept.
            self.copy_file(str(modules[0]), str(target.parent / modules[0].name))
        package = Path(self.build_lib) / "pelmora"
        package.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built / "_version.py"), str(package / "_version.py"))


HERE = Path(__file__).resolve().parent
ROOT = repository_root(HERE)
SOURCES = ROOT / "python"

if __name__ == "__main__":
    scratch = scratch_dir()
    setup(
        name="pelmora",
        version=project_version(ROOT),
        description="A two-dimensional rigid-body world with articulated creatures, and learning environments on it",
        python_requires=">=3.11",
        install_requires=["numpy"],
        extras_require={"train": ["distributed", "matplotlib"], "gym": ["gymnasium>=1.0"]},
        # Paths relative to the folder pip runs this from: the repository or python/.
        package_dir={"": os.path.relpath(SOURCES, Path.cwd())},
        packages=find_packages(where=str(SOURCES), include=["pelmora", "pelmora.*"]),
        package_data={"pelmora": ["py.typed", "*.pyi"]},
        ext_modules=[Extension("pelmora._pelmora", sources=[])],
        cmdclass={"build_ext": CMakeBuild},
        zip_safe=False,
        # setuptools' own build and egg-info folders go to a temporary directory too.
        options={"build": {"build_base": scratch}, "egg_info": {"egg_base": scratch}},
    )
