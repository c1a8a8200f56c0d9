"""Teach the creature a task by evolution strategies.

    python3 -m pelmora.train --task reach --out DIR
    python3 -m pelmora.train --scene scenes/arm.json --out DIR

With ``--scene FILE`` the learner is the creature that scene's task names, in that
scene's bodies, and ``--task`` defaults to the scene's own; the policy file then reads
and drives that creature's channels and outputs, which the programs bind by name.

Evolution strategies in the style of Salimans et al. (2017): each generation draws
``population`` directions of Gaussian noise, scores the policy moved a fixed
``noise`` along each direction and against it (antithetic pairs), turns the scores
into centred ranks, and moves the parameters along the rank-weighted sum of the
directions with Adam, less a weight decay. Every episode of a generation is played
from the same seeds, so that pairs differ by their parameters, not by their luck.

Rollouts run on Dask distributed: by default a local cluster of worker processes
(one per processor that this process may use, as its affinity mask says), with
``--scheduler tcp://HOST:PORT`` an existing cluster, with ``--workers 0`` in this
process. Each task scores ``--batch`` pairs and returns only
their returns, and rebuilds the noise from the seed. Every random number follows from
``--seed``, the generation and the pair, so the same seed gives the same policy bit
for bit wherever the rollouts run, and ``--resume`` from a checkpoint gives the same
result as a run never stopped.

Losing workers changes nothing in the result (see the rollouts module): a generation
with no worker left waits ``--worker-wait`` seconds for one; after that, training
keeps a checkpoint and ends with status 1.

Every ``--eval-every`` generations (and after the last) the central policy plays
held-out episodes, seeds 1 … ``--eval-episodes`` at ``--eval-steps`` steps, as
``python3 -m pelmora.evaluate`` plays them by default: what a user of the policy
file will see, where the population's figures are of perturbed policies on the
training episodes. Training draws its episode seeds from a 63-bit range and the
held-out episodes draw nothing from its generators, so the evaluations change
nothing in the result.

DIR receives ``policy.json`` (the policy file that pelmora-run and the viewer load),
``progress.csv`` (a line per generation), ``curve.png`` and ``curve.svg`` (the
learning curves against generations, environment steps and wall time) and
``checkpoint.npz`` (every ``--checkpoint-every`` generations, and
on Ctrl+C). Everything that can be checked before the first generation is: a bad
argument, policy file, checkpoint or scheduler, or a DIR that cannot take a file, is
one line naming the fault and status 2, with nothing started and nothing made.
"""

from __future__ import annotations

import argparse
import csv
import io
import json
import os
import sys
import tempfile
import time
from typing import Any, Callable, NoReturn, Sequence

import numpy as np
import numpy.typing as npt

from . import _pelmora
from ._cli import (Parser, fail, note, one_line, read_policy, read_scene, real, status_of, stop_signals_raise,
                   what_ended, whole)
from .policy import Policy, write_atomically
from .rollouts import (DaskRollouts, RolloutFailed, SchedulerRefused, SerialRollouts, WorkersGone, connect_scheduler,
                       direction, episode_seeds, scene_setup, usable_processors)

PROGRAM = "pelmora.train"
CHECKPOINT = "checkpoint.npz"
#: The figures every generation's row holds; a checkpoint's history has at least these.
PROGRESS_FIELDS = ("generation", "mean_return", "best_return", "success_rate", "steps", "steps_per_second")
#: Columns added since: training's environment steps and wall seconds so far (held-out
#: evaluations not counted, so that they do not depend on --eval-every), and the
#: central policy's held-out mean return and success rate, empty where a generation
#: was not evaluated.
LATER_FIELDS = ("environment_steps", "wall_seconds", "heldout_mean_return", "heldout_success_rate")
CSV_FIELDS = PROGRESS_FIELDS + LATER_FIELDS


#: Half-ranges that --normalise bounds scales these channels by, wider than their
#: bounds in the observation: the trainer's step sizes and noise were tuned with them
#: (the velocities then had bounds of ±50 and ±100, the task positions ±8), so the
#: same seed trains the same policy as before the bounds were tightened, the example
#: policies among them. At the observation's bounds vx and vy would weigh 17 times
#: more, the turn 4 times and the joint rates 1.7 times, and the default settings
#: learned reach more slowly (39 % held-out success after 275 generations of seed 1,
#: where these ranges give 93 % after 400).
TRAINING_RANGES = {"vx": 50.0, "vy": 50.0, "angular_velocity": 100.0, "target_x": 8.0, "target_y": 8.0,
                   "goal_x": 8.0, "goal_y": 8.0}
JOINT_RATE_RANGE = 100.0


def training_ranges(names: Sequence[str], low: npt.ArrayLike,
                    high: npt.ArrayLike) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """The ranges the trainer normalises each channel by: TRAINING_RANGES (and
    JOINT_RATE_RANGE for every joint's rate) where they name it, else its bounds.

    Args:
        names: the channels.
        low: their lower bounds.
        high: their upper bounds.

    Returns:
        (low, high), float64 copies with those ranges in place.
    """
    low, high = np.array(low, dtype=np.float64), np.array(high, dtype=np.float64)
    for i, name in enumerate(names):
        half = JOINT_RATE_RANGE if name.endswith("_rate") else TRAINING_RANGES.get(name)
        if half is not None:
            low[i], high[i] = -half, half
    return low, high


