"""How far the observation's channels reach, against their bounds: the largest
magnitude each group of channels takes, and how often a value is held at a bound
(clipped), over many steps of random actions, of the example policies and of the
World with the mouse dragging bodies about.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/observation_range.py [--steps 1000] [--envs 64]

Random actions come in two kinds: uniform in [0, 1] every step, and held for a while
at 0 or 1 (as a policy whose tanh saturates drives the creature, the fastest it goes
by itself). A value exactly at a bound counts as clipped: the channels are clamped,
and a free value lands exactly on a float bound almost never.
"""

import argparse
import os
import sys

import numpy as np

import pelmora
from pelmora import Policy

GROUPS = {
    "vx, vy": lambda n: n in ("vx", "vy"),
    "angular_velocity": lambda n: n == "angular_velocity",
    "joint rates": lambda n: n.endswith("_rate"),
    "target_x, target_y": lambda n: n in ("target_x", "target_y"),
    "goal_x, goal_y": lambda n: n in ("goal_x", "goal_y"),
}
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


class Tally:
    def __init__(self, names, low, high):
        self.columns = {g: [i for i, n in enumerate(names) if pick(n)] for g, pick in GROUPS.items()}
        self.low, self.high = np.asarray(low), np.asarray(high)
        self.largest = dict.fromkeys(GROUPS, 0.0)
        self.clipped = dict.fromkeys(GROUPS, 0)
        self.values = dict.fromkeys(GROUPS, 0)

    def add(self, obs):
        obs = np.atleast_2d(obs)
        for g, c in self.columns.items():
            if not c:
                continue
            v = obs[:, c]
            self.largest[g] = max(self.largest[g], float(np.abs(v).max()))
            self.clipped[g] += int(((v <= self.low[c]) | (v >= self.high[c])).sum())
            self.values[g] += v.size

    def report(self, title, steps):
        print(f"{title} ({steps} steps)")
        for g in GROUPS:
            if self.values[g]:
                c = self.columns[g][0]
                print(f"  {g:20s} bound ±{self.high[c]:<6g} largest {self.largest[g]:7.3f}   clipped "
                      f"{self.clipped[g]} of {self.values[g]} values ({self.clipped[g] / self.values[g]:.2e})")


def random_actions(task, envs, steps, held, seed):
    vec = pelmora.VecEnv(envs, task=task, seed=seed, threads=2)
    tally = Tally(vec.observation_names, vec.single_observation_space.low, vec.single_observation_space.high)
    rng = np.random.default_rng(seed)
    obs, _ = vec.reset()
    tally.add(obs)
    actions = rng.integers(0, 2, (envs, 16)).astype(np.float32)
    for _ in range(steps):
        if held:
            change = rng.random((envs, 16)) < 0.02  # held for 50 steps on average
            actions = np.where(change, rng.integers(0, 2, (envs, 16)), actions).astype(np.float32)
        else:
            actions = rng.random((envs, 16), dtype=np.float32)
        obs, *_ = vec.step(actions)
        tally.add(obs)
    vec.close()
    return tally


def example_policy(task, episodes, steps):
    policy = Policy.load(os.path.join(EXAMPLES, f"{task}_policy.json"))
    env = pelmora.Env(task, max_steps=steps)
    tally = Tally(env.observation_names, env.observation_space.low, env.observation_space.high)
    total = 0
    for seed in range(1, episodes + 1):
        obs, _ = env.reset(seed=seed)
        tally.add(obs)
        done = False
        while not done:
            obs, _, terminated, truncated, _ = env.step(policy.act(obs, names=env.observation_names))
            tally.add(obs)
            total += 1
            done = terminated or truncated
    env.close()
    return tally, total


def drags(steps, seed, wild=False):
    """The World with the mouse grabbing the creature's torso (or whatever lies at a
    random point) now and then and pulling it about the box, the pointer moving a few
    tenths of a unit a step as a quick hand moves it; `wild`: jumping to a random
    place in the box every tenth step, the hardest pull there is."""
    world = pelmora.World(seed)
    tally = Tally(world.observation_names, world.observation_low, world.observation_high)
    rng = np.random.default_rng(seed)
    t = 0
    while t < steps:
        for _ in range(int(rng.integers(1, 200))):
            world.step()
            tally.add(world.observation)
            t += 1
        if rng.random() < 0.5:
            x, y = float(world.observation[0]), float(world.observation[1])  # the torso's centre
        else:
            x, y = rng.uniform(0.2, 5.8), rng.uniform(0.2, 3.8)
        if world.grab(x, y):
            for _ in range(int(rng.integers(10, 300))):
                if wild:
                    if rng.random() < 0.1:
                        x, y = rng.uniform(0.0, 6.0), rng.uniform(0.0, 4.0)
                else:
                    x = float(np.clip(x + rng.normal(0, 0.2), 0.0, 6.0))
                    y = float(np.clip(y + rng.normal(0, 0.2), 0.0, 4.0))
                world.drag(x, y)
                world.step()
                tally.add(world.observation)
                t += 1
            world.release()
    return tally


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=1000, help="steps of each environment")
    parser.add_argument("--envs", type=int, default=64)
    parser.add_argument("--episodes", type=int, default=100, help="episodes of each example policy")
    args = parser.parse_args()
    for task in ("reach", "push"):
        for held in (False, True):
            kind = "held at 0 or 1" if held else "uniform"
            tally = random_actions(task, args.envs, args.steps, held, seed=1 + held + 10 * (task == "push"))
            tally.report(f"{task}, random actions {kind}, {args.envs} environments", args.envs * args.steps)
        tally, total = example_policy(task, args.episodes, 1000)
        tally.report(f"{task}, examples/{task}_policy.json on seeds 1 to {args.episodes}", total)
    drags(args.envs * args.steps, seed=5).report("World, mouse drags", args.envs * args.steps)
    drags(args.envs * args.steps, seed=6, wild=True).report("World, wild mouse drags", args.envs * args.steps)


if __name__ == "__main__":
    sys.exit(main())
