"""Our step against Box2D's on the same scene, as a ratio: the runner's benchmark scene
(`pelmora-run --balls N [--ball-radius R]`) and the Box2D comparison scene (`--balls N`,
awake or sleeping), run alternately on one pinned processor, medians of the rounds.

    /usr/bin/python3 bench/compare_box2d.py BOX2D_SCENE [--runner build/release/src/pelmora-run]
        [--balls 6 60] [--ball-radius R] [--steps 20000] [--rounds 5] [--cpu 3]

BOX2D_SCENE is the binary that ../shared/bench/box2d/build.sh prints (it needs Debian's
libbox2d-dev); with --ball-radius, the one that bench/build_box2d_scene.sh prints, which
takes that option too. Prints one line per ball count: our mean µs per step, Box2D's
awake and sleeping, our time over each, and our 99.9th percentile and worst step (from
runs of their own with --profile, whose clock reads would otherwise count in the mean).
With three ball counts or more, also the exponent of each one's growth with the count
(least squares on the logarithms).
"""

import argparse
import math
import re
import statistics
import subprocess
import sys


def run(args):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"compare_box2d: {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout


def ours(a, balls, profile):
    args = ["taskset", "-c", str(a.cpu), a.runner, "--balls", str(balls), "--steps", str(a.steps)]
    if a.ball_radius is not None:
        args += ["--ball-radius", str(a.ball_radius)]
    out = run(args + (["--profile"] if profile else ["--quiet"]))
    if profile:
        found = re.search(r"99\.9th percentile ([0-9.]+) µs, worst ([0-9.]+) µs", out)
        return float(found.group(1)), float(found.group(2))
    return 1e6 / float(re.search(r"steps/second: +([0-9.]+)", out).group(1))


def box2d(a, balls, sleeping):
    args = ["taskset", "-c", str(a.cpu), a.box2d, str(a.steps), "--balls", str(balls)]
    if a.ball_radius is not None:
        args += ["--ball-radius", str(a.ball_radius)]
    out = run(args + ([] if sleeping else ["--nosleep"]))
    return float(re.search(r"us_per_step=([0-9.]+)", out).group(1))


def exponent(counts, times):
    xs = [math.log(n) for n in counts]
    ys = [math.log(t) for t in times]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("box2d")
    p.add_argument("--runner", default="build/release/src/pelmora-run")
    p.add_argument("--balls", type=int, nargs="+", default=[6, 60])
    p.add_argument("--ball-radius", type=float)
    p.add_argument("--steps", type=int, default=20000)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--cpu", type=int, default=3)
    a = p.parse_args(argv)
    print(f"{'balls':>5} {'ours µs':>8} {'awake µs':>9} {'asleep µs':>10} {'/awake':>7} {'/asleep':>8}"
          f" {'p99.9 µs':>9} {'worst µs':>9}")
    means = {"ours": [], "awake": [], "asleep": []}
    for balls in a.balls:
        mine, awake, asleep, tail, worst = [], [], [], [], []
        for _ in range(a.rounds):
            mine.append(ours(a, balls, False))
            awake.append(box2d(a, balls, False))
            asleep.append(box2d(a, balls, True))
            high, top = ours(a, balls, True)
            tail.append(high)
            worst.append(top)
        m, w, s, t = (statistics.median(x) for x in (mine, awake, asleep, tail))
        means["ours"].append(m)
        means["awake"].append(w)
        means["asleep"].append(s)
        print(f"{balls:>5} {m:>8.2f} {w:>9.2f} {s:>10.2f} {m / w:>7.2f} {m / s:>8.2f} {t:>9.1f} {max(worst):>9.1f}")
    if len(a.balls) >= 3:
        print("growth exponent: " + ", ".join(f"{k} {exponent(a.balls, v):.2f}" for k, v in means.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
