"""Scene files from Python: what the builder writes and what it leaves out, every file
of scenes/ read back as written and sound at the start, the demo's numbers, the
structural faults refused with their field's path, and saves that are whole or
nothing."""

import errno
import io
import json
import math
import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from pelmora import BodyPlan, Limb, Link, Scene, _pelmora
from pelmora import scene as scene_module

ROOT = Path(__file__).resolve().parents[2]
SCENES = sorted((ROOT / "scenes").glob("*.json"))
HEAD = {"format": "pelmora-scene", "version": 1}


@pytest.fixture
def structure_only(monkeypatch):
    # Python's own checks and messages; once the extension reads scenes itself, its
    # reader speaks first.
    monkeypatch.delattr(_pelmora, "check_scene", raising=False)


def built(*calls):
    """A scene from the builder calls, each given the scene."""
    scene = Scene()
    for call in calls:
        call(scene)
    return scene


def plan_of(limbs):
    """A BodyPlan from limbs given as the file's dicts."""
    return BodyPlan([Limb([Link(**{"name": None, **link}) for link in limb["links"]] if "links" in limb else None,
                          distance=limb.get("distance"), angle=limb.get("angle"), mirror_of=limb.get("mirror_of"))
                     for limb in limbs])


# What the builder writes.

def test_a_small_scene_is_written_as_the_format_lays_it_out():
    scene = Scene(8, 5, name="small")
    arm = [Link("upper", 0.4, half_length=0.15, angle=20, gain=0.1),
           Link("hand", 0.1, shape="ball", radius=0.04, sensors=4, min_angle=-30, max_angle=30),
           Link("thumb", 0.1, parent=0, angle=-45)]
    plan = BodyPlan([Limb(arm, angle=10), Limb.mirror(0, angle=170)], torso={"radius": 0.25}, eye={"sectors": 8})
    names = [scene.add_creature(plan, 4, 2.5, angle=90, controller={"kind": "still"}),
             scene.add_ball(1, 1, 0.1),
             scene.add_ball(2, 1, 0.2, name="big", mass=3, fill="red"),
             scene.add_capsule(6, 1, 0.3, 0.05, angle=45, side_sensors=2),
             scene.add_compound(6, 4, [{"shape": "ball", "radius": 0.1, "x": -0.1},
                                       {"shape": "capsule", "half_length": 0.1, "radius": 0.05, "x": 0.1,
                                        "angle": 90}])]
    scene.set_task("push", targets=["big"], goal={"x_min": 1, "x_max": 7, "y_min": 1, "y_max": 4}, max_steps=500)
    scene.randomise(ranges={"balls[1].radius": (0.15, 0.25), "creatures[0].limbs[0].links[0].length": (0.3, 0.5)})

    assert names == ["creature 1", "ball 1", "big", "capsule 1", "compound 1"]
    assert (scene.name, scene.width, scene.height) == ("small", 8.0, 5.0)
    assert scene.to_dict() == {
        **HEAD, "name": "small", "box": {"width": 8, "height": 5},
        "creatures": [{
            "x": 4, "y": 2.5, "angle": 90, "torso": {"radius": 0.25}, "eye": {"sectors": 8},
            "controller": {"kind": "still"},
            "limbs": [
                {"angle": 10, "links": [
                    {"name": "upper", "half_length": 0.15, "length": 0.4, "angle": 20, "gain": 0.1},
                    {"name": "hand", "shape": "ball", "radius": 0.04, "sensors": 4, "length": 0.1,
                     "min_angle": -30, "max_angle": 30},
                    {"name": "thumb", "parent": 0, "length": 0.1, "angle": -45}]},
                {"angle": 170, "mirror_of": 0}]}],
        "balls": [{"x": 1, "y": 1, "radius": 0.1},
                  {"name": "big", "x": 2, "y": 1, "fill": "red", "radius": 0.2, "mass": 3}],
        "capsules": [{"x": 6, "y": 1, "angle": 45, "half_length": 0.3, "radius": 0.05, "side_sensors": 2}],
        "compounds": [{"x": 6, "y": 4, "parts": [
            {"shape": "ball", "radius": 0.1, "x": -0.1},
            {"shape": "capsule", "half_length": 0.1, "radius": 0.05, "x": 0.1, "angle": 90}]}],
        "task": {"kind": "push", "targets": ["big"], "goal": {"x_min": 1, "x_max": 7, "y_min": 1, "y_max": 4},
                 "max_steps": 500},
        "randomise": {"ranges": {"balls[1].radius": [0.15, 0.25],
                                 "creatures[0].limbs[0].links[0].length": [0.3, 0.5]}},
    }

    # The scene keeps its own copies: neither the plan nor a returned dict reaches back.
    arm[0].length = 9
    scene.to_dict()["balls"].clear()
    assert scene.to_dict()["creatures"][0]["limbs"][0]["links"][0]["length"] == 0.4
    assert len(scene.to_dict()["balls"]) == 2

    # A creature's plan read back builds the same creature.
    again = built(lambda s: s.add_creature(scene.body_plan("creature 1"), 4, 2.5, angle=90,
                                           controller={"kind": "still"}))
    assert again.to_dict()["creatures"] == scene.to_dict()["creatures"]