def _policy_template(task: str, hidden: Sequence[int], max_steps: int, normalise: str = "bounds", seed: int = 1,
                     channels: Sequence[str] | None = None, scene: _pelmora.SceneFile | None = None) -> Policy:
    """The policy to train, all zero: it reads `channels` (names; None for every one
    of the task's observation) in that order, and drives the scene's learner."""
    env_core = _pelmora.Environment(task, max_steps, scene=scene)
    names = list(env_core.observation_names)
    low, high = training_ranges(names, env_core.observation_low, env_core.observation_high)
    policy = Policy.for_channels(names, low, high, hidden, task, output_names=env_core.output_names)
    offset, scale = policy.offset, policy.scale
    if normalise == "measured":
        offset, scale = measured_normalisation(task, max_steps, seed, low, high, scene)
    if channels is not None:
        unknown = [name for name in channels if name not in names]
        if unknown:
            raise ValueError(f"{task} has no channel {unknown[0]!r}")
        picked = [names.index(name) for name in channels]
        names, offset, scale = list(channels), offset[picked], scale[picked]
    return Policy(names, offset, scale, hidden, task, output_names=policy.output_names)


#: Episodes played with random actions to measure the channels' spread.
MEASURE_EPISODES = 32


def measured_normalisation(task: str, max_steps: int, seed: int, low: npt.NDArray[np.float64],
                           high: npt.NDArray[np.float64], scene: _pelmora.SceneFile | None = None
                           ) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """Offsets and scales that give each channel zero mean and unit spread over
    episodes played with uniformly random actions (in the spirit of Salimans et al.,
    who normalise by running statistics of the rollouts; fixed ones keep a run simple
    to repeat and resume). A
    channel that hardly moves there (a touch, which random flailing seldom makes) has
    its spread floored at a tenth of the half-range from `low` to `high` (the
    trainer's ranges): at most ten times the gain that --normalise bounds gives, so a
    first touch does not swamp the policy.

    Args:
        task: the task.
        max_steps: steps per episode.
        seed: the training's seed, from which the episodes and actions follow.
        low: each channel's lower training range.
        high: each channel's upper training range.
        scene: the scene, or None for the demo.

    Returns:
        (offset, scale), one per channel of the task's observation.
    """
    from .env import VecEnv

    envs = VecEnv(MEASURE_EPISODES, task=task, seed=int(np.random.default_rng([seed, 3]).integers(2**63)),
                  threads=1, max_steps=max_steps, scene=scene)
    try:
        rng = np.random.default_rng([seed, 4])
        observation, _ = envs.reset()
        total = np.zeros(observation.shape[1])
        squares = np.zeros(observation.shape[1])
        for _ in range(max_steps):
            actions = rng.uniform(0.0, 1.0, (MEASURE_EPISODES, envs.action_size)).astype(np.float32)
            observation, *_ = envs.step(actions)
            x = observation.astype(np.float64)
            total += x.sum(axis=0)
            squares += (x * x).sum(axis=0)
    finally:
        envs.close()
    count = MEASURE_EPISODES * max_steps
    mean = total / count
    spread = np.sqrt(np.maximum(squares / count - mean * mean, 0.0))
    return mean, 1.0 / np.maximum(spread, 0.1 * (high - low) / 2)


def initial_parameters(policy: Policy, seed: int) -> npt.NDArray[np.float64]:
    """Zero biases and small weights: a hidden layer needs them to break symmetry; a
    linear policy starts at zero, every output at the middle of its range.

    Args:
        policy: the policy whose layers they fill.
        seed: the training's seed.

    Returns:
        The flat parameters.
    """
    theta = np.zeros(policy.parameter_count)
    if not policy.hidden:
        return theta
    rng = np.random.default_rng([seed, 0])
    at = 0
    for o, i in policy.shapes:
        theta[at:at + o * i] = rng.standard_normal(o * i) / np.sqrt(i)
        at += o * i + o
    # The last layer starts at zero, so the first policy is the same calm one.
    o, i = policy.shapes[-1]
    theta[at - o - o * i:at - o] = 0.0
    return theta


def parameters_from(policy: Policy, start: Policy) -> npt.NDArray[np.float64]:
    """`policy`'s parameters for the weights of `start`, another policy of the same
    layers: columns of the first layer follow the channels' names (a channel `start`
    does not read starts at zero), the rest are copied. Starts a task from a policy
    learned for another, e.g. push from reach.

    Args:
        policy: the policy to train.
        start: the policy whose weights it starts from.

    Returns:
        The flat parameters for `policy`.

    Raises:
        ValueError: for other hidden layers or outputs, or a shared channel normalised
            otherwise.
    """
    if list(policy.hidden) != list(start.hidden):
        raise ValueError(f"--init: its hidden layers {list(start.hidden)} differ from {list(policy.hidden)}")
    if start.output_names != policy.output_names:
        k = next((k for k, (a, b) in enumerate(zip(start.output_names, policy.output_names)) if a != b),
                 min(len(start.output_names), len(policy.output_names)))
        given = repr(start.output_names[k]) if k < len(start.output_names) else "none"
        wanted = repr(policy.output_names[k]) if k < len(policy.output_names) else "none"
        raise ValueError(f"--init: it was made for another body plan: its output {k} is {given}, "
                         f"the learner's is {wanted}")
    where = {name: i for i, name in enumerate(start.observation_names)}
    theta = np.zeros(policy.parameter_count)
    mine, theirs = policy.layers(theta), start.layers()
    for column, name in enumerate(policy.observation_names):
        if name not in where:
            continue
        k = where[name]
        if start.offset[k] != policy.offset[column] or start.scale[k] != policy.scale[column]:
            raise ValueError(f"--init: channel {name!r} is normalised differently")
        mine[0][0][:, column] = theirs[0][0][:, k]
    mine[0][1][:] = theirs[0][1]
    for (w, b), (w0, b0) in zip(mine[1:], theirs[1:]):
        w[:] = w0
        b[:] = b0
    return theta


