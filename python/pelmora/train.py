"""Teach the creature a task by evolution strategies.

    python3 -m pelmora.train --task reach --out DIR

Evolution strategies in the style of Salimans et al. (2017): each generation draws
``population`` directions of Gaussian noise, scores the policy moved a fixed
``noise`` along each direction and against it (antithetic pairs), turns the scores
into centred ranks, and moves the parameters along the rank-weighted sum of the
directions with Adam, less a weight decay. Every episode of a generation is played
from the same seeds, so that pairs differ by their parameters, not by their luck.

Rollouts run on Dask distributed: by default a local cluster of worker processes
(one per processor), with ``--scheduler tcp://HOST:PORT`` an existing cluster, with
``--workers 0`` in this process. Each generation scatters the parameters once; each
task scores ``--batch`` pairs and returns only their returns, and rebuilds the noise
from the seed. Every random number follows from ``--seed``, the generation and the
pair, so the same seed gives the same policy bit for bit wherever the rollouts run,
and ``--resume`` from a checkpoint gives the same result as a run never stopped.

DIR receives ``policy.json`` (the policy file that pelmora-run and the viewer load),
``progress.csv`` (a line per generation), ``curve.png`` and ``curve.svg`` (the
learning curve) and ``checkpoint.npz`` (every ``--checkpoint-every`` generations).
"""

import argparse
import csv
import json
import os
import sys
import time
import zipfile

import numpy as np

from . import _pelmora
from .policy import Policy, write_atomically

CHECKPOINT = "checkpoint.npz"
PROGRESS_FIELDS = ("generation", "mean_return", "best_return", "success_rate", "steps", "steps_per_second")


def _policy_template(task, hidden, max_steps, normalise="bounds", seed=1, channels=None):
    """The policy to train, all zero: it reads `channels` (names; None for every one
    of the task's observation) in that order."""
    env_core = _pelmora.Environment(task, max_steps)
    names = list(env_core.observation_names)
    low = np.asarray(env_core.observation_low, dtype=np.float64)
    high = np.asarray(env_core.observation_high, dtype=np.float64)
    policy = Policy.for_channels(names, low, high, hidden, task)
    offset, scale = policy.offset, policy.scale
    if normalise == "measured":
        offset, scale = measured_normalisation(task, max_steps, seed, low, high)
    if channels is not None:
        unknown = [name for name in channels if name not in names]
        if unknown:
            raise ValueError(f"{task} has no channel {unknown[0]!r}")
        picked = [names.index(name) for name in channels]
        names, offset, scale = list(channels), offset[picked], scale[picked]
    return Policy(names, offset, scale, hidden, task)


#: Episodes played with random actions to measure the channels' spread.
MEASURE_EPISODES = 32


def measured_normalisation(task, max_steps, seed, low, high):
    """Offsets and scales that give each channel zero mean and unit spread over
    episodes played with uniformly random actions (in the spirit of Salimans et al.,
    who normalise by running statistics of the rollouts; fixed ones keep a run simple
    to repeat and resume). A
    channel that hardly moves there (a touch, which random flailing seldom makes) has
    its spread floored at a tenth of its half-range: at most ten times the gain that
    its bounds give, so a first touch does not swamp the policy."""
    from .env import VecEnv

    envs = VecEnv(MEASURE_EPISODES, task=task, seed=int(np.random.default_rng([seed, 3]).integers(2**63)),
                  threads=1, max_steps=max_steps)
    try:
        rng = np.random.default_rng([seed, 4])
        observation, _ = envs.reset()
        total = np.zeros(observation.shape[1])
        squares = np.zeros(observation.shape[1])
        for _ in range(max_steps):
            actions = rng.uniform(0.0, 1.0, (MEASURE_EPISODES, _pelmora.action_size)).astype(np.float32)
            observation, *_ = envs.step(actions)
            x = observation.astype(np.float64)
            total += x.sum(axis=0)
            squares += (x * x).sum(axis=0)
    finally:
        envs.close()
    count = MEASURE_EPISODES * max_steps
    mean = total / count
    spread = np.sqrt(np.maximum(squares / count - mean * mean, 0.0))
    return mean, 1.0 / np.maximum(spread, 0.1 * (high - low) / 2)


