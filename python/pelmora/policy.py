"""Policies: what a learned controller computes, and the file both programs read.

A policy maps the observation channels it names to the controller's 16 outputs::

    x = (observation - offset) * scale            (per channel)
    h = tanh(W_i @ h + b_i)                       for every layer but the last
    output = 0.5 + 0.5 * tanh(W_last @ h + b_last)    in [0, 1]

in float64. The policy file (``save``/``load``) is JSON, version 1::

    {"format": "pelmora-policy", "version": 1, "task": "reach" or null,
     "observation": [channel names], "normalisation": {"offset": [...], "scale": [...]},
     "layers": [{"weights": [[row], ...], "bias": [...]}, ...],
     "outputs": ["limb1_arm_1", ..., "turn", "drive"]}

with a weight row per output. Other members (a trainer's settings, say) are kept
under ``"training"`` and ignored by the programs. ``pelmora-run --controller policy
--policy FILE`` and the viewer's ``--policy FILE`` load the same file.
"""

import json
import os
import tempfile

import numpy as np

from . import _pelmora

FORMAT = _pelmora.policy_format
VERSION = _pelmora.policy_version
#: The largest policy file that Python and the programs read, in bytes (64 MiB).
FILE_LIMIT = _pelmora.policy_file_limit

#: What each of the 16 outputs drives, in order: the joints, then turn and drive.
OUTPUT_NAMES = tuple(_pelmora.output_names())


class PolicyError(ValueError):
    """A policy file that cannot be used; the message names the file and the fault."""


