"""Our step against Box2D's on the same scene, as a ratio: the runner's benchmark scene
(`pelmora-run --balls N`) and the Box2D comparison scene (`--balls N`, awake or
sleeping), run alternately on one pinned processor, medians of the rounds.

    /usr/bin/python3 bench/compare_box2d.py BOX2D_SCENE [--runner build/release/src/pelmora-run]
        [--balls 6 60] [--steps 20000] [--rounds 5] [--cpu 3]

BOX2D_SCENE is the binary that ../shared/bench/box2d/build.sh prints (it needs Debian's
libbox2d-dev). Prints one line per ball count: our µs per step, Box2D's awake and
sleeping, and our time over each.
"""

import argparse
import re
import statistics
import subprocess
import sys


def ours(runner, cpu, balls, steps):
    done = subprocess.run(["taskset", "-c", str(cpu), runner, "--balls", str(balls), "--steps", str(steps), "--quiet"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"compare_box2d: {done.stderr.strip()}")
    out = done.stdout
    rate = float(re.search(r"steps/second: +([0-9.]+)", out).group(1))
    return 1e6 / rate


def box2d(binary, cpu, balls, steps, sleeping):
    args = ["taskset", "-c", str(cpu), binary, str(steps), "--balls", str(balls)] + ([] if sleeping else ["--nosleep"])
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return float(re.search(r"us_per_step=([0-9.]+)", out).group(1))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("box2d")
    p.add_argument("--runner", default="build/release/src/pelmora-run")
    p.add_argument("--balls", type=int, nargs="+", default=[6, 60])
    p.add_argument("--steps", type=int, default=20000)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--cpu", type=int, default=3)
    a = p.parse_args(argv)
    print(f"{'balls':>5} {'ours µs':>8} {'awake µs':>9} {'asleep µs':>10} {'/awake':>7} {'/asleep':>8}")
    for balls in a.balls:
        mine, awake, asleep = [], [], []
        for _ in range(a.rounds):
            mine.append(ours(a.runner, a.cpu, balls, a.steps))
            awake.append(box2d(a.box2d, a.cpu, balls, a.steps, False))
            asleep.append(box2d(a.box2d, a.cpu, balls, a.steps, True))
        m, w, s = (statistics.median(x) for x in (mine, awake, asleep))
        print(f"{balls:>5} {m:>8.2f} {w:>9.2f} {s:>10.2f} {m / w:>7.2f} {m / s:>8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
