"""PyTaskEnv: a task written in Python, in a scene's world. The reward, the end and the
extra channels are the task's, called in their order; the world, the seeds and the
learner's channels are Env's; the scene's own task ends nothing; bad tasks are refused."""

import math
import pathlib

import numpy as np
import pytest

import pelmora
import scene_files

SCENE = scene_files.text()
EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
WIDEST = float(np.finfo(np.float32).max)


class Approach(pelmora.PyTask):
    """Bring the torso to the red ball: paid for the distance gained, done after `end`
    steps; it sees where the ball lies and counts the calls made to it."""

    channels = [("red_dx", -6.0, 6.0), ("red_dy", -4.0, 4.0), "calls"]

    def __init__(self, end=10**9):
        self.end = end
        self.calls = []

    def offsets(self, env):
        x, y, _ = env.body_pose("Tripod")
        rx, ry, _ = env.body_pose("red")
        return rx - x, ry - y

    def reset(self, env, rng):
        self.calls.append("reset")
        self.draw = rng.uniform()
        self.last = math.hypot(*self.offsets(env))

    def reward(self, env):
        self.calls.append("reward")
        distance = math.hypot(*self.offsets(env))
        gained, self.last = self.last - distance, distance
        return gained

    def terminated(self, env):
        self.calls.append("terminated")
        return env.steps_taken >= self.end

    def observe(self, env):
        self.calls.append("observe")
        return [*self.offsets(env), len(self.calls)]


def actions(n, size=22, seed=1):
    return np.random.default_rng(seed).uniform(size=(n, size)).astype(np.float32)


def test_the_task_gives_the_reward_the_end_and_its_channels_after_the_learners():
    task = Approach(end=10)
    env = pelmora.PyTaskEnv(task, scene=SCENE, seed=3)
    plain = pelmora.Env(scene=SCENE)
    own = plain.core.agent_channels
    assert env.observation_names == plain.observation_names[:own] + ["red_dx", "red_dy", "calls"]
    assert env.learner_observation_names == plain.observation_names[:own]
    np.testing.assert_array_equal(env.observation_space.low[-3:], np.float32([-6, -4, -WIDEST]))
    np.testing.assert_array_equal(env.observation_space.high[:own], plain.observation_space.high[:own])
    assert env.action_space == plain.action_space and env.output_names == plain.output_names
    assert env.max_steps == 300  # the scene's

    obs, info = env.reset()
    assert task.calls == ["reset", "observe"]
    assert set(info) == {"episode_seed", "step", "drawn", "success"} and info["step"] == 0
    first, plain_info = plain.reset(seed=info["episode_seed"])
    np.testing.assert_array_equal(obs[:own], first[:own])
    assert info["drawn"] == plain_info["drawn"]
    assert env.observation_space.contains(obs)
    for step, action in enumerate(actions(10), 1):
        before = task.last
        obs, reward, terminated, truncated, info = env.step(action)
        assert task.calls[-3:] == ["reward", "terminated", "observe"]
        np.testing.assert_array_equal(obs[:own], plain.step(action)[0][:own])
        poses = dict(zip(env.body_names, env.poses().tolist()))
        dx, dy = poses["red"][0] - poses["Tripod"][0], poses["red"][1] - poses["Tripod"][1]
        assert obs[-3:].tolist() == pytest.approx([dx, dy, len(task.calls)])
        assert reward == pytest.approx(before - math.hypot(dx, dy)) and type(reward) is float
        assert (terminated, truncated, info["success"], info["step"]) == (step == 10, False, step == 10, step)
    with pytest.raises(RuntimeError, match=r"^the episode has ended; call reset\(\) before step\(\)$"):
        env.step(actions(1)[0])


def test_an_episode_replays_from_its_seed_and_max_steps_truncates_it():
    def play(seed):
        task = Approach()
        env = pelmora.PyTaskEnv(task, scene=SCENE, max_steps=12)
        record = [env.reset(seed=seed)[0]]
        for action in actions(12):
            obs, reward, terminated, truncated, _ = env.step(action)
            record += [obs, reward]
        assert (terminated, truncated, env.steps_taken) == (False, True, 12)
        return task.draw, record

    draw, record = play(5)
    again, replayed = play(5)
    assert draw == again
    for a, b in zip(record, replayed):
        np.testing.assert_array_equal(a, b)
    assert play(6)[0] != draw


