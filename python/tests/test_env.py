"""Env and VecEnv: Gymnasium's contract, seeding, episode ends, refused input, the
demo layout, replay, autoreset, thread independence, calls from several threads and
Ctrl+C (the Gymnasium adapters are test_gym.py's)."""

import itertools
import json
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import pelmora
from pelmora import _pelmora

TASKS = ["reach", "push"]


def random_actions(seed, shape, low=0.0, high=1.0):
    rng = np.random.default_rng(seed)
    while True:
        yield rng.uniform(low, high, size=shape).astype(np.float32)


def splitmix64(seed, n):
    """Environment i's episode seed after VecEnv.reset(seed=seed): the i-th value of
    SplitMix64, shifted to 63 bits."""
    mask = 2**64 - 1
    state, out = seed, []
    for _ in range(n):
        state = (state + 0x9E3779B97F4A7C15) & mask
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
        out.append((z ^ (z >> 31)) >> 1)
    return out


def state(env):
    """What a refused call must leave as it was."""
    return env.core.digest(), env.core.observation.tobytes(), env.core.steps_taken


@pytest.mark.parametrize("task", TASKS)
def test_reset_and_step_keep_gymnasiums_contract(task):
    env = pelmora.Env(task, seed=1)
    obs_space, act_space = env.observation_space, env.action_space
    assert obs_space.dtype == act_space.dtype == np.float32
    assert act_space.shape == (16,) and np.all(act_space.low == 0) and np.all(act_space.high == 1)
    assert obs_space.shape == (len(env.observation_names),)
    assert np.all(np.isfinite(obs_space.low)) and np.all(np.isfinite(obs_space.high))
    assert env.observation_names[-2:] == (["goal_x", "goal_y"] if task == "push" else ["target_x", "target_y"])

    obs, info = env.reset()
    assert isinstance(obs, np.ndarray) and obs_space.contains(obs)
    assert isinstance(info, dict) and info["step"] == 0 and info["success"] is False
    previous = obs
    actions = random_actions(2, 16)
    for step in range(1, 201):
        obs, reward, terminated, truncated, info = env.step(next(actions))
        assert obs_space.contains(obs), [n for n, v, a, b in zip(env.observation_names, obs, obs_space.low,
                                                                   obs_space.high) if not a <= v <= b]
        assert type(reward) is float and np.isfinite(reward)
        assert type(terminated) is bool and type(truncated) is bool
        assert isinstance(info, dict) and info["step"] == step and info["success"] is terminated
        assert type(info["episode_seed"]) is int and np.isfinite(info["hand_distance"])
        assert ("goal_distance" in info) == (task == "push")
        # Each step's observation is the caller's own array.
        assert obs.flags.writeable and not np.shares_memory(obs, previous)
        previous = obs
        if terminated:
            break
    obs[:] = 0
    assert not np.array_equal(env.core.observation, obs)


@pytest.mark.parametrize("task", TASKS)
def test_same_seed_same_episode_other_seed_another(task):
    def run(env, seed, steps=300):
        obs, info = env.reset(seed=seed)
        record = [obs]
        actions = random_actions(5, 16)
        for _ in range(steps):
            obs, reward, terminated, truncated, _ = env.step(next(actions))
            record += [obs, reward, terminated, truncated]
            if terminated or truncated:
                record.append(env.reset()[0])  # the next episode of the same sequence
        return record, info["episode_seed"]

    env = pelmora.Env(task, max_steps=120)
    first, seed_a = run(env, 11)
    again, seed_b = run(env, 11)  # the same env after other episodes
    other, seed_c = run(pelmora.Env(task, max_steps=120), 12)
    assert seed_a == seed_b != seed_c
    assert len(first) == len(again)
    for a, b in zip(first, again):
        np.testing.assert_array_equal(a, b)
    assert not np.array_equal(first[0], other[0])

    # The constructor's seed serves the first reset that has none.
    obs, info = pelmora.Env(task, seed=11).reset()
    np.testing.assert_array_equal(obs, first[0])
    assert info["episode_seed"] == seed_a
    # Without any seed, episodes differ from run to run.
    assert pelmora.Env(task).reset()[1]["episode_seed"] != pelmora.Env(task).reset()[1]["episode_seed"]


def first_steps(env, obs, n=6):
    """The episode's first observation and those of n steps under fixed actions."""
    return [obs] + [env.step(a)[0] for a in itertools.islice(random_actions(1, 16), n)]


@pytest.mark.parametrize("task", TASKS)
def test_an_episodes_seed_replays_it_wherever_it_came(task):
    """An episode's info names the seed that replays it, through reset(seed=) and the
    episode_seed option alike, and the episodes after either replay are the same."""
    env = pelmora.Env(task, seed=7, max_steps=30)
    episodes = []
    for _ in range(4):
        obs, info = env.reset()
        episodes.append((info["episode_seed"], first_steps(env, obs)))
    assert len({seed for seed, _ in episodes}) == 4
    assert all(type(seed) is int and 0 <= seed < 2**63 for seed, _ in episodes)
    following = []
    for form in ("seed", "option"):
        replay = pelmora.Env(task, max_steps=30)
        for seed, run in episodes[2:]:
            obs, info = replay.reset(seed=seed) if form == "seed" else replay.reset(options={"episode_seed": seed})
            assert info["episode_seed"] == seed
            for a, b in zip(run, first_steps(replay, obs)):
                np.testing.assert_array_equal(a, b)
        following.append([replay.reset()[1]["episode_seed"] for _ in range(3)])
    assert following[0] == following[1]
    for seed in (0, 2**63 - 1):  # the ends of the range are episodes like any other
        assert env.reset(seed=seed)[1]["episode_seed"] == seed
    before = state(env)
    for options, error in [({"episode_seed": 2**63}, ValueError), ({"episode_seed": "3"}, TypeError),
                           ({"episode_seed": [3]}, TypeError)]:
        with pytest.raises(error, match="episode_seed"):
            env.reset(options=options)
    with pytest.raises(ValueError, match="not both"):
        env.reset(seed=3, options={"episode_seed": 3})
    assert state(env) == before


