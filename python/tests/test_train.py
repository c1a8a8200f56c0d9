"""Training: a short run improves its objective; the result is the same bit for bit
in this process and on a local Dask cluster, after a resume, after Ctrl+C and after
losing every worker; every bad argument, file, scheduler and output folder is refused
in one line before anything starts."""

import csv
import errno
import json
import os
import selectors
import signal
import socket
import subprocess
import sys
import time

import numpy as np
import pytest

import pelmora
import scene_files
from pelmora import _pelmora, evaluate, rollouts, train
from pelmora.policy import Policy

# Small enough for seconds, large enough to learn something.
SMALL = ["--task", "reach", "--population", "6", "--episodes", "2", "--max-steps", "120", "--batch", "2",
         "--seed", "3", "--quiet", "--noise", "0.1", "--rate", "0.05", "--eval-episodes", "6", "--eval-steps", "150"]


def run(tmp_path, name, *extra):
    args = train.parse_args([*SMALL, "--out", str(tmp_path / name), *extra])
    return train.train(args, log=lambda *_: None)


def progress(out):
    with open(out / "progress.csv", newline="") as f:
        return list(csv.DictReader(f))


#: The columns that time the run, which no two runs share.
TIMING = ("steps_per_second", "wall_seconds")


def untimed(rows):
    return [{k: v for k, v in row.items() if k not in TIMING} for row in rows]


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


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_a_short_run_on_the_three_armed_creature_beats_its_random_controller_and_runs_in_the_runner(tmp_path):
    path = os.path.join(ROOT, "scenes", "three_arms.json")
    policy = run(tmp_path, "three", "--scene", path, "--workers", "0", "--generations", "12")
    scene = pelmora.Env(scene=path).scene
    held_out = list(range(1 << 40, (1 << 40) + 40))  # seeds no training episode plays
    learned, _, _ = _pelmora.play_episodes("reach", 120, policy.to_json(), held_out, scene)
    wandering, _, _ = _pelmora.play_episodes("reach", 120, None, held_out, scene)
    assert learned.mean() > wandering.mean() + 0.5, (learned.mean(), wandering.mean())
    print(f"three arms, 40 held-out episodes: learned {learned.mean():.2f}, random {wandering.mean():.2f}")
    # The runner plays the same policy in the same scene, to the same return.
    runner = os.environ.get("PELMORA_RUN")
    if runner:
        done = subprocess.run([runner, "--scene", path, "--policy", str(tmp_path / "three" / "policy.json"),
                               "--task", "reach", "--steps", "120", "--seed", str(held_out[0]), "--quiet"],
                              capture_output=True, text=True, check=True)
        printed = [line.split()[-1] for line in done.stdout.splitlines() if line.startswith("return:")]
        assert printed and float(printed[0]) == pytest.approx(float(learned.ravel()[0]), abs=1e-6)


