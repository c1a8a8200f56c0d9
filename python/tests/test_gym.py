"""pelmora.gym: the adapters' own logic (spaces, limits, metadata, forwarding, masks,
render, close) with Gymnasium or, where it is absent, a stand-in of the little that
pelmora.gym imports; and with the real Gymnasium its checker, make, make_vec in every
mode, and its vector wrappers."""

import numpy as np
import pytest

try:
    import gymnasium
    REAL = True
except ImportError:
    import gym_stand_in
    gym_stand_in.install()
    import gymnasium
    REAL = False

import pelmora
import pelmora.gym as pgym
import scene_files

real_only = pytest.mark.skipif(not REAL, reason="needs Gymnasium")
TASKS = ["reach", "push"]
IDS = {"reach": "Pelmora/Reach-v0", "push": "Pelmora/Push-v0"}
LONGEST = 2**31 - 1
MID = np.full(16, 0.5, np.float32)  # no turn, no drive: episodes that run to their limit


def test_each_task_is_registered_with_both_entry_points_and_its_limit():
    for task, name in IDS.items():
        registration = gymnasium.registry[name]
        assert registration.entry_point == "pelmora.gym:GymEnv"
        assert registration.vector_entry_point == "pelmora.gym:GymVecEnv"
        assert registration.max_episode_steps == 1000
        assert registration.kwargs == {"task": task, "max_steps": None}


@pytest.mark.parametrize("task", TASKS)
def test_gymenv_has_gymnasiums_spaces_and_plays_envs_episodes(task):
    env = pgym.GymEnv(task, max_steps=None, render_mode="rgb_array", seed=4)
    assert isinstance(env, gymnasium.Env)
    assert isinstance(env.observation_space, gymnasium.spaces.Box)
    native = pelmora.Env(task, seed=4)
    np.testing.assert_array_equal(env.observation_space.low, native.observation_space.low)
    np.testing.assert_array_equal(env.action_space.high, native.action_space.high)
    assert env.observation_space.shape == native.observation_space.shape and env.action_space.shape == (16,)
    assert env.env.max_steps == LONGEST, "max_steps=None leaves the limit to Gymnasium's TimeLimit"
    obs, info = env.reset()  # the forwarded seed serves the first reset
    np.testing.assert_array_equal(obs, native.reset()[0])
    np.testing.assert_array_equal(env.step(MID)[0], native.step(MID)[0])
    assert env.render().shape == (408, 608, 3)
    before = env.np_random.bit_generator.state
    with pytest.raises(ValueError, match=r"seed must be in \[0, 2\*\*63 - 1\]"):
        env.reset(seed=2**63)
    assert env.np_random.bit_generator.state == before, "a refused seed reseeded np_random"
    env.close()
    with pytest.raises(TypeError, match="colour"):  # extra keywords reach Env, which names what it refuses
        pgym.GymEnv(task, colour="red")


def test_gymenv_keeps_its_own_limit_when_given_one():
    env = pgym.GymEnv("push", max_steps=5)
    env.reset(seed=1)
    assert [env.step(MID)[3] for _ in range(5)] == [False] * 4 + [True]
    for value, error in [(1, ValueError), (2.5, TypeError), (True, TypeError)]:
        with pytest.raises(error, match="max_steps"):
            pgym.GymEnv(max_steps=value)


@pytest.mark.parametrize("max_steps, max_episode_steps, limit", [
    (1000, None, 1000), (None, 1000, 1000), (None, None, LONGEST), (50, 1000, 50), (1000, 30, 30),
    (None, -1, LONGEST), (40, -1, 40),
], ids=["own", "gymnasium's", "none", "own smaller", "gymnasium's smaller", "-1", "own and -1"])
def test_gymvecenv_ends_episodes_at_the_smaller_limit(max_steps, max_episode_steps, limit):
    envs = pgym.GymVecEnv(2, max_steps=max_steps, max_episode_steps=max_episode_steps)
    assert envs.env.max_steps == limit
    envs.close()


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(max_episode_steps=1), ValueError, "max_episode_steps must be None, -1 or in [2, 2**31 - 1], got 1"),
    (dict(max_episode_steps="9"), TypeError, "max_episode_steps must be an int or None, not str"),
    (dict(max_steps=0), ValueError, "max_steps must be None, -1 or in [2, 2**31 - 1], got 0"),
    (dict(render_mode="human"), ValueError, "unknown render_mode 'human'; the render modes are None, 'rgb_array'"),
    (dict(colour="red"), TypeError, None),
], ids=["gymnasium's 1", "gymnasium's str", "own 0", "render mode", "unknown keyword"])
def test_gymvecenv_refuses_bad_arguments_in_one_line(kwargs, error, message):
    with pytest.raises(error) as caught:
        pgym.GymVecEnv(2, **kwargs)
    assert str(caught.value) == message if message else "colour" in str(caught.value)


