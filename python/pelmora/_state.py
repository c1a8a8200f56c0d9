"""How pickle and copy.deepcopy rebuild a World, an Env or a VecEnv: the object is
made again from its constructor's arguments, then given the saved state."""


def rebuild(cls, arguments, state):
    """A new ``cls(**arguments)`` with ``state`` set: the original's exact future."""
    made = cls(**arguments)
    made.set_state(state)
    return made