def gathered(infos):
    """The infos as Gymnasium's vector environments gather them: an array per key, of
    the type of the first environment's value, and a dict's values gathered alike."""
    out = {}
    for i, info in enumerate(infos):
        for key, value in info.items():
            if isinstance(value, dict):
                out[key] = gathered([other[key] for other in infos])
                continue
            out.setdefault(key, np.zeros(len(infos), dtype=type(value)))[i] = value
    return out


def row(info, i):
    """Environment i's info out of a VecEnv's, without the masks."""
    return {key: row(value, i) if isinstance(value, dict) else value[i]
            for key, value in info.items() if not key.startswith("_")}


@pytest.mark.parametrize("task", TASKS)
def test_infos_fit_numpy_arrays_and_vecenv_has_envs_keys(task):
    envs = [pelmora.Env(task, seed=s) for s in range(6)]
    infos = [env.reset()[1] for env in envs]
    infos += [env.step(np.full(16, 0.5))[4] for env in envs]
    arrays = gathered(infos)  # an episode seed beyond int64 would raise OverflowError here
    assert [arrays["episode_seed"][i] for i in range(6)] == [info["episode_seed"] for info in infos[:6]]

    vec = pelmora.VecEnv(3, task=task, seed=1, threads=1)
    for info in [vec.reset()[1], vec.step(np.full((3, 16), 0.5))[4]]:
        assert set(info) == set(infos[0]) | {"_" + key for key in infos[0]}
        for key, value in infos[0].items():
            assert info["_" + key].dtype == bool and info["_" + key].all()
            if isinstance(value, dict):  # drawn, which the demo draws none of
                assert info[key] == value == {}, key
                continue
            assert info[key].dtype == np.asarray(value).dtype and info[key].shape == (3,), key
    for i, seed in enumerate(info["episode_seed"]):
        alone = pelmora.Env(task)
        alone.reset(seed=int(seed))
        _, _, _, _, alone_info = alone.step(np.full(16, 0.5))
        assert row(info, i) == alone_info


def test_vecenv_replays_each_environments_episode():
    n, steps = 3, 40
    vec = pelmora.VecEnv(n, task="push", seed=5, threads=2, max_steps=12)
    obs, info = vec.reset()
    starts = {}  # episode seed: the episode's first observation
    for _ in range(steps):
        for i in np.flatnonzero(info["step"] == 0):
            starts[int(info["episode_seed"][i])] = obs[i]
        obs, _, _, _, info = vec.step(next(random_actions(3, (n, 16))))
    assert len(starts) > 2 * n, "too few autoresets to choose from"
    chosen = list(starts)[-n:]

    def run(env, **reset):
        obs, info = env.reset(**reset)
        record = [obs, info["episode_seed"]]
        actions = random_actions(8, (n, 16))
        for _ in range(30):  # through the next autoreset
            record += list(env.step(next(actions))[:4])
        return record

    by_list = run(vec, seed=chosen)
    np.testing.assert_array_equal(by_list[0], np.stack([starts[s] for s in chosen]))
    assert by_list[1].tolist() == chosen
    by_option = run(pelmora.VecEnv(n, task="push", max_steps=12), options={"episode_seed": chosen})
    for a, b in zip(by_list, by_option):
        np.testing.assert_array_equal(a, b)
    # Each environment plays on as an Env from that seed does.
    envs = [pelmora.Env("push", max_steps=12) for _ in range(n)]
    np.testing.assert_array_equal(np.stack([e.reset(seed=s)[0] for e, s in zip(envs, chosen)]), by_list[0])
    ended = np.zeros(n, bool)
    actions = random_actions(8, (n, 16))
    for k in range(30):
        batch = next(actions)
        for i, env in enumerate(envs):
            expected = env.reset()[0] if ended[i] else env.step(batch[i])[0]
            np.testing.assert_array_equal(by_list[2 + 4 * k][i], expected)
        ended = by_list[4 + 4 * k] | by_list[5 + 4 * k]

    # None leaves an environment to the int seed, or else to its own sequence.
    derived = splitmix64(11, n)
    assert vec.reset(seed=11)[1]["episode_seed"].tolist() == derived
    _, info = vec.reset(seed=11, options={"episode_seed": [None, chosen[1], None]})
    assert info["episode_seed"].tolist() == [derived[0], chosen[1], derived[2]]
    _, info = vec.reset(seed=[None, chosen[0], None])
    assert info["episode_seed"][1] == chosen[0] and info["episode_seed"][0] not in (derived[0], chosen[0])


