"""Scene files the tests write, built on the demo's: a creature "Tripod" of three limbs
(the demo's arm, its mirror image and a tail of six links: 20 joints, 22 outputs, a
six-sector eye), two balls, a task of 300 steps and two randomised fields."""

import copy
import json

from pelmora import _pelmora

DEMO = json.loads(_pelmora.SceneFile.demo().text)
ARM = DEMO["creatures"][0]["limbs"][0]
TAIL = {"distance": 0.25, "angle": 270,
        "links": [{"name": f"tail {k}", "half_length": 0.03, "radius": 0.02, "length": 0.1, "gain": 0.01}
                  for k in range(1, 7)]}
RANGES = {"balls[0].radius": [0.08, 0.14], "creatures[0].limbs[2].links[1].length": [0.08, 0.12]}


def three_limbs(ranges=True, limbs=3, **task):
    """The scene as a dict: `limbs` 2 (the demo's plan), 3 or 4 (the tail mirrored too);
    `task` fields replace the task's."""
    plan = [copy.deepcopy(ARM), {"distance": 0.25, "angle": 170, "mirror_of": 0}, copy.deepcopy(TAIL),
            {"distance": 0.25, "angle": 300, "mirror_of": 2}][:limbs]
    scene = {
        "format": "pelmora-scene", "version": 1, "name": "three limbs",
        "creatures": [{"name": "Tripod", "x": 3, "y": 2, "torso": {"radius": 0.2, "sensors": 8},
                       "eye": {"sectors": 6}, "limbs": plan}],
        "balls": [{"name": "red", "x": 5.4, "y": 3.5, "radius": 0.1},
                  {"name": "blue", "x": 0.6, "y": 0.5, "radius": 0.12}],
        "task": {"kind": "reach", "max_steps": 300, **task},
        "randomise": {"layout": True},
    }
    if ranges:
        scene["randomise"]["ranges"] = {k: v for k, v in RANGES.items() if limbs > 2 or "limbs[2]" not in k}
    return scene


def text(**options):
    """three_limbs(**options) as a file's text."""
    return json.dumps(three_limbs(**options))


def write(folder, name="three_limbs.json", **options):
    """Writes three_limbs(**options) into folder/name; returns the path."""
    path = folder / name
    path.write_text(text(**options))
    return path
