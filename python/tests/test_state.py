"""Saved states of World, Env and VecEnv, of the demo and of a scene: a restored object
(the same one, a fresh one, a pickled or deep-copied one) goes on exactly as the
original; a state it cannot take raises ValueError and changes nothing."""

import copy
import pickle
import threading
import time

import numpy as np
import pytest

import pelmora
import scene_files
from pelmora import _pelmora

# A creature of 22 outputs, with ranges drawn anew by every episode.
SCENE = scene_files.text()


def actions(seed, shape):
    return np.random.default_rng(seed).uniform(-0.1, 1.1, size=(300,) + shape).astype(np.float32)


def world_mid_drag(scene=None):
    world = pelmora.World(seed=11, scene=scene)
    world.step(150)
    learner = "Pelmora" if scene is None else "Tripod"
    x, y, _ = world.poses()[world.body_names.index(learner)]
    assert world.grab(x, y)
    world.drag(5.5, 3.5)
    world.step(20)
    return world


def env_mid_episode(task, scene=None):
    env = pelmora.Env(task, seed=4, max_steps=120, scene=scene)
    env.reset()
    for action in actions(1, (env.action_size,))[:50]:
        env.step(action)
    return env


def vecenv_with_autoreset_pending(scene=None):
    env = pelmora.VecEnv(4, task="push", seed=2, threads=2, max_steps=30, scene=scene)
    env.reset()
    for batch in actions(2, (4, env.action_size))[:30]:
        *_, truncated, _ = env.step(batch)
    assert truncated.all()  # the next step resets every one
    return env


def world_steps(world, n):
    """What each step shows: the digest and the observation."""
    out = []
    for i in range(n):
        if i == 100:
            world.release()
        world.drag(1.0 + 0.01 * i, 2.0)
        world.step()
        out.append((world.digest(), world.observation.copy()))
    return out


def env_steps(env, n):
    """Every result of n steps, resetting where an episode ended."""
    out = []
    shape = (env.action_size,) if isinstance(env, pelmora.Env) else (env.num_envs, env.action_size)
    for action in actions(3, shape)[:n]:
        if isinstance(env, pelmora.Env) and (env.core.terminated or env.core.truncated):
            out.append(env.reset())
            continue
        out.append(env.step(action))
    return out


def same(a, b):
    """Equal results, arrays and infos compared exactly."""
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (tuple, list)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and np.array_equal(a, b)
    return type(a) is type(b) and a == b


MAKERS = {
    "World": (world_mid_drag, lambda: pelmora.World(seed=99), world_steps),
    "Env reach": (lambda: env_mid_episode("reach"), lambda: pelmora.Env("reach", max_steps=120), env_steps),
    "Env push": (lambda: env_mid_episode("push"), lambda: pelmora.Env("push", max_steps=120), env_steps),
    "VecEnv": (vecenv_with_autoreset_pending, lambda: pelmora.VecEnv(4, task="push", threads=1, max_steps=30),
               env_steps),
    "World of a scene": (lambda: world_mid_drag(SCENE), lambda: pelmora.World(seed=99, scene=SCENE), world_steps),
    "Env of a scene": (lambda: env_mid_episode("reach", SCENE),
                       lambda: pelmora.Env("reach", max_steps=120, scene=SCENE), env_steps),
    "VecEnv of a scene": (lambda: vecenv_with_autoreset_pending(SCENE),
                          lambda: pelmora.VecEnv(4, task="push", threads=1, max_steps=30, scene=SCENE), env_steps),
}


@pytest.mark.parametrize("kind", MAKERS)
def test_every_copy_goes_on_exactly_as_the_original(kind):
    make, make_other, steps = MAKERS[kind]
    original = make()
    state = original.get_state()
    assert isinstance(state, bytes)

    fresh = make_other()
    fresh.set_state(state)
    diverged = make()
    steps(diverged, 40)
    diverged.set_state(state)
    copies = [fresh, diverged, pickle.loads(pickle.dumps(original)), copy.deepcopy(original)]
    for other in copies:
        assert other.get_state() == state

    expected = steps(original, 300)
    for other in copies:
        assert same(steps(other, 300), expected)
        assert other.get_state() == original.get_state()
    # The original, back at its state, goes the same way again.
    original.set_state(state)
    assert same(steps(original, 300), expected)