def test_gymvecenv_is_a_vector_env_over_vecenv():
    n = 3
    envs = pgym.GymVecEnv(n, task="push", max_episode_steps=6, seed=8, threads=2, render_mode="rgb_array")
    native = pelmora.VecEnv(n, task="push", seed=8, threads=1, max_steps=6, render_mode="rgb_array")
    assert isinstance(envs, gymnasium.vector.VectorEnv) and envs.num_envs == n and envs.thread_count == 2
    autoreset = getattr(gymnasium.vector, "AutoresetMode", None)
    expected_mode = autoreset.NEXT_STEP if autoreset is not None else "NextStep"
    assert envs.metadata["autoreset_mode"] == expected_mode and type(envs.metadata["autoreset_mode"]) is type(expected_mode)
    assert "autoreset_mode" in pelmora.VecEnv.metadata and pelmora.VecEnv.metadata["autoreset_mode"] == "NextStep"
    for space in ("single_observation_space", "single_action_space", "observation_space", "action_space"):
        mine, theirs = getattr(envs, space), getattr(native, space)
        assert isinstance(mine, gymnasium.spaces.Box) and mine.shape == theirs.shape and mine.dtype == np.float32
        np.testing.assert_array_equal(mine.low, theirs.low)
        np.testing.assert_array_equal(mine.high, theirs.high)
    assert envs.observation_space.shape == (n, envs.single_observation_space.shape[0])
    assert envs.action_space.shape == (n, 16)

    results = [envs.reset(), native.reset()]
    for _ in range(14):  # through two autoresets
        actions = np.random.default_rng(len(results)).uniform(size=(n, 16)).astype(np.float32)
        results += [envs.step(actions), native.step(actions)]
    for mine, theirs in zip(results[::2], results[1::2]):
        for a, b in zip(mine[:-1], theirs[:-1]):
            np.testing.assert_array_equal(a, b)
        info = mine[-1]
        assert set(info) == set(theirs[-1]) and all(info["_" + k].all() for k in info if not k.startswith("_"))
        for key in info:
            np.testing.assert_array_equal(info[key], theirs[-1][key])
    frames = envs.render()
    assert type(frames) is tuple and len(frames) == n
    np.testing.assert_array_equal(np.stack(frames), native.render())

    # A list of seeds replays each environment's episode, and leaves np_random as it was.
    seeds = results[-2][-1]["episode_seed"].tolist()
    before = envs.np_random.bit_generator.state if REAL else None
    obs, info = envs.reset(seed=seeds)
    assert info["episode_seed"].tolist() == seeds
    if REAL:
        assert envs.np_random.bit_generator.state == before
    np.testing.assert_array_equal(obs, native.reset(options={"episode_seed": seeds})[0])
    assert pgym.GymVecEnv(2).render() is None

    assert not envs.closed
    envs.close()
    assert envs.closed and envs.env.closed
    envs.close()
    with pytest.raises(RuntimeError, match="closed"):
        envs.step(np.full((n, 16), 0.5))


@pytest.mark.parametrize("seed", [np.int64(7), np.uint64(7)])
def test_a_numpy_integer_seed_plays_and_seeds_as_its_int_does(seed):
    # A VecEnv's info gives episode seeds as NumPy integers: replaying one must not fail
    # in Gymnasium's base class after the episode started.
    made = [(pgym.GymEnv("reach"), pgym.GymEnv("reach")), (pgym.GymVecEnv(2), pgym.GymVecEnv(2))]
    for mine, plain in made:
        np.testing.assert_array_equal(mine.reset(seed=seed)[0], plain.reset(seed=7)[0])
        assert mine.np_random.bit_generator.state == plain.np_random.bit_generator.state
        mine.close()
        plain.close()


def test_make_and_make_vec_pass_a_scene_through(tmp_path):
    path = scene_files.write(tmp_path)
    env = gymnasium.make(IDS["reach"], scene=str(path))
    assert isinstance(env.unwrapped, pgym.GymEnv) and env.unwrapped.env.scene.source == str(path)
    assert env.action_space.shape == (22,) and env.observation_space.shape == (98,)
    native = pelmora.Env(scene=path)
    obs, info = env.reset(seed=3)
    np.testing.assert_array_equal(obs, native.reset(seed=3)[0])
    assert list(info["drawn"]) == list(scene_files.RANGES)
    action = np.full(22, 0.6, np.float32)
    np.testing.assert_array_equal(env.step(action)[0], native.step(action)[0])
    env.close()

    envs = gymnasium.make_vec(IDS["push"], num_envs=3, scene=path)
    assert isinstance(envs.unwrapped, pgym.GymVecEnv) and envs.unwrapped.env.task == "push"
    assert envs.single_action_space.shape == (22,) and envs.action_space.shape == (3, 22)
    assert envs.unwrapped.env.max_steps == 1000, "the registration's limit, not the scene's"
    obs, info = envs.reset(seed=[3, 4, 5])
    assert obs.shape == (3, 100) and info["_drawn"].all()  # push: the goal too
    assert envs.step(np.full((3, 22), 0.6, np.float32))[0].shape == (3, 100)
    envs.close()

    with pytest.raises(ValueError, match=r"^scene: expected a member name at line 1, column 2$"):
        gymnasium.make(IDS["reach"], scene="{")