@pytest.mark.parametrize("make, members", [
    (lambda: Scene(), {}),
    (lambda: Scene(6.0, 4.0, ""), {}),
    (lambda: Scene(6, 5), {"box": {"width": 6, "height": 5}}),
    (lambda: built(lambda s: s.add_ball(1, 1, 0.1, angle=0, sensors=0)), {"balls": [{"x": 1, "y": 1, "radius": 0.1}]}),
    (lambda: built(lambda s: s.add_capsule(1, 1, 0.2, 0.1, angle=0.0, side_sensors=0, cap_sensors=0)),
     {"capsules": [{"x": 1, "y": 1, "half_length": 0.2, "radius": 0.1}]}),
    (lambda: built(lambda s: s.add_compound(1, 1, [{"shape": "ball", "radius": 0.1}])),
     {"compounds": [{"x": 1, "y": 1, "parts": [{"shape": "ball", "radius": 0.1}]}]}),
    (lambda: built(lambda s: s.add_creature(BodyPlan(), 3, 2)), {"creatures": [{"x": 3, "y": 2}]}),
    (lambda: built(lambda s: s.add_creature(BodyPlan([Limb([Link(None, 0.3)]), Limb.mirror(0)]), 3, 2)),
     {"creatures": [{"x": 3, "y": 2, "limbs": [{"links": [{"length": 0.3}]}, {"mirror_of": 0}]}]}),
    (lambda: built(lambda s: s.set_task()), {"task": {"kind": "reach"}}),
    (lambda: built(lambda s: s.randomise(layout=True), lambda s: s.randomise()), {}),
], ids=["scene", "default box and name", "box", "ball", "capsule", "compound", "creature", "limbs", "task",
        "randomise"])
def test_what_is_left_unset_is_left_out(make, members):
    assert make().to_dict() == {**HEAD, **members}


def test_numpy_numbers_and_tuples_are_written_as_json_values(monkeypatch):
    # About the values' JSON types only: the scene (a task without a creature) need not be sound.
    monkeypatch.delattr(_pelmora, "check_scene", raising=False)
    scene = built(lambda s: s.add_ball(np.float32(0.5), np.int64(1), np.float64(0.25), sensors=np.int32(3)),
                  lambda s: s.set_task(hands=("hand", np.str_("finger"))),
                  lambda s: s.randomise(layout=np.bool_(True)))
    ball = scene.to_dict()["balls"][0]
    assert ball == {"x": 0.5, "y": 1, "radius": 0.25, "sensors": 3}
    assert [type(v) for v in ball.values()] == [float, int, float, int]
    # A single-precision number is written as the double it widens to.
    assert built(lambda s: s.add_ball(1, 1, np.float32(0.05))).to_dict()["balls"][0]["radius"] == 0.05000000074505806
    assert Scene.from_json(scene.to_json()).to_dict() == scene.to_dict()


# The files of scenes/.

def test_the_example_script_writes_the_committed_scenes(tmp_path):
    subprocess.run([sys.executable, str(ROOT / "examples" / "make_scenes.py"), str(tmp_path)],
                   check=True, capture_output=True, text=True)
    written = sorted(p.name for p in tmp_path.iterdir())
    assert written == ["crowd.json", "demo.json", "three_arms.json", "two_creatures.json"]
    for name in written:
        assert (tmp_path / name).read_text() == (ROOT / "scenes" / name).read_text(), name


@pytest.mark.parametrize("path", SCENES, ids=lambda p: p.name)
def test_every_scene_file_reads_back_as_it_was_written(path):
    scene = Scene.load(path)
    assert scene.to_dict() == json.loads(path.read_text())
    again = Scene.from_json(scene.to_json())
    assert again.to_dict() == scene.to_dict()
    assert again.to_json() == scene.to_json()
    assert Scene.from_json(scene.to_json(indent=None)).to_dict() == scene.to_dict()


# Geometry of the start: every shape as a segment with a radius (a ball's of length
# 0), the creatures' links in their starting pose.

