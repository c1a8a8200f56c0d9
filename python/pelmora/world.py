"""The demo scene from Python: the core's World, called through Python's own argument
binding, so that a wrong keyword or number of arguments gets Python's one-line
TypeError rather than the extension's list of signatures."""

from __future__ import annotations

from typing import Any, Callable, SupportsIndex

import numpy as np
import numpy.typing as npt

from . import _pelmora
from ._state import rebuild


class World(_pelmora.World):
    __doc__ = _pelmora.World.__doc__

    def __init__(self, seed: SupportsIndex | None = _pelmora.default_seed, every_sensor: bool = False) -> None:
        """Makes the demo scene.

        Args:
            seed: the controller's seed, in [0, 2**32 - 1]; 0 or None takes a fresh one
                from the clock (read it back from ``seed`` to repeat the run).
            every_sensor: add every touch sensor to the observation.

        Raises:
            TypeError: for a seed that is not an int (a bool included) or a flag that
                is not a bool.
            ValueError: for a seed out of range.
        """
        # None draws a fresh seed, as for Env; the extension's 0 does that, and `seed`
        # then reports the one drawn, which repeats the run.
        super().__init__(0 if seed is None else seed, every_sensor)
        # What a copy is built from before it takes the state (see __reduce__).
        self._arguments = {"seed": seed, "every_sensor": every_sensor}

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
            uint8 of shape (400, 600, 3), RGB, top row first.
        """
        return super().picture()

    def get_state(self) -> bytes:
        """Everything its future depends on.

        Returns:
            A state that set_state() restores bit for bit, here or in another World of
            the same every_sensor.
        """
        return super().get_state()

    def set_state(self, state: bytes | bytearray) -> None:
        """Restores a state from get_state().

        Args:
            state: the bytes get_state() gave.

        Raises:
            ValueError: for a state of another version or kind, of another
                every_sensor, or a damaged one; nothing changes.
        """
        return super().set_state(state)

    def __reduce__(self) -> tuple[Callable[..., World], tuple[Any, ...]]:
        # pickle and copy.deepcopy: a World built as this one was, given its state.
        return rebuild, (type(self), self._arguments, self.get_state())
