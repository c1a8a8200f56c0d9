"""The demo scene from Python: the core's World, called through Python's own argument
binding, so that a wrong keyword or number of arguments gets Python's one-line
TypeError rather than the extension's list of signatures."""

from . import _pelmora
from ._state import rebuild


class World(_pelmora.World):
    __doc__ = _pelmora.World.__doc__

    def __init__(self, seed=_pelmora.default_seed, every_sensor=False):
        # None draws a fresh seed, as for Env; the extension's 0 does that, and `seed`
        # then reports the one drawn, which repeats the run.
        super().__init__(0 if seed is None else seed, every_sensor)
        # What a copy is built from before it takes the state (see __reduce__).
        self._arguments = {"seed": seed, "every_sensor": every_sensor}

    def step(self, n=1):
        return super().step(n)

    def poses(self):
        return super().poses()

    def grab(self, x, y):
        return super().grab(x, y)

    def drag(self, x, y):
        return super().drag(x, y)

    def release(self):
        return super().release()

    def digest(self):
        return super().digest()

    def picture(self):
        return super().picture()

    def get_state(self):
        return super().get_state()

    def set_state(self, state):
        return super().set_state(state)

    def __reduce__(self):
        # pickle and copy.deepcopy: a World built as this one was, given its state.
        return rebuild, (type(self), self._arguments, self.get_state())


def _description(name):
    """The extension's docstring without the signature line it starts with."""
    text = getattr(_pelmora.World, name).__doc__ or ""
    first, _, rest = text.partition("\n")
    return rest.strip() if first.startswith(name + "(") else text


for _name in ("step", "poses", "grab", "drag", "release", "digest", "picture", "get_state", "set_state"):
    getattr(World, _name).__doc__ = _description(_name)
del _name
