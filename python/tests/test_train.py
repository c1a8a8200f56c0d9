"""Training: a short run improves its objective; the result is the same bit for bit
in this process and on a local Dask cluster, and after a resume."""

import json

import numpy as np
import pytest

from pelmora import _pelmora, evaluate, train
from pelmora.policy import Policy

# Small enough for seconds, large enough to learn something.
SMALL = ["--task", "reach", "--population", "6", "--episodes", "2", "--max-steps", "120", "--batch", "2",
         "--seed", "3", "--quiet", "--noise", "0.1", "--rate", "0.05"]


def run(tmp_path, name, *extra):
    args = train.parse_args([*SMALL, "--out", str(tmp_path / name), *extra])
    return train.train(args, log=lambda *_: None)


def objective(policy, seeds):
    returns, _, _ = _pelmora.play_episodes("reach", 120, policy.to_json(), seeds)
    return returns.mean()


def test_a_short_run_improves_its_objective(tmp_path):
    policy = run(tmp_path, "a", "--generations", "12", "--workers", "0")
    start = Policy(policy.observation_names, policy.offset, policy.scale, (), "reach")  # the zero policy it began from
    seeds = [int(s) for g in range(12) for s in train.episode_seeds(3, g, 2)]
    assert objective(policy, seeds) > objective(start, seeds) + 1.0
    out = tmp_path / "a"
    for name in ("policy.json", "progress.csv", "curve.png", "curve.svg", "checkpoint.npz"):
        assert (out / name).stat().st_size > 0, name
    assert len((out / "progress.csv").read_text().splitlines()) == 13


def test_the_same_seed_gives_the_same_policy_in_process_and_on_a_local_cluster(tmp_path):
    pytest.importorskip("distributed")
    here = run(tmp_path, "here", "--generations", "3", "--workers", "0")
    cluster = run(tmp_path, "cluster", "--generations", "3", "--workers", "2")
    np.testing.assert_array_equal(here.parameters, cluster.parameters)
    assert (tmp_path / "here" / "policy.json").read_bytes() == (tmp_path / "cluster" / "policy.json").read_bytes()


@pytest.mark.parametrize("extra, written_before_channels", [
    ((), False),
    ((), True),  # a checkpoint written before --channels and --normalise existed
    (("--channels", "target_x,target_y,vx", "--normalise", "measured"), False),
])
def test_resume_gives_what_an_unbroken_run_gives(tmp_path, extra, written_before_channels):
    whole = run(tmp_path, "whole", "--generations", "6", "--workers", "0", *extra)
    run(tmp_path, "broken", "--generations", "4", "--workers", "0", "--checkpoint-every", "2", *extra)
    if written_before_channels:
        path = tmp_path / "broken" / train.CHECKPOINT
        state = train.load_checkpoint(path)
        settings = json.loads(str(state["settings"]))
        for name in train.LATER_SETTINGS:
            del settings[name]
        state["settings"] = json.dumps(settings)
        train.save_checkpoint(path, state)
    resumed = run(tmp_path, "broken", "--generations", "6", "--workers", "0", "--resume", *extra)
    np.testing.assert_array_equal(whole.parameters, resumed.parameters)
    whole_csv = (tmp_path / "whole" / "progress.csv").read_text().splitlines()
    resumed_csv = (tmp_path / "broken" / "progress.csv").read_text().splitlines()
    # Everything but the speed repeats.
    assert [line.rsplit(",", 2)[0] for line in whole_csv] == [line.rsplit(",", 2)[0] for line in resumed_csv]


def test_resume_refuses_a_checkpoint_made_with_other_settings_or_broken(tmp_path, capsys):
    run(tmp_path, "a", "--generations", "2", "--workers", "0")
    for other, name in ((("--noise", "0.2"), "noise"), (("--normalise", "measured"), "normalise"),
                        (("--channels", "target_x"), "channels")):
        with pytest.raises(SystemExit) as ended:
            run(tmp_path, "a", "--generations", "4", "--workers", "0", "--resume", *other)
        assert ended.value.code == 2
        assert f"made with other settings ({name})" in capsys.readouterr().err
    for broken in (None, b"PK\x03\x04 cut short"):
        path = tmp_path / "a" / train.CHECKPOINT
        if broken is None:  # a readable archive whose settings are not an object
            state = train.load_checkpoint(path)
            state["settings"] = json.dumps([1, 2])
            train.save_checkpoint(path, state)
        else:
            path.write_bytes(broken)
        with pytest.raises(SystemExit) as ended:
            run(tmp_path, "a", "--generations", "4", "--workers", "0", "--resume")
        assert ended.value.code == 2
        assert "not a checkpoint this program can read" in capsys.readouterr().err


