"""A scene's world from Python (the demo's unless given one): the core's World, called
through Python's own argument binding, so that a wrong keyword or number of arguments
gets Python's one-line TypeError rather than the extension's list of signatures."""

from __future__ import annotations

from typing import Any, Callable, SupportsIndex

import numpy as np
import numpy.typing as npt

from . import _pelmora
from ._scenes import SceneLike, scene_file
from ._state import rebuild


class _SceneSeed(int):
    """World's default seed, the demo's 56789: it leaves every scene its own."""


_SCENE_SEED = _SceneSeed(_pelmora.default_seed)


class World(_pelmora.World):
    __doc__ = _pelmora.World.__doc__

    def __init__(self, seed: SupportsIndex | None = _SCENE_SEED, every_sensor: bool = False,
                 scene: SceneLike = None) -> None:
        """Makes a scene's world.

        Args:
            seed: the learner's random controller's seed, in [0, 2**32 - 1]; 0 or None
                takes a fresh one from the clock (read it back from ``seed`` to repeat
                the run). Not given, the scene's own (the demo's is 56789).
            every_sensor: add every touch sensor to the observation.
            scene: a scene file's path, its JSON text, an object with ``to_json()``,
                or None for the demo.

        Raises:
            TypeError: for a seed that is not an int (a bool included), a flag that
                is not a bool, or a scene of none of those kinds.
            ValueError: for a seed out of range, a seed for a learner without a random
                controller, or a scene the reader refuses (its one line).
        """
        file = scene_file(scene)
        own = seed is _SCENE_SEED
        # None draws a fresh seed, as for Env; the extension's 0 does that, and `seed`
        # then reports the one drawn, which repeats the run. The extension's None
        # keeps the scene's own.
        super().__init__(None if own else 0 if seed is None else seed, every_sensor, file)
        # What a copy is built from before it takes the state (see __reduce__): the
        # scene as read, so that a copy reads no file.
        self._arguments: dict[str, Any] = {"every_sensor": every_sensor, "scene": file}
        if not own:
            self._arguments["seed"] = seed

    def step(self, n: int = 1) -> None:
        """Takes n steps without holding the GIL, then refreshes the observation.

        Ctrl+C ends it between two steps (KeyboardInterrupt); the world stays as those
        steps left it.

        Args:
            n: how many steps, 0 or more.
        """
        return super().step(n)

    def poses(self) -> npt.NDArray[np.float64]:
        """Every body's pose.

        Returns:
            x, y and angle of every body, float64 of shape (bodies, 3), in body_names'
            order.
        """
        return super().poses()

    def grab(self, x: float, y: float) -> bool:
        """Presses the mouse at (x, y).

        Args:
            x: where, in world units.
            y: likewise.

        Returns:
            True when it holds a body there.

        Raises:
            ValueError: for a position that is not finite.
        """
        return super().grab(x, y)

    def drag(self, x: float, y: float) -> None:
        """Moves the mouse to (x, y); a held body is pulled towards it by the next steps.

        Args:
            x: where, in world units.
            y: likewise.

        Raises:
            ValueError: for a position that is not finite.
        """
        return super().drag(x, y)

    def release(self) -> None:
        """Releases the mouse, letting go of a held body."""
        return super().release()

    def digest(self) -> int:
        """The state digest.

        Returns:
            A 64-bit hash of every body's exact pose, as pelmora-run prints it in hex.
        """
        return super().digest()

    def picture(self) -> npt.NDArray[np.uint8]:
        """The world's picture.

        Returns:
            uint8 of shape (height, width, 3) (408 × 608 for a 6 × 4 box and its walls), RGB, top row first.
        """
        return super().picture()

    def get_state(self) -> bytes:
        """Everything its future depends on.

        Returns:
            A state that set_state() restores bit for bit, here or in another World of
            the same scene and every_sensor.
        """
        return super().get_state()

    def set_state(self, state: bytes | bytearray) -> None:
        """Restores a state from get_state().

        Args:
            state: the bytes get_state() gave.

        Raises:
            ValueError: for a state of another version or kind, of another scene or
                every_sensor, or a damaged one; nothing changes.
        """
        return super().set_state(state)

    def __reduce__(self) -> tuple[Callable[..., World], tuple[Any, ...]]:
        # pickle and copy.deepcopy: a World built as this one was, given its state.
        return rebuild, (type(self), self._arguments, self.get_state())