@pytest.mark.parametrize("reset, error, message", [
    (dict(seed=[1, 2]), ValueError, "seed must hold 3 seeds, one per environment, not 2"),
    (dict(seed=[1, 2, 2**63]), ValueError, "seed[2] must be in [0, 2**63 - 1], got 9223372036854775808"),
    (dict(seed=[1, 2, 3.0]), TypeError, "seed[2] must be an int or None, not float"),
    (dict(options={"episode_seed": 4}), TypeError,
     "options['episode_seed'] must be a sequence of 3 seeds (int or None), not int"),
    (dict(options={"episode_seed": [1, 2, 3, 4]}), ValueError,
     "options['episode_seed'] must hold 3 seeds, one per environment, not 4"),
    (dict(seed=[1, 2, 3], options={"episode_seed": [1, 2, 3]}), ValueError,
     "give a list of seeds or options['episode_seed'], not both"),
    (dict(seed=2**63), ValueError, "seed must be in [0, 2**63 - 1], got 9223372036854775808"),
    (dict(options={"layout": "tidy"}), ValueError, "unknown layout 'tidy'; the layouts are 'random', 'demo'"),
], ids=["short", "too large", "float", "scalar option", "long option", "both", "int too large", "layout"])
def test_vecenv_refuses_bad_seeds_and_changes_nothing(reset, error, message):
    vec = pelmora.VecEnv(3, seed=2, threads=1)
    vec.reset()
    before = vec.core.observations, vec.core.episode_seeds
    with pytest.raises(error) as caught:
        vec.reset(**reset)
    assert str(caught.value) == message
    np.testing.assert_array_equal(vec.core.observations, before[0])
    np.testing.assert_array_equal(vec.core.episode_seeds, before[1])


def test_vecenv_demo_layout_and_render():
    vec = pelmora.VecEnv(2, task="push", seed=3, threads=2, render_mode="rgb_array")
    obs, info = vec.reset(options={"layout": "demo"})
    frames = vec.render()
    assert frames.shape == (2, 408, 608, 3) and frames.dtype == np.uint8
    for i, seed in enumerate(info["episode_seed"]):
        env = pelmora.Env("push", render_mode="rgb_array")
        np.testing.assert_array_equal(env.reset(seed=int(seed), options={"layout": "demo"})[0], obs[i])
        np.testing.assert_array_equal(env.render(), frames[i])
        np.testing.assert_array_equal(vec.core.picture(i), frames[i])
    random_obs, _ = vec.reset(seed=info["episode_seed"].tolist())
    assert not np.array_equal(random_obs, obs)
    assert not np.array_equal(vec.render(), frames)
    assert pelmora.VecEnv(2).render() is None
    with pytest.raises(ValueError, match="render_mode"):
        pelmora.VecEnv(2, render_mode="human")
    with pytest.raises(ValueError, match=r"index must be in \[0, 1\], got 2"):
        vec.core.picture(2)
    assert not vec.closed
    vec.close()
    assert vec.closed
    with pytest.raises(RuntimeError, match="closed"):
        vec.render()


def test_truncation_at_max_steps_and_never_on_a_first_step():
    env = pelmora.Env("push", seed=3, max_steps=5)
    for _ in range(3):  # later episodes start counting afresh
        env.reset()
        flags = [env.step(np.full(16, 0.5))[2:4] for _ in range(5)]
        assert flags == [(False, False)] * 4 + [(False, True)]
        with pytest.raises(RuntimeError, match="reset"):
            env.step(np.full(16, 0.5))
    for limit in (0, 1):  # a limit of one step would cut the first step short
        with pytest.raises(ValueError, match="max_steps"):
            pelmora.Env(max_steps=limit)


def test_demo_layout_places_the_bodies_as_the_demo_world():
    demo = pelmora.World()
    for task in TASKS:
        env = pelmora.Env(task)
        env.reset(seed=3, options={"layout": "demo"})
        assert env.core.body_names == demo.body_names
        np.testing.assert_array_equal(env.core.poses(), demo.poses())
        env.reset(seed=3, options={"layout": "random"})
        assert not np.array_equal(env.core.poses(), demo.poses())
        env.reset(seed=3)
        assert not np.array_equal(env.core.poses(), demo.poses())

    env = pelmora.Env()
    for options, error in [({"layout": "tidy"}, ValueError), ({"layuot": "demo"}, ValueError), ("demo", TypeError)]:
        with pytest.raises(error, match="layout|option"):
            env.reset(options=options)


@pytest.mark.parametrize("action, error, match", [
    (np.zeros(15, np.float32), ValueError, "shape"),
    (np.zeros((1, 16), np.float32), ValueError, "shape"),
    (np.zeros(17), ValueError, "shape"),
    (0.5, ValueError, "shape"),
    (np.r_[np.full(15, 0.5), np.nan], ValueError, "finite"),
    (np.r_[np.inf, np.full(15, 0.5)], ValueError, "finite"),
    (np.r_[-np.inf, np.full(15, 0.5)], ValueError, "finite"),
    (np.full(16, 0.5, dtype=complex), TypeError, "real"),
    (["a"] * 16, TypeError, "real"),
    (None, TypeError, "real"),
    ([[0.5] * 16, [0.5]], ValueError, "array"),
    # A bool or integer array is a mistake (a mask, an index) that a cast would hide.
    (np.ones(16, bool), TypeError, "floating-point numbers, not dtype bool"),
    (np.ones(16, np.int64), TypeError, "floating-point numbers, not dtype int64"),
    (np.ones(16, np.uint8), TypeError, "floating-point numbers, not dtype uint8"),
    ([1] * 16, TypeError, "floating-point numbers, not dtype int"),
    (np.full(16, 0.5, object), TypeError, "floating-point numbers, not dtype object"),
], ids=["15", "1x16", "17", "scalar", "nan", "inf", "-inf", "complex", "str", "None", "ragged",
        "bool", "int64", "uint8", "int list", "object"])
