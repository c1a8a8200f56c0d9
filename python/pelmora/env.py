"""Learning environments with Gymnasium's interface, without needing Gymnasium.

``Env`` is one creature learning one task in a scene (the demo's unless given one);
``VecEnv`` steps many of them at once on worker threads. Both follow Gymnasium 1.0's conventions (``reset`` returns
``(obs, info)``, ``step`` returns ``(obs, reward, terminated, truncated, info)``);
``pelmora.gym`` adapts ``Env`` to ``gymnasium.Env`` where Gymnasium is installed.
"""

from __future__ import annotations

import operator
import secrets
import threading
from typing import Any, Literal, NoReturn, Sequence, SupportsIndex, TypeVar

import numpy as np
import numpy.typing as npt

from . import _pelmora
from ._scenes import SceneLike, scene_file
from ._state import rebuild
from .spaces import Box

_LAYOUTS = ("random", "demo")
_OPTIONS = ("layout", "episode_seed")
# Episode seeds fit an int64 (NumPy's default integer), so that Gymnasium can gather
# them into arrays.
LARGEST_SEED = 2**63 - 1

_Self = TypeVar("_Self", bound="_Closable")


def _check_seed(seed: Any, name: str = "seed") -> int | None:
    """None, or an int in [0, 2**63 - 1]."""
    if seed is None:
        return None
    if isinstance(seed, (bool, np.bool_)):
        raise TypeError(f"{name} must be an int or None, not bool")
    try:
        value = operator.index(seed)
    except TypeError:
        raise TypeError(f"{name} must be an int or None, not {type(seed).__name__}") from None
    if not 0 <= value <= LARGEST_SEED:
        raise ValueError(f"{name} must be in [0, 2**63 - 1], got {seed!r}")
    return value


def _fresh_seed() -> int:
    return secrets.randbits(63)


def _check_seeds(seeds: Any, count: int, name: str) -> list[int | None]:
    """A list of count seeds, each an int in [0, 2**63 - 1] or None."""
    if isinstance(seeds, (str, bytes, dict)) or not hasattr(seeds, "__len__"):
        raise TypeError(f"{name} must be a sequence of {count} seeds (int or None), not {type(seeds).__name__}")
    values = [_check_seed(s, f"{name}[{i}]") for i, s in enumerate(seeds)]
    if len(values) != count:
        raise ValueError(f"{name} must hold {count} seeds, one per environment, not {len(values)}")
    return values


def _read_options(options: dict[str, Any] | None) -> tuple[bool, Any]:
    """(demo layout, options["episode_seed"] or None); unknown keys or layouts raise."""
    if options is None:
        return False, None
    if not isinstance(options, dict):
        raise TypeError(f"options must be a dict or None, not {type(options).__name__}")
    unknown = set(options) - set(_OPTIONS)
    if unknown:
        raise ValueError(f"unknown options {sorted(map(str, unknown))}; the options are "
                         f"{', '.join(map(repr, _OPTIONS))}")
    layout = options.get("layout", "random")
    if layout not in _LAYOUTS:
        raise ValueError(f"unknown layout {layout!r}; the layouts are {', '.join(map(repr, _LAYOUTS))}")
    return layout == "demo", options.get("episode_seed")


