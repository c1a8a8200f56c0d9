"""World, Env and VecEnv in a scene given by its path, its text or an object that
writes it: the spaces and channels follow the learner's body plan, a bad scene is
refused with the reader's one line, and what an episode draws is in its info and
replays from its seed (the saved states of scene objects are test_state.py's)."""

import copy
import json

import numpy as np
import pytest

import pelmora
import scene_files
from pelmora import _pelmora


class Written:
    """A scene builder, as far as the classes look at one: it writes the file's text."""

    def __init__(self, text, source=None):
        self.text = text
        if source is not None:
            self.source = source

    def to_json(self):
        return self.text


@pytest.fixture
def scene_path(tmp_path):
    return scene_files.write(tmp_path)


# Each form of the argument, and the source it names the scene by.
FORMS = {
    "path": (lambda path: str(path), str),
    "PathLike": (lambda path: path, str),
    "text": (lambda path: "\n  " + path.read_text(), lambda path: "scene"),
    "to_json": (lambda path: Written(path.read_text()), lambda path: "scene"),
    "to_json with a source": (lambda path: Written(path.read_text(), str(path)), str),
    "SceneFile": (lambda path: _pelmora.SceneFile.load(path), str),
}


def first_steps(maker, scene):
    """What a new object of the scene shows: its first observation, and the one after
    a few steps."""
    made = maker(scene)
    if isinstance(made, pelmora.World):
        first = made.observation.copy()
        made.step(20)
        return first, made.observation.copy()
    first, _ = made.reset(seed=4)
    shape = (made.action_size,) if isinstance(made, pelmora.Env) else (made.num_envs, made.action_size)
    for _ in range(20):
        last = made.step(np.full(shape, 0.6, np.float32))[0]
    return first, last


MAKERS = {
    "World": lambda scene: pelmora.World(scene=scene),
    "Env": lambda scene: pelmora.Env(scene=scene),
    "VecEnv": lambda scene: pelmora.VecEnv(2, scene=scene, threads=1),
}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("kind", MAKERS)
def test_every_form_of_a_scene_builds_the_same_objects(scene_path, form, kind):
    given, source = FORMS[form]
    made = MAKERS[kind](given(scene_path))
    assert made.scene.source == source(scene_path)
    assert json.loads(made.scene.text) == scene_files.three_limbs()
    reference = first_steps(MAKERS[kind], _pelmora.SceneFile.load(scene_path))
    shown = first_steps(MAKERS[kind], given(scene_path))
    for a, b in zip(shown, reference):
        np.testing.assert_array_equal(a, b)
    assert not np.array_equal(shown[0], shown[1])
    # ... and not the demo's.
    assert first_steps(MAKERS[kind], None)[0].shape != shown[0].shape


def joint_names(scene):
    """Every joint's name as the channels and outputs spell it, limb by limb."""
    limbs = scene["creatures"][0]["limbs"]
    names = []
    for l, limb in enumerate(limbs, 1):
        links = limbs[limb["mirror_of"]]["links"] if "mirror_of" in limb else limb["links"]
        names += [f"limb{l}_{link['name'].replace(' ', '_')}" for link in links]
    return names