def test_bad_actions_raise_and_change_nothing(action, error, match):
    env, twin = pelmora.Env("push", seed=4), pelmora.Env("push", seed=4)
    for e in (env, twin):
        e.reset()
        e.step(np.full(16, 0.3))
    before = state(env)
    with pytest.raises(error, match=match):
        env.step(action)
    assert state(env) == before
    # And the episode goes on as if the call had never happened.
    np.testing.assert_array_equal(env.step(np.full(16, 0.7))[0], twin.step(np.full(16, 0.7))[0])


def test_actions_outside_the_unit_range_are_clipped():
    raw = next(random_actions(8, 16, low=-3.0, high=4.0)).astype(np.float64)
    raw[0], raw[1] = 1e300, -1e300  # beyond float32 yet finite: clipped too
    clipped, plain = pelmora.Env(seed=9), pelmora.Env(seed=9)
    clipped.reset()
    plain.reset()
    for _ in range(30):
        a = clipped.step(raw)
        b = plain.step(np.clip(raw, 0.0, 1.0).astype(np.float32))
        np.testing.assert_array_equal(a[0], b[0])
        assert a[1] == b[1]
    # A list of floats is an action too.
    assert plain.step([1.0] * 16)[0].dtype == np.float32


def symmetric_and_unit_actions(seed, shape):
    """Pairs (a, its unit twin) of actions: a in multiples of 1/8 over [-3, 3], so that
    both the clipping into [-1, 1] and (a + 1) / 2 are exact in float32, with values
    beyond float32's range at both ends now and then."""
    rng = np.random.default_rng(seed)
    while True:
        a = rng.integers(-24, 25, size=shape) / 8.0
        a.flat[rng.integers(a.size)] = rng.choice([1e300, -1e300])
        yield a, ((np.clip(a, -1.0, 1.0) + 1.0) / 2.0).astype(np.float32)


@pytest.mark.parametrize("task", TASKS)
def test_symmetric_actions_take_the_same_steps_as_their_unit_twins(task):
    sym, unit = pelmora.Env(task, seed=6, action_range="symmetric"), pelmora.Env(task, seed=6)
    assert (sym.action_range, unit.action_range) == ("symmetric", "unit")
    assert np.all(sym.action_space.low == -1) and np.all(sym.action_space.high == 1)
    assert sym.action_space.dtype == np.float32 and sym.action_space.shape == (16,)
    np.testing.assert_array_equal(sym.reset()[0], unit.reset()[0])
    pairs = symmetric_and_unit_actions(7, 16)
    for _ in range(60):
        a, twin = next(pairs)
        # float64, and float32 (whose largest values stand in for 1e300) alike.
        for given in (a, np.clip(a, -3e38, 3e38).astype(np.float32)):
            got, expected = sym.step(given), unit.step(twin)
            np.testing.assert_array_equal(got[0], expected[0])
            assert got[1:4] == expected[1:4]
    # Clipped at both ends: -1 and below is the unit range's 0, 1 and above its 1.
    for low, high in ((-1.0, 1.0), (-5.0, 7.0)):
        one_end = np.r_[np.full(8, low), np.full(8, high)]
        np.testing.assert_array_equal(sym.step(one_end)[0], unit.step(np.r_[np.zeros(8), np.ones(8)])[0])
    assert sym.core.digest() == unit.core.digest()

    n = 3
    vec = pelmora.VecEnv(n, task=task, seed=6, threads=2, max_steps=25, action_range="symmetric")
    twin_vec = pelmora.VecEnv(n, task=task, seed=6, threads=1, max_steps=25)
    assert vec.action_range == "symmetric" and vec.action_space.shape == (n, 16)
    assert np.all(vec.single_action_space.low == -1) and np.all(vec.action_space.low == -1)
    vec.reset()
    twin_vec.reset()
    pairs = symmetric_and_unit_actions(8, (n, 16))
    for _ in range(60):  # past the limit: the autoreset too
        a, twin = next(pairs)
        for got, expected in zip(vec.step(a)[:4], twin_vec.step(twin)[:4]):
            np.testing.assert_array_equal(got, expected)
    assert np.all(vec.core.steps_taken == twin_vec.core.steps_taken)


