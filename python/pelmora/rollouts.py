"""Where the rollouts of a generation run: in this process, or on a Dask cluster.

A task scores pairs first … last − 1 of a generation (score_pairs). It carries the
parameters and the setup itself, so that the scheduler holds them for as long as the
task may have to run: a task whose worker dies runs again on another, or on a worker
that joins later (a local cluster's nannies restart their own). The scores are put
together by task, not by when they arrive, so losing workers changes nothing in the
result. A generation with no worker left waits a bounded time for one, then raises
WorkersGone.
"""

from __future__ import annotations

import functools
import os
import socket
import time
import warnings
from typing import Any, Callable, Sequence

import numpy as np
import numpy.typing as npt

from . import _pelmora
from ._cli import one_line, sigint_held


#: What a rollout task returns: (mean returns of shape (pairs, 2), successes, steps).
Scores = tuple[npt.NDArray[np.float64], int, int]
#: What a generation's rollouts need besides the parameters: task, max_steps, policy
#: (the template's text), seed, noise, episodes and scene (scene_setup's, None for
#: the demo).
Setup = dict[str, Any]


def scene_setup(scene: _pelmora.SceneFile | None) -> tuple[str, str] | None:
    """How a setup carries a scene to the workers: its text and source, plain data that
    any worker reads again.

    Args:
        scene: the scene, or None for the demo.

    Returns:
        (text, source), or None for the demo.
    """
    return None if scene is None or scene.is_demo else (scene.text, scene.source)


@functools.lru_cache(maxsize=4)
def _read_scene(text: str, source: str) -> _pelmora.SceneFile:
    # A worker scores many tasks of one scene: it reads the scene once.
    return _pelmora.SceneFile(text, source)


def setup_scene(setup: Setup) -> _pelmora.SceneFile | None:
    """The scene a setup carries.

    Args:
        setup: what score_pairs needs besides the parameters.

    Returns:
        The SceneFile, or None for the demo.
    """
    carried = setup.get("scene")
    return None if carried is None else _read_scene(*carried)


def usable_processors() -> int:
    """How many processors this process may run on: its affinity mask's count (taskset,
    a container's or a cluster job's cpuset), not the machine's, as VecEnv counts them.

    Returns:
        The count, at least 1.
    """
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):  # a system without affinity masks
        return os.cpu_count() or 1


#: Episode seeds below this are the evaluations' (held-out seeds count up from 1), so
#: training never plays one: a draw below it, about one in 2**31, moves up by 2**62.
RESERVED_SEEDS = 2**32


def episode_seeds(seed: int, generation: int, count: int) -> npt.NDArray[np.uint64]:
    """The episodes every member of a generation plays.

    Args:
        seed: the training's seed.
        generation: the generation, from 0.
        count: how many episodes.

    Returns:
        Their seeds, each in [RESERVED_SEEDS, 2**63).
    """
    seeds = np.random.default_rng([seed, 1, generation]).integers(0, 2**63, size=count, dtype=np.uint64)
    seeds[seeds < RESERVED_SEEDS] += np.uint64(2**62)
    return seeds


def direction(seed: int, generation: int, pair: int, size: int) -> npt.NDArray[np.float64]:
    """The noise of one antithetic pair, rebuilt wherever it is needed.

    Args:
        seed: the training's seed.
        generation: the generation, from 0.
        pair: the pair, from 0.
        size: the parameters' count.

    Returns:
        A standard normal vector of `size`.
    """
    return np.random.default_rng([seed, 2, generation, pair]).standard_normal(size)


def score_pairs(theta: npt.NDArray[np.float64], setup: Setup, generation: int, first: int, last: int) -> Scores:
    """Scores pairs first … last − 1 of a generation. Runs where the rollouts run; it
    depends only on its arguments.

    Args:
        theta: the central parameters.
        setup: the task, limits, template, seed, noise, episodes and scene.
        generation: the generation, from 0.
        first: the first pair.
        last: one past the last pair.

    Returns:
        The pairs' (last − first, 2) mean returns (theta + eps, theta − eps), their
        successes and the steps taken.
    """
    count = theta.size
    rows = np.empty((2 * (last - first), count))
    for k, pair in enumerate(range(first, last)):
        eps = setup["noise"] * direction(setup["seed"], generation, pair, count)
        rows[2 * k] = theta + eps
        rows[2 * k + 1] = theta - eps
    seeds = episode_seeds(setup["seed"], generation, setup["episodes"])
    returns, successes, steps = _pelmora.score_policies(setup["task"], setup["max_steps"], setup["policy"], rows,
                                                        [int(s) for s in seeds], setup_scene(setup))
    return returns.mean(axis=1).reshape(-1, 2), int(successes.sum()), int(steps)