@pytest.mark.parametrize("limbs, joints", [(2, 14), (3, 20), (4, 26)])
def test_spaces_channels_and_actions_follow_the_learners_body_plan(limbs, joints):
    scene = scene_files.three_limbs(limbs=limbs)
    text = json.dumps(scene)
    env = pelmora.Env(scene=text, seed=1)
    vec = pelmora.VecEnv(3, scene=text, seed=1, threads=2)
    world = pelmora.World(scene=text)
    outputs = joint_names(scene) + ["turn", "drive"]
    assert len(outputs) == joints + 2
    assert env.output_names == vec.output_names == outputs
    assert env.action_size == vec.action_size == env.core.action_size == joints + 2
    assert env.action_space.shape == vec.single_action_space.shape == (joints + 2,)
    assert vec.action_space.shape == (3, joints + 2)
    names = env.observation_names
    assert env.observation_space.shape == vec.single_observation_space.shape == (len(names),)
    assert vec.observation_names == names
    own = env.core.agent_channels
    assert world.observation_names == names[:own] and len(world.observation) == own
    assert names[own:] == ["target_x", "target_y"]
    assert [n for n in names if n.endswith("_angle") and n.startswith("limb")] == [j + "_angle" for j in outputs[:-2]]
    assert [n for n in names if n.startswith("output")] == [f"output{k}_{o}" for k, o in enumerate(outputs)]
    assert [n for n in names if n.startswith("eye")] == [f"eye{k}" for k in range(6)]

    # An action of another body plan is refused, and changes nothing.
    env.reset(seed=9)
    before = env.core.digest()
    for wrong in (joints + 1, 16 if joints != 14 else 22):
        with pytest.raises(ValueError, match=rf"^actions must have shape \({joints + 2},\), got \({wrong},\)$"):
            env.step(np.zeros(wrong, np.float32))
    assert env.core.digest() == before
    # One action, held in the call or (past its room there) on the heap, steps as a
    # batch's row does.
    actions = np.random.default_rng(2).uniform(size=(30, joints + 2)).astype(np.float32)
    vec.reset(seed=[9, 10, 11])
    for action in actions:
        alone, _, terminated, _, _ = env.step(action)
        batch = vec.step(np.stack([action] * 3))[0]
        np.testing.assert_array_equal(alone, batch[0])
        assert not terminated


def bad_scenes(folder):
    """(argument, the reader's line) for each fault: text names its source "scene"."""
    good = scene_files.three_limbs()

    def spoiled(change):
        scene = copy.deepcopy(good)
        change(scene)
        return json.dumps(scene)

    return {
        "not JSON": ("{", "scene: expected a member name at line 1, column 2"),
        "unknown member": (spoiled(lambda s: s["creatures"][0].update(colour="red")),
                           "scene: creatures[0].colour: is not a field of this object"),
        "out of range": (spoiled(lambda s: s["creatures"][0]["limbs"][2]["links"][1].update(length=7)),
                         "scene: creatures[0].limbs[2].links[1].length: 7 is out of range [0, 5]"),
        "a range of no field": (spoiled(lambda s: s["randomise"]["ranges"].update({"balls[5].radius": [0.1, 0.2]})),
                                "scene: randomise.ranges.balls[5].radius: names no number field of the scene"),
        "unsound at a range's end": (
            spoiled(lambda s: s["randomise"]["ranges"].update({"balls[0].radius": [0.1, 4]})),
            "scene: at the ranges' high ends: balls[0] does not lie inside the box at the start"),
        "no file": (str(folder / "missing.json"), f"{folder}/missing.json: cannot read: No such file or directory"),
        "a folder": (folder, f"{folder}: cannot read: Is a directory"),
        "written badly": (Written('{"format": "pelmora-scene", "version": 2}', "built.json"),
                          "built.json: version: 2 is not a version this program reads (1)"),
    }


@pytest.mark.parametrize("kind", ["World", "Env", "VecEnv", "check_scene"])
def test_a_bad_scene_is_refused_with_the_readers_one_line(tmp_path, kind):
    make = {
        **MAKERS,
        "check_scene": lambda scene: _pelmora.check_scene(
            scene.to_json() if isinstance(scene, Written) else scene,
            scene.source if isinstance(scene, Written) else "scene"),
    }[kind]
    for case, (scene, message) in bad_scenes(tmp_path).items():
        if kind == "check_scene" and case in ("no file", "a folder"):
            continue
        with pytest.raises(ValueError) as refusal:
            make(scene)
        assert str(refusal.value) == message, case
    assert list(tmp_path.iterdir()) == []  # nothing written, the missing file not made


@pytest.mark.parametrize("scene, error, message", [
    (3, TypeError, "scene must be a path, a scene file's JSON text, an object with to_json() or None, not int"),
    (b"{}", TypeError, "scene must be a path, a scene file's JSON text, an object with to_json() or None, not bytes"),
    (Written(b"{}"), TypeError, "scene.to_json() must give a str, not bytes"),
])
def test_a_scene_of_no_kind_is_refused(scene, error, message):
    for make in MAKERS.values():
        with pytest.raises(error) as refusal:
            make(scene)
        assert str(refusal.value) == message