def test_evaluate_reports_both_controllers_on_the_same_seeds(tmp_path, capsys):
    policy = run(tmp_path, "a", "--generations", "2", "--workers", "0")
    path = tmp_path / "a" / "policy.json"
    assert evaluate.main(["--policy", str(path), "--episodes", "3", "--max-steps", "50"]) == 0
    out = capsys.readouterr().out
    assert "reach, 3 episodes (seeds 1 to 3)" in out and "policy" in out and "random" in out
    results = evaluate.evaluate(policy.to_json(), "reach", [1, 2, 3], 50)
    returns, _, _ = _pelmora.play_episodes("reach", 50, None, [1, 2, 3])
    assert results["random"][0] == pytest.approx(returns.mean())


def test_evaluate_refuses_a_bad_file(tmp_path, capsys):
    path = tmp_path / "bad.json"
    path.write_text("{")
    assert evaluate.main(["--policy", str(path), "--task", "reach"]) == 2
    assert capsys.readouterr().err.startswith(f"pelmora.evaluate: {path}: not JSON")


def test_init_carries_weights_over_by_channel_name():
    reach = train._policy_template("reach", (), 100)
    reach.parameters = np.random.default_rng(1).normal(size=reach.parameter_count)
    push = train._policy_template("push", (), 100)
    theta = train.parameters_from(push, reach)
    (w_push, b_push), = push.layers(theta)
    (w_reach, b_reach), = reach.layers()
    names = push.observation_names
    for column, name in enumerate(names):
        if name in reach.observation_names:
            np.testing.assert_array_equal(w_push[:, column], w_reach[:, reach.observation_names.index(name)])
        else:
            assert name.startswith("goal_") and not w_push[:, column].any()
    np.testing.assert_array_equal(b_push, b_reach)
    with pytest.raises(ValueError, match="hidden layers"):
        train.parameters_from(train._policy_template("push", (4,), 100), reach)


def test_measured_normalisation_spreads_the_task_channels_and_floors_the_still_ones(tmp_path):
    bounds = train._policy_template("push", (), 80)
    measured = train._policy_template("push", (), 80, "measured", seed=3)
    again = train._policy_template("push", (), 80, "measured", seed=3)
    np.testing.assert_array_equal(measured.offset, again.offset)
    np.testing.assert_array_equal(measured.scale, again.scale)
    assert np.isfinite(measured.offset).all() and (measured.scale > 0).all()
    # Never more than ten times the gain of the bounds, reached by channels that do not move.
    assert (measured.scale <= 10 * bounds.scale * (1 + 1e-12)).all()
    names = measured.observation_names
    for name in ("target_x", "target_y", "goal_x", "goal_y"):
        k = names.index(name)
        assert 2 * bounds.scale[k] < measured.scale[k] < 10 * bounds.scale[k], name
    # The trainer writes that normalisation into the policy, and both programs run it.
    policy = train.train(train.parse_args(["--task", "push", "--population", "2", "--episodes", "1", "--max-steps",
                                           "80", "--generations", "1", "--seed", "3", "--quiet", "--workers", "0",
                                           "--normalise", "measured", "--out", str(tmp_path / "a")]),
                         log=lambda *_: None)
    np.testing.assert_array_equal(policy.scale, measured.scale)
    returns, _, _ = _pelmora.play_episodes("push", 80, Policy.load(str(tmp_path / "a" / "policy.json")).to_json(), [1])
    assert np.isfinite(returns).all()


def test_channels_choose_what_the_policy_reads(tmp_path, capsys):
    policy = run(tmp_path, "a", "--generations", "2", "--workers", "0", "--channels", "target_y,target_x")
    assert policy.observation_names == ["target_y", "target_x"]
    assert policy.parameter_count == 16 * 2 + 16
    whole = train._policy_template("reach", (), 120)
    for k, name in enumerate(policy.observation_names):
        assert policy.scale[k] == whole.scale[whole.observation_names.index(name)]
    # The programs bind the channels by name, so the small policy plays as trained.
    returns, _, _ = _pelmora.play_episodes("reach", 120, Policy.load(str(tmp_path / "a" / "policy.json")).to_json(), [1])
    assert np.isfinite(returns).all()
    with pytest.raises(SystemExit) as ended:
        run(tmp_path, "b", "--generations", "1", "--workers", "0", "--channels", "target_x,goal_x")
    assert ended.value.code == 2
    assert "reach has no channel 'goal_x'" in capsys.readouterr().err
    assert not (tmp_path / "b").exists()
    with pytest.raises(SystemExit):
        train.parse_args(["--out", str(tmp_path), "--channels", "target_x,target_x"])