@pytest.mark.parametrize("task", TASKS)
def test_env_and_vecenv_infos_have_the_same_keys_and_types(task):
    keys = {"success", "hand_distance", "episode_seed", "step", "ball"} | ({"goal_distance"} if task == "push" else set())
    env = pelmora.Env(task, seed=2)
    _, info = env.reset()
    assert set(info) == keys | {"drawn"}
    _, _, _, _, info = env.step(np.full(16, 0.5))
    assert set(info) == keys | {"drawn"}
    assert [type(info[k]) for k in ("success", "hand_distance", "episode_seed", "step", "ball", "drawn")] == \
        [bool, float, int, int, int, dict]

    n = 4
    vec = pelmora.VecEnv(n, task=task, seed=2, threads=2)
    dtypes = {"success": bool, "hand_distance": np.float64, "episode_seed": np.int64, "step": np.int64,
              "ball": np.int64, "goal_distance": np.float64}
    results = [vec.reset()[1]] + [vec.step(np.full((n, 16), 0.5))[4] for _ in range(3)]
    for info in results:
        assert set(info) == keys | {"_" + k for k in keys} | {"drawn", "_drawn"}
        for k in keys:
            assert info[k].dtype == dtypes[k] and info[k].shape == (n,), k
            assert info[k].flags.writeable, k
            assert np.all(info["_" + k]) and info["_" + k].dtype == bool and info["_" + k].shape == (n,)
    np.testing.assert_array_equal(results[-1]["step"], [3] * n)
    np.testing.assert_array_equal(results[-1]["ball"], [pelmora.Env(task, seed=s).reset()[1]["ball"]
                                                        for s in splitmix64(2, n)])
    # The step's values are the caller's: writing into one changes no later step's.
    results[-1]["step"][:] = -1
    results[-1]["success"][:] = True
    _, _, _, _, info = vec.step(np.full((n, 16), 0.5))
    np.testing.assert_array_equal(info["step"], [4] * n)
    assert not np.any(info["success"])
    # The masks are one constant, handed out again: no caller may change it for others.
    mask = info["_step"]
    with pytest.raises(ValueError, match="read-only"):
        mask[0] = False
    with pytest.raises(ValueError):
        mask.flags.writeable = True
    assert np.all(vec.step(np.full((n, 16), 0.5))[4]["_step"])


def layouts(values):
    """The same float values as every kind of array an action may come in: packed ones
    are read where they lie, the others copied first."""
    wide = np.zeros(values.shape[:-1] + (2 * values.shape[-1],), np.float64)
    wide[..., ::2] = values
    unaligned = np.frombuffer(b"\0" + values.astype(np.float64).tobytes(), np.float64, values.size, 1)
    return {
        "float32": values.astype(np.float32),
        "float64": values.astype(np.float64),
        "list": values.astype(np.float64).tolist(),
        "strided": wide[..., ::2],
        "fortran": np.asfortranarray(values.astype(np.float64)),
        "big-endian": values.astype(">f8"),
        "unaligned": unaligned.reshape(values.shape),
        "float16": values.astype(np.float16),
    }


def test_every_float_layout_gives_the_same_steps():
    # Multiples of 1/8, exact in every width, some outside [0, 1].
    values = np.random.default_rng(3).integers(-8, 17, size=(30, 16)) / 8.0
    reference = pelmora.Env("push", seed=5)
    reference.reset()
    expected = [reference.step(v.astype(np.float32))[0] for v in values]
    for name in layouts(values[0]):
        env = pelmora.Env("push", seed=5)
        env.reset()
        for v, obs in zip(values, expected):
            np.testing.assert_array_equal(env.step(layouts(v)[name])[0], obs, err_msg=name)
    batch = values[:3]  # a (3, 16) batch, each row one environment's action
    twin = pelmora.VecEnv(3, task="push", seed=5, threads=1)
    twin.reset()
    expected = twin.step(batch.astype(np.float32))[0]
    for name, given in layouts(batch).items():
        vec = pelmora.VecEnv(3, task="push", seed=5, threads=2)
        vec.reset()
        np.testing.assert_array_equal(vec.step(given)[0], expected, err_msg=name)


@pytest.mark.parametrize("seed, error", [(-1, ValueError), (2**63, ValueError), (2**64 - 1, ValueError),
                                         (1.5, TypeError), ("1", TypeError), (True, TypeError)],
                         ids=["-1", "2**63", "2**64-1", "1.5", "str", "True"])
def test_bad_seeds_raise_and_change_nothing(seed, error):
    with pytest.raises(error, match="seed"):
        pelmora.Env(seed=seed)
    with pytest.raises(error, match="seed"):
        pelmora.VecEnv(2, seed=seed)
    env = pelmora.Env(seed=2)
    env.reset()
    before = state(env)
    with pytest.raises(error, match="seed"):
        env.reset(seed=seed)
    assert state(env) == before


def test_unknown_tasks_and_render_modes_raise():
    for make in (lambda: pelmora.Env("fly"), lambda: pelmora.VecEnv(2, task="fly")):
        with pytest.raises(ValueError, match="'reach', 'push'"):
            make()
    with pytest.raises(ValueError, match="render_mode"):
        pelmora.Env(render_mode="human")
    assert pelmora.task_names() == TASKS


def test_lifecycle_errors():
    env = pelmora.Env(seed=1)
    with pytest.raises(RuntimeError, match="reset"):
        env.step(np.full(16, 0.5))
    env.reset()
    env.close()
    env.close()
    for call in (lambda: env.step(np.full(16, 0.5)), lambda: env.reset(), lambda: env.core.observation):
        with pytest.raises(RuntimeError, match="closed") as caught:
            call()
        # One error, not the core's with ours chained to it.
        assert caught.value.__context__ is None or caught.value.__suppress_context__

    vec = pelmora.VecEnv(2, seed=1, threads=2)
    with pytest.raises(RuntimeError, match="reset"):
        vec.step(np.full((2, 16), 0.5))
    vec.reset()
    vec.close()
    vec.close()
    with pytest.raises(RuntimeError, match="this VecEnv is closed") as caught:
        vec.step(np.full((2, 16), 0.5))
    assert caught.value.__context__ is None or caught.value.__suppress_context__