def initial_parameters(policy, seed):
    """Zero biases and small weights: a hidden layer needs them to break symmetry; a
    linear policy starts at zero, every output at the middle of its range."""
    theta = np.zeros(policy.parameter_count)
    if not policy.hidden:
        return theta
    rng = np.random.default_rng([seed, 0])
    at = 0
    for o, i in policy.shapes:
        theta[at:at + o * i] = rng.standard_normal(o * i) / np.sqrt(i)
        at += o * i + o
    # The last layer starts at zero, so the first policy is the same calm one.
    o, i = policy.shapes[-1]
    theta[at - o - o * i:at - o] = 0.0
    return theta


def parameters_from(policy, start):
    """`policy`'s parameters for the weights of `start`, another policy of the same
    layers: columns of the first layer follow the channels' names (a channel `start`
    does not read starts at zero), the rest are copied. Starts a task from a policy
    learned for another, e.g. push from reach."""
    if list(policy.hidden) != list(start.hidden):
        raise ValueError(f"--init: its hidden layers {list(start.hidden)} differ from {list(policy.hidden)}")
    where = {name: i for i, name in enumerate(start.observation_names)}
    theta = np.zeros(policy.parameter_count)
    mine, theirs = policy.layers(theta), start.layers()
    for column, name in enumerate(policy.observation_names):
        if name not in where:
            continue
        k = where[name]
        if start.offset[k] != policy.offset[column] or start.scale[k] != policy.scale[column]:
            raise ValueError(f"--init: channel {name!r} is normalised differently")
        mine[0][0][:, column] = theirs[0][0][:, k]
    mine[0][1][:] = theirs[0][1]
    for (w, b), (w0, b0) in zip(mine[1:], theirs[1:]):
        w[:] = w0
        b[:] = b0
    return theta


def episode_seeds(seed, generation, count):
    return np.random.default_rng([seed, 1, generation]).integers(0, 2**63, size=count, dtype=np.uint64)


def direction(seed, generation, pair, size):
    return np.random.default_rng([seed, 2, generation, pair]).standard_normal(size)


def score_pairs(theta, setup, generation, first, last):
    """Scores pairs first … last − 1 of a generation: their (last − first, 2) mean
    returns, their successes and the steps taken. Runs where the rollouts run; it
    depends only on its arguments."""
    count = theta.size
    rows = np.empty((2 * (last - first), count))
    for k, pair in enumerate(range(first, last)):
        eps = setup["noise"] * direction(setup["seed"], generation, pair, count)
        rows[2 * k] = theta + eps
        rows[2 * k + 1] = theta - eps
    seeds = episode_seeds(setup["seed"], generation, setup["episodes"])
    returns, successes, steps = _pelmora.score_policies(setup["task"], setup["max_steps"], setup["policy"], rows,
                                                        [int(s) for s in seeds])
    return returns.mean(axis=1).reshape(-1, 2), int(successes.sum()), int(steps)


def centred_ranks(x):
    """Ranks scaled into [-0.5, 0.5]; ties broken by position, so the result is exact."""
    flat = x.ravel()
    ranks = np.empty(flat.size)
    ranks[np.argsort(flat, kind="stable")] = np.arange(flat.size)
    return (ranks / (flat.size - 1) - 0.5).reshape(x.shape)


class Adam:
    def __init__(self, size, rate, beta1=0.9, beta2=0.999, epsilon=1e-8):
        self.rate, self.beta1, self.beta2, self.epsilon = rate, beta1, beta2, epsilon
        self.m = np.zeros(size)
        self.v = np.zeros(size)
        self.t = 0

    def step(self, gradient):
        """The change that climbs along `gradient`."""
        self.t += 1
        self.m = self.beta1 * self.m + (1 - self.beta1) * gradient
        self.v = self.beta2 * self.v + (1 - self.beta2) * gradient * gradient
        corrected = self.rate * np.sqrt(1 - self.beta2**self.t) / (1 - self.beta1**self.t)
        return corrected * self.m / (np.sqrt(self.v) + self.epsilon)