def test_the_task_and_limit_default_to_the_scenes_and_a_task_object_is_sent_to_pytaskenv():
    push = scene_files.text(kind="push", max_steps=77)
    for made in (pelmora.Env(scene=push), pelmora.VecEnv(2, scene=push, threads=1)):
        assert (made.task, made.max_steps) == ("push", 77)
        assert made.observation_names[-2:] == ["goal_x", "goal_y"]
    env = pelmora.Env("reach", max_steps=5, scene=push)
    assert (env.task, env.max_steps) == ("reach", 5)
    env.reset(seed=1)
    for _ in range(4):
        env.step(np.full(22, 0.5, np.float32))
    assert env.step(np.full(22, 0.5, np.float32))[3], "the given limit ends the episode"
    assert (pelmora.Env().task, pelmora.Env().max_steps) == ("reach", 1000)  # the demo's, as before

    class Task:
        def reward(self, env):
            return 0.0

    with pytest.raises(TypeError, match=r"^task must be a str or None, not Task; a task written in Python runs "
                                        r"in pelmora.PyTaskEnv$"):
        pelmora.Env(task=Task())


def test_world_seeds_the_learners_random_controller_and_keeps_the_files_own_by_default():
    def scene_with(controller):
        scene = scene_files.three_limbs()
        scene["creatures"][0]["controller"] = controller
        return json.dumps(scene)

    own = scene_with({"kind": "random", "seed": 777})
    assert pelmora.World(scene=own).seed == 777
    assert pelmora.World(scene=own, seed=5).seed == 5
    assert pelmora.World(scene=own, seed=56789).seed == 56789  # given, even the demo's value
    assert pelmora.World(scene=own, seed=None).seed not in (0, 777)  # a fresh one
    assert pelmora.World().seed == 56789
    # The file's seed and a given one play differently; the same seed plays the same.
    a, b, c = pelmora.World(scene=own), pelmora.World(scene=own, seed=5), pelmora.World(scene=own, seed=777)
    for w in (a, b, c):
        w.step(60)
    assert a.digest() == c.digest() != b.digest()

    still = scene_with({"kind": "still"})
    assert pelmora.World(scene=still).seed is None
    with pytest.raises(ValueError, match='^seed: the creature "Tripod" of scene has no random controller to seed$'):
        pelmora.World(scene=still, seed=5)


def episode(env, seed, actions):
    obs, info = env.reset(seed=seed)
    return [obs] + [env.step(a)[0] for a in actions], info


def test_what_an_episode_draws_is_in_its_info_and_replays_from_its_seed():
    text = scene_files.text()
    actions = np.random.default_rng(3).uniform(size=(25, 22)).astype(np.float32)
    env = pelmora.Env(scene=text, seed=1)
    record, info = episode(env, 5, actions)
    drawn = info["drawn"]
    assert list(drawn) == env.scene.ranges == list(scene_files.RANGES)
    for path, (low, high) in scene_files.RANGES.items():
        assert low <= drawn[path] <= high and type(drawn[path]) is float
    assert env.step(actions[0])[4]["drawn"] == drawn == env.core.drawn
    assert env.reset()[1]["drawn"] != drawn  # the next episode draws anew
    # The same seed draws the same and plays the same, in this Env and in another.
    for other in (env, pelmora.Env(scene=text)):
        again, info = episode(other, 5, actions)
        assert info["drawn"] == drawn
        for a, b in zip(record, again):
            np.testing.assert_array_equal(a, b)
    assert episode(env, 6, actions)[1]["drawn"] != drawn
    # The scene's own layout draws nothing, nor does a scene without ranges.
    assert env.reset(seed=5, options={"layout": "demo"})[1]["drawn"] == {}
    assert pelmora.Env(scene=scene_files.text(ranges=False)).reset(seed=5)[1]["drawn"] == {}

    # A VecEnv's environments draw as Envs of their episode seeds do, each value with
    # its mask, the drawn dict with its own.
    vec = pelmora.VecEnv(3, scene=text, threads=2)
    for info in (vec.reset(seed=[5, 6, 7])[1], vec.step(actions[:3])[4]):
        assert info["_drawn"].all()
        for i, seed in enumerate([5, 6, 7]):
            alone = pelmora.Env(scene=text).reset(seed=seed)[1]["drawn"]
            assert {path: info["drawn"][path][i] for path in alone} == alone
        assert all(info["drawn"]["_" + path].all() for path in scene_files.RANGES)
    assert vec.reset(seed=1, options={"layout": "demo"})[1]["drawn"] == {}
