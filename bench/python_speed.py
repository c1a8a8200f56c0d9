"""Steps per second of the simulation seen from Python: the C++ step alone, Env.step
called from a Python loop, and VecEnv with one and two worker threads.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_speed.py

Run by hand on a quiet machine (other work on the cores lowers every figure).
"""

import argparse
import time

import numpy as np

import pelmora


def rate(steps, run):
    start = time.perf_counter()
    run()
    return steps / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--world-steps", type=int, default=100_000)
    parser.add_argument("--env-steps", type=int, default=20_000)
    parser.add_argument("--num-envs", type=int, default=64)
    parser.add_argument("--vec-steps", type=int, default=500, help="batched steps per VecEnv run")
    args = parser.parse_args()

    world = pelmora.World(seed=7)
    world.step(100)  # past the first contacts' set-up
    print(f"World.step({args.world_steps}), one call: "
          f"{rate(args.world_steps, lambda: world.step(args.world_steps)):12,.0f} steps/s")

    # Actions drawn beforehand, so that the figure is the environment's and the loop's.
    rng = np.random.default_rng(1)
    actions = rng.uniform(0.0, 1.0, size=(1000, 16)).astype(np.float32)
    env = pelmora.Env("reach", seed=1)
    env.reset()

    def env_loop():
        for i in range(args.env_steps):
            _, _, terminated, truncated, _ = env.step(actions[i % 1000])
            if terminated or truncated:
                env.reset()

    print(f"Env.step from a Python loop:      {rate(args.env_steps, env_loop):12,.0f} steps/s")

    batch = rng.uniform(0.0, 1.0, size=(args.num_envs, 16)).astype(np.float32)
    for threads in (1, 2):
        vec = pelmora.VecEnv(args.num_envs, task="reach", seed=1, threads=threads)
        vec.reset()

        def vec_loop():
            for _ in range(args.vec_steps):
                vec.step(batch)

        steps = args.vec_steps * args.num_envs
        print(f"VecEnv({args.num_envs}), {threads} thread{'s' if threads > 1 else ' '}:        "
              f"{rate(steps, vec_loop):12,.0f} environment steps/s")
        vec.close()


if __name__ == "__main__":
    main()
