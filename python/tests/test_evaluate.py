"""The evaluator: both controllers on the same seeds, in the demo or a scene; one line
and status 2 for a bad argument, scene or policy file (one made for another body plan
included), one line and 130 for Ctrl+C."""

import selectors
import signal
import subprocess
import sys
import time

import pytest

import scene_files
from pelmora import _pelmora, evaluate, train
from pelmora.policy import Policy


@pytest.fixture(scope="module")
def policies(tmp_path_factory):
    """A reach policy, a push policy (it reads goal channels reach lacks), one that
    names no task, a file that is not JSON; a scene, a reach policy of its creature,
    one that reads the channels both creatures have and drives the demo's outputs, and
    a scene file that is not one."""
    folder = tmp_path_factory.mktemp("policies")
    scene = scene_files.write(folder)
    (folder / "not_a_scene.json").write_text('{"format": "pelmora-scene"}')
    train._policy_template("reach", (), 100, scene=_pelmora.SceneFile.load(scene)).save(folder / "tripod.json")
    reach = train._policy_template("reach", (), 100)
    reach.save(folder / "reach.json")
    train._policy_template("push", (), 100).save(folder / "push.json")
    # Without a task it may read only the channels every run observes.
    base = [i for i, name in enumerate(reach.observation_names) if not name.startswith(("target_", "goal_"))]
    Policy([reach.observation_names[i] for i in base], reach.offset[base], reach.scale[base]).save(folder / "taskless.json")
    (folder / "not.json").write_text("{")
    shared = [i for i, name in enumerate(reach.observation_names) if name in ("x", "y", "target_x", "target_y")]
    Policy([reach.observation_names[i] for i in shared], reach.offset[shared], reach.scale[shared],
           task="reach").save(folder / "demo_outputs.json")
    return folder


def test_evaluate_reports_both_controllers_on_the_same_seeds(policies, capsys):
    path = policies / "reach.json"
    assert evaluate.main(["--policy", str(path), "--episodes", "3", "--max-steps", "50"]) == 0
    out = capsys.readouterr().out
    assert "reach, 3 episodes (seeds 1 to 3)" in out and "policy" in out and "random" in out
    # Played CHUNK episodes at a time, the figures are those of one call over every seed.
    seeds = list(range(1, 2 * evaluate.CHUNK + 4))
    results = evaluate.evaluate(Policy.load(path).to_json(), "reach", seeds, 50)
    returns, successes, _ = _pelmora.play_episodes("reach", 50, None, seeds)
    assert results["random"] == evaluate.summary(returns, successes)


def test_evaluate_plays_a_scenes_creature_in_that_scene(policies, capsys):
    path, scene = policies / "tripod.json", policies / "three_limbs.json"
    assert evaluate.main(["--policy", str(path), "--scene", str(scene), "--episodes", "3"]) == 0
    out = capsys.readouterr().out
    # The scene's own episode length, unless told.
    assert out.startswith(f"reach in {scene}, 3 episodes (seeds 1 to 3), at most 300 steps each\n")
    shown = [float(line.split("mean return")[1].split("±")[0]) for line in out.splitlines()[1:]]
    results = evaluate.evaluate(Policy.load(path).to_json(), "reach", [1, 2, 3], 300, _pelmora.SceneFile.load(scene))
    assert shown == [round(results[name][0], 3) for name in ("policy", "random")]


def reader_says(path):
    with pytest.raises(ValueError) as refusal:
        Policy.load(path)
    return str(refusal.value)


@pytest.mark.parametrize("argv, message", [
    (["--policy", "{reach}", "--episodes", "0"], "--episodes takes a whole number from 1 to 1000000, not '0'"),
    (["--policy", "{reach}", "--episodes", "many"], "--episodes takes a whole number from 1 to 1000000, not 'many'"),
    (["--policy", "{reach}", "--max-steps", "1"], "--max-steps takes a whole number from 2 to 1000000, not '1'"),
    (["--policy", "{reach}", "--first-seed", "-1"],
     f"--first-seed takes a whole number from 0 to {2**63 - 100}, not '-1'"),
    (["--policy", "{reach}", "--first-seed", str(2**63 - 99)],
     f"--first-seed takes a whole number from 0 to {2**63 - 100}, not '{2**63 - 99}'"),
    (["--policy", "{reach}", "--task", "fly"], "unknown task 'fly'; the tasks are reach, push"),
    (["--policy", "{reach}", "--bogus"], "unrecognized arguments: --bogus"),
    ([], "the following arguments are required: --policy"),
    (["--policy", "{folder}/missing.json"], "{folder}/missing.json: cannot read: No such file or directory"),
    (["--policy", "{folder}"], "{folder}: cannot read: Is a directory"),
    (["--policy", "{folder}/not.json", "--task", "reach"], "{not_json_fault}"),
    (["--policy", "{folder}/taskless.json"], "the policy names no task: give --task"),
    (["--policy", "{folder}/push.json", "--task", "reach"],
     "{folder}/push.json: it reads channel \"goal_x\", which this run does not observe (it was trained for the task "
     "\"push\")"),
    # Made for another body plan: the first channel or output that the creature lacks.
    (["--policy", "{reach}", "--scene", "{folder}/three_limbs.json"],
     "{reach}: it reads channel \"output14_turn\", which this run does not observe (it was trained for the task "
     "\"reach\")"),
    (["--policy", "{folder}/tripod.json"],
     "{folder}/tripod.json: it reads channel \"limb3_tail_1_angle\", which this run does not observe (it was "
     "trained for the task \"reach\")"),
    (["--policy", "{folder}/demo_outputs.json", "--scene", "{folder}/three_limbs.json"],
     "{folder}/demo_outputs.json: it gives no output for \"limb3_tail_1\", which the creature \"Tripod\" has"),
    (["--policy", "{reach}", "--scene", "{folder}/missing.json"],
     "--scene {folder}/missing.json: cannot read: No such file or directory"),
    (["--policy", "{reach}", "--scene", "{folder}/not_a_scene.json"],
     "--scene {folder}/not_a_scene.json: version: is missing"),
])
def test_a_bad_argument_or_policy_file_is_refused_in_one_line(policies, capsys, argv, message):
    names = {"folder": policies, "reach": policies / "reach.json",
             "not_json_fault": reader_says(policies / "not.json")}
    assert evaluate.main([a.format(**names) for a in argv]) == 2
    assert capsys.readouterr() == ("", f"pelmora.evaluate: {message.format(**names)}\n")


def test_ctrl_c_ends_the_evaluation_at_once_with_one_line_and_status_130(policies):
    process = subprocess.Popen([sys.executable, "-m", "pelmora.evaluate", "--policy", str(policies / "reach.json"),
                                "--episodes", "100000"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        selector = selectors.DefaultSelector()
        selector.register(process.stdout, selectors.EVENT_READ)
        assert selector.select(timeout=60), "no heading within 60 s"
        heading = process.stdout.readline()
        assert heading.startswith("reach, 100000 episodes")
        time.sleep(0.2)  # into the episodes
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        assert (process.returncode, out, err) == (130, "", "pelmora.evaluate: interrupted\n")
    finally:
        process.kill()
        process.wait()
