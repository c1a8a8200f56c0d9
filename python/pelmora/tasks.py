"""Tasks written in Python, for what no scene file's task describes.

A task says, every step, what the step earns and whether the episode is done; it may
add observation channels of its own. It reads the world through the environment it is
given: the bodies' poses by name, the learner's own observation, the step count::

    class WalkRight(pelmora.PyTask):
        channels = [("distance_left", 0.0, 6.0)]

        def reset(self, env, rng):
            self.start = env.body_pose("Pelmora")[0]

        def reward(self, env):
            return env.body_pose("Pelmora")[0] - self.start

        def terminated(self, env):
            return env.body_pose("Pelmora")[0] > 5.0

        def observe(self, env):
            return [5.0 - env.body_pose("Pelmora")[0]]

    env = pelmora.PyTaskEnv(WalkRight(), scene="walker.json", seed=1)

This is the slower path: each step calls back into Python (``reward``, ``terminated``
and ``observe``), where a file's task is computed in C++ and costs nothing beside the
step. ``PyTaskEnv`` has Env's interface for one environment; it keeps no saved states
(the task's own are Python's), and runs nowhere but in this process.
"""

from __future__ import annotations

import operator
from typing import Any, Literal, Sequence, SupportsIndex, Union

import numpy as np
import numpy.typing as npt

from . import _pelmora
from ._scenes import SceneLike, scene_file
from .env import _OneCall, _check_seed, _fresh_seed, _read_options
from .spaces import Box

#: A task channel: a name, or (name, low, high) to bound it. A bare name is bounded by
#: float32's largest values, which no policy can normalise by: bound what a policy reads.
Channel = Union[str, tuple[str, float, float]]

_WIDEST = float(np.finfo(np.float32).max)
# The core's longest episode: the task's own limit is kept here.
_LONGEST = 2**31 - 1


class PyTask:
    """A task for PyTaskEnv: subclass it, or give any object with ``reward`` and
    ``terminated`` (and, as needed, ``reset``, ``channels`` and ``observe``).

    Each step calls ``reward(env)``, then ``terminated(env)``, then ``observe(env)``,
    after the world has stepped; each reset calls ``reset(env, rng)`` once the new
    episode's world is built, then ``observe(env)``.
    """

    #: The task's observation channels, after the learner's own.
    channels: Sequence[Channel] = ()

    def reset(self, env: PyTaskEnv, rng: np.random.Generator) -> None:
        """Begins an episode; by default nothing.

        Args:
            env: the environment, its new episode's world built.
            rng: a generator seeded from the episode's seed, for the task's own draws,
                so that the episode replays from its seed.
        """

    def reward(self, env: PyTaskEnv) -> float:
        """What the step just taken earns.

        Args:
            env: the environment, after the step.

        Returns:
            The reward.
        """
        raise NotImplementedError("a PyTask gives reward(env)")

    def terminated(self, env: PyTaskEnv) -> bool:
        """Whether the task is done (it succeeded, or failed for good).

        Args:
            env: the environment, after the step.

        Returns:
            True to end the episode.
        """
        raise NotImplementedError("a PyTask gives terminated(env)")

    def observe(self, env: PyTaskEnv) -> Sequence[float]:
        """The task's channels' values.

        Args:
            env: the environment.

        Returns:
            One value per channel; none by default.
        """
        return ()


def _channel(entry: Any, index: int) -> tuple[str, float, float]:
    """(name, low, high) of a task's channels[index]."""
    if isinstance(entry, str):
        return entry, -_WIDEST, _WIDEST
    try:
        name, low, high = entry
    except (TypeError, ValueError):
        raise TypeError(f"task.channels[{index}] must be a name or (name, low, high), not {entry!r}") from None
    return str(name), float(low), float(high)