def test_render_gives_the_picture_only_in_rgb_array_mode():
    env = pelmora.Env(seed=1, render_mode="rgb_array")
    env.reset()
    picture = env.render()
    assert picture.dtype == np.uint8 and picture.shape == (408, 608, 3)
    assert picture.min() < 100 and picture.max() > 200, "a blank picture"
    for _ in range(50):
        env.step(np.ones(16))
    assert not np.array_equal(env.render(), picture)
    quiet = pelmora.Env(seed=1)
    quiet.reset()
    assert quiet.render() is None


def test_render_marks_the_push_goal_where_the_core_puts_it():
    env = pelmora.Env("push", seed=4, render_mode="rgb_array")
    env.reset()
    x, y = env.core.goal
    picture = env.render()
    # The goal's rim in green, 0.3 units (30 pixels) from its centre; y runs down, and
    # the box starts inside walls 4 pixels wide.
    row, column = int(round(404 - 100 * y)), int(round(4 + 100 * x + 30))
    rim = picture[row - 2:row + 3, column - 2:column + 3].reshape(-1, 3).astype(int)
    assert any(g > 100 and r < 60 and b < 60 for r, g, b in rim), "no green rim at the goal"
    # Inside the rim, off the centre's cross, the disc is filled in a light green.
    inside = picture[row - 12:row - 8, column - 22:column - 18].reshape(-1, 3).astype(int)
    assert all(g > r + 20 and g > b + 20 and r > 150 for r, g, b in inside), "the goal disc is not filled"
    assert not np.array_equal(env.render(), env.core.picture(marks=False))


def test_box_contains_and_samples():
    box = pelmora.Box(np.array([0, -1], np.float32), np.array([1, 1], np.float32))
    assert box.shape == (2,) and box.dtype == np.float32
    assert box.contains(np.array([0.5, -1.0], np.float32)) and [1, 1] in box
    for outside in [np.array([0.5, 0.0]),  # float64 does not fit float32
                    np.array([1.5, 0.0], np.float32), np.array([np.nan, 0.0], np.float32),
                    np.zeros(3, np.float32), "ab"]:
        assert not box.contains(outside), outside
    box.seed(3)
    draws = [box.sample() for _ in range(50)]
    assert all(box.contains(x) for x in draws)
    box.seed(3)
    np.testing.assert_array_equal(box.sample(), draws[0])
    with pytest.raises(ValueError):
        box.low[0] = 5


@pytest.mark.parametrize("task", TASKS)
def test_vecenv_results_do_not_depend_on_the_thread_count(task):
    results = []
    for threads in (1, 2):
        vec = pelmora.VecEnv(5, task=task, seed=21, threads=threads, max_steps=40)
        assert vec.thread_count == threads
        run = [vec.reset()[0]]
        actions = random_actions(6, (5, 16))
        for _ in range(250):
            obs, rewards, terminated, truncated, info = vec.step(next(actions))
            run += [obs, rewards, terminated, truncated, info["episode_seed"]]
        results.append(run)
        vec.close()
    assert np.any(results[0][4::5]), "no episode ended: the autoreset went untested"
    for a, b in zip(*results):
        np.testing.assert_array_equal(a, b)


def test_vecenv_equals_separate_envs_with_next_step_autoreset():
    n, seed, max_steps = 3, 77, 15
    vec = pelmora.VecEnv(n, task="push", seed=seed, threads=2, max_steps=max_steps)
    envs = [pelmora.Env("push", seed=s, max_steps=max_steps) for s in splitmix64(seed, n)]
    obs, info = vec.reset()
    np.testing.assert_array_equal(obs, np.stack([e.reset()[0] for e in envs]))
    assert vec.observation_space.contains(obs) and obs.shape == (n, len(vec.observation_names))
    ended = np.zeros(n, dtype=bool)
    actions = random_actions(4, (n, 16))
    for _ in range(40):
        batch = next(actions)
        batch[ended] = np.nan  # the autoreset ignores these
        obs, rewards, terminated, truncated, info = vec.step(batch)
        assert rewards.dtype == np.float64 and terminated.dtype == truncated.dtype == bool
        assert vec.observation_space.contains(obs)
        for i, env in enumerate(envs):
            if ended[i]:
                expected = (env.reset()[0], 0.0, False, False)
                assert info["step"][i] == 0
            else:
                expected = env.step(batch[i])[:4]
            np.testing.assert_array_equal(obs[i], expected[0])
            assert (rewards[i], terminated[i], truncated[i]) == expected[1:]
            assert info["episode_seed"][i] == env.core.episode_seed and info["_episode_seed"][i]
        ended = terminated | truncated
    assert vec.single_action_space.shape == (16,) and vec.action_space.shape == (n, 16)


