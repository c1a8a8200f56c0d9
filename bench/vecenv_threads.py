"""VecEnv's batched step from Python on one thread and on two, on a quiet pair of
processors and with busy competitors on them: steps per second, run alternately in
fresh processes pinned to the pair, medians of the rounds, and the ratios.

    /usr/bin/python3 bench/vecenv_threads.py [--builds build/release/python ...]
        [--cpus 11,12] [--num-envs 8] [--steps 3000] [--rounds 7] [--competitors each]

--competitors each starts one `yes > /dev/null` pinned to each processor of the pair
(every core shared); one starts it on the last processor only (one core shared, one
free). They run only for the busy measurements and are stopped after each. Several
--builds (folders holding the pelmora package, e.g. an older build's) are measured in
the same rounds, alternately. Prints per build the medians (environment steps per
second) and:
  2T/1T quiet   the two threads' gain on quiet processors;
  quiet/busy    how much slower each thread count runs among the competitors;
  2T/1T busy    the two threads' gain (or loss) among the competitors.
"""

import argparse
import os
import statistics
import subprocess
import sys

# Run in the pinned child: one measurement, its steps per second on stdout.
MEASURE = r"""
import sys, time
import numpy as np
import pelmora
num_envs, threads, steps = (int(a) for a in sys.argv[1:4])
vec = pelmora.VecEnv(num_envs, seed=1, threads=threads)
assert vec.thread_count == threads, vec.thread_count
vec.reset()
actions = np.random.default_rng(1).uniform(0.0, 1.0, size=(num_envs, vec.action_size)).astype(np.float32)
for _ in range(200):
    vec.step(actions)
start = time.perf_counter()
for _ in range(steps):
    vec.step(actions)
elapsed = time.perf_counter() - start
vec.close()
print(num_envs * steps / elapsed)
"""


def measure(build, cpus, num_envs, threads, steps):
    done = subprocess.run(["taskset", "-c", cpus, sys.executable, "-c", MEASURE, str(num_envs), str(threads), str(steps)],
                          capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=build))
    if done.returncode != 0:
        raise SystemExit(f"vecenv_threads: {done.stderr.strip()}")
    return float(done.stdout)


def start_competitors(cpus, which):
    chosen = cpus.split(",") if which == "each" else cpus.split(",")[-1:]
    return [subprocess.Popen(["taskset", "-c", c, "yes"], stdout=subprocess.DEVNULL) for c in chosen]


def stop(competitors):
    for p in competitors:
        p.terminate()
    for p in competitors:
        p.wait()


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--builds", nargs="+", default=["build/release/python"])
    p.add_argument("--cpus", default="11,12", help="the pair of processors, as taskset takes them")
    p.add_argument("--num-envs", type=int, default=8)
    p.add_argument("--steps", type=int, default=3000, help="batched steps per measurement")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--competitors", choices=["each", "one"], default="each")
    a = p.parse_args(argv)
    kinds = [(build, threads, busy) for build in a.builds for threads, busy in ((1, False), (2, False), (1, True), (2, True))]
    rates = {k: [] for k in kinds}
    for r in range(a.rounds):
        # Alternating, and in another order every round, so that drift meets every kind alike.
        for build, threads, busy in kinds if r % 2 == 0 else kinds[::-1]:
            competitors = start_competitors(a.cpus, a.competitors) if busy else []
            try:
                rates[(build, threads, busy)].append(measure(build, a.cpus, a.num_envs, threads, a.steps))
            finally:
                stop(competitors)
    print(f"VecEnv({a.num_envs}) on processors {a.cpus}, {a.rounds} rounds of {a.steps} steps, "
          f"competitors: {a.competitors}; environment steps/s, medians")
    for build in a.builds:
        m = {(t, b): statistics.median(rates[(build, t, b)]) for k, t, b in kinds if k == build}

        def ratio(over, under):
            # Within each round, then the median: drift between rounds cancels.
            return statistics.median(x / y for x, y in zip(rates[(build, *over)], rates[(build, *under)]))

        print(build)
        for (threads, busy), v in m.items():
            spread = f"{min(rates[(build, threads, busy)]):,.0f}..{max(rates[(build, threads, busy)]):,.0f}"
            print(f"  {threads} thread{'s' if threads > 1 else ' '} {'busy ' if busy else 'quiet'} {v:12,.0f}   ({spread})")
        print(f"  2T/1T quiet  {ratio((2, False), (1, False)):.2f}")
        print(f"  quiet/busy   1T {ratio((1, False), (1, True)):.2f}   2T {ratio((2, False), (2, True)):.2f}")
        print(f"  2T/1T busy   {ratio((2, True), (1, True)):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
