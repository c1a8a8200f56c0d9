"""Writes the scene files of scenes/ with pelmora.Scene, the builder: the demo scene
and three that show what else a scene may hold.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/make_scenes.py [folder]

The folder is the repository's scenes/ unless one is named. The demo's sizes and
centres were single-precision numbers, and are given as the doubles they widen to, so
that its trajectory stays the one it always was.
"""

import dataclasses
import math
import sys
from pathlib import Path

from pelmora import BodyPlan, Limb, Link, Scene

# The demo arm's links, hand and fingers; the second arm is its mirror image.
DEMO_ARM = [
    Link("arm 1", 0.4000000059604645, half_length=0.20000000298023224, radius=0.05000000074505806,
         side_sensors=10, cap_sensors=5, parent=-1, offset=0.20000000298023224, angle=10, gain=0.2),
    Link("arm 2", 0.4000000059604645, half_length=0.15000000596046448, radius=0.05000000074505806,
         side_sensors=10, cap_sensors=5, parent=0, offset=0.25, angle=40, gain=0.1),
    Link("hand", 0.10000000149011612, shape="ball", radius=0.05000000074505806, sensors=5, parent=1,
         offset=0.10000000149011612, angle=10, min_angle=-30, max_angle=30, gain=0.05),
    Link("finger right 1", 0.17000000178813934, half_length=0.05000000074505806, radius=0.019999999552965164,
         side_sensors=10, cap_sensors=5, parent=2, offset=0.11999999731779099, angle=-60, min_angle=-90,
         max_angle=-30, gain=0.01),
    Link("finger right 2", 0.14000000059604645, half_length=0.05000000074505806, radius=0.019999999552965164,
         side_sensors=10, cap_sensors=5, parent=3, offset=0.09000000357627869, angle=60, min_angle=30,
         max_angle=90, gain=0.01),
    Link("finger left 1", 0.17000000178813934, half_length=0.05000000074505806, radius=0.019999999552965164,
         side_sensors=10, cap_sensors=5, parent=2, offset=0.11999999731779099, angle=60, min_angle=30,
         max_angle=90, gain=0.01),
    Link("finger left 2", 0.14000000059604645, half_length=0.05000000074505806, radius=0.019999999552965164,
         side_sensors=10, cap_sensors=5, parent=5, offset=0.09000000357627869, angle=-60, min_angle=-90,
         max_angle=-30, gain=0.01),
]
DEMO_TORSO = {"radius": 0.20000000298023224, "sensors": 10}
DEMO_EYE = {"sectors": 10, "field_of_view": 60, "direction": 90}
DEMO_DRIVE = {"turn": 10, "forward": 10}
HANDS = ["hand", "finger right 1", "finger right 2", "finger left 1", "finger left 2"]


def demo() -> Scene:
    scene = Scene(6, 4, name="demo")
    plan = BodyPlan([Limb(DEMO_ARM, distance=0.25, angle=10), Limb.mirror(0, distance=0.25, angle=170)],
                    torso=DEMO_TORSO, eye=DEMO_EYE, drive=DEMO_DRIVE)
    scene.add_creature(plan, 2, 0.8, name="Pelmora", fill="wheat", outline="slateGray",
                       controller={"kind": "random", "seed": 56789, "step": 0.05})
    balls = [(5, 3, 0.10000000149011612), (0.4000000059604645, 0.6000000238418579, 0.20000000298023224),
             (0.800000011920929, 0.8999999761581421, 0.10000000149011612),
             (1.7000000476837158, 2.799999952316284, 0.20000000298023224), (4.699999809265137, 2.5, 0.25),
             (3.5, 1, 0.10000000149011612)]
    for x, y, radius in balls:
        scene.add_ball(x, y, radius)
    capsules = [(3, 2.200000047683716, 0.30000001192092896, 0.10000000149011612, 10),
                (1, 3.200000047683716, 0.6000000238418579, 0.05000000074505806, 60),
                (5, 1.2000000476837158, 0.5, 0.11999999731779099, 80),
                (2.299999952316284, 3.299999952316284, 0.4000000059604645, 0.07999999821186066, 160)]
    for x, y, half_length, radius, angle in capsules:
        scene.add_capsule(x, y, half_length, radius, angle=angle)
    scene.add_compound(2, 2.5, [{"shape": "ball", "radius": 0.1, "x": -0.1, "y": 0},
                                {"shape": "ball", "radius": 0.1, "x": 0.1, "y": 0}], name="double ball")
    scene.set_task("reach", hands=HANDS)
    scene.randomise(layout=True)
    return scene


