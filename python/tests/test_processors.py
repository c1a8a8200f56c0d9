"""Default counts follow the processors this process may use (its affinity mask, as
taskset, a container or a cluster job sets it), not the machine's: VecEnv's threads
and the trainer's local Dask workers."""

import os
import subprocess
import sys

import pytest

from pelmora import rollouts

OWN = sorted(os.sched_getaffinity(0))


def run_on(count, *argv, **kwargs):
    """Runs Python with `argv` on the first `count` of this process's processors."""
    if len(OWN) < count:
        pytest.skip(f"this process may use only {len(OWN)} processors")
    return subprocess.run([sys.executable, *argv], capture_output=True, text=True, timeout=120,
                          preexec_fn=lambda: os.sched_setaffinity(0, OWN[:count]), **kwargs)


def test_the_count_is_the_mask_s():
    assert rollouts.usable_processors() == len(OWN)


@pytest.mark.parametrize("count", [1, 2])
def test_vecenv_starts_a_thread_per_processor_of_the_mask(count):
    probe = ("import pelmora, pelmora.rollouts as r; e = pelmora.VecEnv(8, seed=1); "
             "print(r.usable_processors(), e.thread_count); e.close()")
    done = run_on(count, "-c", probe)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(count), str(count)]


def test_the_trainer_starts_a_local_worker_per_processor_of_the_mask(tmp_path):
    pytest.importorskip("distributed")
    done = run_on(2, "-m", "pelmora.train", "--out", str(tmp_path / "out"), "--generations", "1", "--population", "2",
                  "--episodes", "1", "--max-steps", "20", "--quiet", "--eval-every", "0")
    assert done.returncode == 0, done.stderr
    assert "rollouts in 2 Dask workers" in done.stdout, done.stdout