class _Closable:
    """close() (any number of times), use as a context manager, the check that a
    closed environment is not used again, and one call at a time: a call that meets
    another thread's call raises RuntimeError at once and changes nothing."""

    core: _pelmora.Environment | _pelmora.VectorEnvironment
    _arguments: dict[str, Any]

    def __init__(self) -> None:
        self._one_call = _OneCall(type(self).__name__)

    def close(self) -> None:
        """Frees the world (and stops the worker threads); calling it again does nothing."""
        with self._one_call:
            self.core.close()

    @property
    def closed(self) -> bool:
        """Whether close() has been called."""
        return self.core.closed

    def __enter__(self: _Self) -> _Self:
        return self

    def __exit__(self, *exc: object) -> Literal[False]:
        self.close()
        return False

    def _check_open(self) -> None:
        if self.core.closed:
            raise RuntimeError(f"this {type(self).__name__} is closed")

    @property
    def _started(self) -> bool:
        # Kept by the core, so that a saved state carries it.
        return self.core.started

    def get_state(self) -> bytes:
        """Everything the future depends on.

        Returns:
            The core's state as bytes: the worlds, the episode sequences, the counters
            (not the number of threads).

        Raises:
            RuntimeError: when closed.
        """
        with self._one_call:
            self._check_open()
            return self.core.get_state()

    def set_state(self, state: bytes | bytearray) -> None:
        """Restores a state from get_state() of an object made with the same scene,
        task, max_steps (and num_envs).

        Args:
            state: the bytes get_state() gave.

        Raises:
            ValueError: for another object's state, or a damaged one; nothing changes.
            RuntimeError: when closed.
        """
        with self._one_call:
            self._check_open()
            self.core.set_state(state)

    def __reduce__(self) -> tuple[Any, ...]:
        # pickle and copy.deepcopy: an object built as this one was, given its state.
        return rebuild, (type(self), dict(self._arguments), self.get_state())

    def _reraise_closed(self) -> None:
        """In an except clause for the core's RuntimeError: a closed core's error comes
        out in this object's name, alone; any other goes on as it is."""
        if self.core.closed:
            raise RuntimeError(f"this {type(self).__name__} is closed") from None