def centred_ranks(x: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    """Ranks scaled into [-0.5, 0.5]; ties broken by position, so the result is exact.

    Args:
        x: the scores, of any shape with at least two values.

    Returns:
        Their centred ranks, of x's shape.
    """
    flat = x.ravel()
    ranks = np.empty(flat.size)
    ranks[np.argsort(flat, kind="stable")] = np.arange(flat.size)
    return (ranks / (flat.size - 1) - 0.5).reshape(x.shape)


class Adam:
    """Adam's ascent, with new arrays for its moments on every step.

    Args:
        size: the parameters' count.
        rate: the step size.
        beta1: the first moment's decay.
        beta2: the second moment's decay.
        epsilon: keeps the division finite.
    """

    def __init__(self, size: int, rate: float, beta1: float = 0.9, beta2: float = 0.999,
                 epsilon: float = 1e-8) -> None:
        self.rate, self.beta1, self.beta2, self.epsilon = rate, beta1, beta2, epsilon
        self.m = np.zeros(size)
        self.v = np.zeros(size)
        self.t = 0

    def step(self, gradient: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
        """The change that climbs along `gradient`.

        Args:
            gradient: the direction of ascent.

        Returns:
            The change to add to the parameters.
        """
        self.t += 1
        self.m = self.beta1 * self.m + (1 - self.beta1) * gradient
        self.v = self.beta2 * self.v + (1 - self.beta2) * gradient * gradient
        corrected = self.rate * np.sqrt(1 - self.beta2**self.t) / (1 - self.beta1**self.t)
        return corrected * self.m / (np.sqrt(self.v) + self.epsilon)


#: What a checkpoint holds.
CHECKPOINT_KEYS = ("theta", "m", "v", "t", "generation", "settings", "history")


def save_checkpoint(path: str, state: dict[str, Any]) -> None:
    """Writes a checkpoint, whole or not at all.

    Args:
        path: the file.
        state: the arrays (CHECKPOINT_KEYS) to keep.

    Raises:
        OSError: when it cannot be written.
    """
    # The archive is made in memory: NumPy's writer, failing on a full disk, would
    # leave a zip file behind that complains when collected.
    archive = io.BytesIO()
    np.savez(archive, **state)

    def write(temporary: str) -> None:
        with open(temporary, "wb") as f:
            f.write(archive.getbuffer())

    write_atomically(path, write)


def load_checkpoint(path: str) -> dict[str, npt.NDArray[Any]]:
    """The checkpoint's arrays; only those a checkpoint holds are read, so that a
    foreign archive's other members cost nothing.

    Args:
        path: the file.

    Returns:
        Those of CHECKPOINT_KEYS that it has.
    """
    with np.load(path, allow_pickle=False) as data:
        return {k: data[k] for k in CHECKPOINT_KEYS if k in data.files}


def _text_member(state: dict[str, npt.NDArray[Any]], key: str) -> Any:
    """The JSON in a checkpoint's text member `key`, or raises ValueError saying why not."""
    if key not in state:
        raise ValueError(f"it has no {key!r}")
    a = state[key]
    if a.shape != () or a.dtype.kind != "U":
        raise ValueError(f"its {key} is not text")
    try:
        return json.loads(str(a))
    except ValueError as e:
        raise ValueError(f"its {key} is not JSON ({e})") from None


def checkpoint_fault(state: dict[str, npt.NDArray[Any]], parameter_count: int) -> str | None:
    """What makes a checkpoint unusable.

    Args:
        state: load_checkpoint's arrays.
        parameter_count: the policy's parameters.

    Returns:
        The fault, or None for a checkpoint that can be used.
    """
    missing = [k for k in CHECKPOINT_KEYS if k not in state]
    if missing:
        return f"it has no {missing[0]!r}"
    for key in ("theta", "m", "v"):
        a = state[key]
        if a.dtype != np.float64 or a.shape != (parameter_count,):
            return f"its {key} is {a.dtype} of shape {a.shape}, not float64 of shape ({parameter_count},)"
        if not np.isfinite(a).all():
            return f"its {key} is not finite"
    if (state["v"] < 0).any():
        return "its v is negative"
    for key in ("t", "generation"):
        a = state[key]
        if a.shape != () or a.dtype.kind not in "iu" or int(a) < 0:
            return f"its {key} is not a count"
    try:
        history = _text_member(state, "history")
    except ValueError as e:
        return str(e)
    generation = int(state["generation"])
    if not isinstance(history, list) or len(history) != generation:
        return f"its history is not a list of {generation} generations"
    fields = set(PROGRESS_FIELDS)
    if not all(isinstance(row, dict) and fields <= row.keys() for row in history):
        return "its history lacks a generation's figures"
    return None


def read_checkpoint(path: str, settings: dict[str, Any], parameter_count: int,
                    generations: int) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64],
                                               npt.NDArray[np.float64], int, int, list[dict[str, Any]]]:
    """The checkpoint to go on from.

    Args:
        path: the file.
        settings: the run's RESULT_SETTINGS, which the checkpoint's must equal.
        parameter_count: the policy's parameters.
        generations: the run's last generation.

    Returns:
        (theta, m, v, t, generation, history).

    Raises:
        SystemExit: status 2, after one line, for a file that cannot be read, is not
            a checkpoint, was made with other settings or is past `generations`.
    """
    if not os.path.exists(path):
        fail(PROGRAM, f"{path}: no checkpoint to resume from")
    unreadable = f"{path}: not a checkpoint this program can read"
    try:
        with open(path, "rb") as f:
            magic = f.read(4)
    except OSError as e:
        fail(PROGRAM, f"{path}: cannot read: {e.strerror or e}")
    if magic != b"PK\x03\x04":  # else NumPy would take it for a pickle, and say so
        fail(PROGRAM, f"{unreadable} (not an .npz archive)")
    try:
        state = load_checkpoint(path)
    except OSError as e:
        if e.errno is None:
            fail(PROGRAM, f"{unreadable} ({one_line(e)})")
        fail(PROGRAM, f"{path}: cannot read: {e.strerror}")
    except Exception as e:  # whatever the bytes are, the answer is one line
        fail(PROGRAM, f"{unreadable} ({one_line(e)})")
    # The settings first: a run started with other options is the likelier mistake.
    try:
        saved = _text_member(state, "settings")
    except ValueError as e:
        fail(PROGRAM, f"{unreadable} ({e})")
    if not isinstance(saved, dict):
        fail(PROGRAM, f"{unreadable} (its settings are not an object)")
    saved = dict(LATER_SETTINGS, **saved)
    if saved != settings:
        changed = sorted(k for k in set(settings) | set(saved) if saved.get(k) != settings.get(k))
        fail(PROGRAM, f"{path}: made with other settings ({', '.join(changed)})")
    fault = checkpoint_fault(state, parameter_count)
    if fault:
        fail(PROGRAM, f"{unreadable} ({fault})")
    generation = int(state["generation"])
    if generation > generations:
        fail(PROGRAM, f"{path}: already at generation {generation}, beyond --generations {generations}")
    return (state["theta"], state["m"], state["v"], int(state["t"]), generation,
            _text_member(state, "history"))


