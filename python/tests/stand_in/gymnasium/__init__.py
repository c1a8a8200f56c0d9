"""A stand-in for the little of Gymnasium that pelmora.gym uses, so that its tests
run where Gymnasium is not installed (test_gym.py puts this folder on sys.path only
then). It holds just the interface the adapters rely on: base classes whose reset()
seeds np_random and whose vector close() calls close_extras() once, a Box, and a
registry of specs."""

from dataclasses import dataclass, field

import numpy as np

from . import spaces, vector

__all__ = ["Env", "EnvSpec", "register", "registry", "spaces", "vector"]


class Env:
    metadata = {}
    render_mode = None
    spec = None
    _np_random = None

    def reset(self, *, seed=None, options=None):
        if seed is not None and not isinstance(seed, int):  # as Gymnasium refuses a NumPy integer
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


@dataclass
class EnvSpec:
    id: str
    entry_point: str
    vector_entry_point: str = None
    max_episode_steps: int = None
    kwargs: dict = field(default_factory=dict)


registry = {}


def register(id, entry_point, vector_entry_point=None, max_episode_steps=None, kwargs=None):
    registry[id] = EnvSpec(id, entry_point, vector_entry_point, max_episode_steps, dict(kwargs or {}))