def test_a_run_in_a_scene_trains_its_creature_and_resumes_only_in_that_scene(tmp_path, capsys):
    path = scene_files.write(tmp_path)
    scene = ["--scene", str(path), "--workers", "0"]
    policy = run(tmp_path, "scene", *scene, "--generations", "2")
    env = pelmora.Env(scene=path)
    assert policy.output_names == env.output_names and len(policy.output_names) == 22
    assert policy.observation_names == env.observation_names
    written = json.loads((tmp_path / "scene" / "policy.json").read_text())
    assert written["outputs"] == env.output_names
    assert written["training"]["scene"] == f"{env.scene.fingerprint:016x}"
    # Its rollouts are the scene's: a member's return is its episodes' there.
    row = np.zeros((1, policy.parameter_count))
    seeds = [int(s) for s in train.episode_seeds(3, 0, 2)]
    returns, _, _ = _pelmora.score_policies("reach", 120, policy.to_json(), row, seeds, env.scene)
    played, _, _ = _pelmora.play_episodes("reach", 120, Policy(policy.observation_names, policy.offset, policy.scale,
                                          output_names=policy.output_names).to_json(), seeds, env.scene)
    np.testing.assert_array_equal(returns, played)
    with pytest.raises(ValueError, match='it reads channel "limb3_tail_1_angle", which this run does not observe'):
        _pelmora.score_policies("reach", 120, policy.to_json(), row, seeds)

    # A resume in the demo, or in an edited scene, is refused; in the scene it goes on.
    out = ["--out", str(tmp_path / "scene"), *SMALL, "--generations", "3", "--resume", "--workers", "0"]
    assert refused(capsys, out) == (2, f"pelmora.train: {tmp_path}/scene/checkpoint.npz: made with other settings "
                                       "(scene)\n")
    edited_scene = scene_files.write(tmp_path, "edited.json", kind="reach", max_steps=299)
    assert refused(capsys, [*out, "--scene", str(edited_scene)]) == refused(capsys, out)
    assert train.main([*out, "--scene", str(path)]) == 0
    assert len(progress(tmp_path / "scene")) == 3

    # The evaluator plays it in the scene, and refuses it in the demo.
    capsys.readouterr()
    policy_file = str(tmp_path / "scene" / "policy.json")
    assert evaluate.main(["--policy", policy_file, "--scene", str(path), "--episodes", "2", "--max-steps", "40"]) == 0
    assert capsys.readouterr().out.startswith(f"reach in {path}, 2 episodes (seeds 1 to 2), at most 40 steps each\n")
    assert evaluate.main(["--policy", policy_file, "--episodes", "2"]) == 2
    assert capsys.readouterr().err == (f"pelmora.evaluate: {policy_file}: it reads channel \"limb3_tail_1_angle\", "
                                       "which this run does not observe (it was trained for the task \"reach\")\n")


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
    # Evaluated at 2, 4 and 6: whole, and before the break and after it.
    whole = run(tmp_path, "whole", "--generations", "6", "--workers", "0", "--eval-every", "2", *extra)
    run(tmp_path, "broken", "--generations", "4", "--workers", "0", "--checkpoint-every", "2", "--eval-every", "2",
        *extra)
    if written_before_channels:
        path = tmp_path / "broken" / train.CHECKPOINT
        state = train.load_checkpoint(path)
        settings = json.loads(str(state["settings"]))
        for name in train.LATER_SETTINGS:
            del settings[name]
        state["settings"] = json.dumps(settings)
        # ... and before the columns of steps, seconds and held-out results so far.
        history = [{k: v for k, v in row.items() if k not in train.LATER_FIELDS}
                   for row in json.loads(str(state["history"]))]
        state["history"] = json.dumps(history)
        train.save_checkpoint(path, state)
    resumed = run(tmp_path, "broken", "--generations", "6", "--workers", "0", "--resume", "--eval-every", "2", *extra)
    np.testing.assert_array_equal(whole.parameters, resumed.parameters)
    whole_rows, resumed_rows = progress(tmp_path / "whole"), progress(tmp_path / "broken")
    assert list(whole_rows[0]) == list(train.CSV_FIELDS)
    # Everything but the timing repeats, the held-out results and the steps so far included
    # (a checkpoint from before these columns lacks the held-out figures of 2 and 4).
    if written_before_channels:
        for row in whole_rows[:4]:
            row["heldout_mean_return"] = row["heldout_success_rate"] = ""
    assert untimed(whole_rows) == untimed(resumed_rows)
    seconds = [float(row["wall_seconds"]) for row in resumed_rows]
    assert all(0 < a < b for a, b in zip(seconds, seconds[1:]))


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def test_the_trainer_normalises_by_the_ranges_it_was_tuned_with():
    # The example reach policy's settings give the offsets and scales it was trained
    # with, wider than the observation's bounds: a seed trains what it trained before.
    example = Policy.load(os.path.join(EXAMPLES, "reach_policy.json"))
    s = example.training
    template = train._policy_template(s["task"], (), s["max_steps"], s.get("normalise", "bounds"), s["seed"])
    assert template.observation_names == example.observation_names
    np.testing.assert_array_equal(template.offset, example.offset)
    np.testing.assert_array_equal(template.scale, example.scale)
    env = _pelmora.Environment("reach", 100)
    tight = np.asarray(env.observation_high) < 1 / template.scale
    assert {n for n, t in zip(env.observation_names, tight) if t} == {
        "vx", "vy", "angular_velocity", "target_x", "target_y", *(n for n in env.observation_names if n.endswith("_rate"))}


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