class Policy:
    """A feed-forward policy: ``hidden`` sizes of tanh layers between the observation
    and the outputs (``()`` for a linear policy). ``parameters`` is the flat vector of
    weights and biases (layer by layer, weights row by row, then the biases), the
    order in which trainers perturb them."""

    def __init__(self, observation_names, offset, scale, hidden=(), task=None, parameters=None, training=None):
        self.observation_names = [str(n) for n in observation_names]
        self.offset = np.asarray(offset, dtype=np.float64).copy()
        self.scale = np.asarray(scale, dtype=np.float64).copy()
        n = len(self.observation_names)
        if self.offset.shape != (n,) or self.scale.shape != (n,):
            raise ValueError(f"offset and scale must have shape ({n},)")
        self.hidden = tuple(int(h) for h in hidden)
        if any(h <= 0 for h in self.hidden):
            raise ValueError("hidden layer sizes must be positive")
        self.task = task
        self.training = training
        sizes = [n, *self.hidden, len(OUTPUT_NAMES)]
        self.shapes = list(zip(sizes[1:], sizes[:-1]))  # (outputs, inputs) per layer
        self.parameter_count = sum(o * i + o for o, i in self.shapes)
        if parameters is None:
            parameters = np.zeros(self.parameter_count)
        self.parameters = np.asarray(parameters, dtype=np.float64)

    @property
    def parameters(self):
        return self._parameters

    @parameters.setter
    def parameters(self, value):
        value = np.array(value, dtype=np.float64)
        if value.shape != (self.parameter_count,):
            raise ValueError(f"parameters must have shape ({self.parameter_count},), not {value.shape}")
        self._parameters = value

    @classmethod
    def for_channels(cls, observation_names, low, high, hidden=(), task=None, parameters=None):
        """A policy over these channels, normalised so that each channel's bounds map
        to [-1, 1]."""
        low = np.asarray(low, dtype=np.float64)
        high = np.asarray(high, dtype=np.float64)
        return cls(observation_names, (low + high) / 2, 2 / (high - low), hidden, task, parameters)

    @classmethod
    def for_env(cls, env, hidden=(), parameters=None):
        """A policy for every channel of an Env (or VecEnv) of a task."""
        space = env.observation_space
        low, high = space.low, space.high
        if low.ndim == 2:  # a VecEnv's batched space
            low, high = low[0], high[0]
        return cls.for_channels(env.observation_names, low, high, hidden, env.task, parameters)

    def layers(self, parameters=None):
        """(weights, bias) per layer, views into the parameters."""
        p = self._parameters if parameters is None else parameters
        out, at = [], 0
        for o, i in self.shapes:
            w = p[at:at + o * i].reshape(o, i)
            at += o * i
            out.append((w, p[at:at + o]))
            at += o
        return out

    def act(self, observation, names=None):
        """The 16 outputs (float32) for an observation; a batch of shape (n, channels)
        gives (n, 16).

        Without ``names`` the observation holds the policy's channels, in their order.
        With ``names`` (an environment's ``observation_names``, say) it holds those
        channels in that order, e.g. ``policy.act(obs, names=env.observation_names)``:
        the policy picks its own by name, so that it runs on the observation of any
        task or environment that has them. A policy that reads a channel ``names``
        lacks raises ValueError naming every such channel."""
        x = np.asarray(observation, dtype=np.float32)
        if names is not None:
            x = x[..., self._columns(names, x.shape)]
        elif x.ndim == 0 or x.shape[-1] != len(self.observation_names):
            raise ValueError(f"the observation has {x.shape[-1] if x.ndim else 'no'} channels where the policy "
                             f"reads {len(self.observation_names)}; give names= to pick its channels by name")
        x = (x.astype(np.float64) - self.offset) * self.scale
        layers = self.layers()
        with np.errstate(over="ignore", invalid="ignore"):
            for w, b in layers[:-1]:
                x = np.tanh(_no_nan(x @ w.T + b))
            w, b = layers[-1]
            return (0.5 + 0.5 * np.tanh(_no_nan(x @ w.T + b))).astype(np.float32)

    def _columns(self, names, shape):
        """Where the policy's channels lie among `names`, the channels of an observation
        of `shape`; kept for the last `names`, as an episode passes the same ones in
        every step."""
        names = tuple(str(n) for n in names)
        if not shape or shape[-1] != len(names):
            raise ValueError(f"the observation has {shape[-1] if shape else 'no'} channels where names has "
                             f"{len(names)}")
        cached = getattr(self, "_picked", None)
        if cached is not None and cached[0] == names and cached[2] == self.observation_names:
            return cached[1]
        where = {}
        for i, name in enumerate(names):
            where.setdefault(name, i)
        missing = [name for name in self.observation_names if name not in where]
        if missing:
            raise ValueError(f"the policy reads {'channel' if len(missing) == 1 else 'channels'} "
                             f"{', '.join(map(repr, missing))}, which the observation lacks")
        columns = np.array([where[name] for name in self.observation_names], dtype=np.intp)
        self._picked = (names, columns, list(self.observation_names))
        return columns

    def to_dict(self):
        layers = [{"weights": w.tolist(), "bias": b.tolist()} for w, b in self.layers()]
        data = {
            "format": FORMAT,
            "version": VERSION,
            "task": self.task,
            "observation": self.observation_names,
            "normalisation": {"offset": self.offset.tolist(), "scale": self.scale.tolist()},
            "layers": layers,
            "outputs": list(OUTPUT_NAMES),
        }
        if self.training is not None:
            data["training"] = self.training
        return data

    def to_json(self):
        """The policy file's text. Floats are written in their shortest exact form, so
        that a policy read back computes the very same outputs."""
        return json.dumps(self.to_dict(), allow_nan=False)

    def save(self, path):
        """Writes the policy file (whole, or not at all)."""
        text = self.to_json()
        _write_text(path, text)

    @classmethod
    def from_json(cls, text, source="policy"):
        """A policy from a policy file's text (str, or bytes as read from the file);
        PolicyError says what is wrong."""
        # The programs' own reader decides what a sound file is, so that Python never
        # accepts a file that they refuse, nor refuses one they accept. It also checks
        # the bytes (UTF-8, duplicates, depth, size), so json.loads only ever sees
        # text that both read alike.
        try:
            _pelmora.check_policy(text)
        except ValueError as e:
            message = str(e)
            raise PolicyError(f"{source}: {message[len('policy: '):] if message.startswith('policy: ') else message}") \
                from None
        data = json.loads(text.decode("utf-8") if isinstance(text, bytes) else text)
        layers = data["layers"]
        hidden = [len(layer["bias"]) for layer in layers[:-1]]
        parameters = []
        for layer in layers:
            parameters.extend(v for row in layer["weights"] for v in row)
            parameters.extend(layer["bias"])
        norm = data["normalisation"]
        return cls(data["observation"], norm["offset"], norm["scale"], hidden, data.get("task"), parameters,
                   data.get("training"))

    @classmethod
    def from_dict(cls, data, source="policy"):
        try:
            text = json.dumps(data, allow_nan=False)
        except (TypeError, ValueError) as e:
            raise PolicyError(f"{source}: not a policy: {e}") from None
        return cls.from_json(text, source)

    @classmethod
    def load(cls, path):
        """Reads a policy file; PolicyError (a ValueError) names the file and the fault.
        At most FILE_LIMIT + 1 bytes are read, so that a larger or endless file (a
        device, a pipe) is refused at once, as the programs refuse it."""
        try:
            with open(path, "rb") as f:
                raw = f.read(FILE_LIMIT + 1)
        except OSError as e:
            raise PolicyError(f"{path}: cannot read: {e.strerror}") from None
        return cls.from_json(raw, str(path))


def _no_nan(z):
    """Finite weights can still overflow (a huge scale, 0 * inf): a NaN counts as 0, as
    the programs count it, and tanh takes an infinity as ±1."""
    return np.where(np.isnan(z), 0.0, z)


def write_atomically(path, write):
    """Calls write(temporary) for a file beside `path`, then puts it in place: `path` is
    whole or untouched, never half written, and no temporary is left behind. A symbolic
    link is followed, so that the link stays and its target is replaced, as the programs
    do it."""
    path = os.path.realpath(os.fspath(path))
    folder = os.path.dirname(path)
    # A short name of its own rather than one made from the final name, which may
    # already be as long as a name can be.
    fd, temporary = tempfile.mkstemp(prefix=".pelmora-", dir=folder)
    os.close(fd)
    try:
        write(temporary)
        # mkstemp makes the file private; results are for sharing.
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def _write_text(path, text):
    def write(temporary):
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(text)
            f.write("\n")

    write_atomically(path, write)


__all__ = ["Policy", "PolicyError", "FORMAT", "VERSION", "FILE_LIMIT", "OUTPUT_NAMES"]
