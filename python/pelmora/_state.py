"""How pickle and copy.deepcopy rebuild a World, an Env or a VecEnv: the object is
made again from its constructor's arguments, then given the saved state."""

from __future__ import annotations

from typing import Any, Protocol, TypeVar


class _Restorable(Protocol):
    def set_state(self, state: bytes) -> None: ...


_Made = TypeVar("_Made", bound=_Restorable)


def rebuild(cls: type[_Made], arguments: dict[str, Any], state: bytes) -> _Made:
    """A copy with the original's exact future.

    Args:
        cls: the class to make.
        arguments: the keyword arguments the original was made with.
        state: the original's ``get_state()``.

    Returns:
        A new ``cls(**arguments)`` given ``state``.
    """
    made = cls(**arguments)
    made.set_state(state)
    return made