def reach(plan: BodyPlan) -> float:
    """How far from the torso's centre the creature may reach, whatever its pose: along
    each chain of links, every length in full, then the last shape's offset and size."""
    furthest = (plan.torso or {}).get("radius", 0.2)
    for limb in plan.limbs:
        links = limb.links if limb.mirror_of is None else plan.limbs[limb.mirror_of].links
        assert links is not None
        to_joint: list[float] = []  # from the torso's centre to each link's joint, at most
        for j, link in enumerate(links):
            parent = j - 1 if link.parent is None else link.parent
            if parent < 0:
                to_joint.append(0.25 if limb.distance is None else limb.distance)
            else:
                to_joint.append(to_joint[parent] + links[parent].length)
            offset = link.length / 2 if link.offset is None else link.offset
            size = 0.05 if link.radius is None else link.radius
            if link.shape != "ball":
                size += 0.1 if link.half_length is None else link.half_length
            furthest = max(furthest, to_joint[j] + max(offset, link.length) + size)
    return furthest


def three_arms(arm_plan: BodyPlan) -> Scene:
    """The demo creature with three arms of different lengths, one with a single finger.
    Each arm's links have names of their own, so that no two links of the creature
    share one."""
    scene = Scene(6, 4, name="three arms")
    demo_arm = list(arm_plan.limbs[0].links or [])
    long_arm = [Link("long arm 1", 0.5, half_length=0.25, radius=0.05, parent=-1, angle=10, gain=0.2),
                Link("long arm 2", 0.45, half_length=0.18, radius=0.05, angle=40, gain=0.1),
                *[dataclasses.replace(link, name=f"long {link.name}") for link in demo_arm[2:]]]
    short_arm = [Link("short arm", 0.3, half_length=0.13, radius=0.04, parent=-1, angle=-10, gain=0.15),
                 Link("short hand", 0.08, shape="ball", radius=0.04, sensors=5, offset=0.08, angle=10,
                      min_angle=-30, max_angle=30, gain=0.02),
                 Link("short finger 1", 0.15, half_length=0.045, radius=0.02, angle=-50, min_angle=-90, max_angle=0),
                 Link("short finger 2", 0.12, half_length=0.04, radius=0.02, angle=40, min_angle=0, max_angle=90)]
    plan = BodyPlan([Limb(long_arm, angle=30), Limb(demo_arm, angle=150),
                     Limb(short_arm, distance=0.22, angle=270)],
                    torso=arm_plan.torso, eye=arm_plan.eye, drive=arm_plan.drive)
    scene.add_creature(plan, 3, 2, name="Pelmora")
    for x, y, radius in [(0.5, 0.5, 0.15), (5.5, 0.5, 0.12), (0.6, 3.4, 0.2), (5.3, 3.3, 0.1), (3, 0.3, 0.1)]:
        scene.add_ball(x, y, radius)
    # Every link with no child is a hand: the fingertips and the short arm's finger.
    scene.set_task("reach")
    return scene


def crowd(plan: BodyPlan) -> Scene:
    """A wide box, the demo creature in its middle and forty balls on a grid round it,
    every cell clear of all that the creature can reach."""
    scene = Scene(12, 8, name="crowd")
    cx, cy = 6.0, 4.0
    scene.add_creature(plan, cx, cy, name="Pelmora")
    radii = [0.08, 0.25, 0.12, 0.2, 0.1, 0.16, 0.22, 0.14]
    clear = reach(plan) + max(radii)
    cells = [(x, y) for y in range(1, 8) for x in range(1, 12) if math.hypot(x - cx, y - cy) > clear]
    picked = [cells[round(i * (len(cells) - 1) / 39)] for i in range(40)]
    for i, (x, y) in enumerate(picked):
        scene.add_ball(x, y, radii[i % len(radii)])
    scene.set_task("push")
    return scene


def two_creatures(plan: BodyPlan) -> Scene:
    """Two demo creatures, the second with a controller of its own and its own colours;
    the first learns."""
    scene = Scene(6, 4, name="two creatures")
    first = scene.add_creature(plan, 1.6, 1.0, name="Pelmora")
    scene.add_creature(plan, 4.4, 2.9, name="Pelmora 2", angle=180, fill="lightSteelBlue", outline="darkSlateBlue",
                       controller={"kind": "random", "seed": 1234})
    for x, y, radius in [(3, 2, 0.15), (5.4, 0.6, 0.2), (0.6, 3.4, 0.2), (3.2, 0.4, 0.1)]:
        scene.add_ball(x, y, radius)
    scene.set_task("reach", creature=first)
    return scene


def main() -> None:
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "scenes"
    folder.mkdir(exist_ok=True)
    scene = demo()
    plan = scene.body_plan()
    for name, made in [("demo", scene), ("three_arms", three_arms(plan)), ("crowd", crowd(plan)),
                       ("two_creatures", two_creatures(plan))]:
        made.save(folder / f"{name}.json")
        print(folder / f"{name}.json")


if __name__ == "__main__":
    main()