def test_vecenv_refuses_bad_actions_and_changes_nothing():
    vec, twin = pelmora.VecEnv(3, seed=5, threads=2), pelmora.VecEnv(3, seed=5, threads=1)
    vec.reset()
    twin.reset()
    before = vec.core.observations
    good = np.full((3, 16), 0.4)
    nan_in_a_stepping_env = good.copy()
    nan_in_a_stepping_env[1, 3] = np.nan
    for bad, error in [(good[:2], ValueError), (good[0], ValueError), (good[:, :15], ValueError),
                       (nan_in_a_stepping_env, ValueError), (good.astype(complex), TypeError)]:
        with pytest.raises(error):
            vec.step(bad)
    np.testing.assert_array_equal(vec.core.observations, before)
    assert np.all(vec.core.steps_taken == 0)
    np.testing.assert_array_equal(vec.step(good)[0], twin.step(good)[0])
    with pytest.raises(ValueError, match="option"):
        vec.reset(options={"layuot": "demo"})


def test_importing_pelmora_does_not_import_gymnasium():
    code = "import sys, pelmora; assert 'gymnasium' not in sys.modules"
    subprocess.run([sys.executable, "-c", code], check=True)


@pytest.mark.parametrize("call, error, message", [
    (lambda: pelmora.Env(max_steps="5"), TypeError, "max_steps must be an int, not str"),
    (lambda: pelmora.Env(max_steps=2.0), TypeError, "max_steps must be an int, not float"),
    (lambda: pelmora.Env(max_steps=1), ValueError, "max_steps must be in [2, 2**31 - 1], got 1"),
    (lambda: pelmora.Env(max_steps=2**31), ValueError, "max_steps must be in [2, 2**31 - 1], got 2147483648"),
    (lambda: pelmora.Env(task=5), TypeError, "task must be a str or None, not int"),
    (lambda: pelmora.Env().reset(seed=2**63), ValueError, "seed must be in [0, 2**63 - 1], got 9223372036854775808"),
    (lambda: _pelmora.play_episodes("reach", 10, None, [2**63]), ValueError,
     "seed must be in [0, 2**63 - 1], got 9223372036854775808"),
    (lambda: pelmora.Env(task="fly"), ValueError, "unknown task 'fly'; the tasks are 'reach', 'push'"),
    (lambda: pelmora.VecEnv(2.5), TypeError, "num_envs must be an int, not float"),
    (lambda: pelmora.VecEnv(True), TypeError, "num_envs must be an int, not bool"),
    (lambda: pelmora.VecEnv(0), ValueError, "num_envs must be in [1, 65536], got 0"),
    (lambda: pelmora.VecEnv(10**9), ValueError, "num_envs must be in [1, 65536], got 1000000000"),
    (lambda: pelmora.VecEnv(2, threads="2"), TypeError, "threads must be an int or None, not str"),
    (lambda: pelmora.VecEnv(2, threads=-1), ValueError,
     "threads must be 0 or more (None or 0: one per processor), got -1"),
    (lambda: pelmora.VecEnv(2, max_steps=True), TypeError, "max_steps must be an int, not bool"),
    (lambda: pelmora.VecEnv(2, task=["reach"]), TypeError, "task must be a str or None, not list"),
    (lambda: _pelmora.Environment("reach", 10).reset(demo_layout=1), TypeError,
     "demo_layout must be a bool, not int"),
    (lambda: _pelmora.VectorEnvironment(2, "reach", 10, 1).reset(seeds=[1, -1]), ValueError,
     "seeds[1] must be in [0, 2**63 - 1], got -1"),
    (lambda: _pelmora.VectorEnvironment(2, "reach", 10, 1).reset(seeds=[1]), ValueError,
     "seeds must have 2 values, one per environment, not 1"),
    (lambda: _pelmora.VectorEnvironment(2, "reach", 10, 1).reset(seeds=5), TypeError,
     "seeds must be a sequence of ints or None, not int"),
    (lambda: _pelmora.play_episodes("reach", "10", None, [1]), TypeError, "max_steps must be an int, not str"),
    (lambda: _pelmora.play_episodes(None, 10, None, [1]), TypeError, "task must be a str, not NoneType"),
    (lambda: _pelmora.play_episodes("reach", 10, 5, [1]), TypeError,
     "policy must be a str (a policy file's text) or None, not int"),
    (lambda: pelmora.Env(action_range="centred"), ValueError,
     "unknown action_range 'centred'; the action ranges are 'unit' ([0, 1]), 'symmetric' ([-1, 1])"),
    (lambda: pelmora.VecEnv(2, action_range=None), TypeError, "action_range must be a str, not NoneType"),
], ids=["max_steps str", "max_steps float", "max_steps 1", "max_steps 2**31", "task int", "seed 2**63",
         "play seed 2**63", "task unknown",
        "num_envs float", "num_envs bool", "num_envs 0", "num_envs 10**9", "threads str", "threads -1",
        "vec max_steps bool", "vec task list", "demo_layout int", "core seeds -1", "core seeds short",
        "core seeds int", "play max_steps", "play task", "play policy",
        "action_range unknown", "action_range None"])
def test_a_bad_argument_gets_one_line_naming_it(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value) == message


class SlowAction:
    """An action that takes a while to become an array, as a big or exotic one may: the
    conversion lets other threads run meanwhile."""

    def __init__(self, values, delay):
        self.values, self.delay = values, delay

    def __array__(self, dtype=None):
        time.sleep(self.delay)
        return self.values if dtype is None else self.values.astype(dtype)


def busy_message(kind):
    return f"this {kind} is busy in another thread; use it from one thread at a time"


