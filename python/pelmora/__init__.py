"""Pelmora's two-dimensional rigid-body world from Python.

``World`` is a scene's world, the demo's unless given ``scene=`` (a scene file's
path, its JSON text, or an object with ``to_json()``): step it, read the learner's
observation (a NumPy array that every step refreshes in place), the bodies' poses and
the picture, and drag bodies with the mouse. Use each World (and Env, and VecEnv) from one thread at a time:
a call that meets another thread's call on it raises RuntimeError and changes nothing.
Ctrl+C stops a long ``World.step(n)`` between two steps.

``Env`` and ``VecEnv`` are learning environments with Gymnasium's interface (one
creature, or many stepped on threads), in a scene too; their spaces (``Box``) follow
the learner's body plan. ``PyTaskEnv`` runs a task written in Python (``PyTask``), the
slower path, for what no scene file's task describes. ``pelmora.gym``
registers them with Gymnasium where it is installed; importing ``pelmora`` does not
import Gymnasium.

``Policy`` is a learned controller and its file, which the programs load too;
``python3 -m pelmora.train`` learns one and ``python3 -m pelmora.evaluate`` scores it.

``Scene`` builds, reads and writes scene files, the worlds the programs build;
``BodyPlan``, ``Limb`` and ``Link`` describe a creature's body for it.
"""

from ._pelmora import task_names
from ._version import __version__
from .env import Env, VecEnv
from .policy import Policy, PolicyError
from .scene import BodyPlan, Limb, Link, Scene
from .spaces import Box
from .tasks import PyTask, PyTaskEnv
from .world import World

__all__ = ["World", "Env", "VecEnv", "PyTask", "PyTaskEnv", "Box", "Policy", "PolicyError", "Scene", "BodyPlan",
           "Limb", "Link", "task_names"]