class SerialRollouts:
    """Scores the batches in this process, one after another."""

    def __init__(self, setup):
        self.setup = setup
        self.workers = 0

    def score(self, theta, generation, batches):
        return [score_pairs(theta, self.setup, generation, a, b) for a, b in batches]

    def close(self):
        pass


class DaskRollouts:
    """Scores the batches on a Dask cluster: a local one of `workers` processes, or the
    one at `scheduler`."""

    def __init__(self, setup, workers=None, scheduler=None):
        from dask.distributed import Client, LocalCluster

        self.cluster = None
        if scheduler:
            self.client = Client(scheduler)
        else:
            workers = workers or os.cpu_count() or 1
            # One thread per worker: the rollouts hold the processor, not the GIL.
            self.cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                        dashboard_address=":0", silence_logs=40)
            self.client = Client(self.cluster)
        self.workers = len(self.client.scheduler_info()["workers"])
        self.setup = self.client.scatter(setup, broadcast=True)

    def score(self, theta, generation, batches):
        shared = self.client.scatter(theta, broadcast=True)
        futures = [self.client.submit(score_pairs, shared, self.setup, generation, a, b, pure=False)
                   for a, b in batches]
        return self.client.gather(futures)

    def close(self):
        self.client.close()
        if self.cluster is not None:
            self.cluster.close()


def save_checkpoint(path, state):
    def write(temporary):
        with open(temporary, "wb") as f:
            np.savez(f, **state)

    write_atomically(path, write)


def load_checkpoint(path):
    with np.load(path, allow_pickle=False) as data:
        return {k: data[k] for k in data.files}


def plot_curve(history, out_dir, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    g = [h["generation"] for h in history]
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(7, 5.5), sharex=True)
    top.plot(g, [h["mean_return"] for h in history], label="mean return")
    top.plot(g, [h["best_return"] for h in history], label="best return", alpha=0.6)
    if history and "random_return" in history[0]:
        top.axhline(history[0]["random_return"], color="grey", linestyle="--", label="random controller")
    top.set_ylabel("return per episode")
    top.legend(loc="lower right")
    top.set_title(title)
    bottom.plot(g, [h["success_rate"] for h in history], color="tab:green")
    bottom.set_ylabel("success rate")
    bottom.set_xlabel("generation")
    bottom.set_ylim(-0.02, 1.02)
    fig.tight_layout()
    for ext in ("png", "svg"):
        path = os.path.join(out_dir, "curve." + ext)
        write_atomically(path, lambda temporary, ext=ext: fig.savefig(temporary, format=ext, dpi=100))
    plt.close(fig)