def started_env(kind):
    """(the object, its action's shape) with an episode under way."""
    if kind == "Env":
        env = pelmora.Env("push", seed=1)
    elif kind == "VecEnv":
        env = pelmora.VecEnv(8, task="push", seed=1, threads=2)
    elif kind == "Environment":
        env = _pelmora.Environment("push", 1000)
    else:
        env = _pelmora.VectorEnvironment(8, "push", 1000, 2)
    env.reset()
    return env, ((16,) if kind in ("Env", "Environment") else (8, 16))


@pytest.mark.parametrize("kind", ["Env", "VecEnv", "Environment", "VectorEnvironment"])
def test_close_during_a_step_is_refused_and_frees_nothing_the_step_uses(kind):
    for attempt in range(12):
        env, shape = started_env(kind)
        stopped, stepping = [], threading.Event()

        def step_until_closed():
            actions = random_actions(attempt, shape)
            try:
                for k in itertools.count():
                    action = next(actions)
                    try:
                        _, _, terminated, truncated, _ = env.step(SlowAction(action, 0.0005) if k % 2 else action)
                        if kind == "Env" and (terminated or truncated):
                            env.reset()
                    except RuntimeError as error:
                        if str(error) != busy_message(kind):  # meeting close() itself
                            stopped.append(str(error))
                            return
                    stepping.set()
            finally:
                stepping.set()

        worker = threading.Thread(target=step_until_closed)
        worker.start()
        stepping.wait()
        time.sleep(0.0003 * (attempt % 4))
        while True:
            try:
                env.close()
                break
            except RuntimeError as error:
                assert str(error) == busy_message(kind)
                time.sleep(0.0001)
        worker.join()
        assert env.closed if hasattr(env, "closed") else env.core.closed
        assert stopped == [f"this {kind} is closed"]


def steps_from_three_threads(kind, make, shape):
    """Three threads step one started environment, every other action slow to
    convert: [(the step's place in the episode, its action, its results)] of the steps
    that went through, in their order."""
    env = make()
    env.reset()
    went_through, refused, lock = [], [], threading.Lock()
    barrier = threading.Barrier(3)

    def work(seed):
        rng = np.random.default_rng(seed)
        barrier.wait()
        for k in range(25):
            action = rng.uniform(size=shape).astype(np.float32)
            given = SlowAction(action, rng.uniform(0.0002, 0.002)) if (k + seed) % 2 else action
            try:
                obs, reward, terminated, truncated, info = env.step(given)
            except RuntimeError as error:
                refused.append(str(error))
                continue
            with lock:
                went_through.append((int(np.max(info["step"])), action, (obs, reward, terminated, truncated)))

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # A push that happened to score would end the episode and refuse the steps after it.
    assert set(refused) <= {busy_message(kind), "the episode has ended; call reset() before step()"}
    return sorted(went_through, key=lambda step: step[0])


@pytest.mark.parametrize("kind", ["Env", "VecEnv"])
def test_concurrent_steps_each_use_their_own_action_whole(kind):
    """Every step either goes through with its own action or is refused and changes
    nothing, so replaying the steps that went through, in their order, gives the same
    results."""
    def make():
        if kind == "Env":
            return pelmora.Env("push", seed=3)
        return pelmora.VecEnv(32, task="push", seed=3, threads=1)

    shape = (16,) if kind == "Env" else (32, 16)
    for _ in range(4):  # a step reading another's action shows in most rounds, not all
        went_through = steps_from_three_threads(kind, make, shape)
        assert [step[0] for step in went_through] == list(range(1, len(went_through) + 1))
        replay = make()
        replay.reset()
        for _, action, results in went_through:
            for got, expected in zip(results, replay.step(action)):
                np.testing.assert_array_equal(got, expected)


INTERRUPTED_EPISODES = """
import json, os, signal, threading
import numpy as np
import pelmora
from pelmora import _pelmora
from pelmora.policy import Policy

policy = Policy.for_env(pelmora.Env("push")).to_json()
calls = {
    "play_episodes": lambda seeds: _pelmora.play_episodes("push", 1000, None, seeds),
    "score_policies": lambda seeds: _pelmora.score_policies("push", 1000, policy, np.zeros((2, %d)), seeds),
}
call = calls[%r]
threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    call(list(range(1, 100001)))
    interrupted = False
except KeyboardInterrupt:
    interrupted = True
returns, successes, steps = call([1, 2])
print(json.dumps({"interrupted": interrupted, "returns": returns.tolist()}))
"""


@pytest.mark.parametrize("name", ["play_episodes", "score_policies"])
def test_ctrl_c_stops_long_rollouts(name):
    # In a process of its own: rollouts that ignored the signal would run for minutes.
    count = pelmora.Policy.for_env(pelmora.Env("push")).parameter_count
    script = INTERRUPTED_EPISODES % (count, name)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    report = json.loads(out.stdout)
    assert report["interrupted"]
    # And the module still plays: the same episodes as in this process.
    if name == "play_episodes":
        expected = _pelmora.play_episodes("push", 1000, None, [1, 2])[0]
    else:
        policy = pelmora.Policy.for_env(pelmora.Env("push")).to_json()
        expected = _pelmora.score_policies("push", 1000, policy, np.zeros((2, count)), [1, 2])[0]
    np.testing.assert_array_equal(np.array(report["returns"]), expected)