def prepare_output_folder(path: str) -> list[str]:
    """Makes the folder `path` (with its parents) and writes and removes a file there,
    so that a folder that cannot take the results is refused before any work, with
    the system's reason.

    Args:
        path: the folder.

    Returns:
        The folders it made, for unmake_folders.

    Raises:
        SystemExit: status 2, after one line, for a folder that cannot take a file.
    """
    here = os.path.abspath(path)
    missing: list[str] = []
    while not os.path.lexists(here):
        missing.append(here)
        here = os.path.dirname(here)
    made: list[str] = []
    try:
        for folder in reversed(missing):
            os.mkdir(folder)
            made.append(folder)
    except OSError as e:
        unmake_folders(made)
        fail(PROGRAM, f"--out {path}: cannot make the folder: {e.strerror}")
    if not os.path.isdir(path):
        fail(PROGRAM, f"--out {path}: not a folder")
    try:
        fd, probe = tempfile.mkstemp(prefix=".pelmora-train-", suffix=".probe", dir=path)
        try:
            os.write(fd, b"probe\n")
            os.fsync(fd)
        finally:
            os.close(fd)
            os.unlink(probe)
    except OSError as e:
        unmake_folders(made)
        fail(PROGRAM, f"--out {path}: cannot write there: {e.strerror}")
    return made


def unmake_folders(made: Sequence[str]) -> None:
    """Removes the folders prepare_output_folder made, deepest first, if still empty.

    Args:
        made: what prepare_output_folder returned.
    """
    for folder in reversed(made):
        try:
            os.rmdir(folder)
        except OSError:
            return


def filled_history(history: Sequence[dict[str, Any]]) -> list[dict[str, Any]]:
    """`history` with every row's LATER_FIELDS: a checkpoint's rows from before they
    existed get their steps and seconds so far from each generation's steps and speed,
    and no held-out figures.

    Args:
        history: a row of figures per generation.

    Returns:
        New rows; the given ones are left as they are.
    """
    rows, steps, seconds = [], 0, 0.0
    for h in history:
        row = dict(h)
        steps += row["steps"]
        speed = row["steps_per_second"]
        seconds += row["steps"] / speed if speed > 0 else 0.0
        row.setdefault("environment_steps", steps)
        row.setdefault("wall_seconds", seconds)
        row.setdefault("heldout_mean_return", None)
        row.setdefault("heldout_success_rate", None)
        steps, seconds = row["environment_steps"], row["wall_seconds"]
        rows.append(row)
    return rows


