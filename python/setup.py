"""pip install from python/: the repository's setup.py, which builds with the
project's CMake from the folder above."""

import runpy
from pathlib import Path

runpy.run_path(str(Path(__file__).resolve().parent.parent / "setup.py"), run_name="__main__")
