"""Peak memory and time of pelmora-run reading large policy files, for one runner or
to compare runners (say, builds before and after a change to the reader).

    /usr/bin/python3 bench/policy_read_memory.py RUNNER [RUNNER ...] [--repeat 3] [--cpu 2]

Each file is just under the 64 MiB limit and of a shape that once cost the most per
byte: numbers in one array, arrays of one number, empty strings, members of one
object. The runners take turns on each file (alternating, pinned to one CPU), and the
medians of peak resident memory (as a multiple of the file's size, after the
runner's own footprint without a policy) and of wall time are printed. Every file is
refused after the parse (it is no policy), so the figures are the reader's.
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

LIMIT = 64 << 20


def repeat_to_limit(first, item, last):
    count = (LIMIT - len(first) - len(last)) // len(item)
    return first + item * count + last


SHAPES = {
    "numbers [0,0,...]": lambda: repeat_to_limit(b"[", b"0,", b"0]"),
    "one-number arrays [[0],...]": lambda: repeat_to_limit(b"[", b"[0],", b"[0]]"),
    'empty strings ["",...]': lambda: repeat_to_limit(b"[", b'"",', b'""]'),
    'members {"m0":0,...}': lambda: b"{" + b",".join(b'"m%d":0' % i for i in range(LIMIT // 14)) + b"}",
}


def peak(runner, args, cpu):
    """Peak resident memory in bytes and wall seconds of one run."""
    start = time.monotonic()
    process = subprocess.Popen([runner, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    stderr = process.stderr.read().decode(errors="replace").strip()
    process.stderr.close()
    return usage.ru_maxrss * 1024, seconds, os.waitstatus_to_exitcode(status), stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("runners", nargs="+")
    parser.add_argument("--repeat", type=int, default=3)
    # Away from processor 0, which takes the system's interrupts, among those this
    # process may use.
    allowed = sorted(os.sched_getaffinity(0))
    parser.add_argument("--cpu", type=int, default=allowed[min(2, len(allowed) - 1)])
    args = parser.parse_args()
    idle = {r: statistics.median(peak(r, ["--steps", "0", "--quiet"], args.cpu)[0] for _ in range(args.repeat))
            for r in args.runners}
    with tempfile.TemporaryDirectory() as folder:
        for shape, make in SHAPES.items():
            path = os.path.join(folder, "policy.json")
            with open(path, "wb") as f:
                f.write(make()[:LIMIT])
            size = os.path.getsize(path)
            runs = {r: [] for r in args.runners}
            for _ in range(args.repeat):
                for r in args.runners:
                    runs[r].append(peak(r, ["--policy", path, "--steps", "0", "--quiet"], args.cpu))
            print(f"{shape}: {size / 2**20:.1f} MiB")
            for r in args.runners:
                memory = statistics.median(m for m, _, _, _ in runs[r])
                seconds = statistics.median(s for _, s, _, _ in runs[r])
                said = runs[r][-1][3].split(": ", 2)[-1]  # "pelmora-run: PATH: what"
                print(f"  {r}: peak {memory / 2**20:.0f} MiB ({(memory - idle[r]) / size:.1f} x the file), "
                      f"{seconds:.2f} s; {said or 'accepted'}")


if __name__ == "__main__":
    main()
