"""How well a policy does a task, beside the random controller on the same episodes.

    python3 -m pelmora.evaluate --policy FILE --task reach --episodes 100

Plays episodes from seeds first … first + episodes − 1 (default 1 … 100; training
draws its episode seeds from a 63-bit range, so these are episodes it never saw)
with the policy and with the random controller, exactly as ``pelmora-run --task TASK
--seed S`` plays episode S, and prints each one's mean return with its standard
error and its success rate.
"""

import argparse
import math
import sys

import numpy as np

from . import _pelmora
from .policy import Policy, PolicyError


def summary(returns, successes):
    """(mean, standard error, success rate) of one controller's episodes."""
    returns = np.asarray(returns, dtype=np.float64).ravel()
    n = returns.size
    error = float(returns.std(ddof=1) / math.sqrt(n)) if n > 1 else float("nan")
    return float(returns.mean()), error, float(np.mean(successes))


def evaluate(policy_text, task, seeds, max_steps):
    """{"policy": (mean, error, rate), "random": (...)} on the same seeds."""
    seeds = [int(s) for s in seeds]
    out = {}
    for name, text in (("policy", policy_text), ("random", None)):
        returns, successes, _ = _pelmora.play_episodes(task, max_steps, text, seeds)
        out[name] = summary(returns, successes)
    return out


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m pelmora.evaluate", description=__doc__.split("\n\n")[0])
    p.add_argument("--policy", required=True, help="a policy file")
    p.add_argument("--task", default=None, help="the task (default: the one the policy was trained for)")
    p.add_argument("--episodes", type=int, default=100)
    p.add_argument("--first-seed", type=int, default=1)
    p.add_argument("--max-steps", type=int, default=1000, help="steps per episode (Env's default)")
    args = p.parse_args(sys.argv[1:] if argv is None else argv)
    if args.episodes < 1:
        p.error("--episodes must be at least 1")
    if args.max_steps < 2:
        p.error("--max-steps must be at least 2")
    # pelmora-run takes seed 0 to mean a fresh one, so episode 0 could not be replayed there.
    if not 1 <= args.first_seed or args.first_seed + args.episodes > 2**64:
        p.error("the seeds must lie in [1, 2**64 - 1]")
    try:
        policy = Policy.load(args.policy)
    except PolicyError as e:
        print(f"pelmora.evaluate: {e}", file=sys.stderr)
        return 2
    task = args.task or policy.task
    if task is None:
        p.error("the policy names no task: give --task")
    if task not in _pelmora.task_names():
        p.error(f"unknown task {task!r}; the tasks are {', '.join(_pelmora.task_names())}")
    seeds = range(args.first_seed, args.first_seed + args.episodes)
    try:
        results = evaluate(policy.to_json(), task, seeds, args.max_steps)
    except ValueError as e:
        print(f"pelmora.evaluate: {args.policy}: {e}", file=sys.stderr)
        return 2
    print(f"{task}, {args.episodes} episodes (seeds {seeds.start} to {seeds.stop - 1}), "
          f"at most {args.max_steps} steps each")
    for name in ("policy", "random"):
        mean, error, rate = results[name]
        print(f"  {name:6s}  mean return {mean:8.3f} ± {error:.3f}   success {100 * rate:5.1f} %")
    return 0


if __name__ == "__main__":
    sys.exit(main())