class SerialRollouts:
    """Scores the batches in this process, one after another.

    Args:
        setup: what score_pairs needs besides the parameters.
    """

    def __init__(self, setup: Setup) -> None:
        self.setup = setup
        self.workers = 0

    def score(self, theta: npt.NDArray[np.float64], generation: int,
              batches: Sequence[tuple[int, int]]) -> list[Scores]:
        """Scores every batch of pairs.

        Args:
            theta: the central parameters.
            generation: the generation, from 0.
            batches: (first, last) pairs of each batch.

        Returns:
            score_pairs' result for each batch, in order.
        """
        return [score_pairs(theta, self.setup, generation, a, b) for a, b in batches]

    def close(self) -> None:
        """Nothing to free."""


#: Seconds that reaching a scheduler may take, the handshake included.
CONNECT_TIMEOUT = 5
#: Seconds between the checks, while a generation waits on its tasks, that workers remain.
POLL = 0.5
#: How often one task may lose its worker, beyond the scheduler's own retries, before
#: training stops: a task that kills every worker it runs on would otherwise go round forever.
RESUBMITS = 3


class SchedulerRefused(Exception):
    """A scheduler that training cannot use; the message names it and why."""


class WorkersGone(Exception):
    """No worker within the wait; the message says so."""


class RolloutFailed(Exception):
    """A rollout task raised, or kept killing its workers."""


def _worker_check() -> tuple[list[str], float]:
    """What a worker answers to show that it runs this build: the tasks and a short
    episode's return, which another build of the physics would change."""
    returns, _, _ = _pelmora.play_episodes("reach", 20, None, [1])
    return list(_pelmora.task_names()), float(returns[0, 0])


class DaskRollouts:
    """Scores the batches on a Dask cluster, through `client`; `cluster` is the local
    one it runs on, if any, closed with it.

    Args:
        setup: what score_pairs needs besides the parameters.
        client: a ``distributed.Client``.
        cluster: the local cluster to close with the client, or None.
        wait: seconds a generation waits for a worker when none is left.
        note: says what the user should know (a worker lost, or back).
    """

    def __init__(self, setup: Setup, client: Any, cluster: Any = None, wait: float = 60.0,
                 note: Callable[[str], object] = print) -> None:
        self.setup, self.client, self.cluster, self.wait, self.note = setup, client, cluster, wait, note
        self.workers = len(client.nthreads())
        # Tasks carry the parameters on purpose (see the module's opening comment).
        warnings.filterwarnings("ignore", message="Large object of size", category=UserWarning)

    @classmethod
    def local(cls, setup: Setup, workers: int, wait: float, note: Callable[[str], object] = print) -> DaskRollouts:
        """Rollouts on a new local cluster.

        Args:
            setup: what score_pairs needs besides the parameters.
            workers: the cluster's worker processes, a thread each.
            wait: seconds a generation waits for a worker when none is left.
            note: says what the user should know.

        Returns:
            The rollouts, which close the cluster with them.
        """
        from multiprocessing import resource_tracker

        import dask
        from dask.distributed import Client, LocalCluster

        # Ctrl+C in a terminal reaches the whole process group: the workers would print
        # a traceback each while this process shuts them down. They start with SIGINT
        # blocked, inherited from the cluster's event-loop thread (the nanny restarts
        # them from there), which inherits it from this one. The resource tracker
        # unblocks SIGINT in the thread that first starts it, so it starts here, first.
        resource_tracker.ensure_running()
        # A worker started after one was killed reports, at INFO, the files it clears.
        quiet = {"distributed.nanny.pre-spawn-environ.DASK_LOGGING__DISTRIBUTED": "error"}
        cluster = rollouts = None
        try:
            # Ctrl+C meanwhile waits for the cluster to be whole, so that it can be closed.
            with sigint_held(), dask.config.set(quiet):
                # One thread per worker: the rollouts hold the processor, not the GIL.
                cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", silence_logs=50)
                rollouts = cls(setup, Client(cluster), cluster, wait, note)
        except BaseException:
            # The client first: left open, it would try to reach the closed scheduler.
            if rollouts is not None:
                rollouts.close()
            elif cluster is not None:
                cluster.close()
            raise
        return rollouts

    def score(self, theta: npt.NDArray[np.float64], generation: int,
              batches: Sequence[tuple[int, int]]) -> list[Scores]:
        """Scores every batch of pairs on the cluster, a task each.

        Args:
            theta: the central parameters.
            generation: the generation, from 0.
            batches: (first, last) pairs of each batch.

        Returns:
            score_pairs' result for each batch, in order.

        Raises:
            WorkersGone: when no worker is left for longer than the wait.
            RolloutFailed: when a task raises, or keeps losing its workers.
        """
        from distributed import KilledWorker
        from distributed import wait as wait_for

        def submit(k: int) -> Any:
            a, b = batches[k]
            return self.client.submit(score_pairs, theta, self.setup, generation, a, b, pure=False)

        pending = {k: submit(k) for k in range(len(batches))}
        lost = dict.fromkeys(pending, 0)
        results: list[Any] = [None] * len(batches)
        alone_since = None
        while pending:
            try:
                wait_for(list(pending.values()), timeout=POLL, return_when="FIRST_COMPLETED")
            except TimeoutError:
                alone_since = self._check_workers(alone_since)
                continue
            for k, future in list(pending.items()):
                if future.status == "finished":
                    results[k] = future.result()
                    del pending[k]
                elif future.status in ("error", "cancelled"):
                    error = future.exception() if future.status == "error" else None
                    if error is not None and not isinstance(error, KilledWorker):
                        raise RolloutFailed(f"a rollout task failed: {type(error).__name__}: {error}")
                    lost[k] += 1
                    if lost[k] > RESUBMITS:
                        raise RolloutFailed(f"a rollout task lost its worker {lost[k]} times over")
                    pending[k] = submit(k)
        if alone_since is not None:
            self._check_workers(alone_since)
        return results

    def _check_workers(self, alone_since: float | None) -> float | None:
        """Notes when the last worker is gone and when workers are back; raises
        WorkersGone once there has been none for longer than the wait."""
        try:
            workers = len(self.client.nthreads())
        except Exception:  # the scheduler gone, or reconnecting: no worker to be had
            workers = 0
        now = time.monotonic()
        if workers:
            if alone_since is not None:
                self.note(f"{workers} Dask worker{'s' if workers > 1 else ''} back after "
                              f"{now - alone_since:.1f} s; the generation goes on")
            return None
        if alone_since is None:
            self.note(f"no Dask worker left: waiting up to {self.wait:g} s for one")
            return now
        if now - alone_since > self.wait:
            raise WorkersGone(f"no Dask worker came back within {self.wait:g} s")
        return alone_since

    def close(self) -> None:
        """Closes the client, and the local cluster if there is one."""
        try:
            self.client.close()
        finally:
            if self.cluster is not None:
                self.cluster.close()