# --- Refusals: one line, status 2, nothing started or made -------------------------

def refused(capsys, argv):
    """train.main's status and what it printed on standard error, with nothing on
    standard output."""
    status = train.main(argv)
    out, err = capsys.readouterr()
    assert out == ""
    return status, err


@pytest.fixture
def files(tmp_path):
    """Paths for the table's placeholders: a file, a policy with a hidden layer, one
    without, a file that is not JSON, a name with nothing there, a scene and a scene
    file the reader refuses."""
    (tmp_path / "plain").write_text("")
    (tmp_path / "not.json").write_text("{")
    hidden = train._policy_template("reach", (4,), 120)
    hidden.save(tmp_path / "hidden.json")
    train._policy_template("reach", (), 120).save(tmp_path / "linear.json")
    (tmp_path / "bad_scene.json").write_text(scene_files.text().replace('"sectors": 6', '"sectors": 65'))
    return {"file": tmp_path / "plain", "not_json": tmp_path / "not.json", "hidden": tmp_path / "hidden.json",
            "linear": tmp_path / "linear.json", "missing": tmp_path / "missing.json",
            "scene": scene_files.write(tmp_path), "bad_scene": tmp_path / "bad_scene.json"}


@pytest.fixture
def silent_listener():
    """A port where something that is not a Dask scheduler accepts and says nothing."""
    server = socket.create_server(("127.0.0.1", 0))
    yield f"tcp://127.0.0.1:{server.getsockname()[1]}"
    server.close()


def reader_says(path):
    """The policy reader's own line for the file at `path`."""
    with pytest.raises(ValueError) as refusal:
        Policy.load(path)
    return str(refusal.value)


