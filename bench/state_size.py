"""Sizes of saved states, and what saving and restoring one costs: World, Env (reach and
push) and VecEnv(8), each fresh and over a stretch of steps with random actions (a
state grows by 18 bytes for every touch that the solver's warm start remembers).

    PYTHONPATH=build/release/python /usr/bin/python3 bench/state_size.py
"""

import statistics
import time

import numpy as np

import pelmora


def sizes(obj, advance, steps=500):
    seen = [len(obj.get_state())]
    for _ in range(steps):
        advance()
        seen.append(len(obj.get_state()))
    return seen


def cost(call, repeats=200):
    """Median microseconds of a call, over `repeats` calls."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return 1e6 * statistics.median(times)


def main():
    rng = np.random.default_rng(0)
    world = pelmora.World()
    rows = [("World", world, sizes(world, world.step))]
    for task in ("reach", "push"):
        env = pelmora.Env(task, seed=1)
        env.reset()

        def advance(env=env):
            *_, terminated, truncated, _ = env.step(rng.uniform(0, 1, 16).astype(np.float32))
            if terminated or truncated:
                env.reset()

        rows.append((f"Env {task}", env, sizes(env, advance)))
    vec = pelmora.VecEnv(8, seed=1)
    vec.reset()
    rows.append(("VecEnv(8)", vec, sizes(vec, lambda: vec.step(rng.uniform(0, 1, (8, 16)).astype(np.float32)))))
    print(f"{'object':<10} {'fresh':>8} {'least':>8} {'most':>8} {'get_state':>11} {'set_state':>11}")
    for name, obj, seen in rows:
        state = obj.get_state()
        get = cost(obj.get_state)
        put = cost(lambda: obj.set_state(state))
        print(f"{name:<10} {seen[0]:>8} {min(seen):>8} {max(seen):>8} {get:>9.0f}us {put:>9.0f}us")


if __name__ == "__main__":
    main()
