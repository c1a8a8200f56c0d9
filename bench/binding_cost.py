"""What the Python binding costs a step: Env.step against the C++ Environment::step
alone, and VecEnv.step against the C++ VectorEnvironment::step, per environment step.

    cmake --build --preset release --target pelmora_binding_core _pelmora
    PYTHONPATH=build/release/python /usr/bin/python3 bench/binding_cost.py

Both sides take the same steps: the same seed, every action value 0.6, an episode
limit that is never reached (an Env run in which the episode succeeds is refused; a
batch resets such an environment alike on both sides). The C++
side is bench/binding_core.cpp, run on the module's own copy of the core. Runs
alternate between the two sides, all pinned to the same processors (one for Env and
one-thread batches, two for two threads); each figure is the median of the repeats,
the difference the median of the pairs' differences; "speed" is Python's rate as a
share of C++'s.
Run it on a quiet machine: other work on the pinned processors shows in every figure.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

import pelmora

ACTION_VALUE = np.float32(0.6)  # bench/binding_core.cpp's value
LONG_EPISODE = 10**9


def core_figure(program, args):
    """ns per environment step from one run of the C++ program."""
    out = subprocess.run([str(program), *map(str, args)], capture_output=True, text=True, check=True)
    nanoseconds, ended = out.stdout.split()
    # A batch resets an environment that succeeded on both sides alike; a lone
    # Environment would step on where Env refuses to.
    if ended != "0" and args[0] == "env":
        sys.exit(f"an episode succeeded in {' '.join(map(str, args))}: choose another seed")
    return float(nanoseconds)


def env_figure(task, seed, warm, steps):
    """ns per Env.step call from a Python loop, on the same steps as the C++ run."""
    env = pelmora.Env(task, seed=seed, max_steps=LONG_EPISODE)
    env.reset(seed=seed)
    action = np.full(16, ACTION_VALUE, dtype=np.float32)
    step = env.step
    for _ in range(warm):
        step(action)
    start = time.perf_counter_ns()
    for _ in range(steps):
        result = step(action)
    elapsed = time.perf_counter_ns() - start
    if env.core.success or result[2]:
        sys.exit(f"an episode succeeded in the {task} run: choose another seed")
    env.close()
    return elapsed / steps


def vec_figure(task, count, threads, seed, warm, steps):
    """ns per environment step of VecEnv.step, on the same steps as the C++ run."""
    vec = pelmora.VecEnv(count, task=task, seed=seed, threads=threads, max_steps=LONG_EPISODE)
    vec.reset(seed=seed)
    actions = np.full((count, 16), ACTION_VALUE, dtype=np.float32)
    step = vec.step
    for _ in range(warm):
        step(actions)
    start = time.perf_counter_ns()
    for _ in range(steps):
        step(actions)
    elapsed = time.perf_counter_ns() - start
    vec.close()
    return elapsed / (steps * count)


def alternate(repeats, core, python):
    """Medians of core, python and of their difference, pair by pair, over runs that
    alternate between the two: a pair's runs follow each other, so that a slow spell
    of the machine weighs on both sides of a difference alike."""
    pairs = []
    for r in range(repeats):
        # Which side goes first alternates too, so that neither always follows the other.
        if r % 2 == 0:
            pairs.append((core(), python()))
        else:
            python_ns = python()
            pairs.append((core(), python_ns))
    return (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
            statistics.median(p[1] - p[0] for p in pairs))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--core", type=Path,
                        default=Path(__file__).resolve().parent.parent / "build/release/bench/pelmora_binding_core",
                        help="the pelmora_binding_core program (default: the release build's)")
    parser.add_argument("--task", default="reach", choices=pelmora.task_names())
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=9)
    parser.add_argument("--steps", type=int, default=20_000, help="timed Env steps a run")
    parser.add_argument("--env-steps", type=int, default=64_000, help="timed environment steps a VecEnv run")
    parser.add_argument("--cpus", default=None,
                        help="two processors to pin to, as 2,3 (default: the first two this process may use)")
    args = parser.parse_args()
    if not args.core.is_file():
        sys.exit(f"no {args.core}: build the target pelmora_binding_core, or give --core")
    allowed = sorted(os.sched_getaffinity(0))
    cpus = [int(c) for c in args.cpus.split(",")] if args.cpus else allowed[:2]
    if len(cpus) < 2:
        sys.exit("two processors are needed (the two-thread batches)")

    print(f"task {args.task}, seed {args.seed}, pinned to processors {cpus[0]} (one thread) and "
          f"{cpus[0]},{cpus[1]} (two); medians of {args.repeats} alternating runs")
    os.sched_setaffinity(0, cpus[:1])
    warm = 500
    core_ns, env_ns, difference = alternate(
        args.repeats,
        lambda: core_figure(args.core, ["env", args.task, args.seed, warm, args.steps]),
        lambda: env_figure(args.task, args.seed, warm, args.steps))
    print(f"\n{'':28}{'C++ ns':>10}{'Python ns':>11}{'difference':>12}{'speed':>8}")
    print(f"{'Env.step':28}{core_ns:10.0f}{env_ns:11.0f}{difference:12.0f}{core_ns / env_ns:8.2f}")

    print(f"\n{'per environment step':28}{'C++ ns':>10}{'Python ns':>11}{'difference':>12}{'speed':>8}"
          f"{'C++ k/s':>10}{'Python k/s':>12}")
    for threads in (1, 2):
        os.sched_setaffinity(0, cpus[:threads])
        for count in (1, 8, 16, 64):
            steps = max(1, args.env_steps // count)
            core_ns, vec_ns, difference = alternate(
                args.repeats,
                lambda: core_figure(args.core, ["vec", args.task, count, threads, args.seed, 20, steps]),
                lambda: vec_figure(args.task, count, threads, args.seed, 20, steps))
            name = f"VecEnv({count}), {threads} thread{'s' if threads > 1 else ''}"
            print(f"{name:28}{core_ns:10.0f}{vec_ns:11.0f}{difference:12.0f}{core_ns / vec_ns:8.2f}"
                  f"{1e6 / core_ns:10.0f}{1e6 / vec_ns:12.0f}")
    os.sched_setaffinity(0, allowed)


if __name__ == "__main__":
    main()