@pytest.mark.parametrize("extra, message", [
    (["--generations", "x"], "--generations takes a whole number from 1 to 1000000, not 'x'"),
    (["--generations", "0"], "--generations takes a whole number from 1 to 1000000, not '0'"),
    (["--population", "100001"], "--population takes a whole number from 1 to 100000, not '100001'"),
    (["--episodes", "2.5"], "--episodes takes a whole number from 1 to 10000, not '2.5'"),
    (["--max-steps", "1"], "--max-steps takes a whole number from 2 to 1000000, not '1'"),
    (["--hidden", "-1"], "--hidden takes a whole number from 0 to 10000, not '-1'"),
    (["--seed", str(2**63)], f"--seed takes a whole number from 0 to {2**63 - 1}, not '{2**63}'"),
    (["--batch", "0"], "--batch takes a whole number from 1 to 100000, not '0'"),
    (["--workers", "-1"], "--workers takes a whole number from 0 to 1024, not '-1'"),
    (["--checkpoint-every", "0"], "--checkpoint-every takes a whole number from 1 to 1000000, not '0'"),
    (["--eval-every", "-1"], "--eval-every takes a whole number from 0 to 1000000, not '-1'"),
    (["--eval-episodes", "0"], "--eval-episodes takes a whole number from 1 to 1000000, not '0'"),
    (["--eval-steps", "1"], "--eval-steps takes a whole number from 2 to 1000000, not '1'"),
    (["--noise", "nan"], "--noise takes a number above 0 and at most 100, not 'nan'"),
    (["--rate", "0"], "--rate takes a number above 0 and at most 100, not '0'"),
    (["--decay", "-0.1"], "--decay takes a number from 0 to 100, not '-0.1'"),
    (["--decay", "inf"], "--decay takes a number from 0 to 100, not 'inf'"),
    (["--worker-wait", "0"], "--worker-wait takes a number above 0 and at most 86400, not '0'"),
    (["--task", "fly"], "argument --task: invalid choice: 'fly' (choose from 'reach', 'push')"),
    (["--max-steps"], "argument --max-steps: expected one argument"),
    (["--bogus"], "unrecognized arguments: --bogus"),
    (["--workers", "2", "--scheduler", "tcp://127.0.0.1:1"], "--workers and --scheduler exclude each other"),
    (["--channels", "target_x,,vx"], "--channels takes distinct names separated by commas"),
    (["--channels", "target_x,goal_x"], "--channels: reach has no channel 'goal_x'"),
    (["--init", "{missing}"], "--init {missing}: cannot read: No such file or directory"),
    (["--init", "{not_json}"], "--init {not_json_fault}"),
    (["--init", "{hidden}"], "--init: its hidden layers [4] differ from []"),
    (["--init", "{linear}", "--scene", "{scene}"],
     "--init: it was made for another body plan: its output 14 is 'turn', the learner's is 'limb3_tail_1'"),
    (["--scene", "{missing}"], "--scene {missing}: cannot read: No such file or directory"),
    (["--scene", "{bad_scene}"], "--scene {bad_scene}: creatures[0].eye.sectors: 65 is out of range [1, 64]"),
    (["--scene", "{scene}", "--channels", "target_x,eye9"], "--channels: reach has no channel 'eye9'"),
    (["--resume"], "{out}/checkpoint.npz: no checkpoint to resume from"),
    (["--scheduler", "tcp://127.0.0.1:1"], "--scheduler tcp://127.0.0.1:1: cannot connect: Connection refused"),
    (["--scheduler", "tcp://127.0.0.1:65536"], "--scheduler tcp://127.0.0.1:65536: the port must be from 1 to 65535"),
    (["--scheduler", "somewhere"], "--scheduler somewhere: missing port number in address 'somewhere'"),
    (["--scheduler", "{listener}"], "--scheduler {listener}: no Dask scheduler answered within 5 s "
                                    "(Timed out during handshake while connecting to {listener} after 5 s)"),
    (["--out", "{file}"], "--out {file}: not a folder"),
    (["--out", "{file}/run"], "--out {file}/run: cannot make the folder: Not a directory"),
])
def test_a_bad_argument_is_refused_in_one_line_before_anything_is_made(tmp_path, capsys, files, silent_listener,
                                                                       extra, message):
    out = tmp_path / "out"
    names = dict(files, out=out, listener=silent_listener, not_json_fault=reader_says(files["not_json"]))
    argv = ["--out", str(out), *SMALL, *(a.format(**names) for a in extra)]
    status, err = refused(capsys, argv)
    assert (status, err) == (2, f"pelmora.train: {message.format(**names)}\n")
    assert not out.exists()


def test_an_unreachable_scheduler_is_refused_within_the_connect_timeout(tmp_path, capsys):
    began = time.monotonic()
    status, err = refused(capsys, ["--out", str(tmp_path / "out"), "--scheduler", "tcp://192.0.2.1:8786"])
    # 192.0.2.0/24 is for documentation: nothing answers there, or the route is refused at once.
    assert status == 2 and err.startswith("pelmora.train: --scheduler tcp://192.0.2.1:8786: cannot connect: ")
    assert len(err.splitlines()) == 1
    assert time.monotonic() - began < rollouts.CONNECT_TIMEOUT + 3


def checkpoint_of(tmp_path):
    """A real checkpoint after 2 generations, and the arguments that made it."""
    argv = ["--out", str(tmp_path / "a"), *SMALL, "--generations", "2", "--workers", "0"]
    train.train(train.parse_args(argv), log=lambda *_: None)
    return tmp_path / "a" / train.CHECKPOINT, argv