def parse_args(argv):
    p = argparse.ArgumentParser(prog="python3 -m pelmora.train", description=__doc__.split("\n\n")[0])
    p.add_argument("--task", default="reach", choices=_pelmora.task_names())
    p.add_argument("--out", required=True, help="folder for the policy, progress, curve and checkpoint")
    p.add_argument("--generations", type=int, default=400)
    p.add_argument("--population", type=int, default=32, help="antithetic pairs per generation")
    p.add_argument("--noise", type=float, default=0.05, help="the fixed noise scale (sigma)")
    p.add_argument("--rate", type=float, default=0.02, help="Adam's step size")
    p.add_argument("--decay", type=float, default=0.005, help="weight decay")
    p.add_argument("--episodes", type=int, default=4, help="episodes per member per generation")
    p.add_argument("--max-steps", type=int, default=500, help="steps per episode")
    p.add_argument("--hidden", type=int, default=0, help="size of one hidden tanh layer; 0 for a linear policy")
    p.add_argument("--channels", default=None, metavar="NAMES",
                   help="comma-separated observation channels the policy reads (default: all of them)")
    p.add_argument("--normalise", default="bounds", choices=("bounds", "measured"),
                   help="scale each channel by its bounds, or by its spread in episodes of random actions")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--init", default=None, metavar="POLICY",
                   help="start from this policy file's weights (e.g. push from a reach policy)")
    p.add_argument("--batch", type=int, default=4, help="pairs per rollout task")
    p.add_argument("--workers", type=int, default=None,
                   help="local worker processes (default: one per processor; 0: roll out in this process)")
    p.add_argument("--scheduler", default=None, help="tcp://HOST:PORT of an existing Dask cluster")
    p.add_argument("--checkpoint-every", type=int, default=10, metavar="K")
    p.add_argument("--resume", action="store_true", help="go on from DIR's checkpoint")
    p.add_argument("--quiet", action="store_true", help="no line per generation")
    args = p.parse_args(argv)
    for name in ("generations", "population", "episodes", "batch", "checkpoint_every"):
        if getattr(args, name) < 1:
            p.error(f"--{name.replace('_', '-')} must be at least 1")
    if args.max_steps < 2:
        p.error("--max-steps must be at least 2")
    if args.hidden < 0:
        p.error("--hidden must not be negative")
    if not (args.noise > 0 and np.isfinite(args.noise)) or not (args.rate > 0 and np.isfinite(args.rate)):
        p.error("--noise and --rate must be positive")
    if not (args.decay >= 0 and np.isfinite(args.decay)):
        p.error("--decay must not be negative")
    if not 0 <= args.seed < 2**63:
        p.error("--seed must be in [0, 2**63 - 1]")
    if args.workers is not None and args.workers < 0:
        p.error("--workers must not be negative")
    if args.scheduler and args.workers is not None:
        p.error("--workers and --scheduler exclude each other")
    if args.channels is not None:
        names = args.channels.split(",")
        if "" in names or len(set(names)) != len(names):
            p.error("--channels takes distinct names separated by commas")
    return args


#: The settings that decide the result: a checkpoint made with others is refused.
RESULT_SETTINGS = ("task", "population", "noise", "rate", "decay", "episodes", "max_steps", "hidden", "channels",
                   "normalise", "seed", "init")
#: Settings added since the first checkpoints, with the value those were made with.
LATER_SETTINGS = {"channels": None, "normalise": "bounds"}