def refusals():
    reach = pelmora.Env("reach", seed=1)
    reach.reset()
    state = reach.get_state()
    damaged = bytearray(state)
    damaged[len(damaged) // 2] ^= 4
    newer = bytearray(state)
    newer[8] += 1  # the format version, just after the magic
    vec = pelmora.VecEnv(2, seed=1)
    scene = pelmora.Env(scene=SCENE, seed=1)
    scene.reset()
    other = scene_files.text(ranges=False)
    fingerprint, others = (f"{_pelmora.SceneFile(t).fingerprint:016x}" for t in (SCENE, other))
    # Magic, version, kind, options, payload length, checksum.
    header = 8 + 4 + 4 + len("Environment") + 4 + len("task=reach max_steps=1000") + 8 + 8
    return [
        ("another kind", pelmora.World(), state, "the state is of an Environment, not of a World"),
        ("another task", pelmora.Env("push"), state,
         "the state is of an Environment with task=reach max_steps=1000, not task=push max_steps=1000"),
        ("another limit", pelmora.Env("reach", max_steps=50), state,
         "the state is of an Environment with task=reach max_steps=1000, not task=reach max_steps=50"),
        ("every_sensor", pelmora.World(every_sensor=True), pelmora.World().get_state(),
         "the state is of a World with every_sensor=0, not every_sensor=1"),
        ("another count", pelmora.VecEnv(3), vec.get_state(),
         "the state is of a VectorEnvironment with num_envs=2 task=reach max_steps=1000, "
         "not num_envs=3 task=reach max_steps=1000"),
        ("damaged", pelmora.Env("reach"), bytes(damaged), "the state is damaged (its checksum does not match)"),
        ("cut short", pelmora.Env("reach"), state[:-3],
         f"the state is cut short or has bytes added ({len(state) - 3 - header} bytes of payload, not {len(state) - header})"),
        ("another version", pelmora.Env("reach"), bytes(newer),
         "the state is of format version 3; this build reads version 2 only"),
        ("not a state", pelmora.VecEnv(2), b"pickle me", "not a saved state (its first bytes are not a state's)"),
        ("the demo's in a scene's", pelmora.Env(scene=SCENE), pelmora.Env(max_steps=300).get_state(),
         "the state is of an Environment with task=reach max_steps=300, "
         f"not task=reach max_steps=300 scene={fingerprint}"),
        ("a scene's in the demo's", pelmora.Env(max_steps=300), scene.get_state(),
         f"the state is of an Environment with task=reach max_steps=300 scene={fingerprint}, "
         "not task=reach max_steps=300"),
        ("another scene's", pelmora.Env(scene=other), scene.get_state(),
         f"the state is of an Environment with task=reach max_steps=300 scene={fingerprint}, "
         f"not task=reach max_steps=300 scene={others}"),
        ("a scene's World", pelmora.World(), pelmora.World(scene=SCENE).get_state(),
         f"the state is of a World with every_sensor=0 scene={fingerprint}, not every_sensor=0"),
        ("a scene's VecEnv", pelmora.VecEnv(2, scene=other), pelmora.VecEnv(2, scene=SCENE).get_state(),
         f"the state is of a VectorEnvironment with num_envs=2 task=reach max_steps=300 scene={fingerprint}, "
         f"not num_envs=2 task=reach max_steps=300 scene={others}"),
    ]


@pytest.mark.parametrize("case", range(len(refusals())))
def test_a_state_it_cannot_take_raises_one_line_and_changes_nothing(case):
    name, target, state, message = refusals()[case]
    if not isinstance(target, pelmora.World):
        target.reset(seed=5)
    before = target.get_state()
    with pytest.raises(ValueError) as caught:
        target.set_state(state)
    assert str(caught.value) == message, name
    assert target.get_state() == before


@pytest.mark.parametrize("kind", ["World", "Env", "VecEnv"])
def test_a_copy_of_an_object_made_from_a_file_needs_the_file_no_more(tmp_path, kind):
    path = scene_files.write(tmp_path)
    made = {"World": lambda: pelmora.World(scene=path), "Env": lambda: pelmora.Env(scene=path, seed=2),
            "VecEnv": lambda: pelmora.VecEnv(2, scene=path, seed=2, threads=1)}[kind]()
    if kind != "World":
        made.reset()
    path.write_text(scene_files.text(ranges=False))  # the file changed, then gone
    path.unlink()
    for twin in (pickle.loads(pickle.dumps(made)), copy.deepcopy(made)):
        assert twin.scene.text == made.scene.text and twin.scene.source == str(path)
        assert twin.get_state() == made.get_state()


def test_only_bytes_are_states_and_closed_objects_have_none():
    env = pelmora.Env()
    with pytest.raises(TypeError, match="^a state must be bytes, not str$"):
        env.set_state("state")
    assert pelmora.World().set_state(bytearray(pelmora.World().get_state())) is None
    env.close()
    with pytest.raises(RuntimeError, match="closed"):
        env.get_state()
    with pytest.raises(RuntimeError, match="closed"):
        pickle.dumps(env)


def test_a_copy_of_an_environment_not_yet_reset_is_not_reset_either():
    for env in (pelmora.Env(seed=3), pelmora.VecEnv(2, seed=3)):
        twin = copy.deepcopy(env)
        shape = (16,) if isinstance(env, pelmora.Env) else (2, 16)
        with pytest.raises(RuntimeError, match=r"call reset\(\) before step\(\)"):
            twin.step(np.full(shape, 0.5, dtype=np.float32))
        # ... and its first reset takes the constructor's seed, as the original's does.
        assert same(twin.reset(), env.reset())


class SlowAction:
    def __init__(self, values):
        self.values = values

    def __array__(self, dtype=None):
        time.sleep(0.3)
        return self.values if dtype is None else self.values.astype(dtype)


@pytest.mark.parametrize("kind", ["Env", "VecEnv"])
def test_saving_or_restoring_during_another_threads_step_is_refused(kind):
    env = pelmora.Env(seed=1) if kind == "Env" else pelmora.VecEnv(2, seed=1)
    env.reset()
    state = env.get_state()
    shape = (16,) if kind == "Env" else (2, 16)
    worker = threading.Thread(target=env.step, args=(SlowAction(np.full(shape, 0.5, dtype=np.float32)),))
    worker.start()
    time.sleep(0.1)
    busy = f"^this {kind} is busy in another thread; use it from one thread at a time$"
    with pytest.raises(RuntimeError, match=busy):
        env.get_state()
    with pytest.raises(RuntimeError, match=busy):
        env.set_state(state)
    worker.join()
    assert env.core.steps_taken == 1 if kind == "Env" else env.core.steps_taken.tolist() == [1, 1]