def edited(path, **members):
    state = train.load_checkpoint(path)
    for k, v in members.items():
        if v is None:
            del state[k]
        else:
            state[k] = v
    train.save_checkpoint(path, state)


def cut_in_half(path):
    data = path.read_bytes()
    path.write_bytes(data[:len(data) // 2])


@pytest.mark.parametrize("spoil, extra, message", [
    (None, ["--noise", "0.2"], "made with other settings (noise)"),
    (None, ["--normalise", "measured"], "made with other settings (normalise)"),
    (None, ["--channels", "target_x"], "made with other settings (channels)"),
    (None, ["--generations", "1"], "already at generation 2, beyond --generations 1"),
    (lambda p: edited(p, settings=json.dumps([1, 2])), [],
     "not a checkpoint this program can read (its settings are not an object)"),
    (lambda p: edited(p, settings=None), [], "not a checkpoint this program can read (it has no 'settings')"),
    (lambda p: edited(p, theta=np.zeros(3)), [],
     "not a checkpoint this program can read (its theta is float64 of shape (3,), not float64 of shape (1264,))"),
    (lambda p: edited(p, m=np.full(1264, np.nan)), [], "not a checkpoint this program can read (its m is not finite)"),
    (lambda p: edited(p, generation=np.float64(2)), [],
     "not a checkpoint this program can read (its generation is not a count)"),
    (lambda p: edited(p, history=json.dumps([{}])), [],
     "not a checkpoint this program can read (its history is not a list of 2 generations)"),
    (lambda p: p.write_bytes(b"PK\x03\x04 cut short"), [], "not a checkpoint this program can read ("),
    (cut_in_half, [], "not a checkpoint this program can read ("),
    (lambda p: p.write_bytes(b""), [], "not a checkpoint this program can read (not an .npz archive)"),
    (lambda p: p.write_text("theta = 0\n"), [], "not a checkpoint this program can read (not an .npz archive)"),
    (lambda p: (p.unlink(), p.mkdir()), [], "cannot read: Is a directory"),
])
def test_resume_refuses_a_checkpoint_that_is_broken_foreign_or_made_otherwise(tmp_path, capsys, spoil, extra,
                                                                              message):
    path, argv = checkpoint_of(tmp_path)
    if spoil:
        spoil(path)
    before = path.read_bytes() if path.is_file() else None
    status, err = refused(capsys, [*argv, "--generations", "4", "--resume", *extra])
    assert status == 2
    if message.endswith("("):  # the archive's own reason follows
        assert err.startswith(f"pelmora.train: {path}: {message}") and err.endswith(")\n")
        assert len(err.splitlines()) == 1
    else:
        assert err == f"pelmora.train: {path}: {message}\n"
    assert (path.read_bytes() if path.is_file() else None) == before


@pytest.fixture
def tmpfs(tmp_path):
    """Mounts a small tmpfs on a new folder with the given options (root only)."""
    mounted = []

    def mount(name, options):
        if os.geteuid() != 0:
            pytest.skip("mounting a file system needs root")
        folder = tmp_path / name
        folder.mkdir()
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(folder)], capture_output=True)
        if done.returncode != 0:
            pytest.skip(f"cannot mount a tmpfs here: {done.stderr.decode().strip()}")
        mounted.append(folder)
        return folder

    yield mount
    for folder in mounted:
        subprocess.run(["umount", "-l", str(folder)], check=True)


@pytest.fixture
def unwritable(tmp_path, tmpfs):
    """A folder this process cannot write into, and the system's reason."""
    if os.geteuid() != 0:  # root writes through permissions
        folder = tmp_path / "locked"
        folder.mkdir()
        folder.chmod(0o555)
        yield folder, os.strerror(errno.EACCES)
        folder.chmod(0o755)
    else:
        yield tmpfs("locked", "ro,size=64k"), os.strerror(errno.EROFS)


