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


def unaligned(values):
    """A packed copy of `values` one byte past an aligned address: NumPy hands such an
    array to the extension as it is, and a read of it in place is misaligned."""
    values = np.ascontiguousarray(values)
    raw = np.zeros(values.nbytes + 1, np.uint8)[1:]
    out = raw.view(values.dtype).reshape(values.shape)
    out[...] = values
    assert not out.flags.aligned and out.flags.c_contiguous
    return out


def test_unaligned_observations_and_parameters_read_as_their_aligned_copies():
    policy = random_policy(seed=5)
    text = policy.to_json()
    x = np.random.default_rng(6).uniform(-1, 1, len(policy.observation_names)).astype(np.float32)
    np.testing.assert_array_equal(_pelmora.policy_act(text, unaligned(x)), _pelmora.policy_act(text, x))
    parameters = np.random.default_rng(7).normal(0.0, 0.3, (2, policy.parameter_count))
    scores = _pelmora.score_policies("reach", 30, text, parameters, [1, 2])
    for got, expected in zip(_pelmora.score_policies("reach", 30, text, unaligned(parameters), [1, 2]), scores):
        np.testing.assert_array_equal(got, expected)


def test_a_batch_gives_each_rows_outputs():
    policy = random_policy(hidden=(4,), seed=3)
    x = np.random.default_rng(4).uniform(-1, 1, (5, len(policy.observation_names))).astype(np.float32)
    batch = policy.act(x)
    assert batch.shape == (5, 16)
    for row in range(5):
        np.testing.assert_array_equal(batch[row], policy.act(x[row]))


@pytest.mark.parametrize("task", ["reach", "push"])
def test_act_picks_its_channels_from_an_environment_s_observation_by_name(task):
    env = pelmora.Env(task)
    names = env.observation_names
    obs, _ = env.reset(seed=5)
    for _ in range(20):
        obs, *_ = env.step(env.action_space.sample())
    env.close()
    # A few channels, out of the environment's order, task channels among them.
    mine = ["target_y", "vx", "eye3", names[-1], "target_x", "limb2_hand_rate"]
    picked = [names.index(n) for n in mine]
    policy = Policy(mine, np.linspace(-1, 1, len(mine)), np.linspace(0.5, 2, len(mine)))
    policy.parameters = np.random.default_rng(2).normal(0.0, 0.5, policy.parameter_count)
    np.testing.assert_array_equal(policy.act(obs, names=names), policy.act(obs[picked]))
    batch = np.stack([obs, np.roll(obs, 1)])
    np.testing.assert_array_equal(policy.act(batch, names=tuple(names)), policy.act(batch[:, picked]))
    # A policy for every channel of the task takes the observation either way.
    whole = random_policy(task, seed=4)
    np.testing.assert_array_equal(whole.act(obs, names=names), whole.act(obs))


def test_act_refuses_an_observation_without_the_policy_s_channels_by_name():
    push = random_policy("push")
    reach = pelmora.Env("reach")
    obs, _ = reach.reset(seed=1)
    reach.close()
    with pytest.raises(ValueError, match=r"^the policy reads channels 'goal_x', 'goal_y', which the observation lacks$"):
        push.act(obs, names=reach.observation_names)
    one = Policy(["goal_y"], [0.0], [1.0])
    with pytest.raises(ValueError, match=r"^the policy reads channel 'goal_y', which the observation lacks$"):
        one.act(obs, names=reach.observation_names)
    with pytest.raises(ValueError, match=f"^the observation has {obs.size} channels where names has 3$"):
        push.act(obs, names=["x", "y", "vx"])
    # Without names the observation must be the policy's own channels.
    with pytest.raises(ValueError, match=f"^the observation has {obs.size} channels where the policy reads "
                                         f"{len(push.observation_names)}; give names="):
        push.act(obs)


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


def test_saving_keeps_links_and_takes_the_longest_names(tmp_path):
    policy = random_policy(seed=5)
    longest = tmp_path / ("p" * 250 + ".json")  # 255 bytes, as long as a name can be
    policy.save(longest)
    assert Policy.load(longest).observation_names == policy.observation_names
    link = tmp_path / "link.json"
    link.symlink_to(longest.name)
    random_policy(seed=6).save(link)
    assert link.is_symlink()
    np.testing.assert_array_equal(Policy.load(longest).parameters, random_policy(seed=6).parameters)
    assert sorted(os.listdir(tmp_path)) == sorted([longest.name, link.name])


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
        "too_few_outputs": (spoil(good, '"turn", ', ""), "the last layer gives 16 outputs, not 15"),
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
    # A seed as an episode's info reports it, 63 bits drawn for the episode after seed 3's.
    env = pelmora.Env(task, seed=3)
    env.reset()
    drawn = env.reset()[1]["episode_seed"]
    assert drawn > 2**32
    for seed in (3, 4, drawn):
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