class PyTaskEnv:
    """One creature learning a task written in Python, in a scene's bodies (the demo's
    unless given one), with Env's interface.

    The world, its learner, the episode seeds and layout, the scene's randomised fields
    (``info["drawn"]``) and the actions are Env's (which see); the reward, the end and
    the extra channels are the task's (see PyTask). The observation is the learner's
    own channels followed by the task's. An episode ends when the task says so
    (terminated) or at ``max_steps`` (truncated); the scene's own task is not played,
    but the scene must still be one an Env can play (a creature and a ball).

    The task reads the world through this object: ``poses()``, ``body_names``,
    ``body_pose(name)``, ``learner_observation`` (with ``learner_observation_names``),
    ``steps_taken``, ``episode_seed``, ``drawn`` and ``core`` (the low-level
    ``_pelmora.Environment``, for the rest). Use it from one thread at a time.

    Args:
        task: the task (a PyTask, or an object with its methods).
        scene: a scene file's path, its JSON text, an object with ``to_json()``, or
            None for the demo.
        seed: the first episode's seed, as Env's.
        max_steps: the episode's length limit, in [2, 2**31 - 1]; None for the
            scene's own.
        render_mode: None, or ``"rgb_array"`` for ``render()``'s pictures.
        action_range: ``"unit"`` or ``"symmetric"``, as Env's.

    Raises:
        ValueError: for a bad scene (the reader's one line), a number out of range,
            an unknown render mode or action range.
        TypeError: for a task without ``reward`` and ``terminated``, a channel that
            is neither a name nor (name, low, high), or an argument of the wrong type.
    """

    metadata: dict[str, Any] = {"render_modes": ["rgb_array"], "render_fps": 50}

    def __init__(self, task: PyTask | Any, scene: SceneLike = None, seed: SupportsIndex | None = None,
                 max_steps: int | None = None, render_mode: str | None = None, action_range: str = "unit") -> None:
        for method in ("reward", "terminated"):
            if not callable(getattr(task, method, None)):
                raise TypeError(f"a task must have {method}(env), which {type(task).__name__} lacks")
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            raise ValueError(f"unknown render_mode {render_mode!r}; the render modes are None, 'rgb_array'")
        self._first_seed = _check_seed(seed)
        file = scene_file(scene)
        self.task = task
        self._one_call = _OneCall(type(self).__name__)
        # The scene's own task runs beneath, its success ending nothing: the core's
        # limit is never reached, and this object keeps the task's.
        self.core = _pelmora.Environment(None, _LONGEST, action_range, file, end_on_success=False)
        self.scene = self.core.scene
        self.max_steps = self.scene.max_steps if max_steps is None else _check_limit(max_steps)
        self.render_mode = render_mode
        self.action_range = action_range
        self.action_size = self.core.action_size
        self.output_names = self.core.output_names
        self._own = self.core.agent_channels
        self.learner_observation_names = self.core.observation_names[:self._own]
        extra = [_channel(c, i) for i, c in enumerate(getattr(task, "channels", ()))]
        self.observation_names = self.learner_observation_names + [name for name, _, _ in extra]
        low = np.concatenate([self.core.observation_low[:self._own], [lo for _, lo, _ in extra]])
        high = np.concatenate([self.core.observation_high[:self._own], [hi for _, _, hi in extra]])
        self.observation_space = Box(low, high, dtype=np.float32)
        self.action_space = Box(-1.0 if action_range == "symmetric" else 0.0, 1.0, shape=(self.action_size,),
                                dtype=np.float32)
        self._extra = len(extra)
        self.body_names = self.core.body_names
        self._body_index = {name: i for i, name in enumerate(self.body_names)}
        self.learner_observation = np.zeros(self._own, dtype=np.float32)
        self._steps = 0
        self._ended = True
        self._started = False

    @property
    def unwrapped(self) -> PyTaskEnv:
        """This environment, as Gymnasium's wrappers ask for it."""
        return self

    @property
    def steps_taken(self) -> int:
        """Steps in this episode."""
        return self._steps

    @property
    def episode_seed(self) -> int:
        """The seed of this episode."""
        return self.core.episode_seed

    @property
    def drawn(self) -> dict[str, float]:
        """What this episode drew for the scene's ranges, path by path."""
        return self.core.drawn

    def poses(self) -> npt.NDArray[np.float64]:
        """Every body's pose.

        Returns:
            x, y and angle of every body, float64 of shape (bodies, 3), in
            body_names' order.
        """
        return self.core.poses()

    def body_pose(self, name: str) -> tuple[float, float, float]:
        """One body's pose.

        Args:
            name: the body's name (a creature's is its torso's).

        Returns:
            (x, y, angle).

        Raises:
            KeyError: for a name no body has.
        """
        try:
            row = self._body_index[name]
        except KeyError:
            raise KeyError(f"no body is named {name!r}") from None
        x, y, angle = self.core.poses()[row]
        return float(x), float(y), float(angle)

    def reset(self, *, seed: SupportsIndex | None = None,
              options: dict[str, Any] | None = None) -> tuple[npt.NDArray[np.float32], dict[str, Any]]:
        """Starts an episode, as Env.reset does, then the task's.

        Args:
            seed: plays the episode of this seed; None the next of the sequence.
            options: ``{"layout": "random" | "demo", "episode_seed": s}``, as Env's.

        Returns:
            (observation, info): info has ``episode_seed``, ``step``, ``drawn`` and
            ``success`` (False).

        Raises:
            ValueError: for a seed out of range, an unknown option or layout, or
                channels of the wrong number from ``observe``.
            RuntimeError: when closed, or busy in another thread.
        """
        seed = _check_seed(seed)
        demo, replayed = _read_options(options)
        replayed = _check_seed(replayed, "options['episode_seed']")
        if replayed is not None:
            if seed is not None:
                raise ValueError("give seed or options['episode_seed'], not both")
            seed = replayed
        with self._one_call:
            self._check_open()
            if seed is None and not self._started:
                seed = self._first_seed if self._first_seed is not None else _fresh_seed()
            observation, info = self.core.reset(seed, demo)
            self._started = True
            self._steps = 0
            self._ended = False
            self.learner_observation = observation[:self._own]
            begin = getattr(self.task, "reset", None)
            if callable(begin):
                begin(self, np.random.default_rng(info["episode_seed"]))
            return self._observation(), self._info_of(info, False)

    def step(self, action: npt.ArrayLike) -> tuple[npt.NDArray[np.float32], float, bool, bool, dict[str, Any]]:
        """One step: the world's, then the task's reward, end and channels.

        Args:
            action: ``action_size`` floating-point values, as Env.step takes them.

        Returns:
            (observation, reward, terminated, truncated, info).

        Raises:
            ValueError: for a wrong action, or channels of the wrong number from
                ``observe``.
            TypeError: for a dtype that is not floating-point.
            RuntimeError: before reset(), after the episode ended, when closed, or
                busy in another thread.
        """
        with self._one_call:
            self._check_open()
            if not self._started:
                raise RuntimeError("call reset() before step()")
            if self._ended:
                raise RuntimeError("the episode has ended; call reset() before step()")
            observation, _, _, _, info = self.core.step(action)
            self._steps += 1
            self.learner_observation = observation[:self._own]
            reward = float(self.task.reward(self))
            terminated = bool(self.task.terminated(self))
            truncated = not terminated and self._steps >= self.max_steps
            self._ended = terminated or truncated
            return self._observation(), reward, terminated, truncated, self._info_of(info, terminated)

    def render(self) -> npt.NDArray[np.uint8] | None:
        """The picture (the scene's own task's marks not drawn over it).

        Returns:
            uint8 of shape (height, width, 3) (408 × 608 for a 6 × 4 box and its walls) for render_mode "rgb_array"; None otherwise.
        """
        if self.render_mode is None:
            return None
        with self._one_call:
            self._check_open()
            return self.core.picture(marks=False)

    def close(self) -> None:
        """Frees the world; calling it again does nothing."""
        with self._one_call:
            self.core.close()

    @property
    def closed(self) -> bool:
        """Whether close() has been called."""
        return self.core.closed

    def __enter__(self) -> PyTaskEnv:
        return self

    def __exit__(self, *exc: object) -> Literal[False]:
        self.close()
        return False

    def _check_open(self) -> None:
        if self.core.closed:
            raise RuntimeError(f"this {type(self).__name__} is closed")

    def _observation(self) -> npt.NDArray[np.float32]:
        """The learner's channels, then the task's."""
        if not self._extra:
            return self.learner_observation.copy()
        values = np.asarray(self.task.observe(self), dtype=np.float32).ravel()
        if values.size != self._extra:
            raise ValueError(f"task.observe gave {values.size} values for its {self._extra} channels")
        return np.concatenate([self.learner_observation, values])

    def _info_of(self, core_info: dict[str, Any], success: bool) -> dict[str, Any]:
        # Only what the scene's own task does not decide.
        return {"episode_seed": core_info["episode_seed"], "step": core_info["step"], "drawn": core_info["drawn"],
                "success": success}


def _check_limit(value: Any) -> int:
    """An episode limit in [2, 2**31 - 1], as the core takes them."""
    if isinstance(value, bool):
        raise TypeError("max_steps must be an int, not bool")
    try:
        steps = operator.index(value)
    except TypeError:
        raise TypeError(f"max_steps must be an int or None, not {type(value).__name__}") from None
    if not 2 <= steps <= _LONGEST:
        raise ValueError(f"max_steps must be in [2, 2**31 - 1], got {value!r}")
    return steps


__all__ = ["PyTask", "PyTaskEnv", "Channel"]
