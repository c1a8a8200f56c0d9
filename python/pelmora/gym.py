"""Pelmora's environments in Gymnasium, registered as ``Pelmora/Reach-v0`` and
``Pelmora/Push-v0``:

    import gymnasium
    import pelmora.gym  # registers the environments
    env = gymnasium.make("Pelmora/Reach-v0", render_mode="rgb_array")
    envs = gymnasium.make_vec("Pelmora/Reach-v0", num_envs=8)  # the threaded VecEnv

(or ``gymnasium.make("pelmora.gym:Pelmora/Reach-v0")``, which imports this module).
Both take ``scene=`` (a scene file's path, its JSON text, or an object with
``to_json()``), which plays the task in that scene with its learner, e.g.
``gymnasium.make("Pelmora/Reach-v0", scene="scenes/arm.json")``; the spaces follow
that creature's body plan.
``GymEnv`` adapts ``pelmora.Env`` to ``gymnasium.Env``; ``GymVecEnv`` adapts
``pelmora.VecEnv`` to ``gymnasium.vector.VectorEnv`` and is each registration's
vector entry point, which ``make_vec`` takes by default (and with
``vectorization_mode="vector_entry_point"``); ``"sync"`` and ``"async"`` run
``GymEnv`` copies in Gymnasium's own vector environments.

Episode lengths: the registrations carry ``max_episode_steps=1000``, which
``gymnasium.make`` applies with its ``TimeLimit`` wrapper (``make(id,
max_episode_steps=N)`` gives episodes of N steps, and -1 none). So that the
environment's own limit never cuts Gymnasium's short, the registered ``GymEnv`` has
none of its own (``max_steps=None``); a ``max_steps`` given to ``make`` adds it, and
an episode then ends at whichever limit comes first. ``GymVecEnv`` steps its own
episodes, so it takes both limits itself and ends episodes at the smaller. A scene's
own episode length is not the registrations': give ``max_episode_steps`` for it.

Only this module imports Gymnasium; ``import pelmora`` does not.
"""

from __future__ import annotations

try:
    import gymnasium
    from gymnasium import spaces
except ImportError as error:
    raise ImportError("pelmora.gym needs the gymnasium package; pelmora.Env and pelmora.VecEnv "
                      "work without it") from error

import operator
from typing import Any, Sequence, SupportsIndex

import numpy as np
import numpy.typing as npt

from ._scenes import SceneLike
from .env import Env, VecEnv
from .spaces import Box

# The core's longest episode: what "no limit of its own" comes to.
_LONGEST = 2**31 - 1

# Gymnasium 1.1 and later name the autoreset modes; 1.0 has only the convention, whose
# value this is.
_AUTORESET = getattr(gymnasium.vector, "AutoresetMode", None)
NEXT_STEP: Any = _AUTORESET.NEXT_STEP if _AUTORESET is not None else "NextStep"


def _box(own: Box) -> spaces.Box:
    return spaces.Box(np.asarray(own.low), np.asarray(own.high), dtype=np.float32)


def _limit(name: str, value: Any) -> int | None:
    """An episode limit: None (or -1, Gymnasium's "none") for none, else an int >= 2."""
    if value is None:
        return None
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int or None, not bool")
    try:
        steps = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int or None, not {type(value).__name__}") from None
    if steps == -1:
        return None
    if not 2 <= steps <= _LONGEST:
        raise ValueError(f"{name} must be None, -1 or in [2, 2**31 - 1], got {value!r}")
    return steps


