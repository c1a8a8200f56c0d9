"""Policy files: Python and the programs compute the same outputs, read the same
files, refuse the same faults, and play the same episodes."""

import json
import os
import subprocess

import numpy as np
import pytest

import pelmora
from pelmora import _pelmora
from pelmora.policy import Policy, PolicyError


def random_policy(task="reach", hidden=(), seed=0, scale=0.3):
    env = pelmora.Env(task)
    policy = Policy.for_env(env, hidden)
    env.close()
    policy.parameters = np.random.default_rng(seed).normal(0.0, scale, policy.parameter_count)
    return policy


@pytest.mark.parametrize("hidden", [(), (8,)], ids=["linear", "hidden"])
def test_python_and_the_programs_agree_on_the_outputs(hidden):
    policy = random_policy(hidden=hidden, seed=1)
    text = policy.to_json()
    low = np.array(pelmora.Env("reach").observation_space.low)
    high = np.array(pelmora.Env("reach").observation_space.high)
    rng = np.random.default_rng(2)
    worst = 0.0
    for _ in range(200):
        x = rng.uniform(low, high).astype(np.float32)
        ours = policy.act(x)
        theirs = _pelmora.policy_act(text, x)
        assert ours.dtype == np.float32 and ours.shape == (16,)
        worst = max(worst, float(np.max(np.abs(ours.astype(np.float64) - theirs))))
    # Both compute in float64 and round once to float32; only the order in which the
    # dot products are summed may differ, far below a float32 step.
    assert worst <= 2**-23


def test_overflow_never_gives_nan_in_python_or_the_programs():
    policy = random_policy(seed=8)
    policy.offset[:] = -10.0
    policy.scale[:] = 1e308
    policy.parameters[:] = 0.0
    x = np.full(len(policy.observation_names), 5.0, np.float32)
    np.testing.assert_array_equal(policy.act(x), np.full(16, 0.5, np.float32))
    np.testing.assert_array_equal(_pelmora.policy_act(policy.to_json(), x), policy.act(x))


def test_a_batch_gives_each_rows_outputs():
    policy = random_policy(hidden=(4,), seed=3)
    x = np.random.default_rng(4).uniform(-1, 1, (5, len(policy.observation_names))).astype(np.float32)
    batch = policy.act(x)
    assert batch.shape == (5, 16)
    for row in range(5):
        np.testing.assert_array_equal(batch[row], policy.act(x[row]))


def test_a_saved_policy_reads_back_the_same(tmp_path):
    policy = random_policy(hidden=(6,), seed=5)
    policy.training = {"seed": 5}
    path = tmp_path / "p.json"
    policy.save(path)
    back = Policy.load(path)
    np.testing.assert_array_equal(back.parameters, policy.parameters)
    np.testing.assert_array_equal(back.offset, policy.offset)
    assert back.hidden == (6,) and back.task == "reach" and back.training == {"seed": 5}
    assert back.observation_names == policy.observation_names
    assert json.loads(path.read_text())["outputs"][-2:] == ["turn", "drive"]
    assert not [p for p in os.listdir(tmp_path) if p != "p.json"]  # no temporary left


def spoil(text, old, new):
    assert old in text
    return text.replace(old, new, 1)


