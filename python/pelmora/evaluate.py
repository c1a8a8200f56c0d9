"""How well a policy does a task, beside the random controller on the same episodes.

    python3 -m pelmora.evaluate --policy FILE --task reach --episodes 100
    python3 -m pelmora.evaluate --policy FILE --scene scenes/arm.json

Plays episodes from seeds first … first + episodes − 1 (default 1 … 100; training
draws its episode seeds from a 63-bit range, so these are episodes it never saw)
with the policy and with the random controller, exactly as ``pelmora-run --task TASK
--seed S`` plays episode S, and prints each one's mean return with its standard
error and its success rate. With ``--scene FILE`` the episodes are that scene's, its
task's creature driven; episodes are at most the scene's length unless
``--max-steps`` says otherwise.

A bad argument, scene or policy file is one line naming the fault and status 2 (a
policy made for another body plan names the first channel or output it needs that
the creature lacks); Ctrl+C ends it with one line and status 130.
"""

from __future__ import annotations

import argparse
import math
import sys
from typing import Sequence

import numpy as np
import numpy.typing as npt

from . import _pelmora
from ._cli import Parser, fail, read_policy, read_scene, status_of, stop_signals_raise, what_ended, whole

PROGRAM = "pelmora.evaluate"
#: Episodes played per call into the simulation: Ctrl+C is honoured between calls.
CHUNK = 10


def summary(returns: npt.ArrayLike, successes: Sequence[bool] | npt.NDArray[np.bool_]) -> tuple[float, float, float]:
    """The figures of one controller's episodes.

    Args:
        returns: every episode's return.
        successes: whether each succeeded.

    Returns:
        (mean return, its standard error (NaN for one episode), success rate).
    """
    returns = np.asarray(returns, dtype=np.float64).ravel()
    n = returns.size
    error = float(returns.std(ddof=1) / math.sqrt(n)) if n > 1 else float("nan")
    return float(returns.mean()), error, float(np.mean(successes))


def play(task: str, max_steps: int, policy_text: str | None, seeds: Sequence[int],
         scene: _pelmora.SceneFile | None = None) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.bool_]]:
    """Plays every seed's episode, CHUNK episodes at a time; each episode depends only
    on its seed, so the chunks change nothing.

    Args:
        task: the task.
        max_steps: steps per episode.
        policy_text: a policy file's text, or None for the random controller.
        seeds: the episodes' seeds.
        scene: the scene, or None for the demo.

    Returns:
        (returns, successes), one per seed.
    """
    returns, successes = [], []
    for at in range(0, len(seeds), CHUNK):
        r, s, _ = _pelmora.play_episodes(task, max_steps, policy_text, seeds[at:at + CHUNK], scene)
        returns.append(r.ravel())
        successes.append(s.ravel())
    return np.concatenate(returns), np.concatenate(successes)


def evaluate(policy_text: str, task: str, seeds: Sequence[int], max_steps: int,
             scene: _pelmora.SceneFile | None = None) -> dict[str, tuple[float, float, float]]:
    """Scores the policy and the random controller on the same episodes.

    Args:
        policy_text: a policy file's text.
        task: the task.
        seeds: the episodes' seeds.
        max_steps: steps per episode.
        scene: the scene, or None for the demo.

    Returns:
        {"policy": (mean, error, rate), "random": (...)}, as summary() gives them.
    """
    seeds = [int(s) for s in seeds]
    return {name: summary(*play(task, max_steps, text, seeds, scene))
            for name, text in (("policy", policy_text), ("random", None))}


def parse_args(argv: Sequence[str]) -> argparse.Namespace:
    """The program's arguments, checked.

    Args:
        argv: the arguments, without the program's name.

    Returns:
        The options, numbers converted.

    Raises:
        SystemExit: status 2, after one line, for a bad argument.
    """
    p = Parser(PROGRAM, prog="python3 -m pelmora.evaluate", description=(__doc__ or "").split("\n\n")[0])
    p.add_argument("--policy", required=True, help="a policy file")
    p.add_argument("--task", default=None, help="the task (default: the one the policy was trained for)")
    p.add_argument("--episodes", default=100)
    p.add_argument("--first-seed", default=1)
    p.add_argument("--max-steps", default=None,
                   help="steps per episode (Env's default: the scene's episode length, 1000 for the demo)")
    p.add_argument("--scene", default=None, metavar="FILE", help="a scene file (default: the demo scene)")
    args = p.parse_args(argv)
    args.episodes = whole(p, "--episodes", args.episodes, 1, 10**6)
    if args.max_steps is not None:
        args.max_steps = whole(p, "--max-steps", args.max_steps, 2, 10**6)
    # Episode seeds take 63 bits, as Env reports them and pelmora-run --task plays them.
    args.first_seed = whole(p, "--first-seed", args.first_seed, 0, 2**63 - args.episodes)
    if args.task is not None and args.task not in _pelmora.task_names():
        p.error(f"unknown task {args.task!r}; the tasks are {', '.join(_pelmora.task_names())}")
    return args


def main(argv: Sequence[str] | None = None) -> int | str | None:
    """Runs the program.

    Args:
        argv: the arguments, without the program's name; None for the command line's.

    Returns:
        Its exit status (a refusal has printed its line).
    """
    try:
        with stop_signals_raise():
            try:
                return _main(sys.argv[1:] if argv is None else argv)
            except KeyboardInterrupt as interrupt:
                fail(PROGRAM, what_ended(interrupt), status_of(interrupt))
    except SystemExit as e:
        return e.code


def _main(argv: Sequence[str]) -> int:
    args = parse_args(argv)
    scene = read_scene(PROGRAM, args.scene)
    policy, fault = read_policy(args.policy)
    if policy is None:
        fail(PROGRAM, fault)
    task = args.task or policy.task
    if task is None:
        fail(PROGRAM, "the policy names no task: give --task")
    if task not in _pelmora.task_names():
        fail(PROGRAM, f"{args.policy}: trained for the unknown task {task!r}: give --task")
    try:
        # The policy fits the scene's learner in the task (a scene without one refuses any).
        _pelmora.fit_policy(policy.to_json(), task, scene)
    except ValueError as e:
        message = str(e)
        if message.startswith("policy: "):
            fail(PROGRAM, f"{args.policy}: {message[len('policy: '):]}")
        fail(PROGRAM, f"--scene {message}")
    max_steps = args.max_steps or (scene or _pelmora.SceneFile.demo()).max_steps
    seeds = range(args.first_seed, args.first_seed + args.episodes)
    # The heading first: the episodes may take minutes.
    within = "" if scene is None or scene.is_demo else f" in {scene.source}"
    print(f"{task}{within}, {args.episodes} episodes (seeds {seeds.start} to {seeds.stop - 1}), "
          f"at most {max_steps} steps each", flush=True)
    results = evaluate(policy.to_json(), task, seeds, max_steps, scene)
    for name in ("policy", "random"):
        mean, error, rate = results[name]
        print(f"  {name:6s}  mean return {mean:8.3f} ± {error:.3f}   success {100 * rate:5.1f} %")
    return 0


if __name__ == "__main__":
    sys.exit(main())