def plot_curve(history: Sequence[dict[str, Any]], out_dir: str, title: str, heldout_label: str = "held out") -> None:
    """Draws curve.png and curve.svg in `out_dir`: returns and success rates, of the
    population and of the held-out evaluations, against generations, environment
    steps and wall seconds, a column each.

    Args:
        history: a row of figures per generation.
        out_dir: the folder.
        title: the figure's title.
        heldout_label: the held-out curves' legend.

    Raises:
        OSError: when a file cannot be written.
    """
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    history = filled_history(history)
    evaluated = [h for h in history if h["heldout_success_rate"] is not None]
    axes_of = (("generation", "generation"), ("environment_steps", "environment steps"),
               ("wall_seconds", "wall seconds"))
    fig, panels = plt.subplots(2, 3, figsize=(13, 6.5), sharey="row", squeeze=False)
    for column, (key, label) in enumerate(axes_of):
        top, bottom = panels[0][column], panels[1][column]
        x = [h[key] for h in history]
        held = [h[key] for h in evaluated]
        top.plot(x, [h["mean_return"] for h in history], label="population: mean")
        top.plot(x, [h["best_return"] for h in history], label="population: best", alpha=0.5)
        if evaluated:
            top.plot(held, [h["heldout_mean_return"] for h in evaluated], "o-", color="tab:red", markersize=3,
                     label=heldout_label)
        if history and "random_return" in history[0]:
            top.axhline(history[0]["random_return"], color="grey", linestyle="--",
                        label="random controller (training episodes)")
        bottom.plot(x, [h["success_rate"] for h in history], color="tab:green", label="population")
        if evaluated:
            bottom.plot(held, [h["heldout_success_rate"] for h in evaluated], "o-", color="tab:red", markersize=3,
                        label=heldout_label)
        bottom.set_xlabel(label)
        bottom.set_ylim(-0.02, 1.02)
        top.grid(alpha=0.3)
        bottom.grid(alpha=0.3)
    panels[0][0].set_ylabel("return per episode")
    panels[1][0].set_ylabel("success rate")
    panels[0][0].legend(loc="best", fontsize="small")
    panels[1][0].legend(loc="best", fontsize="small")
    fig.suptitle(title)
    fig.tight_layout()
    for ext in ("png", "svg"):
        path = os.path.join(out_dir, "curve." + ext)
        def draw(temporary: str, ext: str = ext) -> None:
            fig.savefig(temporary, format=ext, dpi=100)

        write_atomically(path, draw)
    plt.close(fig)


#: Whole-number options: (least, most). The upper bounds keep a run within reach of a
#: machine's memory and the policy file within the readers' 64 MiB.
WHOLE_OPTIONS = {
    "generations": (1, 10**6), "population": (1, 100_000), "episodes": (1, 10_000), "max_steps": (2, 10**6),
    "hidden": (0, 10_000), "seed": (0, 2**63 - 1), "batch": (1, 100_000), "workers": (0, 1024),
    "checkpoint_every": (1, 10**6), "eval_every": (0, 10**6), "eval_episodes": (1, 10**6), "eval_steps": (2, 10**6),
}
#: Real options: (least, most, whether the least is excluded). A noise or step above
#: 100 means nothing to a tanh of inputs in [-1, 1], and keeps the parameters finite.
REAL_OPTIONS = {"noise": (0, 100, True), "rate": (0, 100, True), "decay": (0, 100, False),
                "worker_wait": (0, 86400, True)}


def parse_args(argv: Sequence[str]) -> argparse.Namespace:
    """The program's arguments, checked.

    Args:
        argv: the arguments, without the program's name.

    Returns:
        The options, numbers converted.

    Raises:
        SystemExit: status 2, after one line, for a bad argument.
    """
    p = Parser(PROGRAM, prog="python3 -m pelmora.train", description=(__doc__ or "").split("\n\n")[0])
    p.add_argument("--task", default=None, choices=_pelmora.task_names(),
                   help="the task (default: the scene's own; reach for the demo)")
    p.add_argument("--scene", default=None, metavar="FILE",
                   help="a scene file whose task's creature learns (default: the demo scene)")
    p.add_argument("--out", required=True, help="folder for the policy, progress, curve and checkpoint")
    p.add_argument("--generations", default=400)
    p.add_argument("--population", default=32, help="antithetic pairs per generation")
    p.add_argument("--noise", default=0.05, help="the fixed noise scale (sigma)")
    p.add_argument("--rate", default=0.02, help="Adam's step size")
    p.add_argument("--decay", default=0.005, help="weight decay")
    p.add_argument("--episodes", default=4, help="episodes per member per generation")
    p.add_argument("--max-steps", default=500, help="steps per episode")
    p.add_argument("--hidden", default=0, help="size of one hidden tanh layer; 0 for a linear policy")
    p.add_argument("--channels", default=None, metavar="NAMES",
                   help="comma-separated observation channels the policy reads (default: all of them)")
    p.add_argument("--normalise", default="bounds", choices=("bounds", "measured"),
                   help="scale each channel by its range (the trainer's ranges: see TRAINING_RANGES), "
                        "or by its spread in episodes of random actions")
    p.add_argument("--seed", default=1)
    p.add_argument("--init", default=None, metavar="POLICY",
                   help="start from this policy file's weights (e.g. push from a reach policy)")
    p.add_argument("--batch", default=4, help="pairs per rollout task")
    p.add_argument("--workers", default=None,
                   help="local worker processes (default: one per processor this process may use; "
                        "0: roll out in this process)")
    p.add_argument("--scheduler", default=None, help="tcp://HOST:PORT of an existing Dask cluster")
    p.add_argument("--worker-wait", default=60.0, metavar="SECONDS",
                   help="how long a generation waits for a Dask worker when none is left (default 60)")
    p.add_argument("--checkpoint-every", default=10, metavar="K")
    p.add_argument("--eval-every", default=10, metavar="K",
                   help="evaluate the central policy on the held-out episodes every K generations "
                        "and after the last (default 10; 0: never)")
    p.add_argument("--eval-episodes", default=100, metavar="N",
                   help="held-out episodes: seeds 1 to N, as pelmora.evaluate plays them (default 100)")
    p.add_argument("--eval-steps", default=None, metavar="STEPS",
                   help="steps per held-out episode (default: the scene's episode length, 1000 for the demo, "
                        "as pelmora.evaluate's)")
    p.add_argument("--resume", action="store_true", help="go on from DIR's checkpoint")
    p.add_argument("--quiet", action="store_true", help="no line per generation")
    args = p.parse_args(argv)
    for name, (least, most) in WHOLE_OPTIONS.items():
        if getattr(args, name) is not None:
            setattr(args, name, whole(p, "--" + name.replace("_", "-"), getattr(args, name), least, most))
    for name, (least, most, above) in REAL_OPTIONS.items():
        setattr(args, name, real(p, "--" + name.replace("_", "-"), getattr(args, name), least, most, above))
    if not args.out:
        p.error("--out must name a folder")
    if args.scheduler is not None and args.workers is not None:
        p.error("--workers and --scheduler exclude each other")
    if args.channels is not None:
        names = args.channels.split(",")
        if "" in names or len(set(names)) != len(names):
            p.error("--channels takes distinct names separated by commas")
    return args