def connect_scheduler(address: str, wait: float) -> Any:
    """A client of an existing Dask cluster, checked before training relies on it.

    Args:
        address: the scheduler's, e.g. ``tcp://HOST:PORT``.
        wait: seconds to wait for a worker, and for its answer.

    Returns:
        A ``distributed.Client`` of the scheduler, with at least one worker that runs
        this build of pelmora.

    Raises:
        SchedulerRefused: for anything short of that, naming the cause.
    """
    import asyncio

    from distributed import Client
    from distributed.comm import connect, get_address_host_port, parse_address
    from distributed.comm.registry import get_backend

    option = f"--scheduler {address}"
    try:
        scheme, _ = parse_address(address)
        get_backend(scheme)
        host, port = get_address_host_port(address) if scheme in ("tcp", "tls") else (None, None)
    except ValueError as e:
        raise SchedulerRefused(f"{option}: {e}")
    if port is not None and not 0 < port < 65536:
        raise SchedulerRefused(f"{option}: the port must be from 1 to 65535")
    if host is not None and port is not None:
        # A plain connection first: it names the cause (refused, unknown host) at once,
        # where Dask's own would retry until its timeout and say only that it timed out.
        try:
            socket.create_connection((host, port), timeout=CONNECT_TIMEOUT).close()
        except socket.timeout:
            raise SchedulerRefused(f"{option}: cannot connect: no answer within {CONNECT_TIMEOUT} s")
        except OSError as e:
            raise SchedulerRefused(f"{option}: cannot connect: {e.strerror or e}")

    async def handshake() -> None:
        comm = await connect(address, timeout=CONNECT_TIMEOUT)
        await comm.close()

    # Something else may listen there; a Client would then fail only after retrying,
    # and leave a half-made object that complains at exit.
    try:
        asyncio.run(handshake())
    except Exception as e:
        raise SchedulerRefused(f"{option}: no Dask scheduler answered within {CONNECT_TIMEOUT} s ({one_line(e)})")
    with sigint_held():  # a half-made Client complains at exit
        client = Client(address, timeout=CONNECT_TIMEOUT)
    try:
        try:
            client.wait_for_workers(1, timeout=wait)
        except TimeoutError:
            raise SchedulerRefused(f"{option}: no Dask worker joined within {wait:g} s")
        try:
            theirs = client.submit(_worker_check, pure=False).result(timeout=wait)
        except TimeoutError:
            raise SchedulerRefused(f"{option}: its workers did not answer within {wait:g} s")
        except Exception as e:
            raise SchedulerRefused(f"{option}: its workers cannot run the rollouts ({type(e).__name__}: {e})")
        if tuple(theirs) != tuple(_worker_check()):
            raise SchedulerRefused(f"{option}: its workers run another build of pelmora (their episodes differ from this one's)")
    except BaseException:
        client.close()
        raise
    return client