class GymEnv(gymnasium.Env):
    """``pelmora.Env`` (which see) with Gymnasium's base class and ``spaces.Box``
    spaces. ``max_steps=None`` leaves the episode's length to Gymnasium's TimeLimit;
    other keyword arguments go to ``pelmora.Env``.

    Args:
        task: ``"reach"`` or ``"push"``; None for the scene's own.
        max_steps: the environment's own episode limit; None or -1 for none.
        render_mode: None, or ``"rgb_array"``.
        scene: a scene file's path, its JSON text, an object with ``to_json()``, or
            None for the demo.
        **kwargs: ``pelmora.Env``'s other arguments (``seed``).

    Raises:
        ValueError: for a limit out of range, or what ``pelmora.Env`` refuses (a bad
            scene with the reader's one line).
        TypeError: likewise, and for an unknown keyword.
    """

    metadata = Env.metadata

    def __init__(self, task: str | None = None, max_steps: int | None = 1000, render_mode: str | None = None,
                 scene: SceneLike = None, **kwargs: Any) -> None:
        own_limit = _limit("max_steps", max_steps)
        self.env = Env(task=task, max_steps=_LONGEST if own_limit is None else own_limit,
                       render_mode=render_mode, scene=scene, **kwargs)
        self.render_mode = render_mode
        self.observation_space = _box(self.env.observation_space)
        self.action_space = _box(self.env.action_space)
        self.observation_names = self.env.observation_names

    def reset(self, *, seed: SupportsIndex | None = None,
              options: dict[str, Any] | None = None) -> tuple[npt.NDArray[np.float32], dict[str, Any]]:
        """Starts an episode, as ``pelmora.Env.reset`` does, and seeds ``np_random``.

        Args:
            seed: the episode's seed, or None for the next of the sequence.
            options: ``pelmora.Env.reset``'s options.

        Returns:
            (observation, info).
        """
        result = self.env.reset(seed=seed, options=options)
        # Seeds np_random too, which code built on Gymnasium may use; after the reset,
        # so that a refused seed changes nothing. Gymnasium takes only Python ints, and
        # a NumPy integer (a VecEnv's episode seed) is one for us.
        super().reset(seed=None if seed is None else operator.index(seed))
        return result

    def step(self, action: npt.ArrayLike) -> tuple[npt.NDArray[np.float32], float, bool, bool, dict[str, Any]]:
        """One step, as ``pelmora.Env.step`` takes it.

        Args:
            action: ``action_size`` real values (16 for the demo creature).

        Returns:
            (observation, reward, terminated, truncated, info).
        """
        return self.env.step(action)

    # Gymnasium's RenderFrame is a free type variable; the frames' own type says more.
    def render(self) -> npt.NDArray[np.uint8] | None:  # type: ignore[override]
        """The picture.

        Returns:
            uint8 of shape (height, width, 3) (408 × 608 for a 6 × 4 box and its walls) for render_mode "rgb_array"; None otherwise.
        """
        return self.env.render()

    def close(self) -> None:
        """Frees the environment; calling it again does nothing."""
        self.env.close()