def test_the_scenes_own_task_ends_nothing():
    # Driven by a reach policy, the demo's own task succeeds at step 308 of seed 4.
    policy = pelmora.Policy.load(EXAMPLES / "reach_policy.json")
    env = pelmora.PyTaskEnv(Observing([], []), max_steps=400)
    plain = pelmora.Env()
    env.reset(seed=4)
    plain.reset(seed=4)
    ended = None
    for step in range(1, 330):
        action = policy.act(env.core.observation, names=env.core.observation_names)
        obs, _, terminated, truncated, _ = env.step(action)
        assert not (terminated or truncated)
        if ended is None:
            theirs, _, ended_there, _, _ = plain.step(action)
            np.testing.assert_array_equal(obs[:env.core.agent_channels], theirs[:env.core.agent_channels])
            ended = step if ended_there else None
    assert ended == 308 and env.core.success
    assert env.steps_taken == 329


class NoEnd:
    def reward(self, env):
        return 0.0


class Observing(pelmora.PyTask):
    def __init__(self, channels, values):
        self.channels, self.values = channels, values

    def reward(self, env):
        return 0.0

    def terminated(self, env):
        return False

    def observe(self, env):
        return self.values


@pytest.mark.parametrize("make, error, message", [
    (lambda: pelmora.PyTaskEnv(NoEnd()), TypeError, "^a task must have terminated\\(env\\), which NoEnd lacks$"),
    (lambda: pelmora.PyTaskEnv(pelmora.PyTask(), render_mode="human"), ValueError,
     "^unknown render_mode 'human'; the render modes are None, 'rgb_array'$"),
    (lambda: pelmora.PyTaskEnv(Observing([1.5], [])), TypeError,
     "^task.channels\\[0\\] must be a name or \\(name, low, high\\), not 1.5$"),
    (lambda: pelmora.PyTaskEnv(Observing([("a", 1.0, 0.0)], [])), ValueError, "^a Box's low must not exceed its high$"),
    (lambda: pelmora.PyTaskEnv(Observing(["a", "b"], [1.0])).reset(), ValueError,
     "^task.observe gave 1 values for its 2 channels$"),
    (lambda: pelmora.PyTaskEnv(pelmora.PyTask()).step(np.zeros(16, np.float32)), RuntimeError,
     "^call reset\\(\\) before step\\(\\)$"),
    (lambda: pelmora.PyTaskEnv(pelmora.PyTask(), max_steps=1), ValueError,
     "^max_steps must be in \\[2, 2\\*\\*31 - 1\\], got 1$"),
    (lambda: pelmora.PyTaskEnv(pelmora.PyTask(), scene="{"), ValueError,
     "^scene: expected a member name at line 1, column 2$"),
], ids=["no terminated", "render mode", "channel", "bounds", "observe", "step first", "max_steps", "scene"])
def test_a_bad_task_or_argument_is_refused_in_one_line(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_a_base_task_must_be_given_its_reward_and_end_and_a_closed_env_is_refused():
    env = pelmora.PyTaskEnv(pelmora.PyTask(), render_mode="rgb_array")
    env.reset(seed=1)
    with pytest.raises(NotImplementedError, match="a PyTask gives reward"):
        env.step(np.full(16, 0.5, np.float32))
    # Its picture is the world's, without the scene's own task's ring.
    np.testing.assert_array_equal(env.render(), env.core.picture(marks=False))
    assert not np.array_equal(env.core.picture(marks=False), env.core.picture())
    with env:
        pass
    assert env.closed
    for call in (env.reset, lambda: env.step(np.zeros(16, np.float32)), env.render):
        with pytest.raises(RuntimeError, match="^this PyTaskEnv is closed$"):
            call()