# What Python and the programs read, byte for byte: every reader takes or refuses each
# text alike, with the same one line. A file is read whatever creature it drives; what
# the programs check past the reading, binding it to the demo's creature, fit_policy
# checks alike.

def agreement_cases():
    good = random_policy(seed=9).to_json()
    # A member the programs ignore carries most faults, so that only the reading decides.
    def extra(value):
        return good[:-1].encode() + b', "training": ' + value + b"}"

    cases = {
        "valid": (good.encode(), None),
        "valid_blanks_around": (b" \r\n\t" + good.encode() + b"\n\n", None),
        "valid_non_ascii": (extra('{"note": "café ☕ \U0001F600"}'.encode()), None),
        "valid_escapes": (extra(b'"\\u00e9\\ud83d\\ude00\\/\\b"'), None),
        "valid_tiny_and_long_numbers": (extra(b"[1e-400, 5e-324, -0, " + b"9" * 300 + b"]"), None),
        "valid_64_deep": (extra(b"[" * 63 + b"]" * 63), None),
        "latin1_byte": (extra(b'"caf\xe9"'), "invalid UTF-8 in a string"),
        "overlong_slash": (extra(b'"\xc0\xaf"'), "invalid UTF-8 in a string"),
        "encoded_surrogate": (extra(b'"\xed\xa0\x80"'), "invalid UTF-8 in a string"),
        "past_u10ffff": (extra(b'"\xf4\x90\x80\x80"'), "invalid UTF-8 in a string"),
        "cut_sequence": (extra(b'"\xe2\x82"'), "invalid UTF-8 in a string"),
        "invalid_name": (extra(b'{"\xff": 1}'), "invalid UTF-8 in a string"),
        "escaped_lone_surrogate": (extra(b'"\\ud800"'), "lone surrogate in a string"),
        "byte_order_mark": (b"\xef\xbb\xbf" + good.encode(), "byte-order mark at the start of the text"),
        "utf16": (good.encode("utf-16"), "unexpected character"),
        "duplicate_ignored_member": (extra(b'{"seed": 1, "seed": 2}'), 'member "seed" given twice'),
        "duplicate_member": (extra(b"1")[:-1] + b', "task": "reach"}', 'member "task" given twice'),
        "nan": (extra(b"NaN"), "unexpected character"),
        "infinity": (extra(b"-Infinity"), "unexpected character"),
        "too_large": (extra(b"1e999"), "number too large"),
        "too_many_digits": (extra(b"1" * 400), "number too large"),
        "leading_plus": (extra(b"+1"), "unexpected character"),
        "leading_zero": (extra(b"01"), "expected ',' or '}'"),
        "65_deep": (extra(b"[" * 64 + b"]" * 64), "nesting deeper than 64"),
        "trailing_value": (good.encode() + b" {}", "unexpected text after the value"),
        "trailing_comma": (extra(b"[1, ]"), "unexpected character"),
        "control_character": (extra(b'"a\tb"'), "control character in a string"),
        "nul_byte": (good.encode() + b"\x00", "unexpected text after the value"),
        "empty": (b"", "unexpected end of the text"),
    }
    return cases


def binding_cases():
    good = random_policy(seed=9).to_json()
    return {
        "wrong_output_name": (spoil(good, '"drive"', '"dash"').encode(), 'output 15 is "dash", not "drive"'),
        "outputs_reordered": (spoil(good, '"turn", "drive"', '"drive", "turn"').encode(),
                              'output 14 is "drive", not "turn"'),
        "unknown_task": (spoil(good, '"task": "reach"', '"task": "juggle"').encode(), 'unknown task "juggle"'),
        "unobserved_channel": (spoil(good, '"target_x"', '"target_z"').encode(), 'reads channel "target_z"'),
    }


def runner_verdict(runner, path):
    """None when pelmora-run takes the policy, else its message without the prefix."""
    done = subprocess.run([runner, "--policy", str(path), "--steps", "1", "--quiet"], capture_output=True)
    if done.returncode == 0:
        return None
    assert done.returncode == 2, done.stderr
    line = done.stderr.decode("utf-8", "backslashreplace")
    assert line.startswith(f"pelmora-run: {path}: ") and line.count("\n") == 1 and line.endswith("\n"), line
    return line[len(f"pelmora-run: {path}: "):-1]


def verdicts(path, data):
    """What Policy.load, check_policy and fit_policy say of the file: None for taking
    it, else the fault without the prefix."""
    try:
        Policy.load(path)
        loaded = None
    except PolicyError as e:
        message = str(e)
        assert message.startswith(f"{path}: ") and "\n" not in message, message
        loaded = message[len(f"{path}: "):]
    said = []
    for check in (_pelmora.check_policy, _pelmora.fit_policy):
        try:
            check(data)
            said.append(None)
        except ValueError as e:
            said.append(str(e)[len("policy: "):])
    return loaded, *said