# With Gymnasium itself.

@real_only
@pytest.mark.parametrize("task", TASKS)
def test_gymnasiums_checker_and_make(task):
    from gymnasium.utils.env_checker import check_env

    env = gymnasium.make(IDS[task], render_mode="rgb_array", max_steps=50)
    check_env(env.unwrapped, skip_render_check=False)
    assert gymnasium.registry[IDS[task]].max_episode_steps == 1000
    obs, info = env.reset(seed=3)
    assert env.observation_space.contains(obs) and info["episode_seed"] == 3
    obs, reward, terminated, truncated, info = env.step(env.action_space.sample())
    assert env.observation_space.contains(obs) and type(reward) is float
    assert env.render().shape == (408, 608, 3)
    env.close()


@real_only
@pytest.mark.parametrize("limit", [None, 7, 1300], ids=["registered", "shorter", "longer than the default"])
def test_make_gives_episodes_of_max_episode_steps(limit):
    env = gymnasium.make(IDS["push"], **({} if limit is None else {"max_episode_steps": limit}))
    expected = 1000 if limit is None else limit
    assert env.get_wrapper_attr("_max_episode_steps") == expected
    env.reset(seed=2)
    steps, terminated, truncated = 0, False, False
    while not (terminated or truncated):
        _, _, terminated, truncated, info = env.step(MID)
        steps += 1
    assert (steps, terminated, truncated) == (expected, False, True)
    env.close()


@real_only
@pytest.mark.parametrize("mode", ["sync", "async"])
def test_make_vec_in_gymnasiums_vector_envs_matches_the_vector_entry_point(mode):
    """Gymnasium's vectors run GymEnv copies, environment i seeded n + i; the threaded
    vector entry point, given those seeds, plays the same episodes through the same
    autoresets."""
    n = 3
    theirs = gymnasium.make_vec(IDS["reach"], num_envs=n, vectorization_mode=mode, max_episode_steps=5)
    mine = gymnasium.make_vec(IDS["reach"], num_envs=n, vectorization_mode="vector_entry_point",
                              max_episode_steps=5)
    assert isinstance(mine, pgym.GymVecEnv) and mine.env.max_steps == 5
    a, b = theirs.reset(seed=10), mine.reset(seed=[10 + i for i in range(n)])
    np.testing.assert_array_equal(a[0], b[0])
    assert a[1]["episode_seed"].dtype == np.int64 and a[1]["episode_seed"].tolist() == [10, 11, 12]
    rng = np.random.default_rng(1)
    for _ in range(13):
        actions = rng.uniform(size=(n, 16)).astype(np.float32)
        a, b = theirs.step(actions), mine.step(actions)
        for x, y in zip(a[:4], b[:4]):
            np.testing.assert_array_equal(x, y)
        np.testing.assert_array_equal(a[4]["episode_seed"], b[4]["episode_seed"])
    theirs.close()
    mine.close()
    assert theirs.closed and mine.closed


@real_only
def test_make_vec_takes_the_vector_entry_point_by_default():
    envs = gymnasium.make_vec(IDS["push"], num_envs=8)
    assert isinstance(envs.unwrapped, pgym.GymVecEnv) and envs.num_envs == 8
    assert gymnasium.registry[IDS["push"]].max_episode_steps == 1000 and envs.unwrapped.env.max_steps == 1000
    obs, info = envs.reset(seed=1)
    assert obs.shape == (8, 80) and info["_ball"].all()
    envs.close()


@real_only
def test_gymnasiums_vector_wrappers_run_on_it():
    from gymnasium.wrappers import vector as wrappers

    n, limit = 4, 6
    base = gymnasium.make_vec(IDS["reach"], num_envs=n, max_episode_steps=limit)
    # Actions clipped into [-1, 1], then mapped onto the environment's [0, 1].
    envs = wrappers.RecordEpisodeStatistics(wrappers.NormalizeReward(wrappers.NormalizeObservation(
        wrappers.ClipAction(wrappers.RescaleAction(base, np.float32(-1), np.float32(1))))))
    plain = gymnasium.make_vec(IDS["reach"], num_envs=n, max_episode_steps=limit)
    obs, _ = envs.reset(seed=3)
    raw, _ = plain.reset(seed=3)
    assert obs.shape == (n, 78) and np.all(np.isfinite(obs))
    episodes = []
    for _ in range(3 * (limit + 1)):
        obs, rewards, terminated, truncated, info = envs.step(np.full((n, 16), 2.0, np.float32))
        raw = plain.step(np.ones((n, 16), np.float32))[0]
        assert np.all(np.isfinite(obs)) and np.all(np.isfinite(rewards))
        assert not np.allclose(obs, raw), "NormalizeObservation changed nothing"
        if "episode" in info:
            episodes += info["episode"]["l"][info["_episode"]].tolist()
    assert episodes == [limit] * 3 * n  # every episode truncated at the limit, counted once
    envs.close()
    plain.close()
    assert base.closed
