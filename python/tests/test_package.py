"""The package's install: its version, marker and the setup.py that pip runs. The install
itself, into a throw-away venv, is scripts/check-install's (it needs a build of its own)."""

import re
import runpy
import subprocess
import sys
from pathlib import Path

import pytest
from setuptools import Distribution, Extension

import pelmora

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def setup_py():
    # Guarded by __name__ == "__main__", so this defines its functions and builds nothing.
    return runpy.run_path(str(ROOT / "setup.py"), run_name="setup_py")


def test_the_package_and_setup_py_take_the_version_of_the_project_line(setup_py):
    line = re.search(r"^project\(Pelmora VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(), re.M)
    assert pelmora.__version__ == setup_py["project_version"](ROOT) == line.group(1)


def test_the_package_is_marked_typed():
    assert (Path(pelmora.__file__).parent / "py.typed").is_file()


def test_the_repository_is_found_from_itself_and_from_python(setup_py, tmp_path):
    find = setup_py["repository_root"]
    assert find(ROOT) == ROOT
    assert find(ROOT / "python") == ROOT  # python/ has a CMakeLists.txt of its own
    (tmp_path / "CMakeLists.txt").write_text("project(Other VERSION 1.0)\n")
    with pytest.raises(SystemExit, match="no Pelmora CMakeLists.txt"):
        find(tmp_path)


@pytest.mark.parametrize("value, jobs", [("3", 3), ("1", 1)])
def test_build_jobs_take_cmake_build_parallel_level(setup_py, value, jobs):
    assert setup_py["build_jobs"]({"CMAKE_BUILD_PARALLEL_LEVEL": value}) == jobs


@pytest.mark.parametrize("value", ["0", "-2", "two", "1.5"])
def test_build_jobs_refuse_a_bad_parallel_level(setup_py, value):
    with pytest.raises(SystemExit, match=f"CMAKE_BUILD_PARALLEL_LEVEL must be a positive integer, got '{value}'"):
        setup_py["build_jobs"]({"CMAKE_BUILD_PARALLEL_LEVEL": value})


def test_build_jobs_follow_the_processors_the_process_may_use():
    # One processor allowed, on a machine of many: the job count must be 1, not the machine's.
    script = (f"import os, runpy; os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}}); "
              f"print(runpy.run_path({str(ROOT / 'setup.py')!r}, run_name='setup_py')['build_jobs']({{}}))")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True, cwd=ROOT)
    assert out.stdout.strip() == "1"


def test_a_build_folder_of_another_cmake_build_is_refused_and_left_alone(setup_py, tmp_path, monkeypatch):
    # A preset's folder reconfigured without tests and viewer would lose them.
    cache = tmp_path / "CMakeCache.txt"
    cache.write_text("CMAKE_BUILD_TYPE:STRING=Release\nPELMORA_BUILD_TESTS:BOOL=ON\n")
    monkeypatch.setenv("PELMORA_BUILD_DIR", str(tmp_path))
    command = setup_py["CMakeBuild"](Distribution({"ext_modules": [Extension("pelmora._pelmora", sources=[])]}))
    command.ensure_finalized()
    spawned = []
    monkeypatch.setattr(command, "spawn", spawned.append)
    with pytest.raises(SystemExit, match="holds another CMake build"):
        command.run()
    assert spawned == []
    assert cache.read_text() == "CMAKE_BUILD_TYPE:STRING=Release\nPELMORA_BUILD_TESTS:BOOL=ON\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["CMakeCache.txt"]