def fill(folder):
    """Writes into `folder` until its file system is full."""
    with open(folder / "filler", "wb", buffering=0) as f:
        with pytest.raises(OSError) as full:
            while True:
                f.write(b"\0" * 4096)
    assert full.value.errno == errno.ENOSPC


@pytest.mark.parametrize("case", ["unwritable", "unwritable inside", "full"])
def test_an_output_folder_that_cannot_take_a_file_is_refused_before_the_first_generation(
        tmp_path, capsys, tmpfs, request, case):
    if case == "full":
        place = tmpfs("full", "size=64k")
        fill(place)
        out, reason = place / "run", os.strerror(errno.ENOSPC)
        message = f"--out {out}: cannot write there: {reason}"
    else:
        place, reason = request.getfixturevalue("unwritable")
        out = place if case == "unwritable" else place / "run"
        message = f"--out {out}: cannot {'write there' if out == place else 'make the folder'}: {reason}"
    lines = []
    argv = ["--out", str(out), *SMALL, "--generations", "400", "--workers", "0"]
    with pytest.raises(SystemExit) as ended:
        train.train(train.parse_args(argv), log=lines.append)
    assert ended.value.code == 2
    assert capsys.readouterr().err == f"pelmora.train: {message}\n"
    assert lines == []  # not even the first line: nothing started
    assert sorted(p.name for p in place.iterdir()) == (["filler"] if case == "full" else [])


# --- Ctrl+C and lost workers: the same result as an undisturbed run ----------------

#: Runs of these settings take long enough per generation for a signal to land inside one.
STEADY = ["--task", "reach", "--population", "6", "--episodes", "2", "--max-steps", "300", "--batch", "2",
          "--seed", "3", "--noise", "0.1", "--rate", "0.05", "--eval-episodes", "4", "--eval-steps", "300"]
#: The generations of a whole run, and of one left to be stopped.
WHOLE, LONG = 20, 60


@pytest.fixture(scope="module")
def undisturbed(tmp_path_factory):
    """The policy file of a whole run in this process."""
    out = tmp_path_factory.mktemp("undisturbed")
    train.train(train.parse_args(["--out", str(out), *STEADY, "--generations", str(WHOLE), "--workers", "0"]),
                log=lambda *_: None)
    return (out / "policy.json").read_bytes()


def finish(out, undisturbed):
    """Resumes the run in `out` in this process to WHOLE generations; checks that it
    ends where the undisturbed run ended."""
    train.train(train.parse_args(["--out", str(out), *STEADY, "--generations", str(WHOLE), "--workers", "0",
                                  "--resume"]), log=lambda *_: None)
    assert (out / "policy.json").read_bytes() == undisturbed