class Env(_Closable):
    """One creature learning one task in a scene's bodies: the demo's, or ``scene``'s
    (a scene file's path, its JSON text, or an object with ``to_json()``).

    Tasks (``pelmora.task_names()``): ``"reach"`` (touch the episode's ball with a hand
    or finger) and ``"push"`` (move the ball's centre into a goal disc); None takes the
    scene's own (the demo's is reach), with its targets, hands, goal and rewards. Each
    episode places the bodies, the ball and the goal from its own seed, and draws the
    scene's randomised fields from it too (``info["drawn"]``, path by path); one step
    is one world step, 0.02 simulated seconds, and the step that reaches ``max_steps``
    ends the episode as truncated (unless it succeeded: then it is terminated).

    The learner is the creature the scene's task names (the demo's "Pelmora"), and its
    body plan decides the spaces: ``action_size`` values, one per joint, then the turn
    and the drive (``output_names``), and its channels. For the demo creature, actions
    are float32 arrays of shape (16,): the 14 joint targets over their ranges,
    the turn and the drive, each in [0, 1], or with ``action_range="symmetric"`` each
    in [-1, 1] (mapped onto [0, 1] by (a + 1) / 2, for learners whose outputs are
    centred on 0). Values outside the range are clipped; an action of another shape,
    of a dtype that is not floating-point (bool, int, complex, text, object), or with
    NaN or an infinity raises (ValueError or TypeError) and changes nothing. A packed
    float32 or float64 array is read where it lies, without a copy; a list of floats
    is fine too.

    Observations are float32 arrays of shape (size,) within ``observation_space``
    (channel names in ``observation_names``): the creature's own senses, then the
    ball's (and for push the goal's) place relative to the torso. Each call returns a
    new array that the caller owns.

    Every episode has a seed, ``info["episode_seed"]``, an int in [0, 2**63 - 1]:
    ``reset(seed=n)`` plays the episode of seed n (its info says ``episode_seed`` n),
    so ``reset(seed=info["episode_seed"])`` replays an episode, and under the same
    actions gives the same observations. The ``reset()`` calls without a seed after it
    play the episodes of a sequence seeded from n, each seed drawn as 63 bits.
    ``reset(options={"episode_seed": s})`` is the same as ``reset(seed=s)``. ``seed``
    given here is used by the first ``reset()`` that has none; with neither, the first
    seed is 63 bits from the operating system. ``reset(options={"layout": "demo"})``
    keeps the scene's own places and sizes (the ball and goal still come from the seed;
    nothing is drawn).

    ``step()`` before ``reset()``, after the episode ended, or after ``close()`` raises
    RuntimeError. ``core`` is the low-level ``_pelmora.Environment`` (poses, digest,
    body names). Use an Env from one thread at a time: a call that meets another
    thread's call on it (``close()`` included) raises RuntimeError and changes nothing.

    ``get_state()`` returns everything the future depends on as bytes, and
    ``set_state(state)`` restores it here or in another Env of the same scene, task
    and max_steps: the same observations, rewards, flags and later episodes, bit for
    bit. ``pickle`` and ``copy.deepcopy`` go through them; the Env keeps its scene's
    text (``scene``, a ``_pelmora.SceneFile``), so that a copy needs no file.

    Args:
        task: ``"reach"`` or ``"push"``; None for the scene's own.
        seed: the first episode's seed, in [0, 2**63 - 1], for the first ``reset()``
            that has none; None takes 63 bits from the operating system.
        max_steps: the episode's length limit, in [2, 2**31 - 1]; None for the
            scene's own (the demo's is 1000).
        render_mode: None, or ``"rgb_array"`` for ``render()``'s pictures.
        action_range: ``"unit"``, actions in [0, 1], or ``"symmetric"``, actions in
            [-1, 1] mapped onto [0, 1] by (a + 1) / 2.
        scene: a scene file's path, its JSON text, an object with ``to_json()``, or
            None for the demo.

    Raises:
        ValueError: for an unknown task or render mode, a number out of range, or a
            scene the reader refuses (its one line) or in which no task can be set.
        TypeError: for an argument of the wrong type.
    """

    metadata: dict[str, Any] = {"render_modes": ["rgb_array"], "render_fps": 50}
    core: _pelmora.Environment

    def __init__(self, task: str | None = None, seed: SupportsIndex | None = None, max_steps: int | None = None,
                 render_mode: str | None = None, action_range: str = "unit", scene: SceneLike = None) -> None:
        super().__init__()
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            raise ValueError(f"unknown render_mode {render_mode!r}; the render modes are None, 'rgb_array'")
        _check_task(task)
        self._first_seed = _check_seed(seed)
        file = scene_file(scene)
        # What a copy is built from before it takes the state (see __reduce__): the
        # scene as read, so that a copy reads no file.
        self._arguments = {"task": task, "seed": seed, "max_steps": max_steps, "render_mode": render_mode,
                           "action_range": action_range, "scene": file}
        self.core = _pelmora.Environment(task, max_steps, action_range, file)
        self.scene = self.core.scene
        self.task = self.core.task
        self.max_steps = self.core.max_steps
        self.render_mode = render_mode
        self.action_range = action_range
        self.action_size = self.core.action_size
        self.output_names = self.core.output_names
        self.observation_names = self.core.observation_names
        self.observation_space = Box(self.core.observation_low, self.core.observation_high, dtype=np.float32)
        self.action_space = _action_space(action_range, self.action_size)

    @property
    def unwrapped(self) -> Env:
        """This Env, as Gymnasium's wrappers ask for it."""
        return self

    def reset(self, *, seed: SupportsIndex | None = None,
              options: dict[str, Any] | None = None) -> tuple[npt.NDArray[np.float32], dict[str, Any]]:
        """Starts an episode.

        Args:
            seed: plays the episode of this seed, in [0, 2**63 - 1]; None plays the
                next of the sequence (the first: the constructor's seed).
            options: ``{"layout": "random" | "demo", "episode_seed": s}``, either key
                optional; ``episode_seed`` is the same as ``seed``.

        Returns:
            (observation, info).

        Raises:
            ValueError: for a seed out of range, an unknown option or layout, or both
                seed and ``options["episode_seed"]``.
            TypeError: for a seed or options of the wrong type.
            RuntimeError: when closed.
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
            return self.core.reset(seed, demo)

    def step(self, action: npt.ArrayLike) -> tuple[npt.NDArray[np.float32], float, bool, bool, dict[str, Any]]:
        """One step.

        Args:
            action: ``action_size`` floating-point values (16 for the demo creature),
                clipped into [0, 1] (or, with ``action_range="symmetric"``, into
                [-1, 1] and mapped onto [0, 1]).

        Returns:
            (observation, reward, terminated, truncated, info).

        Raises:
            ValueError: for a wrong shape or a value that is not finite.
            TypeError: for a dtype that is not floating-point.
            RuntimeError: before reset(), after the episode ended, or when closed.
        """
        # The hot path: the lock taken without a with-statement's two calls, and one
        # call into the core, which refuses a closed environment, one not yet reset and
        # an ended episode by its own flags (so that no state of ours can lag behind them).
        lock = self._one_call.lock
        if not lock.acquire(False):
            self._one_call.refuse()
        try:
            return self.core.step(action)
        except RuntimeError:
            self._reraise_closed()
            raise
        finally:
            lock.release()

    def render(self) -> npt.NDArray[np.uint8] | None:
        """The picture.

        Returns:
            uint8 of shape (height, width, 3) (408 × 608 for a 6 × 4 box and its walls) for render_mode "rgb_array"; None otherwise.
        """
        if self.render_mode is None:
            return None
        with self._one_call:
            self._check_open()
            return self.core.picture()


class VecEnv(_Closable):
    """``num_envs`` environments of one scene and task stepped together by worker
    threads (the scene, task and limit taken as ``Env`` takes them).

    Results are batched: observations float32 of shape (num_envs, size), rewards
    float64 of shape (num_envs,), terminations and truncations bool of shape
    (num_envs,), and an info dict of arrays, each key ``k`` with a mask ``_k``
    (Gymnasium's vector convention; every environment has every key): ``success``,
    ``hand_distance``, ``episode_seed`` (int64), ``step``, ``ball``, for push
    ``goal_distance``, and ``drawn``: a dict of each range's values, float64, with its
    own masks (Gymnasium's convention for a dict), as in ``Env``'s info. Every array that holds a step's values is
    new and the caller's; the masks, all true, are one read-only array handed out again
    on every step. No result depends on ``threads`` (None: one per processor this process may use).

    Autoreset, as Gymnasium 1.0's default ("next step"): an environment whose episode
    ended (terminated or truncated) in one step is reset by the next ``step()``, which
    ignores its action (even a non-finite one), and reports the new episode's first
    observation, reward 0 and neither flag.

    The info has Env's keys, each an array of the type Gymnasium would gather Env's
    values into (bool, float64, and int64 for ``ball``, ``step`` and ``episode_seed``).
    Each environment's episodes are Env's: ``info["episode_seed"][i]`` replays
    environment i's episode in an Env (``reset(seed=s)``) or in a VecEnv.

    Seeds, in ``reset``:

    - ``seed=n`` (an int): environment i plays the episode of seed ``z_i >> 1``, where
      z_i is the i-th value (from 0) of the SplitMix64 sequence seeded with n.
    - ``seed=[s_0, s_1, ...]`` (one per environment, Gymnasium's form) or
      ``options={"episode_seed": [s_0, s_1, ...]}``: environment i plays the episode of
      seed s_i, as ``Env.reset(seed=s_i)`` does, and its episodes after it follow as
      they do in that Env. An entry of None leaves environment i to the int seed where
      one is given, else to its own sequence.
    - none: the first reset takes ``seed`` given here, else one from the operating
      system; later ones go on from each environment's own sequence.

    ``options={"layout": "demo"}`` keeps the scene's own places, in this reset and in
    the autoresets after it, until the next ``reset``. With ``render_mode="rgb_array"``,
    ``render()`` gives every environment's picture, uint8 of shape (num_envs, height,
    width, 3). Actions of shape (num_envs, action_size), clipped into [0, 1] (or, with
    ``action_range="symmetric"``, into [-1, 1] and mapped onto [0, 1] as in ``Env``); a
    wrong shape, a dtype that is not floating-point or a non-finite value for an
    environment that steps raises and changes nothing. Use a VecEnv from one thread at a time: a call that meets another
    thread's call on it (``close()`` included) raises RuntimeError and changes nothing.

    ``get_state()``, ``set_state(state)``, ``pickle`` and ``copy.deepcopy`` as for Env,
    between VecEnvs of the same num_envs, scene, task and max_steps (any ``threads``);
    the state includes which environments the next step resets.

    Args:
        num_envs: how many environments, 1 to 65536.
        task: ``"reach"`` or ``"push"``; None for the scene's own.
        seed: seeds the first ``reset()`` that has none (an int in [0, 2**63 - 1]);
            None takes 63 bits from the operating system.
        threads: worker threads; None or 0 takes one per processor this process may
            use (never more than num_envs).
        max_steps: every episode's length limit, in [2, 2**31 - 1]; None for the
            scene's own (the demo's is 1000).
        render_mode: None, or ``"rgb_array"`` for ``render()``'s pictures.
        action_range: ``"unit"``, actions in [0, 1], or ``"symmetric"``, actions in
            [-1, 1] mapped onto [0, 1] by (a + 1) / 2.
        scene: a scene file's path, its JSON text, an object with ``to_json()``, or
            None for the demo.

    Raises:
        ValueError: for an unknown task or render mode, a number out of range, or a
            scene the reader refuses (its one line) or in which no task can be set.
        TypeError: for an argument of the wrong type.
    """

    # Gymnasium's AutoresetMode.NEXT_STEP has this value; pelmora.gym's adapter gives the enum.
    metadata: dict[str, Any] = {"render_modes": ["rgb_array"], "render_fps": 50, "autoreset_mode": "NextStep"}
    core: _pelmora.VectorEnvironment

    def __init__(self, num_envs: int, task: str | None = None, seed: SupportsIndex | None = None,
                 threads: int | None = None, max_steps: int | None = None, render_mode: str | None = None,
                 action_range: str = "unit", scene: SceneLike = None) -> None:
        super().__init__()
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            raise ValueError(f"unknown render_mode {render_mode!r}; the render modes are None, 'rgb_array'")
        _check_task(task)
        self._first_seed = _check_seed(seed)
        file = scene_file(scene)
        self._arguments = {"num_envs": num_envs, "task": task, "seed": seed, "threads": threads, "max_steps": max_steps,
                           "render_mode": render_mode, "action_range": action_range, "scene": file}
        self.core = _pelmora.VectorEnvironment(num_envs, task, max_steps, threads, action_range, file)
        self.num_envs = self.core.num_envs
        self.scene = self.core.scene
        self.task = self.core.task
        self.max_steps = self.core.max_steps
        self.action_range = action_range
        self.render_mode = render_mode
        self.action_size = self.core.action_size
        self.output_names = self.core.output_names
        self.observation_names = self.core.observation_names
        self.single_observation_space = Box(self.core.observation_low, self.core.observation_high, dtype=np.float32)
        self.single_action_space = _action_space(action_range, self.action_size)
        self.observation_space = _batched(self.single_observation_space, self.num_envs)
        self.action_space = _batched(self.single_action_space, self.num_envs)
        # Every key's mask, all true: one read-only array over immutable bytes, which
        # no caller can make writable, handed out again on every step.
        self._all_true = np.frombuffer(b"\x01" * self.num_envs, dtype=bool)
        self._masks: dict[str, npt.NDArray[np.bool_]] | None = None

    @property
    def unwrapped(self) -> VecEnv:
        """This VecEnv, as Gymnasium's wrappers ask for it."""
        return self

    @property
    def thread_count(self) -> int:
        """The worker threads that step the environments."""
        return self.core.thread_count

    def reset(self, *, seed: SupportsIndex | Sequence[SupportsIndex | None] | None = None,
              options: dict[str, Any] | None = None) -> tuple[npt.NDArray[np.float32], dict[str, npt.NDArray[Any]]]:
        """Starts every environment's episode.

        Args:
            seed: an int that derives every environment's episode seed, or one seed
                (int or None) per environment (see the class's seeds); None goes on
                from each environment's own sequence.
            options: ``{"layout": "random" | "demo", "episode_seed": [s_0, ...]}``,
                either key optional; ``episode_seed`` is the same as a list of seeds.

        Returns:
            (observations, info).

        Raises:
            ValueError: for a seed out of range, a list of the wrong length, an
                unknown option or layout, or a list given both ways.
            TypeError: for seeds or options of the wrong type.
            RuntimeError: when closed.
        """
        own = None
        if seed is not None and not isinstance(seed, (str, bytes)) and np.ndim(seed) != 0:  # type: ignore[arg-type]
            own, seed = _check_seeds(seed, self.num_envs, "seed"), None
        seed = _check_seed(seed)
        demo, replayed = _read_options(options)
        if replayed is not None:
            if own is not None:
                raise ValueError("give a list of seeds or options['episode_seed'], not both")
            own = _check_seeds(replayed, self.num_envs, "options['episode_seed']")
        with self._one_call:
            self._check_open()
            if seed is None and not self._started and (own is None or None in own):
                seed = self._first_seed if self._first_seed is not None else _fresh_seed()
            observations, info = self.core.reset(seed, own, demo)
            return observations, self._masked(info)

    def step(self, actions: npt.ArrayLike) -> tuple[npt.NDArray[np.float32], npt.NDArray[np.float64],
                                                    npt.NDArray[np.bool_], npt.NDArray[np.bool_],
                                                    dict[str, npt.NDArray[Any]]]:
        """One step of every environment; those whose episode ended are reset instead.

        Args:
            actions: floating-point values of shape (num_envs, action_size), clipped
                into ``action_range`` as in Env.

        Returns:
            (observations, rewards, terminations, truncations, info).

        Raises:
            ValueError: for a wrong shape, or a value that is not finite for an
                environment that steps.
            TypeError: for a dtype that is not floating-point.
            RuntimeError: before reset(), or when closed.
        """
        lock = self._one_call.lock  # as in Env.step
        if not lock.acquire(False):
            self._one_call.refuse()
        try:
            observations, rewards, terminated, truncated, info = self.core.step(actions)
        except RuntimeError:
            self._reraise_closed()
            raise
        finally:
            lock.release()
        return observations, rewards, terminated, truncated, self._masked(info)

    def render(self) -> npt.NDArray[np.uint8] | None:
        """Every environment's picture.

        Returns:
            uint8 of shape (num_envs, height, width, 3) for render_mode "rgb_array"; None
            otherwise.
        """
        if self.render_mode is None:
            return None
        with self._one_call:
            self._check_open()
            return self.core.pictures()

    def _masked(self, info: dict[str, Any]) -> dict[str, Any]:
        """Gymnasium's vector info: every key k with a mask _k (every environment has
        every key; the drawn values come with their own masks)."""
        masks = self._masks
        if masks is None or len(masks) != len(info):
            masks = self._masks = {"_" + key: self._all_true for key in info}
        info.update(masks)
        return info


class _OneCall:
    """Held by a call for its whole length, checks and results included, so that no
    other thread's call comes between them: that one raises instead of waiting."""

    def __init__(self, name: str) -> None:
        self.lock = threading.Lock()
        self._name = name

    def __enter__(self) -> _OneCall:
        if not self.lock.acquire(blocking=False):
            self.refuse()
        return self

    def __exit__(self, *exc: object) -> Literal[False]:
        self.lock.release()
        return False

    def refuse(self) -> NoReturn:
        """Raises the busy error: another thread's call holds this object."""
        raise RuntimeError(f"this {self._name} is busy in another thread; use it from one thread at a time")


def _check_task(task: Any) -> None:
    """A task object of Python's is PyTaskEnv's to run; the core names any other type it refuses."""
    if task is not None and not isinstance(task, str) and callable(getattr(task, "reward", None)):
        raise TypeError(f"task must be a str or None, not {type(task).__name__}; a task written in Python runs "
                        "in pelmora.PyTaskEnv")


def _action_space(action_range: str, size: int) -> Box:
    """The actions' Box: [0, 1] for "unit", [-1, 1] for "symmetric" (the core refuses any other)."""
    low = -1.0 if action_range == "symmetric" else 0.0
    return Box(low, 1.0, shape=(size,), dtype=np.float32)


def _batched(space: Box, n: int) -> Box:
    return Box(np.broadcast_to(space.low, (n,) + space.shape), np.broadcast_to(space.high, (n,) + space.shape),
               dtype=space.dtype)