def creature_shapes(creature):
    x0, y0 = creature["x"], creature["y"]
    heading = math.radians(creature.get("angle", 0))
    shapes = [(x0, y0, 0.0, 0.0, creature.get("torso", {}).get("radius", 0.2))]
    limbs = creature.get("limbs", [])
    for limb in limbs:
        links = limb.get("links")
        if links is None:  # a mirror image: every joint angle negated
            links = [{**link, "angle": -link.get("angle", 0)} for link in limbs[limb["mirror_of"]]["links"]]
        beta = heading + math.radians(limb.get("angle", 0))
        distance = limb.get("distance", 0.25)
        joints = []  # (x, y, direction, length) of each link's joint
        for j, link in enumerate(links):
            parent = link.get("parent", j - 1)
            if parent < 0:
                x, y, base = x0 + distance * math.cos(beta), y0 + distance * math.sin(beta), beta
            else:
                px, py, pa, pl = joints[parent]
                x, y, base = px + pl * math.cos(pa), py + pl * math.sin(pa), pa
            direction = base + math.radians(link.get("angle", 0))
            joints.append((x, y, direction, link["length"]))
            offset = link.get("offset", link["length"] / 2)
            half = link.get("half_length", 0.1) if link.get("shape", "capsule") == "capsule" else 0.0
            shapes.append((x + offset * math.cos(direction), y + offset * math.sin(direction), direction, half,
                           link.get("radius", 0.05)))
    return shapes


def bodies(scene):
    """(name, [(x, y, angle, half_length, radius)]) of every body."""
    out = []
    for i, c in enumerate(scene.get("creatures", [])):
        out.append((c.get("name", f"creature {i + 1}"), creature_shapes(c)))
    for i, b in enumerate(scene.get("balls", [])):
        out.append((b.get("name", f"ball {i + 1}"), [(b["x"], b["y"], 0.0, 0.0, b["radius"])]))
    for i, c in enumerate(scene.get("capsules", [])):
        out.append((c.get("name", f"capsule {i + 1}"),
                    [(c["x"], c["y"], math.radians(c.get("angle", 0)), c["half_length"], c["radius"])]))
    for i, c in enumerate(scene.get("compounds", [])):
        a = math.radians(c.get("angle", 0))
        parts = []
        for p in c["parts"]:
            px, py = p.get("x", 0), p.get("y", 0)
            parts.append((c["x"] + px * math.cos(a) - py * math.sin(a), c["y"] + px * math.sin(a) + py * math.cos(a),
                          a + math.radians(p.get("angle", 0)), p.get("half_length", 0.0), p["radius"]))
        out.append((c.get("name", f"compound {i + 1}"), parts))
    return out


def ends(shape):
    x, y, a, half, _ = shape
    return (x - half * math.cos(a), y - half * math.sin(a)), (x + half * math.cos(a), y + half * math.sin(a))


def point_to_segment(p, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    squared = dx * dx + dy * dy
    t = 0.0 if squared == 0 else max(0.0, min(1.0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / squared))
    return math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy)


def segment_distance(a, b, c, d):
    def side(o, p, q):
        return (p[0] - o[0]) * (q[1] - o[1]) - (p[1] - o[1]) * (q[0] - o[0])
    if side(c, d, a) * side(c, d, b) < 0 and side(a, b, c) * side(a, b, d) < 0:
        return 0.0  # they cross
    return min(point_to_segment(a, c, d), point_to_segment(b, c, d), point_to_segment(c, a, b),
               point_to_segment(d, a, b))


def unsound(scene):
    """Every shape that leaves the box, and every pair of bodies that overlap (touching
    allowed, to rounding), as (name, "box") and (name, name)."""
    width, height = scene.get("box", {}).get("width", 6), scene.get("box", {}).get("height", 4)
    found = []
    listed = bodies(scene)
    for name, shapes in listed:
        for shape in shapes:
            r = shape[4]
            if any(not (r <= x <= width - r and r <= y <= height - r) for x, y in ends(shape)):
                found.append((name, "box"))
                break
    for i, (name, shapes) in enumerate(listed):
        for other, others in listed[i + 1:]:
            if any(segment_distance(*ends(s), *ends(t)) < s[4] + t[4] - 1e-12 for s in shapes for t in others):
                found.append((name, other))
    return found


@pytest.mark.parametrize("path", SCENES, ids=lambda p: p.name)
def test_every_scene_starts_inside_its_box_with_no_two_bodies_overlapping(path):
    assert unsound(json.loads(path.read_text())) == []


DEMO_CREATURE = json.loads((ROOT / "scenes" / "demo.json").read_text())["creatures"][0]


