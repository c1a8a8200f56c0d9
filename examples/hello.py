"""A world of your own in Python: a box, a creature with two mirrored arms, three balls."""

import pelmora
from pelmora import BodyPlan, Limb, Link, Scene

scene = Scene(8, 5, name="hello")
arm = Limb([Link(name, 0.3, offset=0.15, angle=15) for name in ("upper", "lower", "hand")], angle=20)
plan = BodyPlan([arm, Limb.mirror(0, angle=160)])
scene.add_creature(plan, 4, 2.5, name="crab")
for i in range(3):
    scene.add_ball(1.5 + 2.5 * i, 4, 0.15 + 0.05 * i)
scene.set_task("reach", creature="crab")
scene.randomise(layout=True, ranges={"balls[0].radius": (0.1, 0.2)})

world = pelmora.World(scene=scene)
world.step(1000)
x, y, _ = world.poses()[world.body_names.index("crab")]
print(f"crab is at ({x:.2f}, {y:.2f}) after 20 s; digest {world.digest():016x}")

env = pelmora.Env(scene=scene)
observation, info = env.reset(seed=1)
total = 0.0
for _ in range(200):
    observation, reward, terminated, truncated, info = env.step(env.action_space.sample())
    total += reward
    if terminated or truncated:
        break
print(f"{len(observation)} channels, {env.action_space.shape[0]} actions, "
      f"ball 1's radius {info['drawn']['balls[0].radius']:.3f}, return {total:.2f}")
