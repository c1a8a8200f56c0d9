"""``pelmora.Env`` as a ``gymnasium.Env``, registered as ``Pelmora/Reach-v0`` and
``Pelmora/Push-v0``:

    import gymnasium
    import pelmora.gym  # registers the environments
    env = gymnasium.make("Pelmora/Reach-v0", render_mode="rgb_array")

(or ``gymnasium.make("pelmora.gym:Pelmora/Reach-v0")``, which imports this module).
Only this module imports Gymnasium; ``import pelmora`` does not.
"""

try:
    import gymnasium
    from gymnasium import spaces
except ImportError as error:
    raise ImportError("pelmora.gym needs the gymnasium package; pelmora.Env and pelmora.VecEnv "
                      "work without it") from error

import numpy as np

from .env import Env


class GymEnv(gymnasium.Env):
    """``pelmora.Env`` (which see) with Gymnasium's base class and ``spaces.Box`` spaces."""

    metadata = Env.metadata

    def __init__(self, task="reach", max_steps=1000, render_mode=None):
        self.env = Env(task=task, max_steps=max_steps, render_mode=render_mode)
        self.render_mode = render_mode
        own_obs, own_act = self.env.observation_space, self.env.action_space
        self.observation_space = spaces.Box(own_obs.low, own_obs.high, dtype=np.float32)
        self.action_space = spaces.Box(own_act.low, own_act.high, dtype=np.float32)
        self.observation_names = self.env.observation_names

    def reset(self, *, seed=None, options=None):
        # Seeds np_random too, which code built on Gymnasium may use.
        super().reset(seed=seed)
        return self.env.reset(seed=seed, options=options)

    def step(self, action):
        return self.env.step(action)

    def render(self):
        return self.env.render()

    def close(self):
        self.env.close()


for _task in ("reach", "push"):
    _id = f"Pelmora/{_task.capitalize()}-v0"
    if _id not in gymnasium.registry:
        gymnasium.register(id=_id, entry_point="pelmora.gym:GymEnv", kwargs={"task": _task})