@pytest.mark.parametrize("scene, faults", [
    ({"balls": [{"x": 1, "y": 1, "radius": 0.2}, {"x": 1.3, "y": 1, "radius": 0.2}]}, [("ball 1", "ball 2")]),
    ({"balls": [{"x": 1, "y": 1, "radius": 0.2}, {"x": 1.4, "y": 1, "radius": 0.2}]}, []),  # touching
    ({"balls": [{"x": 5.95, "y": 2, "radius": 0.1}]}, [("ball 1", "box")]),
    ({"capsules": [{"x": 3, "y": 3.7, "angle": 90, "half_length": 0.3, "radius": 0.05}]}, [("capsule 1", "box")]),
    ({"capsules": [{"x": 3, "y": 2, "half_length": 1, "radius": 0.01},
                   {"x": 3, "y": 2.5, "angle": 90, "half_length": 1, "radius": 0.01}]}, [("capsule 1", "capsule 2")]),
    ({"balls": [{"x": 4, "y": 2.25, "radius": 0.1}],
      "compounds": [{"x": 4, "y": 2, "angle": 90, "parts": [{"shape": "ball", "radius": 0.1, "x": 0.2}]}]},
     [("ball 1", "compound 1")]),
    # Just above the first arm's upper link, and above its mirror image's: clear of the torso.
    ({"creatures": [DEMO_CREATURE], "balls": [{"x": 2.434, "y": 1.012, "radius": 0.06}]}, [("Pelmora", "ball 1")]),
    ({"creatures": [DEMO_CREATURE], "balls": [{"x": 1.566, "y": 1.012, "radius": 0.06}]}, [("Pelmora", "ball 1")]),
    ({"creatures": [{**DEMO_CREATURE, "y": 3.5}]}, [("Pelmora", "box")]),
], ids=["overlap", "touch", "ball out", "cap out", "crossing capsules", "compound part", "arm", "mirrored arm",
        "fingers out"])
def test_the_soundness_check_sees_what_overlaps_and_what_leaves_the_box(scene, faults):
    assert unsound(scene) == faults


DEMO_LINKS = [  # name, shape, half_length, radius, sensors, parent, length, offset, angle, (min, max), gain
    ("arm 1", "capsule", 0.20000000298023224, 0.05000000074505806, (10, 5), -1, 0.4000000059604645,
     0.20000000298023224, 10, None, 0.2),
    ("arm 2", "capsule", 0.15000000596046448, 0.05000000074505806, (10, 5), 0, 0.4000000059604645, 0.25, 40,
     None, 0.1),
    ("hand", "ball", None, 0.05000000074505806, 5, 1, 0.10000000149011612, 0.10000000149011612, 10, (-30, 30), 0.05),
    ("finger right 1", "capsule", 0.05000000074505806, 0.019999999552965164, (10, 5), 2, 0.17000000178813934,
     0.11999999731779099, -60, (-90, -30), 0.01),
    ("finger right 2", "capsule", 0.05000000074505806, 0.019999999552965164, (10, 5), 3, 0.14000000059604645,
     0.09000000357627869, 60, (30, 90), 0.01),
    ("finger left 1", "capsule", 0.05000000074505806, 0.019999999552965164, (10, 5), 2, 0.17000000178813934,
     0.11999999731779099, 60, (30, 90), 0.01),
    ("finger left 2", "capsule", 0.05000000074505806, 0.019999999552965164, (10, 5), 5, 0.14000000059604645,
     0.09000000357627869, -60, (-90, -30), 0.01),
]
DEMO_BALLS = [  # x, y, radius
    (5, 3, 0.10000000149011612), (0.4000000059604645, 0.6000000238418579, 0.20000000298023224),
    (0.800000011920929, 0.8999999761581421, 0.10000000149011612),
    (1.7000000476837158, 2.799999952316284, 0.20000000298023224), (4.699999809265137, 2.5, 0.25),
    (3.5, 1, 0.10000000149011612)]
DEMO_CAPSULES = [  # x, y, half_length, radius, angle
    (3, 2.200000047683716, 0.30000001192092896, 0.10000000149011612, 10),
    (1, 3.200000047683716, 0.6000000238418579, 0.05000000074505806, 60),
    (5, 1.2000000476837158, 0.5, 0.11999999731779099, 80),
    (2.299999952316284, 3.299999952316284, 0.4000000059604645, 0.07999999821186066, 160)]