class Training:
    """`python -m pelmora.train` in a session of its own, read line by line."""

    def __init__(self, *argv):
        self.process = subprocess.Popen([sys.executable, "-m", "pelmora.train", *argv], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)

    def wait_for(self, text, seconds=60):
        """Reads standard output until a line holding `text`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.selector.select(timeout=deadline - time.monotonic()):
                line = self.process.stdout.readline()
                assert line, f"the training ended before {text!r}: {self.process.stderr.read()}"
                if text in line:
                    return
        raise AssertionError(f"no {text!r} within {seconds} s")

    def end(self, seconds=60):
        """(status, standard error) once it has ended."""
        _, err = self.process.communicate(timeout=seconds)
        return self.process.returncode, err

    def workers(self):
        """The worker processes of its local cluster."""
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                with open(f"/proc/{entry}/cmdline") as f:
                    command = f.read()
            except (OSError, ValueError, IndexError):
                continue
            if parent == self.process.pid and "spawn_main" in command:
                found.append(int(entry))
        return found

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


@pytest.fixture
def training():
    started = []

    def start(*argv):
        started.append(Training(*argv))
        return started[-1]

    yield start
    for t in started:
        t.kill()


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@pytest.mark.parametrize("workers", [0, 2])
def test_ctrl_c_keeps_the_last_generation_and_resuming_ends_as_an_unbroken_run(tmp_path, training, undisturbed,
                                                                               workers):
    if workers:
        pytest.importorskip("distributed")
    out = tmp_path / "run"
    run = training("--out", str(out), *STEADY, "--generations", str(LONG), "--workers", str(workers))
    run.wait_for("generation    3")
    pids = run.workers()
    assert len(pids) == workers
    os.killpg(run.process.pid, signal.SIGINT)  # as a terminal does: the whole group
    status, err = run.end()
    kept = int(err.split("keeps generation ")[1].split()[0]) if "keeps generation " in err else None
    assert (status, err) == (130, f"pelmora.train: interrupted; {out}/checkpoint.npz keeps generation {kept} of "
                                  f"{LONG}: --resume goes on from there\n")
    assert 3 <= kept < WHOLE
    assert sorted(p.name for p in out.iterdir()) == ["checkpoint.npz"]  # no half-written file
    assert not any(alive(pid) for pid in pids)
    finish(out, undisturbed)


def test_killing_every_worker_of_a_local_cluster_changes_nothing(tmp_path, training, undisturbed):
    pytest.importorskip("distributed")
    out = tmp_path / "run"
    run = training("--out", str(out), *STEADY, "--generations", str(WHOLE), "--workers", "2")
    run.wait_for("generation    2")
    pids = run.workers()
    assert len(pids) == 2
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    status, err = run.end()
    assert status == 0, err
    assert all(line.startswith("pelmora.train: ") for line in err.splitlines()), err
    assert (out / "policy.json").read_bytes() == undisturbed


@pytest.fixture
def scheduler(tmp_path):
    """A Dask scheduler of no workers, and a way to start a worker for it that nothing
    restarts."""
    pytest.importorskip("distributed")
    where = tmp_path / "scheduler.json"
    processes = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                   "--port", "0", "--no-dashboard", "--scheduler-file", str(where)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]

    def worker():
        processes.append(subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file",
                                           str(where), "--nthreads", "1", "--no-nanny", "--no-dashboard"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return processes[-1]

    deadline = time.monotonic() + 30
    while not where.exists() or not where.read_text():
        assert time.monotonic() < deadline, "the scheduler did not start"
        time.sleep(0.1)
    time.sleep(0.2)  # written whole
    yield json.loads(where.read_text())["address"], worker
    for p in processes:
        p.kill()
        p.wait()


def test_with_no_worker_for_the_wait_training_keeps_a_checkpoint_and_ends_with_status_1(tmp_path, capsys, training,
                                                                                        scheduler, undisturbed):
    address, start_worker = scheduler
    out = tmp_path / "run"
    # No worker at all: a scheduler that cannot train is refused like any bad argument.
    status, err = refused(capsys, ["--out", str(out), *STEADY, "--scheduler", address, "--worker-wait", "1"])
    assert (status, err) == (2, f"pelmora.train: --scheduler {address}: no Dask worker joined within 1 s\n")
    assert not out.exists()

    worker = start_worker()
    run = training("--out", str(out), *STEADY, "--generations", str(LONG), "--scheduler", address,
                   "--worker-wait", "1")
    run.wait_for("generation    2")
    worker.kill()
    status, err = run.end()
    kept = int(err.split("keeps generation ")[1].split()[0]) if "keeps generation " in err else None
    assert (status, err) == (1, "pelmora.train: no Dask worker left: waiting up to 1 s for one\n"
                                f"pelmora.train: no Dask worker came back within 1 s; {out}/checkpoint.npz keeps "
                                f"generation {kept} of {LONG}: --resume goes on from there\n")
    assert 2 <= kept < WHOLE
    finish(out, undisturbed)


def test_a_disk_that_fills_during_training_ends_it_with_the_reason_and_no_half_written_file(tmp_path, tmpfs,
                                                                                            training):
    place = tmpfs("disk", "size=1m")
    out = place / "run"
    run = training("--out", str(out), *STEADY, "--generations", str(LONG), "--checkpoint-every", "5",
                   "--workers", "0")
    run.wait_for("generation    1")
    fill(place)
    status, err = run.end()
    assert (status, err) == (1, f"pelmora.train: cannot write {out}/checkpoint.npz: {os.strerror(errno.ENOSPC)}; "
                                "no checkpoint written\n")
    assert list(out.iterdir()) == []


def test_the_central_policy_is_evaluated_every_k_generations_on_the_held_out_seeds(tmp_path):
    run(tmp_path, "k2", "--generations", "5", "--workers", "0", "--eval-every", "2")
    rows = progress(tmp_path / "k2")
    assert list(rows[0]) == list(train.CSV_FIELDS)
    # Every second generation, and the last, whose policy is the file's.
    assert [r["generation"] for r in rows if r["heldout_success_rate"]] == ["2", "4", "5"]
    assert all(bool(r["heldout_mean_return"]) == bool(r["heldout_success_rate"]) for r in rows)
    steps = np.cumsum([int(r["steps"]) for r in rows])
    assert [int(r["environment_steps"]) for r in rows] == steps.tolist()
    # The same figures as the evaluator's for the policy file, on seeds 1 … 6 at 150 steps.
    policy = Policy.load(tmp_path / "k2" / "policy.json")
    mean, _, rate = evaluate.evaluate(policy.to_json(), "reach", range(1, 7), 150)["policy"]
    assert (float(rows[-1]["heldout_mean_return"]), float(rows[-1]["heldout_success_rate"])) == (mean, rate)
    printed = subprocess.run([sys.executable, "-m", "pelmora.evaluate", "--policy", str(tmp_path / "k2" / "policy.json"),
                              "--episodes", "6", "--max-steps", "150"], capture_output=True, text=True, check=True)
    line = next(line for line in printed.stdout.splitlines() if line.strip().startswith("policy"))
    assert f"mean return {mean:8.3f}" in line and f"success {100 * rate:5.1f} %" in line
    # Another generation's figures are its own central policy's, not the last one's.
    assert rows[1]["heldout_mean_return"] != rows[-1]["heldout_mean_return"]


def test_the_held_out_evaluations_change_nothing_in_the_training(tmp_path):
    for k in ("1", "3", "0"):  # 0: never
        run(tmp_path, k, "--generations", "4", "--workers", "0", "--eval-every", k)
    never = progress(tmp_path / "0")
    assert not any(r["heldout_success_rate"] for r in never)
    training = [k for k in train.CSV_FIELDS if k not in TIMING and not k.startswith("heldout_")]
    for k in ("1", "3"):
        assert (tmp_path / k / "policy.json").read_bytes() == (tmp_path / "0" / "policy.json").read_bytes()
        assert [[r[c] for c in training] for r in progress(tmp_path / k)] == [[r[c] for c in training] for r in never]
    assert sum(bool(r["heldout_success_rate"]) for r in progress(tmp_path / "1")) == 4


def test_training_never_plays_a_held_out_seed(monkeypatch):
    """A draw in the evaluations' range (seeds below 2**32) moves out of it, so a held-out
    curve never scores an episode that training learned from."""
    drawn = np.array([0, 1, 100, 2**32 - 1, 2**32, 2**62, 2**63 - 1], dtype=np.uint64)

    class Drawn:
        def integers(self, low, high, size, dtype):
            assert (low, high, size, dtype) == (0, 2**63, drawn.size, np.uint64)
            return drawn.copy()

    monkeypatch.setattr(rollouts.np.random, "default_rng", lambda seed: Drawn())
    seeds = rollouts.episode_seeds(3, 0, drawn.size)
    lifted = 2**62
    assert seeds.tolist() == [lifted, lifted + 1, lifted + 100, lifted + 2**32 - 1, 2**32, 2**62, 2**63 - 1]
    assert seeds.dtype == np.uint64
