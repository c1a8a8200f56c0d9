"""A bounded box of real vectors, shaped like Gymnasium's ``spaces.Box`` so that code
written against Gymnasium reads our spaces without Gymnasium being installed."""

from __future__ import annotations

from typing import Any

import numpy as np
import numpy.typing as npt


class Box:
    """Every array of ``shape`` and ``dtype`` with ``low <= x <= high`` element-wise.

    ``low`` and ``high`` are arrays of ``shape`` (a scalar is spread over it), both
    finite. ``sample()`` draws uniformly from the space's own generator, which
    ``seed(n)`` makes repeatable.

    Args:
        low: the lower bounds, an array of ``shape`` or a scalar.
        high: the upper bounds, likewise.
        shape: the arrays' shape; None takes the shape ``low`` and ``high`` broadcast to.
        dtype: a floating-point dtype.
        seed: seeds ``sample()``'s generator (None: from the operating system, at the
            first draw).

    Raises:
        TypeError: for a dtype that is not floating-point.
        ValueError: for bounds that are not finite, or a low above its high.
    """

    low: npt.NDArray[Any]
    high: npt.NDArray[Any]

    def __init__(self, low: npt.ArrayLike, high: npt.ArrayLike, shape: tuple[int, ...] | None = None,
                 dtype: npt.DTypeLike = np.float32, seed: int | None = None) -> None:
        self.dtype = np.dtype(dtype)
        if self.dtype.kind != "f":
            raise TypeError(f"Box holds floating-point values, not {self.dtype}")
        if shape is None:
            shape = np.broadcast_shapes(np.shape(low), np.shape(high))
        self.shape = tuple(int(n) for n in shape)
        self.low = np.broadcast_to(np.asarray(low, dtype=self.dtype), self.shape).copy()
        self.high = np.broadcast_to(np.asarray(high, dtype=self.dtype), self.shape).copy()
        if not (np.all(np.isfinite(self.low)) and np.all(np.isfinite(self.high))):
            raise ValueError("a Box's bounds must be finite")
        if np.any(self.low > self.high):
            raise ValueError("a Box's low must not exceed its high")
        # The bounds describe the space: nobody should change them under it.
        self.low.flags.writeable = False
        self.high.flags.writeable = False
        self._np_random: np.random.Generator | None = None
        if seed is not None:
            self.seed(seed)

    def seed(self, seed: int | None = None) -> list[int | None]:
        """Reseeds sample()'s generator.

        Args:
            seed: the generator's seed; None takes one from the operating system.

        Returns:
            ``[seed]``, as Gymnasium's spaces return it.
        """
        self._np_random = np.random.default_rng(seed)
        return [seed]

    @property
    def np_random(self) -> np.random.Generator:
        """sample()'s generator, seeded from the operating system at first use unless seed() was called."""
        if self._np_random is None:
            self.seed()
        generator = self._np_random
        assert generator is not None  # seed() made it
        return generator

    def sample(self) -> npt.NDArray[Any]:
        """A uniform draw from the box.

        Returns:
            An array of the box's shape and dtype, within its bounds.
        """
        x = self.np_random.uniform(self.low, self.high, size=self.shape)
        # Rounding to a narrower dtype must not step outside the bounds.
        return np.clip(x.astype(self.dtype), self.low, self.high)

    def contains(self, x: Any) -> bool:
        """Whether x is in the box.

        Args:
            x: an array, or anything NumPy makes one of.

        Returns:
            True when x has the box's shape, a dtype that casts to the box's without
            loss (a float64 array is not in a float32 box), and every value within the
            bounds.
        """
        if not isinstance(x, np.ndarray):
            try:
                x = np.asarray(x, dtype=self.dtype)
            except (TypeError, ValueError):
                return False
        return bool(np.can_cast(x.dtype, self.dtype) and x.shape == self.shape
                    and np.all(x >= self.low) and np.all(x <= self.high))

    __contains__ = contains

    def __eq__(self, other: object) -> bool:
        return (isinstance(other, Box) and self.shape == other.shape and self.dtype == other.dtype
                and np.array_equal(self.low, other.low) and np.array_equal(self.high, other.high))

    def __repr__(self) -> str:
        return f"Box({self.low.min()}, {self.high.max()}, {self.shape}, {self.dtype})"