def bad_files():
    good = random_policy(seed=6).to_json()
    first = json.loads(good)["layers"][0]["weights"][0][0]
    return {
        "truncated": (good[: len(good) // 2], "not JSON"),
        "not_json": ("weights = 1, 2, 3", "not JSON"),
        "unknown_version": (spoil(good, '"version": 1', '"version": 9'), "version 9 is unknown"),
        "too_few_offsets": (spoil(good, '"offset": [', '"offset": [1.0, '), "offsets"),
        "too_few_outputs": (spoil(good, '"turn", ', ""), "names 15 outputs, not 16"),
        "outputs_reordered": (spoil(good, '"turn", "drive"', '"drive", "turn"'), 'output 14 is "drive", not "turn"'),
        "nan_weight": (spoil(good, repr(first), "NaN"), "not JSON"),
        "infinite_weight": (spoil(good, repr(first), "1e999"), "number too large"),
    }


@pytest.mark.parametrize("case", sorted(bad_files()))
def test_bad_files_are_refused_in_one_line_naming_the_file(tmp_path, case):
    text, fault = bad_files()[case]
    path = tmp_path / f"{case}.json"
    path.write_text(text)
    with pytest.raises(PolicyError) as raised:
        Policy.load(path)
    message = str(raised.value)
    assert message.startswith(f"{path}: ") and fault in message and "\n" not in message
    # The runner refuses it too: exit status 2, one line naming the file.
    runner = os.environ.get("PELMORA_RUN")
    if runner:
        done = subprocess.run([runner, "--policy", str(path), "--task", "reach", "--seed", "1", "--steps", "5"],
                              capture_output=True, text=True)
        assert done.returncode == 2, done.stderr
        assert done.stderr.startswith(f"pelmora-run: {path}: ") and done.stderr.count("\n") == 1
        assert fault in done.stderr


def test_a_missing_file_is_refused(tmp_path):
    with pytest.raises(PolicyError, match=r"missing\.json: cannot read: No such file"):
        Policy.load(tmp_path / "missing.json")


def test_a_policy_for_another_task_is_refused_by_the_runner(tmp_path):
    runner = os.environ.get("PELMORA_RUN")
    if not runner:
        pytest.skip("PELMORA_RUN is not set")
    path = tmp_path / "push.json"
    random_policy("push").save(path)
    done = subprocess.run([runner, "--policy", str(path), "--task", "reach", "--steps", "5"],
                          capture_output=True, text=True)
    assert done.returncode == 2
    assert 'reads channel "goal_x", which this run does not observe' in done.stderr


def python_episode(policy, task, seed, max_steps):
    """The episode as a Python user plays it: Env and Policy.act."""
    env = pelmora.Env(task, max_steps=max_steps)
    obs, _ = env.reset(seed=seed)
    total, done = 0.0, False
    while not done:
        obs, reward, terminated, truncated, info = env.step(policy.act(obs))
        total += reward
        done = terminated or truncated
    env.close()
    return total, info["success"]


@pytest.mark.parametrize("task", ["reach", "push"])
def test_runner_python_and_the_trainer_play_the_same_episode(tmp_path, task):
    runner = os.environ.get("PELMORA_RUN")
    if not runner:
        pytest.skip("PELMORA_RUN is not set")
    policy = random_policy(task, seed=7, scale=0.1)
    path = tmp_path / "p.json"
    policy.save(path)
    for seed in (3, 4):
        total, success = python_episode(policy, task, seed, 200)
        returns, successes, _ = _pelmora.play_episodes(task, 200, policy.to_json(), [seed])
        done = subprocess.run([runner, "--policy", str(path), "--task", task, "--seed", str(seed), "--steps", "200"],
                              capture_output=True, text=True, check=True)
        lines = dict(line.split(":", 1) for line in done.stdout.splitlines())
        assert float(lines["return"]) == returns[0, 0]
        assert lines["success"].strip() == ("yes" if successes[0, 0] else "no")
        # Python's outputs may differ from the programs' in a float32 step now and
        # then; the episodes agree closely all the same.
        assert total == pytest.approx(returns[0, 0], abs=1e-3)


def test_runner_and_trainer_agree_on_the_random_controller():
    runner = os.environ.get("PELMORA_RUN")
    if not runner:
        pytest.skip("PELMORA_RUN is not set")
    returns, successes, _ = _pelmora.play_episodes("reach", 300, None, [12])
    done = subprocess.run([runner, "--controller", "random", "--task", "reach", "--seed", "12", "--steps", "300"],
                          capture_output=True, text=True, check=True)
    lines = dict(line.split(":", 1) for line in done.stdout.splitlines())
    assert float(lines["return"]) == returns[0, 0]