def test_the_demo_scene_holds_the_demo_worlds_numbers():
    scene = Scene.demo()
    data = scene.to_dict()
    assert (scene.name, scene.width, scene.height) == ("demo", 6.0, 4.0)
    [creature] = data["creatures"]
    assert {k: v for k, v in creature.items() if k != "limbs"} == {
        "name": "Pelmora", "x": 2, "y": 0.8, "torso": {"radius": 0.20000000298023224, "sensors": 10},
        "fill": "wheat", "outline": "slateGray", "eye": {"sectors": 10, "field_of_view": 60, "direction": 90},
        "drive": {"turn": 10, "forward": 10}, "controller": {"kind": "random", "seed": 56789, "step": 0.05}}
    first, second = creature["limbs"]
    assert (first["distance"], first["angle"]) == (0.25, 10)
    assert second == {"distance": 0.25, "angle": 170, "mirror_of": 0}
    links = []
    for link in first["links"]:
        shape = link.get("shape", "capsule")
        sensors = link["sensors"] if shape == "ball" else (link["side_sensors"], link["cap_sensors"])
        limits = (link["min_angle"], link["max_angle"]) if "min_angle" in link else None
        links.append((link["name"], shape, link.get("half_length"), link["radius"], sensors, link["parent"],
                      link["length"], link["offset"], link["angle"], limits, link["gain"]))
    assert links == DEMO_LINKS
    assert [(b["x"], b["y"], b["radius"]) for b in data["balls"]] == DEMO_BALLS
    assert [b.get("name") for b in data["balls"]] == [None] * 6  # "ball 1" ... "ball 6"
    assert all(set(b) == {"x", "y", "radius"} for b in data["balls"])  # black, unfilled, no sensors, density 1
    assert [(c["x"], c["y"], c["half_length"], c["radius"], c["angle"]) for c in data["capsules"]] == DEMO_CAPSULES
    assert all(set(c) == {"x", "y", "half_length", "radius", "angle"} for c in data["capsules"])
    assert data["compounds"] == [{"name": "double ball", "x": 2, "y": 2.5, "parts": [
        {"shape": "ball", "radius": 0.1, "x": -0.1, "y": 0}, {"shape": "ball", "radius": 0.1, "x": 0.1, "y": 0}]}]
    assert data["task"] == {"kind": "reach",
                            "hands": ["hand", "finger right 1", "finger right 2", "finger left 1", "finger left 2"]}
    assert data["randomise"] == {"layout": True}
    # Those sizes, lengths and centres were single-precision numbers: a slipped digit
    # would most likely give a double that no float widens to.
    widened = [v for row in DEMO_LINKS for v in (row[2], row[3], row[6], row[7]) if v is not None]
    widened += [v for row in DEMO_BALLS + DEMO_CAPSULES for v in row[:4]] + [creature["torso"]["radius"]]
    assert [v for v in widened if float(np.float32(v)) != v] == []


# Structural faults, named by their path.

def limb_scene(limbs):
    return json.dumps({**HEAD, "creatures": [{"x": 3, "y": 2, "limbs": limbs}]})


LINK = {"length": 0.3}


@pytest.mark.parametrize("limbs, fault", [
    ([{"links": [LINK, {"length": 0.2, "parent": -1}, {"length": 0.1, "parent": 0}]}, {"mirror_of": 0},
      {"links": [LINK]}, {"mirror_of": 2}], None),
    ([{"mirror_of": 0}], "limbs[0].mirror_of: 0 is not the index of an earlier limb (this is the first)"),
    ([{"links": [LINK]}, {"mirror_of": 1}], "limbs[1].mirror_of: 1 is not the index of an earlier limb (0 to 0)"),
    ([{"links": [LINK]}, {"mirror_of": -1}], "limbs[1].mirror_of: -1 is not the index of an earlier limb (0 to 0)"),
    ([{"links": [LINK]}, {"mirror_of": 0.0}], "limbs[1].mirror_of: 0.0 is not an integer"),
    ([{"links": [LINK]}, {"links": [LINK], "mirror_of": 0}], "limbs[1]: gives both links and mirror_of; give one"),
    ([{"distance": 0.3}], "limbs[0]: gives neither links nor mirror_of"),
    ([{"links": [{"length": 0.3, "parent": 0}]}],
     "limbs[0].links[0].parent: 0 is not -1 (the torso) or the index of an earlier link"),
    ([{"links": [LINK, LINK, {"length": 0.3, "parent": 2}]}],
     "limbs[0].links[2].parent: 2 is not -1 (the torso) or the index of an earlier link (0 to 1)"),
    ([{"links": [LINK, {"length": 0.3, "parent": -2}]}],
     "limbs[0].links[1].parent: -2 is not -1 (the torso) or the index of an earlier link (0 to 0)"),
], ids=["a tree and mirrors", "mirror first", "mirror itself", "mirror -1", "mirror float", "both", "neither",
        "parent itself", "parent later", "parent -2"])
@pytest.mark.parametrize("via", ["file", "builder"])
def test_a_limb_is_a_tree_and_a_mirror_names_an_earlier_limb(structure_only, limbs, fault, via):
    def read():
        if via == "file":
            return Scene.from_json(limb_scene(limbs), "arm.json").to_dict()["creatures"][0]["limbs"]
        return built(lambda s: s.add_creature(plan_of(limbs), 3, 2)).to_dict()["creatures"][0]["limbs"]
    if fault is None:
        assert read() == limbs
    else:
        source = "arm.json" if via == "file" else "scene"
        with pytest.raises(ValueError, match=f"^{re.escape(f'{source}: creatures[0].{fault}')}$"):
            read()