#: The settings that decide the result: a checkpoint made with others is refused. The
#: scene is its fingerprint (hex; None for the demo), so that a scene file moved
#: elsewhere still resumes, and one edited does not.
RESULT_SETTINGS = ("task", "population", "noise", "rate", "decay", "episodes", "max_steps", "hidden", "channels",
                   "normalise", "seed", "init", "scene")
#: Settings added since the first checkpoints, with the value those were made with.
LATER_SETTINGS = {"channels": None, "normalise": "bounds", "scene": None}


class Progress:
    """Where training stands after `generation` generations. Made whole at the end of
    each generation and never changed, so that Ctrl+C at any point finds the last
    finished generation intact (Adam makes new arrays rather than updating its own).

    Args:
        theta: the central parameters.
        m: Adam's first moment.
        v: Adam's second moment.
        t: Adam's step count.
        generation: the generations finished.
    """

    __slots__ = ("theta", "m", "v", "t", "generation")

    def __init__(self, theta: npt.NDArray[np.float64], m: npt.NDArray[np.float64], v: npt.NDArray[np.float64],
                 t: int, generation: int) -> None:
        self.theta, self.m, self.v, self.t, self.generation = theta, m, v, t, generation


def train(args: argparse.Namespace, log: Callable[[str], object] = print) -> Policy:
    """Runs the training that `args` describe.

    Args:
        args: parse_args' options.
        log: takes each line of progress.

    Returns:
        The final Policy, also written into the folder.

    Raises:
        SystemExit: after one line, for a refusal (2), a failure (1) or an
            interruption (128 + the signal), after keeping a checkpoint of the last
            finished generation.
    """
    made: list[str] = []
    try:
        plan = _prepare(args)
        try:
            client = connect_scheduler(args.scheduler, args.worker_wait) if args.scheduler else None
        except SchedulerRefused as e:
            fail(PROGRAM, str(e))
        try:
            made = prepare_output_folder(args.out)
        except BaseException:
            if client is not None:
                client.close()
            raise
        return _run(args, plan, client, made, log)
    except KeyboardInterrupt as interrupt:
        unmake_folders(made)
        fail(PROGRAM, f"{what_ended(interrupt)} before the first generation; nothing written", status_of(interrupt))


class _Plan:
    """What _prepare checked: the template, the settings, the scene and where training starts."""

    def __init__(self, template: Policy, hidden: tuple[int, ...], settings: dict[str, Any], progress: Progress,
                 history: list[dict[str, Any]], scene: _pelmora.SceneFile | None = None) -> None:
        self.template, self.hidden, self.settings, self.progress, self.history, self.scene = (
            template, hidden, settings, progress, history, scene)


def scene_fit_fault(scene: _pelmora.SceneFile | None, task: str) -> str | None:
    """Why no environment of `task` can be made in the scene.

    Args:
        scene: the scene, or None for the demo.
        task: the task.

    Returns:
        The fault (a scene without a creature or a ball), or None when one can be made.
    """
    try:
        _pelmora.Environment(task, scene=scene).close()
    except ValueError as e:
        return str(e)
    return None


def _prepare(args: argparse.Namespace) -> _Plan:
    """Checks every argument and file before anything is started or made."""
    hidden = (args.hidden,) if args.hidden else ()
    scene = read_scene(PROGRAM, args.scene)
    if args.task is None:
        args.task = scene.task if scene is not None else "reach"
    fault = scene_fit_fault(scene, args.task)
    if fault:
        fail(PROGRAM, f"--scene {fault}")
    if args.eval_steps is None:
        args.eval_steps = scene.max_steps if scene is not None else _pelmora.SceneFile.demo().max_steps
    channels = args.channels.split(",") if args.channels is not None else None
    if channels is not None:
        known = _pelmora.Environment(args.task, args.max_steps, scene=scene).observation_names
        unknown = [name for name in channels if name not in known]
        if unknown:
            fail(PROGRAM, f"--channels: {args.task} has no channel {unknown[0]!r}")
    start = None
    if args.init and not args.resume:
        start, fault = read_policy(args.init)
        if fault:
            fail(PROGRAM, f"--init {fault}")
    template = _policy_template(args.task, hidden, args.max_steps, args.normalise, args.seed, channels, scene)
    settings = {k: getattr(args, k) for k in RESULT_SETTINGS if k != "scene"}
    settings["scene"] = None if scene is None or scene.is_demo else f"{scene.fingerprint:016x}"
    history: list[dict[str, Any]] = []
    if args.resume:
        theta, m, v, t, generation, history = read_checkpoint(
            os.path.join(args.out, CHECKPOINT), settings, template.parameter_count, args.generations)
    else:
        generation, m, v, t = 0, np.zeros(template.parameter_count), np.zeros(template.parameter_count), 0
        if start is not None:
            try:
                theta = parameters_from(template, start)
            except ValueError as e:
                fail(PROGRAM, str(e))
        else:
            theta = initial_parameters(template, args.seed)
    return _Plan(template, hidden, settings, Progress(theta, m, v, t, generation), history, scene)