@pytest.mark.parametrize("case", sorted(agreement_cases()))
def test_python_and_the_programs_take_and_refuse_the_same_bytes(tmp_path, case):
    data, fault = agreement_cases()[case]
    path = tmp_path / f"{case}.json"
    path.write_bytes(data)
    loaded, checked, bound = verdicts(path, data)
    if fault is None:
        assert loaded is None and checked is None and bound is None, (loaded, checked, bound)
    else:
        assert loaded is not None and fault in loaded, loaded
        assert checked == bound == loaded
    runner = os.environ.get("PELMORA_RUN")
    if runner:
        assert runner_verdict(runner, path) == loaded


@pytest.mark.parametrize("case", sorted(binding_cases()))
def test_a_sound_file_that_does_not_fit_the_demo_creature_is_read_and_refused_when_bound(tmp_path, case):
    data, fault = binding_cases()[case]
    path = tmp_path / f"{case}.json"
    path.write_bytes(data)
    loaded, checked, bound = verdicts(path, data)
    assert loaded is None and checked is None, (loaded, checked)
    assert bound is not None and fault in bound, bound
    runner = os.environ.get("PELMORA_RUN")
    if runner:
        assert runner_verdict(runner, path) == bound


def test_check_policy_takes_text_as_str_or_bytes_alike():
    good = random_policy(seed=10).to_json()
    _pelmora.check_policy(good)
    _pelmora.check_policy(good.encode())
    # A str that no file could hold (a lone surrogate) is refused as its bytes would be.
    with pytest.raises(ValueError, match=r"^policy: not JSON: invalid UTF-8 in a string at line 1, column \d+$"):
        _pelmora.check_policy(good[:-1] + ', "note": "\ud800"}')
    with pytest.raises(TypeError, match="^policy: a policy file's text must be str or bytes, not int$"):
        _pelmora.check_policy(3)


def test_files_past_the_limit_are_refused_at_once(tmp_path):
    limit = pelmora.policy.FILE_LIMIT
    assert limit == 64 << 20
    big = tmp_path / "big.json"
    with open(big, "wb") as f:
        f.truncate(limit + 1)  # sparse: no disk is written
    expected = "not a policy: larger than 64 MiB"
    runner = os.environ.get("PELMORA_RUN")
    for path in (big, "/dev/zero"):
        with pytest.raises(PolicyError) as raised:
            Policy.load(path)
        assert str(raised.value) == f"{path}: {expected}"
        if runner:
            assert runner_verdict(runner, path) == expected
    # The limit itself is still read: the file is refused for what it holds.
    with open(big, "r+b") as f:
        f.truncate(limit)
    with pytest.raises(PolicyError, match=r"not JSON: unexpected character at line 1, column 1$"):
        Policy.load(big)


def proc_bytes_read(pid):
    with open(f"/proc/{pid}/io") as f:
        return int(next(line for line in f if line.startswith("rchar:")).split()[1])


def interrupt_when(process, ready):
    """SIGINT to `process` once ready() holds (polled), then its status and stderr."""
    import signal
    import time
    deadline = time.monotonic() + 60
    while not ready() and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.002)
    process.send_signal(signal.SIGINT)
    _, stderr = process.communicate(timeout=60)
    return process.returncode, stderr


@pytest.mark.skipif(not os.path.exists("/proc/self/io"), reason="needs /proc/PID/io")
def test_the_runner_ends_on_ctrl_c_while_it_reads_or_parses_a_policy(tmp_path):
    import signal
    runner = os.environ.get("PELMORA_RUN")
    if not runner:
        pytest.skip("PELMORA_RUN is not set")
    # SIGINT as a terminal sends it; a test runner may have it ignored for children.
    restore = lambda: signal.signal(signal.SIGINT, signal.SIG_DFL)  # noqa: E731
    expected = b"pelmora-run: interrupted by SIGINT; no output written\n"

    # While parsing: a long array of numbers, which the runner refuses if it ever gets
    # to its end. The signal goes once the whole file is read.
    big = tmp_path / "slow.json"
    size = 32 << 20
    big.write_bytes(b"[" + b"0," * ((size - 2) // 2) + b"x")
    process = subprocess.Popen([runner, "--policy", str(big), "--steps", "1"], stderr=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, preexec_fn=restore)
    status, stderr = interrupt_when(process, lambda: proc_bytes_read(process.pid) >= size)
    assert (status, stderr) == (130, expected)

    # While reading: a pipe that has sent part of a file and then nothing more.
    fifo = tmp_path / "pipe.json"
    os.mkfifo(fifo)
    process = subprocess.Popen([runner, "--policy", str(fifo), "--steps", "1"], stderr=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, preexec_fn=restore)
    with open(fifo, "wb") as writer:
        # Opened once the runner has opened its end: what it read before (its own start,
        # which a sanitizer's runtime makes long) is not the policy.
        before = proc_bytes_read(process.pid)
        writer.write(b'{"format": "pelmora-policy", ')
        writer.flush()
        status, stderr = interrupt_when(process, lambda: proc_bytes_read(process.pid) >= before + 29)
    assert (status, stderr) == (130, expected)