def plan(*links, **plan_fields):
    return BodyPlan([Limb(list(links))], **plan_fields)


@pytest.mark.parametrize("call, message", [
    (lambda s: s.add_ball("1", 1, 0.1), 'balls[0].x: "1" is not a number'),
    (lambda s: s.add_ball(1, 1, True), "balls[0].radius: true is not a number"),
    (lambda s: s.add_ball(1, 1, float("nan")), "balls[0].radius: nan is not a finite number"),
    (lambda s: s.add_ball(1, 1, object()), re.compile(r"balls\[0\]\.radius: <object object at 0x\w+> is not a number")),
    (lambda s: s.add_ball(1, 1, 0.1, sensors=2.0), "balls[0].sensors: 2.0 is not an integer"),
    (lambda s: s.add_ball(1, 1, 0.1, name=7), "balls[0].name: 7 is not a string"),
    (lambda s: s.add_ball(1, 1, 0.1, density=1, mass=2), "balls[0]: gives both density and mass; give one"),
    (lambda s: (s.add_ball(1, 1, 0.1, name="ball 2"), s.add_ball(2, 2, 0.1)),
     'balls[1].name: "ball 2" is already a body\'s name'),
    (lambda s: (s.add_creature(BodyPlan(), 3, 2, name="ball 1"), s.add_ball(2, 2, 0.1)),
     'balls[0].name: "ball 1" is already a body\'s name'),
    (lambda s: s.add_capsule(1, 1, None, 0.1), "capsules[0].half_length: missing"),
    (lambda s: s.add_compound(1, 1, [{"shape": "disc", "radius": 0.1}]),
     'compounds[0].parts[0].shape: "disc" is not "ball" or "capsule"'),
    (lambda s: s.add_compound(1, 1, [{"radius": 0.1}]), "compounds[0].parts[0].shape: missing"),
    (lambda s: s.add_compound(1, 1, [{"shape": "ball", "radius": 0.1, "side_sensors": 3}]),
     "compounds[0].parts[0].side_sensors: not a member of a ball part"),
    (lambda s: s.add_compound(1, 1, {"shape": "ball", "radius": 0.1}), 'compounds[0].parts: {"shape": "ball", "radius": 0.1} is not an array'),
    (lambda s: s.add_creature(plan(torso={"radius": 0.2, "colour": "red"}), 3, 2),
     "creatures[0].torso.colour: not a member of the torso"),
    (lambda s: s.add_creature(plan(eye={"sectors": 10.5}), 3, 2), "creatures[0].eye.sectors: 10.5 is not an integer"),
    (lambda s: s.add_creature(plan(Link("arm", 0.3), Link("hand", "long")), 3, 2),
     'creatures[0].limbs[0].links[1].length: "long" is not a number'),
    (lambda s: s.add_creature(plan(Link("hand", 0.3, shape="ball", half_length=0.1)), 3, 2),
     "creatures[0].limbs[0].links[0].half_length: not a member of a ball link"),
    (lambda s: s.add_creature(plan(Link("arm", 0.3, sensors=4)), 3, 2),
     "creatures[0].limbs[0].links[0].sensors: not a member of a capsule link"),
    (lambda s: s.add_creature(plan(Link("arm", 0.3, shape="disc")), 3, 2),
     'creatures[0].limbs[0].links[0].shape: "disc" is not "ball" or "capsule"'),
    (lambda s: s.add_creature(BodyPlan(), 3, 2, controller={"kind": "random", "file": "p.json"}),
     "creatures[0].controller.file: not a member of a random controller"),
    (lambda s: s.add_creature(BodyPlan(), 3, 2, controller={"kind": "policy"}), "creatures[0].controller.file: missing"),
    (lambda s: s.add_creature(BodyPlan(), 3, 2, controller={"kind": "greedy"}),
     'creatures[0].controller.kind: "greedy" is not "random", "policy" or "still"'),
    (lambda s: s.add_creature({"limbs": []}, 3, 2), "creatures[0]: {'limbs': []} is not a BodyPlan"),
    (lambda s: s.set_task(goal_radious=0.3), "task.goal_radious: not a member of the task"),
    (lambda s: s.set_task("fetch"), 'task.kind: "fetch" is not "reach" or "push"'),
    (lambda s: s.set_task(hands="hand"), 'task.hands: "hand" is not an array'),
    (lambda s: s.set_task(hands=["hand", 2]), "task.hands[1]: 2 is not a string"),
    (lambda s: s.set_task(rewards={"succes": 5}), "task.rewards.succes: not a member of the rewards"),
    (lambda s: s.set_task(max_steps=1e3), "task.max_steps: 1000.0 is not an integer"),
    (lambda s: s.randomise(layout=1), "randomise.layout: 1 is not true or false"),
    (lambda s: Scene(width="6"), 'box.width: "6" is not a number'),
    (lambda s: Scene(name=None), "name: null is not a string"),
])
def test_the_builder_refuses_a_wrong_type_or_member_naming_its_field(structure_only, call, message):
    scene = Scene()
    before = scene.to_dict()
    pattern = message.pattern if isinstance(message, re.Pattern) else re.escape(message)
    with pytest.raises(ValueError, match=f"^scene: {pattern}$"):
        call(scene)
    if "already" not in str(message):
        assert scene.to_dict() == before, "a refused call changed the scene"


