"""A stand-in for the little of Gymnasium that pelmora.gym imports, written for these
tests, so that the adapters' own logic is tested where Gymnasium is not installed.
`install()` puts it in sys.modules as `gymnasium` (with `spaces` and `vector`) only
then. It holds just what the adapters rely on: base classes whose reset() seeds
np_random (refusing a seed that is not a Python int, as Gymnasium does) and whose
vector close() calls close_extras() once, a Box, the autoreset modes, a registry of
registrations, and make and make_vec (by the vector entry point) as far as they pass
arguments: the registration's kwargs updated with the caller's, and for make_vec the
registration's max_episode_steps unless the caller gives one. Their wrappers (the
time limit, the checkers) are the real Gymnasium's to test."""

import importlib
import sys
import types
from dataclasses import dataclass, field
from enum import Enum

import numpy as np


class _Seeded:
    metadata = {}
    render_mode = None
    _np_random = None

    def reset(self, *, seed=None, options=None):
        if seed is not None and not isinstance(seed, int):
            raise TypeError(f"Seed must be a python integer, actual type: {type(seed)}")
        if seed is not None:
            self._np_random = np.random.default_rng(seed)

    @property
    def np_random(self):
        if self._np_random is None:
            self._np_random = np.random.default_rng()
        return self._np_random

    @property
    def unwrapped(self):
        return self


class Env(_Seeded):
    pass


class VectorEnv(_Seeded):
    closed = False

    def close(self, **kwargs):
        if self.closed:
            return
        self.close_extras(**kwargs)
        self.closed = True

    def close_extras(self, **kwargs):
        pass


class AutoresetMode(Enum):
    NEXT_STEP = "NextStep"
    SAME_STEP = "SameStep"
    DISABLED = "Disabled"


class Box:
    """Bounds, shape and dtype, as the adapters' tests read them."""

    def __init__(self, low, high, shape=None, dtype=np.float32):
        self.dtype = np.dtype(dtype)
        shape = np.broadcast_shapes(np.shape(low), np.shape(high)) if shape is None else tuple(shape)
        self.shape = shape
        self.low = np.broadcast_to(np.asarray(low, self.dtype), shape).copy()
        self.high = np.broadcast_to(np.asarray(high, self.dtype), shape).copy()

    def contains(self, x):
        x = np.asarray(x)
        return x.shape == self.shape and x.dtype == self.dtype and bool(np.all((x >= self.low) & (x <= self.high)))


@dataclass
class Registration:
    id: str
    entry_point: str
    vector_entry_point: str = None
    max_episode_steps: int = None
    kwargs: dict = field(default_factory=dict)


def install():
    """Makes `import gymnasium` give the stand-in."""
    spaces = types.ModuleType("gymnasium.spaces")
    spaces.Box = Box
    vector = types.ModuleType("gymnasium.vector")
    vector.VectorEnv = VectorEnv
    vector.AutoresetMode = AutoresetMode
    gymnasium = types.ModuleType("gymnasium")
    gymnasium.Env = Env
    gymnasium.spaces = spaces
    gymnasium.vector = vector
    gymnasium.registry = {}

    def register(id, entry_point, vector_entry_point=None, max_episode_steps=None, kwargs=None):
        gymnasium.registry[id] = Registration(id, entry_point, vector_entry_point, max_episode_steps,
                                              dict(kwargs or {}))

    def entry(name):
        module, _, attribute = name.partition(":")
        return getattr(importlib.import_module(module), attribute)

    def make(id, **kwargs):
        registration = gymnasium.registry[id]
        return entry(registration.entry_point)(**{**registration.kwargs, **kwargs})

    def make_vec(id, num_envs=1, **kwargs):
        registration = gymnasium.registry[id]
        arguments = {**registration.kwargs, **kwargs}
        if registration.max_episode_steps is not None:
            arguments.setdefault("max_episode_steps", registration.max_episode_steps)
        return entry(registration.vector_entry_point)(num_envs=num_envs, **arguments)

    gymnasium.register = register
    gymnasium.make = make
    gymnasium.make_vec = make_vec
    sys.modules.update({"gymnasium": gymnasium, "gymnasium.spaces": spaces, "gymnasium.vector": vector})