def train(args, log=print):
    """Runs the training that `args` describe; returns the final Policy."""
    hidden = (args.hidden,) if args.hidden else ()
    channels = args.channels.split(",") if args.channels is not None else None
    if channels is not None:
        known = _pelmora.Environment(args.task, args.max_steps).observation_names
        unknown = [name for name in channels if name not in known]
        if unknown:
            _fail(f"--channels: {args.task} has no channel {unknown[0]!r}")
    template = _policy_template(args.task, hidden, args.max_steps, args.normalise, args.seed, channels)
    os.makedirs(args.out, exist_ok=True)
    settings = {k: getattr(args, k) for k in RESULT_SETTINGS}
    checkpoint_path = os.path.join(args.out, CHECKPOINT)
    optimiser = Adam(template.parameter_count, args.rate)
    history = []
    start = 0
    if args.resume:
        if not os.path.exists(checkpoint_path):
            _fail(f"{checkpoint_path}: no checkpoint to resume from")
        try:
            state = load_checkpoint(checkpoint_path)
            saved = dict(LATER_SETTINGS, **json.loads(str(state["settings"])))
        except (OSError, ValueError, KeyError, TypeError, zipfile.BadZipFile) as e:
            _fail(f"{checkpoint_path}: not a checkpoint this program can read ({e})")
        if saved != settings:
            changed = sorted(k for k in settings if saved.get(k) != settings[k])
            _fail(f"{checkpoint_path}: made with other settings ({', '.join(changed)})")
        theta = state["theta"]
        optimiser.m, optimiser.v, optimiser.t = state["m"], state["v"], int(state["t"])
        start = int(state["generation"])
        history = json.loads(str(state["history"]))
    elif args.init:
        try:
            theta = parameters_from(template, Policy.load(args.init))
        except ValueError as e:
            _fail(str(e))
    else:
        theta = initial_parameters(template, args.seed)

    setup = {"task": args.task, "max_steps": args.max_steps, "policy": template.to_json(), "seed": args.seed,
             "noise": args.noise, "episodes": args.episodes}
    n = args.population
    batches = [(a, min(a + args.batch, n)) for a in range(0, n, args.batch)]
    if args.workers == 0:
        rollouts = SerialRollouts(setup)
    else:
        rollouts = DaskRollouts(setup, args.workers, args.scheduler)
    random_return = None
    try:
        where = "this process" if rollouts.workers == 0 else f"{rollouts.workers} Dask workers"
        log(f"training {args.task}: {template.parameter_count} parameters, {2 * n} members a generation, "
            f"rollouts in {where}")
        random_return = _random_baseline(args)
        for generation in range(start, args.generations):
            began = time.perf_counter()
            results = rollouts.score(theta, generation, batches)
            returns = np.concatenate([r for r, _, _ in results])  # (n, 2): +eps, -eps
            successes = sum(s for _, s, _ in results)
            steps = sum(t for _, _, t in results)
            ranks = centred_ranks(returns)
            weights = ranks[:, 0] - ranks[:, 1]
            gradient = np.zeros_like(theta)
            for pair in range(n):
                gradient += weights[pair] * direction(args.seed, generation, pair, theta.size)
            gradient /= 2 * n * args.noise
            gradient -= args.decay * theta
            theta = theta + optimiser.step(gradient)
            elapsed = time.perf_counter() - began
            row = {
                "generation": generation + 1,
                "mean_return": float(returns.mean()),
                "best_return": float(returns.max()),
                "success_rate": successes / (2 * n * args.episodes),
                "steps": steps,
                "steps_per_second": steps / elapsed if elapsed > 0 else 0.0,
                "random_return": random_return,
            }
            history.append(row)
            if not args.quiet:
                log(f"generation {row['generation']:4d}: mean return {row['mean_return']:8.3f}, "
                    f"best {row['best_return']:8.3f}, success {100 * row['success_rate']:5.1f} %, "
                    f"{row['steps_per_second']:9.0f} steps/s")
            done = generation + 1
            if done % args.checkpoint_every == 0 or done == args.generations:
                save_checkpoint(checkpoint_path, {
                    "theta": theta, "m": optimiser.m, "v": optimiser.v, "t": np.int64(optimiser.t),
                    "generation": np.int64(done), "settings": json.dumps(settings), "history": json.dumps(history),
                })
    finally:
        rollouts.close()

    training = dict(settings, generations=args.generations)
    policy = Policy(template.observation_names, template.offset, template.scale, hidden, args.task, theta, training)
    policy.save(os.path.join(args.out, "policy.json"))
    _write_progress(os.path.join(args.out, "progress.csv"), history)
    plot_curve(history, args.out, f"{args.task}: evolution strategies, seed {args.seed}")
    return policy


def _fail(message):
    """A one-line message and status 2, as for a bad argument."""
    print(f"pelmora.train: {message}", file=sys.stderr)
    raise SystemExit(2)


def _random_baseline(args):
    """The random controller's mean return on the first generation's episodes: the line
    the curve should climb above."""
    seeds = episode_seeds(args.seed, 0, max(args.episodes, 8))
    returns, _, _ = _pelmora.play_episodes(args.task, args.max_steps, None, [int(s) for s in seeds])
    return float(returns.mean())


def _write_progress(path, history):
    def write(temporary):
        with open(temporary, "w", newline="") as f:
            out = csv.writer(f)
            out.writerow(PROGRESS_FIELDS)
            for h in history:
                out.writerow([repr(h[k]) if isinstance(h[k], float) else h[k] for k in PROGRESS_FIELDS])

    write_atomically(path, write)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    train(args)
    print(f"policy: {os.path.join(args.out, 'policy.json')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