def scene_text(**members):
    return json.dumps({**HEAD, **members})


@pytest.mark.parametrize("text, message", [
    ('{"version": 1}', "format: missing: not a scene file"),
    ('{"format": "pelmora-policy", "version": 1, "layers": []}', 'format: "pelmora-policy" is not "pelmora-scene"'),
    ('{"format": "pelmora-scene", "version": 2}', "version: 2 is not a version this reader knows (1)"),
    ('{"format": "pelmora-scene", "version": "1"}', 'version: "1" is not an integer'),
    ('{"format": "pelmora-scene", "version": 1.0}', "version: 1.0 is not an integer"),
    ('{"format": "pelmora-scene"}', "version: missing: not a scene file"),
    ("[]", "[] is not a scene: a scene file holds one JSON object"),
    ('{"format": "pelmora-scene", "version": 1,}',
     "not JSON: Expecting property name enclosed in double quotes at line 1 column 42"),
    ('{"format": "pelmora-scene", "version": 1, "gravity": 9.8}', "gravity: not a member of the scene"),
    ('{"format": "pelmora-scene", "version": 1, "balls": [{"x": 1, "y": 1, "radius": 0.1, "x": 2}]}',
     "balls[0].x: given twice"),
    ('{"format": "pelmora-scene", "version": 1, "balls": [{"x": NaN, "y": 1, "radius": 0.1}]}',
     "not JSON: NaN is not a JSON number"),
    ('{"format": "pelmora-scene", "version": 1, "balls": [{"x": 1e999, "y": 1, "radius": 0.1}]}',
     "balls[0].x: inf is not a finite number"),
    (scene_text(creatures=[{"x": 3, "y": 2, "limbs": [{"links": [LINK]}, {"links": [LINK, {"length": "7"}]}]}]),
     'creatures[0].limbs[1].links[1].length: "7" is not a number'),
    (scene_text(creatures=[{"y": 2}]), "creatures[0].x: missing"),
    (scene_text(task={"kind": "push", "goal": {"x_min": 1, "x_mid": 2}}), "task.goal.x_mid: not a member of the goal"),
    (scene_text(randomise={"ranges": {"balls[0].radius": [0.1, 0.2]}}),
     'randomise.ranges["balls[0].radius"]: not a number field of this scene'),
    (b'{"format": "pelmora-scene", "version": 1, "name": "\xff"}', "not UTF-8 text (at byte offset 51)"),
    (b" " * scene_module.FILE_LIMIT + b"{}", "larger than 4 MiB"),
], ids=["no format", "a policy", "version 2", "version text", "version 1.0", "no version", "array", "comma",
        "unknown", "twice", "NaN", "overflow", "deep", "required", "goal", "range", "UTF-8", "size"])
def test_a_file_is_refused_with_the_fields_path(structure_only, text, message):
    with pytest.raises(ValueError, match=f"^{re.escape('arm.json: ' + message)}$"):
        Scene.from_json(text, "arm.json")


def test_a_file_that_cannot_be_read_is_named(structure_only, tmp_path):
    with pytest.raises(ValueError, match=f"^{re.escape(str(tmp_path / 'none.json'))}: cannot read: No such file"):
        Scene.load(tmp_path / "none.json")