class _CannotWrite(Exception):
    """An output that could not be written; the message names it and the reason."""


def _run(args: argparse.Namespace, plan: _Plan, client: Any, made: list[str], log: Callable[[str], object]) -> Policy:
    """Trains from where `plan` starts, with the rollouts on `client`'s cluster, a new
    local one, or in this process; then writes the results into the folder."""
    template, settings, history, scene = plan.template, plan.settings, plan.history, plan.scene
    checkpoint_path = os.path.join(args.out, CHECKPOINT)
    progress = plan.progress
    saved = progress.generation if args.resume else None
    optimiser = Adam(template.parameter_count, args.rate)
    optimiser.m, optimiser.v, optimiser.t = progress.m, progress.v, progress.t
    setup = {"task": args.task, "max_steps": args.max_steps, "policy": template.to_json(), "seed": args.seed,
             "noise": args.noise, "episodes": args.episodes, "scene": scene_setup(scene)}
    n = args.population
    batches = [(a, min(a + args.batch, n)) for a in range(0, n, args.batch)]

    def save() -> None:
        nonlocal saved
        try:
            save_checkpoint(checkpoint_path, {
                "theta": progress.theta, "m": progress.m, "v": progress.v, "t": np.int64(progress.t),
                "generation": np.int64(progress.generation), "settings": json.dumps(settings),
                "history": json.dumps(history[:progress.generation]),
            })
        except OSError as e:
            raise _CannotWrite(f"cannot write {checkpoint_path}: {e.strerror or e}") from None
        saved = progress.generation

    def kept() -> str:
        if saved is None:
            return "no checkpoint written"
        return f"{checkpoint_path} keeps generation {saved} of {args.generations}: --resume goes on from there"

    def keep() -> str:
        """Writes the checkpoint of the last finished generation if the one on disk is
        older, and says what the folder keeps."""
        if progress.generation > (saved or 0):
            try:
                save()
            except _CannotWrite as e:
                return f"{e}; {kept()}"
            except KeyboardInterrupt:  # a second Ctrl+C: the old file stays whole
                return f"interrupted again while writing; {kept()}"
        return kept()

    def stop(message: str, status: int) -> NoReturn:
        text = keep()
        _close_quietly(rollouts)
        if saved is None:
            unmake_folders(made)
        fail(PROGRAM, f"{message}; {text}", status)

    def say(message: str) -> None:
        note(PROGRAM, message)

    rollouts: SerialRollouts | DaskRollouts | None = (
        DaskRollouts(setup, client, wait=args.worker_wait, note=say) if client is not None else None)
    try:
        # A resumed run that only has its results to write needs no cluster.
        if rollouts is None and (args.workers == 0 or progress.generation == args.generations):
            rollouts = SerialRollouts(setup)
        elif rollouts is None:
            rollouts = DaskRollouts.local(setup, args.workers or usable_processors(), args.worker_wait, say)
        where = "this process" if rollouts.workers == 0 else f"{rollouts.workers} Dask workers"
        within = "" if scene is None or scene.is_demo else f" in {scene.source}"
        log(f"training {args.task}{within}: {template.parameter_count} parameters, {2 * n} members a generation, "
            f"rollouts in {where}")
        random_return = _random_baseline(args, scene)
        heldout_seeds = list(range(1, args.eval_episodes + 1))
        # Rows of a checkpoint from before these columns existed get them here.
        history[:progress.generation] = filled_history(history[:progress.generation])
        last = history[progress.generation - 1] if progress.generation else {}
        environment_steps, wall_seconds = last.get("environment_steps", 0), last.get("wall_seconds", 0.0)
        for generation in range(progress.generation, args.generations):
            began = time.perf_counter()
            results = rollouts.score(progress.theta, generation, batches)
            returns = np.concatenate([r for r, _, _ in results])  # (n, 2): +eps, -eps
            successes = sum(s for _, s, _ in results)
            steps = sum(t for _, _, t in results)
            ranks = centred_ranks(returns)
            weights = ranks[:, 0] - ranks[:, 1]
            gradient = np.zeros_like(progress.theta)
            for pair in range(n):
                gradient += weights[pair] * direction(args.seed, generation, pair, progress.theta.size)
            gradient /= 2 * n * args.noise
            gradient -= args.decay * progress.theta
            theta = progress.theta + optimiser.step(gradient)
            elapsed = time.perf_counter() - began
            environment_steps += steps
            wall_seconds += elapsed
            heldout: tuple[float, float] | tuple[None, None] = (None, None)
            if args.eval_every and ((generation + 1) % args.eval_every == 0 or generation + 1 == args.generations):
                heldout = heldout_evaluation(template, theta, args.task, heldout_seeds, args.eval_steps, scene)
            row = {
                "generation": generation + 1,
                "mean_return": float(returns.mean()),
                "best_return": float(returns.max()),
                "success_rate": successes / (2 * n * args.episodes),
                "steps": steps,
                "steps_per_second": steps / elapsed if elapsed > 0 else 0.0,
                "random_return": random_return,
                "environment_steps": environment_steps,
                "wall_seconds": wall_seconds,
                "heldout_mean_return": heldout[0],
                "heldout_success_rate": heldout[1],
            }
            del history[generation:]  # a row left by an interruption just before the next line
            history.append(row)
            progress = Progress(theta, optimiser.m, optimiser.v, optimiser.t, generation + 1)
            if not args.quiet:
                line = (f"generation {row['generation']:4d}: mean return {row['mean_return']:8.3f}, "
                        f"best {row['best_return']:8.3f}, success {100 * row['success_rate']:5.1f} %, "
                        f"{row['steps_per_second']:9.0f} steps/s")
                if heldout[0] is not None:
                    line += f"; held out: mean return {heldout[0]:8.3f}, success {100 * heldout[1]:5.1f} %"
                log(line)
            if progress.generation % args.checkpoint_every == 0 or progress.generation == args.generations:
                save()
        rollouts.close()
        rollouts = None

        training = dict(settings, generations=args.generations)
        policy = Policy(template.observation_names, template.offset, template.scale, plan.hidden, args.task,
                        progress.theta, training, template.output_names)
        title = (f"{args.task}: evolution strategies, seed {args.seed}; population at {args.max_steps} steps, "
                 f"held out on seeds 1-{args.eval_episodes} at {args.eval_steps}")
        label = f"held out ({args.eval_episodes} episodes, {args.eval_steps} steps)"
        for name, write in (("policy.json", policy.save),
                            ("progress.csv", lambda path: _write_progress(path, history)),
                            ("curve.png", lambda path: plot_curve(history, args.out, title, label))):
            path = os.path.join(args.out, name)
            try:
                write(path)
            except OSError as e:
                raise _CannotWrite(f"cannot write {path}: {e.strerror or e}") from None
        return policy
    except KeyboardInterrupt as interrupt:
        stop(what_ended(interrupt), status_of(interrupt))
    except _CannotWrite as e:
        _close_quietly(rollouts)
        fail(PROGRAM, f"{e}; {kept()}", 1)
    except (WorkersGone, RolloutFailed) as e:
        stop(str(e), 1)
    except BaseException:
        _close_quietly(rollouts)
        raise