class GymVecEnv(gymnasium.vector.VectorEnv):
    """``pelmora.VecEnv`` (which see: its seeds, options, autoreset and threads) as a
    ``gymnasium.vector.VectorEnv``: batched ``spaces.Box`` spaces, next-step autoreset
    in ``metadata["autoreset_mode"]``, infos with their ``_key`` masks, and
    ``render()`` as a tuple of every environment's frame (render_mode "rgb_array").

    Episodes end at the smaller of ``max_steps`` and ``max_episode_steps`` (what
    ``make_vec`` passes: the registration's 1000 or the caller's), None or -1 meaning
    no limit; other keyword arguments (``seed``, ``threads``, ...) go to
    ``pelmora.VecEnv``.

    Args:
        num_envs: how many environments, 1 to 65536.
        task: ``"reach"`` or ``"push"``; None for the scene's own.
        max_steps: an episode limit; None or -1 for none.
        render_mode: None, or ``"rgb_array"``.
        max_episode_steps: another episode limit, Gymnasium's; None or -1 for none.
        scene: a scene file's path, its JSON text, an object with ``to_json()``, or
            None for the demo.
        **kwargs: ``pelmora.VecEnv``'s other arguments (``seed``, ``threads``).

    Raises:
        ValueError: for a limit out of range, or what ``pelmora.VecEnv`` refuses.
        TypeError: likewise, and for an unknown keyword.
    """

    metadata = {**VecEnv.metadata, "autoreset_mode": NEXT_STEP}

    def __init__(self, num_envs: int, task: str | None = None, max_steps: int | None = 1000,
                 render_mode: str | None = None, max_episode_steps: int | None = None, scene: SceneLike = None,
                 **kwargs: Any) -> None:
        limits = [n for n in (_limit("max_steps", max_steps), _limit("max_episode_steps", max_episode_steps))
                  if n is not None]
        self.env = VecEnv(num_envs, task=task, max_steps=min(limits, default=_LONGEST), render_mode=render_mode,
                          scene=scene, **kwargs)
        self.num_envs = self.env.num_envs
        self.render_mode = render_mode
        self.single_observation_space = _box(self.env.single_observation_space)
        self.single_action_space = _box(self.env.single_action_space)
        self.observation_space = _box(self.env.observation_space)
        self.action_space = _box(self.env.action_space)
        self.observation_names = self.env.observation_names

    @property  # type: ignore[override]
    def closed(self) -> bool:
        """Whether the VecEnv is closed (or was never made)."""
        env = self.__dict__.get("env")
        return env is None or env.closed

    @closed.setter
    def closed(self, value: bool) -> None:
        # VectorEnv.close() marks itself closed; whether it is, is the VecEnv's to say.
        pass

    @property
    def thread_count(self) -> int:
        """The worker threads that step the environments."""
        return self.env.thread_count

    def reset(self, *, seed: SupportsIndex | Sequence[SupportsIndex | None] | None = None,
              options: dict[str, Any] | None = None) -> tuple[npt.NDArray[np.float32], dict[str, Any]]:
        """Starts every environment's episode, as ``pelmora.VecEnv.reset`` does.

        Args:
            seed: an int (which also seeds ``np_random``), one seed (int or None) per
                environment, or None.
            options: ``pelmora.VecEnv.reset``'s options.

        Returns:
            (observations, info).
        """
        # A single seed seeds np_random too; a list of them goes to the environments only.
        if seed is None or np.ndim(seed) == 0:  # type: ignore[arg-type]
            obs, info = self.env.reset(seed=seed, options=options)
            super().reset(seed=None if seed is None else operator.index(seed))  # type: ignore[arg-type]
            return obs, info
        return self.env.reset(seed=seed, options=options)

    def step(self, actions: npt.ArrayLike) -> tuple[npt.NDArray[np.float32], npt.NDArray[np.float64],
                                                    npt.NDArray[np.bool_], npt.NDArray[np.bool_], dict[str, Any]]:
        """One step of every environment, as ``pelmora.VecEnv.step`` takes it.

        Args:
            actions: real values of shape (num_envs, action_size).

        Returns:
            (observations, rewards, terminations, truncations, info).
        """
        return self.env.step(actions)

    def render(self) -> tuple[npt.NDArray[np.uint8], ...] | None:  # type: ignore[override]
        """Every environment's picture.

        Returns:
            A tuple of num_envs frames, uint8 of shape (height, width, 3) (408 × 608 for a 6 × 4 box and its walls), for render_mode
            "rgb_array"; None otherwise.
        """
        frames = self.env.render()
        return None if frames is None else tuple(frames)

    def close_extras(self, **kwargs: Any) -> None:
        """Stops the threads and frees the environments (Gymnasium's close() calls it).

        Args:
            **kwargs: what Gymnasium's close() passes on; unused.
        """
        self.env.close()


for _task in ("reach", "push"):
    _id = f"Pelmora/{_task.capitalize()}-v0"
    if _id not in gymnasium.registry:
        gymnasium.register(id=_id, entry_point="pelmora.gym:GymEnv", vector_entry_point="pelmora.gym:GymVecEnv",
                           max_episode_steps=1000, kwargs={"task": _task, "max_steps": None})