@pytest.mark.parametrize("field, accepted", [
    ("balls[0].radius", True),
    ("balls[1].density", True),  # left out, so drawn over its default
    ("creatures[0].limbs[0].links[1].length", True),
    ("creatures[0].limbs[0].links[0].half_length", True),
    ("creatures[0].eye.range", True),
    ("creatures[0].controller.step", True),
    ("compounds[0].parts[0].radius", True),
    ("task.goal.x_min", True),
    ("box.width", True),
    ("balls[2].radius", False),
    ("balls[0].sensors", False),  # an integer
    ("balls[0].colour", False),
    ("balls[01].radius", False),
    ("balls.radius", False),
    ("balls[0]", False),
    ("creatures[0].limbs[0].links[1].half_length", False),  # the hand is a ball
    ("creatures[0].limbs[1].links[0].length", False),  # a mirror has no links of its own
    ("creatures[0].controller.file", False),
    ("randomise.layout", False),
    ("name", False),
    ("", False),
])
def test_ranges_name_number_fields_of_the_scene(structure_only, field, accepted):
    scene = built(lambda s: s.add_creature(plan_of([{"links": [LINK, {"length": 0.1, "shape": "ball"}]},
                                                    {"mirror_of": 0}]), 3, 2),
                  lambda s: s.add_ball(1, 1, 0.1), lambda s: s.add_ball(2, 1, 0.1),
                  lambda s: s.add_compound(4, 3, [{"shape": "ball", "radius": 0.1}]))
    if accepted:
        scene.randomise(ranges={field: (0.1, 0.2)})
        assert Scene.from_json(scene.to_json()).to_dict()["randomise"] == {"ranges": {field: [0.1, 0.2]}}
    else:
        with pytest.raises(ValueError, match=re.escape(f'randomise.ranges["{field}"]: not a number field')):
            scene.randomise(ranges={field: (0.1, 0.2)})
        assert "randomise" not in scene.to_dict()


@pytest.mark.parametrize("bounds, message", [
    ((0.1,), ": [0.1] is not [low, high]"),
    (0.1, ": 0.1 is not [low, high]"),
    ((0.1, "0.2"), '[1]: "0.2" is not a number'),
])
def test_a_range_is_two_numbers(structure_only, bounds, message):
    scene = built(lambda s: s.add_ball(1, 1, 0.1))
    with pytest.raises(ValueError, match="^" + re.escape('scene: randomise.ranges["balls[0].radius"]' + message) + "$"):
        scene.randomise(ranges={"balls[0].radius": bounds})


# Saving.

def folder_of(path):
    return sorted(p.name for p in path.parent.iterdir())


def test_save_writes_the_whole_file_and_nothing_else(tmp_path):
    scene = built(lambda s: s.add_ball(1, 1, 0.1, name="one"))
    path = tmp_path / "scene.json"
    path.write_text("an older file\n")
    scene.save(path)
    assert path.read_text() == scene.to_json() + "\n"
    assert folder_of(path) == ["scene.json"]
    assert Scene.load(path).to_dict() == scene.to_dict()


class HalfWriter:
    """A file that takes half of what is written, then finds the disc full."""

    def __init__(self, path, *args, **kwargs):
        self.file = io.open(path, *args, **kwargs)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.file.close()

    def write(self, text):
        self.file.write(text[:len(text) // 2])
        self.file.flush()
        raise OSError(errno.ENOSPC, "No space left on device")


def refuse(text, source):
    raise ValueError(f"{source}: balls[0].radius: 9 is out of range [0.005, 5]")


def fail_to_replace(source, target):
    raise OSError(errno.EACCES, "Permission denied")


@pytest.mark.parametrize("where, replacement, error", [
    ((_pelmora, "check_scene"), refuse, ValueError),
    ((scene_module, "open"), HalfWriter, OSError),
    ((os, "replace"), fail_to_replace, OSError),
], ids=["the reader refuses", "the disc fills", "the rename fails"])
def test_a_failed_save_leaves_the_file_as_it_was_and_no_temporary(tmp_path, monkeypatch, where, replacement, error):
    path = tmp_path / "scene.json"
    path.write_text("an older file\n")
    monkeypatch.setattr(*where, replacement, raising=False)
    with pytest.raises(error):
        built(lambda s: s.add_ball(1, 1, 0.5)).save(path)
    assert path.read_text() == "an older file\n"
    assert folder_of(path) == ["scene.json"]


def test_the_programs_reader_checks_every_file_read_and_saved(tmp_path, monkeypatch):
    seen = []

    def check_scene(text, source):
        seen.append((text, source))
        if '"refused"' in text:
            raise ValueError(f"{source}: name: refused")

    monkeypatch.setattr(_pelmora, "check_scene", check_scene, raising=False)
    path = tmp_path / "fine.json"
    Scene(name="fine").save(path)
    text = path.read_text()
    Scene.load(path)
    Scene.from_json(text, "text")
    Scene.from_dict(json.loads(text), "members")
    assert seen == [(text, str(path)), (text, str(path)), (text, "text"), (Scene(name="fine").to_json(), "members")]
    with pytest.raises(ValueError, match=f"^{re.escape(str(tmp_path / 'refused.json'))}: name: refused$"):
        Scene(name="refused").save(tmp_path / "refused.json")
    assert not (tmp_path / "refused.json").exists()
    with pytest.raises(ValueError, match="^text: name: refused$"):
        Scene.from_json(Scene(name="refused").to_json(), "text")