def _close_quietly(rollouts: SerialRollouts | DaskRollouts | None) -> None:
    """Closes the rollouts' cluster; a second Ctrl+C meanwhile leaves the rest to exit."""
    if rollouts is None:
        return
    try:
        rollouts.close()
    except (Exception, KeyboardInterrupt):
        pass


def heldout_evaluation(template: Policy, theta: npt.NDArray[np.float64], task: str, seeds: Sequence[int],
                       max_steps: int, scene: _pelmora.SceneFile | None = None) -> tuple[float, float]:
    """The central policy's figures on the held-out episodes, as pelmora.evaluate
    computes them for its policy file.

    Args:
        template: the trained policy's channels, normalisation and layers.
        theta: the central parameters.
        task: the task.
        seeds: the held-out episodes' seeds.
        max_steps: steps per episode.
        scene: the scene, or None for the demo.

    Returns:
        (mean return, success rate).
    """
    from .evaluate import play

    policy = Policy(template.observation_names, template.offset, template.scale, template.hidden, task, theta,
                    output_names=template.output_names)
    returns, successes = play(task, max_steps, policy.to_json(), seeds, scene)
    return float(returns.mean()), float(np.mean(successes))


def _random_baseline(args: argparse.Namespace, scene: _pelmora.SceneFile | None) -> float:
    """The random controller's mean return on the first generation's episodes: the line
    the curve should climb above."""
    seeds = episode_seeds(args.seed, 0, max(args.episodes, 8))
    returns, _, _ = _pelmora.play_episodes(args.task, args.max_steps, None, [int(s) for s in seeds], scene)
    return float(returns.mean())


def _write_progress(path: str, history: Sequence[dict[str, Any]]) -> None:
    def write(temporary: str) -> None:
        with open(temporary, "w", newline="") as f:
            out = csv.writer(f)
            out.writerow(CSV_FIELDS)
            for h in filled_history(history):
                out.writerow(["" if h[k] is None else repr(h[k]) if isinstance(h[k], float) else h[k]
                              for k in CSV_FIELDS])

    write_atomically(path, write)


def main(argv: Sequence[str] | None = None) -> int | str | None:
    """Runs the program.

    Args:
        argv: the arguments, without the program's name; None for the command line's.

    Returns:
        Its exit status (a refusal has printed its line).
    """
    try:
        with stop_signals_raise():
            args = parse_args(sys.argv[1:] if argv is None else argv)
            # A line per generation as it ends, also into a pipe.
            train(args, log=lambda line: print(line, flush=True))
    except SystemExit as e:
        return e.code
    print(f"policy: {os.path.join(args.out, 'policy.json')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
