"""Policies: what a learned controller computes, and the file both programs read.

A policy maps the observation channels it names to the controller's outputs (16 for
the demo creature, one per joint and the turn and drive for any)::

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

A file is read whatever creature it was made for: its channel and output names say
what it needs, and only binding it to a creature (an environment, a program's run,
``_pelmora.fit_policy``) refuses one made for another body plan, naming the first
channel or output it lacks.
"""

from __future__ import annotations

import json
import os
import tempfile
from typing import Any, Callable, Sequence

import numpy as np
import numpy.typing as npt

from . import _pelmora
from .env import Env, VecEnv

FORMAT: str = _pelmora.policy_format
VERSION = _pelmora.policy_version
#: The largest policy file that Python and the programs read, in bytes (64 MiB).
FILE_LIMIT = _pelmora.policy_file_limit

#: What each of the demo creature's 16 outputs drives, in order: the joints, then turn
#: and drive (an environment's ``output_names`` are its learner's).
OUTPUT_NAMES = tuple(_pelmora.output_names())


class PolicyError(ValueError):
    """A policy file that cannot be used; the message names the file and the fault."""


class Policy:
    """A feed-forward policy: ``hidden`` sizes of tanh layers between the observation
    and the outputs (``()`` for a linear policy). ``parameters`` is the flat vector of
    weights and biases (layer by layer, weights row by row, then the biases), the
    order in which trainers perturb them.

    Args:
        observation_names: the channels it reads, in order.
        offset: per channel, subtracted from its value.
        scale: per channel, multiplies the value less its offset.
        hidden: the hidden layers' sizes, each positive.
        task: the task it was made for, or None.
        parameters: the flat weights and biases; None for zeros.
        training: anything JSON holds, kept under ``"training"`` in the file.
        output_names: what each output drives, in order; None for the demo
            creature's (OUTPUT_NAMES).

    Raises:
        ValueError: for offsets, scales or parameters of the wrong shape, a hidden
            size that is not positive, or no output.
    """

    def __init__(self, observation_names: Sequence[str], offset: npt.ArrayLike, scale: npt.ArrayLike,
                 hidden: Sequence[int] = (), task: str | None = None, parameters: npt.ArrayLike | None = None,
                 training: Any = None, output_names: Sequence[str] | None = None) -> None:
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
        self.output_names = [str(n) for n in (OUTPUT_NAMES if output_names is None else output_names)]
        if not self.output_names:
            raise ValueError("a policy needs at least one output")
        sizes = [n, *self.hidden, len(self.output_names)]
        self.shapes = list(zip(sizes[1:], sizes[:-1]))  # (outputs, inputs) per layer
        self.parameter_count = sum(o * i + o for o, i in self.shapes)
        if parameters is None:
            parameters = np.zeros(self.parameter_count)
        self.parameters = np.asarray(parameters, dtype=np.float64)

    @property
    def parameters(self) -> npt.NDArray[np.float64]:
        """The flat weights and biases, float64 of shape (parameter_count,); setting it copies."""
        return self._parameters

    @parameters.setter
    def parameters(self, value: npt.ArrayLike) -> None:
        value = np.array(value, dtype=np.float64)
        if value.shape != (self.parameter_count,):
            raise ValueError(f"parameters must have shape ({self.parameter_count},), not {value.shape}")
        self._parameters = value

    @classmethod
    def for_channels(cls, observation_names: Sequence[str], low: npt.ArrayLike, high: npt.ArrayLike,
                     hidden: Sequence[int] = (), task: str | None = None,
                     parameters: npt.ArrayLike | None = None, output_names: Sequence[str] | None = None) -> Policy:
        """A policy over these channels, normalised so that each channel's bounds map
        to [-1, 1].

        Args:
            observation_names: the channels, in order.
            low: each channel's lower bound.
            high: each channel's upper bound.
            hidden: the hidden layers' sizes.
            task: the task, or None.
            parameters: the flat weights and biases; None for zeros.
            output_names: what each output drives; None for the demo creature's.

        Returns:
            The policy.
        """
        low = np.asarray(low, dtype=np.float64)
        high = np.asarray(high, dtype=np.float64)
        return cls(observation_names, (low + high) / 2, 2 / (high - low), hidden, task, parameters,
                   output_names=output_names)

    @classmethod
    def for_env(cls, env: Env | VecEnv, hidden: Sequence[int] = (),
                parameters: npt.ArrayLike | None = None) -> Policy:
        """A policy for every channel of an Env (or VecEnv) of a task, driving its
        learner's outputs.

        Args:
            env: the environment, whose bounds normalise the channels.
            hidden: the hidden layers' sizes.
            parameters: the flat weights and biases; None for zeros.

        Returns:
            The policy, for the environment's task and learner.
        """
        space = env.observation_space
        low, high = space.low, space.high
        if low.ndim == 2:  # a VecEnv's batched space
            low, high = low[0], high[0]
        return cls.for_channels(env.observation_names, low, high, hidden, env.task, parameters, env.output_names)

    def layers(self, parameters: npt.NDArray[np.float64] | None = None
               ) -> list[tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]]:
        """The layers' weights and biases.

        Args:
            parameters: a flat vector to view; None for the policy's own.

        Returns:
            (weights, bias) per layer, views into the parameters: weights of shape
            (outputs, inputs), bias of shape (outputs,).
        """
        p = self._parameters if parameters is None else parameters
        out, at = [], 0
        for o, i in self.shapes:
            w = p[at:at + o * i].reshape(o, i)
            at += o * i
            out.append((w, p[at:at + o]))
            at += o
        return out

    def act(self, observation: npt.ArrayLike, names: Sequence[str] | None = None) -> npt.NDArray[np.float32]:
        """The outputs for an observation, or for a batch of them.

        Without ``names`` the observation holds the policy's channels, in their order.
        With ``names`` (an environment's ``observation_names``, say) it holds those
        channels in that order, e.g. ``policy.act(obs, names=env.observation_names)``:
        the policy picks its own by name, so that it runs on the observation of any
        task or environment that has them.

        Args:
            observation: shape (channels,), or (n, channels) for a batch.
            names: the observation's channels, in order; None for the policy's own.

        Returns:
            float32 of shape (outputs,), or (n, outputs) for a batch, each in [0, 1].

        Raises:
            ValueError: for an observation of another number of channels, or one that
                lacks a channel the policy reads (every such channel is named).
        """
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

    def _columns(self, names: Sequence[str], shape: tuple[int, ...]) -> npt.NDArray[np.intp]:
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
        where: dict[str, int] = {}
        for i, name in enumerate(names):
            where.setdefault(name, i)
        missing = [name for name in self.observation_names if name not in where]
        if missing:
            raise ValueError(f"the policy reads {'channel' if len(missing) == 1 else 'channels'} "
                             f"{', '.join(map(repr, missing))}, which the observation lacks")
        columns = np.array([where[name] for name in self.observation_names], dtype=np.intp)
        self._picked = (names, columns, list(self.observation_names))
        return columns

    def to_dict(self) -> dict[str, Any]:
        """The policy file's members.

        Returns:
            A dict that ``json.dumps`` writes as the policy file.
        """
        layers = [{"weights": w.tolist(), "bias": b.tolist()} for w, b in self.layers()]
        data: dict[str, Any] = {
            "format": FORMAT,
            "version": VERSION,
            "task": self.task,
            "observation": self.observation_names,
            "normalisation": {"offset": self.offset.tolist(), "scale": self.scale.tolist()},
            "layers": layers,
            "outputs": list(self.output_names),
        }
        if self.training is not None:
            data["training"] = self.training
        return data

    def to_json(self) -> str:
        """The policy file's text.

        Returns:
            JSON, its floats in their shortest exact form, so that a policy read back
            computes the very same outputs.
        """
        return json.dumps(self.to_dict(), allow_nan=False)

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the policy file (whole, or not at all).

        Args:
            path: where; a symbolic link is followed and its target replaced.

        Raises:
            OSError: when the file cannot be written; nothing is left behind.
        """
        text = self.to_json()
        _write_text(path, text)

    @classmethod
    def from_json(cls, text: str | bytes, source: str = "policy") -> Policy:
        """A policy from a policy file's text.

        Args:
            text: the text, str or bytes as read from the file.
            source: what the error message names it by.

        Returns:
            The policy.

        Raises:
            PolicyError: saying what is wrong, for a text that is no sound policy
                (whatever creature it drives: binding it to one checks that).
        """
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
        parameters: list[float] = []
        for layer in layers:
            parameters.extend(v for row in layer["weights"] for v in row)
            parameters.extend(layer["bias"])
        norm = data["normalisation"]
        return cls(data["observation"], norm["offset"], norm["scale"], hidden, data.get("task"), parameters,
                   data.get("training"), data["outputs"])

    @classmethod
    def from_dict(cls, data: dict[str, Any], source: str = "policy") -> Policy:
        """A policy from a policy file's members (``to_dict``'s).

        Args:
            data: the members.
            source: what the error message names it by.

        Returns:
            The policy.

        Raises:
            PolicyError: saying what is wrong, as for from_json.
        """
        try:
            text = json.dumps(data, allow_nan=False)
        except (TypeError, ValueError) as e:
            raise PolicyError(f"{source}: not a policy: {e}") from None
        return cls.from_json(text, source)

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> Policy:
        """Reads a policy file.

        At most FILE_LIMIT + 1 bytes are read, so that a larger or endless file (a
        device, a pipe) is refused at once, as the programs refuse it.

        Args:
            path: the file.

        Returns:
            The policy.

        Raises:
            PolicyError: a ValueError naming the file and the fault, also for a file
                that cannot be read.
        """
        try:
            with open(path, "rb") as f:
                raw = f.read(FILE_LIMIT + 1)
        except OSError as e:
            raise PolicyError(f"{path}: cannot read: {e.strerror}") from None
        return cls.from_json(raw, str(path))


def _no_nan(z: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    """Finite weights can still overflow (a huge scale, 0 * inf): a NaN counts as 0, as
    the programs count it, and tanh takes an infinity as ±1."""
    return np.where(np.isnan(z), 0.0, z)


def write_atomically(path: str | os.PathLike[str], write: Callable[[str], object]) -> None:
    """Calls write(temporary) for a file beside `path`, then puts it in place: `path` is
    whole or untouched, never half written, and no temporary is left behind. A symbolic
    link is followed, so that the link stays and its target is replaced, as the programs
    do it.

    Args:
        path: the file to write.
        write: writes the whole file at the path it is given.

    Raises:
        OSError: when the temporary cannot be made or put in place; whatever ``write``
            raises passes through, the temporary removed.
    """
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


def _write_text(path: str | os.PathLike[str], text: str) -> None:
    def write(temporary: str) -> None:
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(text)
            f.write("\n")

    write_atomically(path, write)


__all__ = ["Policy", "PolicyError", "FORMAT", "VERSION", "FILE_LIMIT", "OUTPUT_NAMES"]
