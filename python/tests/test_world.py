"""The low-level World: the observation view, determinism against the runner, the
mouse, the picture, the errors, calls from several threads and Ctrl+C."""

import gc
import json
import os
import re
import subprocess
import sys
import threading
import weakref

import numpy as np
import pytest

import pelmora


def runner_digest(seed, steps):
    runner = os.environ.get("PELMORA_RUN")
    if not runner:
        pytest.skip("PELMORA_RUN (the path of pelmora-run) is not set; CTest sets it")
    out = subprocess.run([runner, "--seed", str(seed), "--steps", str(steps), "--quiet"],
                         capture_output=True, text=True, check=True).stdout
    return re.search(r"state digest: +([0-9a-f]{16})", out).group(1)


def test_observation_is_a_live_view_that_keeps_the_world_alive():
    world = pelmora.World(3)
    view = world.observation
    first = view.copy()
    world.step(20)
    assert not np.array_equal(view, first), "the view did not follow the step"
    np.testing.assert_array_equal(view, world.observation)
    assert np.shares_memory(view, world.observation)
    with pytest.raises(ValueError):
        view[0] = 1.0  # the world writes it, nobody else

    alive = weakref.ref(world)
    last = view.copy()
    del world
    gc.collect()
    assert alive() is not None, "the view must keep its world alive"
    np.testing.assert_array_equal(view, last)
    del view
    gc.collect()
    assert alive() is None, "the world outlived its last view"


@pytest.mark.parametrize("splits", [[200], [1] * 200, [0, 150, 50]], ids=["one call", "single steps", "mixed"])
def test_digest_equals_the_runners(splits):
    world = pelmora.World(7)
    for n in splits:
        world.step(n)
    assert world.step_count == 200
    assert world.time == pytest.approx(4.0)
    assert f"{world.digest():016x}" == runner_digest(7, 200)


def test_same_seed_same_trajectory_other_seed_another():
    a, b, c = pelmora.World(123), pelmora.World(123), pelmora.World(124)
    for _ in range(4):
        for w in (a, b, c):
            w.step(50)
        np.testing.assert_array_equal(a.poses(), b.poses())
        np.testing.assert_array_equal(a.observation, b.observation)
    assert a.digest() == b.digest() != c.digest()


@pytest.mark.parametrize("seed", [0, None], ids=["0", "None"])
def test_seed_zero_or_none_takes_a_fresh_one_that_repeats_the_run(seed):
    fresh = pelmora.World(seed=seed)
    assert fresh.seed != 0
    assert pelmora.World(seed=seed).seed != fresh.seed  # drawn at the same moment, still apart
    again = pelmora.World(fresh.seed)
    fresh.step(100)
    again.step(100)
    assert fresh.digest() == again.digest()


@pytest.mark.parametrize("seed", [1, 2**32 - 1, np.uint32(5), np.int64(5)],
                         ids=["1", "2**32-1", "numpy uint32", "numpy int64"])
def test_accepts_every_seed_in_range(seed):
    assert pelmora.World(seed).seed == int(seed)


@pytest.mark.parametrize("seed, error", [
    (-1, ValueError),
    (2**32, ValueError),
    (2**70, ValueError),
    (1.5, TypeError),
    ("7", TypeError),
    (True, TypeError),
], ids=["-1", "2**32", "2**70", "1.5", "str", "True"])
def test_rejects_bad_seeds(seed, error):
    with pytest.raises(error, match="seed"):
        pelmora.World(seed)


@pytest.mark.parametrize("n, error", [(-1, ValueError), (1.5, TypeError), ("3", TypeError), (2**64, ValueError)],
                         ids=["-1", "1.5", "str", "2**64"])
def test_rejects_bad_step_counts(n, error):
    world = pelmora.World()
    before = world.digest()
    with pytest.raises(error):
        world.step(n)
    assert world.step_count == 0 and world.digest() == before


def test_step_zero_changes_nothing():
    world = pelmora.World()
    before = world.poses()
    world.step(0)
    assert world.step_count == 0
    np.testing.assert_array_equal(world.poses(), before)


def test_grab_drag_release_moves_a_body_and_lets_go():
    world = pelmora.World()
    ball = world.body_names.index("ball 5")
    start = world.poses()[ball, :2].copy()
    target = np.array([3.5, 1.5])

    assert world.grab(*start)
    assert world.holding
    world.drag(*target)
    world.step(100)
    held = world.poses()[ball, :2].copy()
    assert np.linalg.norm(held - target) < 0.25 * np.linalg.norm(start - target)

    world.release()
    assert not world.holding
    world.drag(5.0, 3.0)  # moving the free mouse pulls nothing
    world.step(50)
    assert np.linalg.norm(world.poses()[ball, :2] - held) < 0.05


def test_grab_misses_empty_space_and_refuses_non_finite_points():
    world = pelmora.World()
    assert not world.grab(5.5, 0.5)
    assert not world.holding
    for point in [(float("nan"), 1.0), (1.0, float("inf"))]:
        for press in (world.grab, world.drag):
            with pytest.raises(ValueError, match="finite"):
                press(*point)


@pytest.mark.parametrize("every_sensor", [False, True])
def test_observation_channels_and_bounds(every_sensor):
    world = pelmora.World(11, every_sensor=every_sensor)
    names = world.observation_names
    low, high = world.observation_low, world.observation_high
    assert world.observation.dtype == low.dtype == high.dtype == np.float32
    assert len(names) == len(set(names)) == world.observation.shape[0] == low.shape[0] == high.shape[0]
    assert names[:4] == ["x", "y", "cos_angle", "sin_angle"]
    # Every sensor on its own only when asked for.
    assert any(n.startswith("sensor_") for n in names) == every_sensor
    assert np.all(low <= high)

    # A drag faster than the creature moves itself still stays within the bounds.
    assert world.grab(*world.poses()[world.body_names.index("Pelmora"), :2])
    for target in [(5.8, 3.8), (0.2, 0.2), (5.8, 0.2)]:
        world.drag(*target)
        for _ in range(20):
            world.step(5)
            obs = world.observation
            assert np.all((low <= obs) & (obs <= high)), [n for n, v, a, b in zip(names, obs, low, high)
                                                           if not a <= v <= b]


def test_poses_follow_the_bodies():
    world = pelmora.World()
    poses = world.poses()
    assert poses.dtype == np.float64 and poses.shape == (len(world.body_names), 3)
    assert world.body_names[:4] == ["left border", "right border", "bottom border", "upper border"]
    world.step(50)
    agent = world.body_names.index("Pelmora")
    assert not np.array_equal(world.poses()[agent], poses[agent])
    assert np.all((world.poses()[:, :2] >= 0.0) & (world.poses()[:, :2] <= [6.0, 4.0]))


def test_picture_shows_the_state():
    world = pelmora.World()
    picture = world.picture()
    assert picture.dtype == np.uint8 and picture.shape == (408, 608, 3)
    assert picture.flags.c_contiguous
    assert picture.min() < 100 and picture.max() > 200, "a blank picture"
    np.testing.assert_array_equal(world.picture(), picture)
    world.step(100)
    assert not np.array_equal(world.picture(), picture)


def test_worlds_step_in_parallel_as_they_do_alone():
    alone = [pelmora.World(s) for s in (1, 2)]
    for w in alone:
        w.step(300)
    together = [pelmora.World(s) for s in (1, 2)]
    threads = [threading.Thread(target=w.step, args=(300,)) for w in together]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [w.digest() for w in together] == [w.digest() for w in alone]


def test_a_world_busy_in_another_thread_refuses_other_calls():
    world = pelmora.World()
    steps = 20000
    worker = threading.Thread(target=world.step, args=(steps,))
    worker.start()
    refused = None
    while worker.is_alive() and refused is None:
        try:
            world.poses()
        except RuntimeError as error:
            refused = error
    worker.join()
    assert refused is not None and "one thread at a time" in str(refused)
    assert world.step_count == steps


@pytest.mark.parametrize("call, error, message", [
    (lambda: pelmora.World(every_sensor=2), TypeError, "every_sensor must be a bool, not int"),
    (lambda: pelmora.World(every_sensor=None), TypeError, "every_sensor must be a bool, not NoneType"),
    (lambda: pelmora.World(seed="7"), TypeError, "seed must be an int, not str"),
    (lambda: pelmora.World(seed=-1), ValueError, "seed must be in [0, 2**32 - 1] (0 takes a fresh one), got -1"),
    (lambda: pelmora.World().step("3"), TypeError, "n must be an int, not str"),
    (lambda: pelmora.World().step(1.5), TypeError, "n must be an int, not float"),
    (lambda: pelmora.World().step(True), TypeError, "n must be an int, not bool"),
    (lambda: pelmora.World().step(-1), ValueError, "n must be in [0, 2**63 - 1], got -1"),
    (lambda: pelmora.World().step(2**64), ValueError, "n must be in [0, 2**63 - 1], got 18446744073709551616"),
    (lambda: pelmora.World().grab("a", 1.0), TypeError, "x must be a real number, not str"),
    (lambda: pelmora.World().grab(1.0, None), TypeError, "y must be a real number, not NoneType"),
    (lambda: pelmora.World().drag(1j, 1.0), TypeError, "x must be a real number, not complex"),
    (lambda: pelmora.World().grab(float("nan"), 1), ValueError, "the mouse position must be finite, got (nan, 1)"),
    (lambda: pelmora.World().drag(2.5, -float("inf")), ValueError,
     "the mouse position must be finite, got (2.5, -inf)"),
    # A wrong keyword or number of arguments: Python's own one line.
    (lambda: pelmora.World(sed=3), TypeError, "World.__init__() got an unexpected keyword argument 'sed'"),
    (lambda: pelmora.World(1, False, None, 3), TypeError,
     "World.__init__() takes from 1 to 4 positional arguments but 5 were given"),
    (lambda: pelmora.World().step(m=3), TypeError, "World.step() got an unexpected keyword argument 'm'"),
    (lambda: pelmora.World().grab(1.0), TypeError, "World.grab() missing 1 required positional argument: 'y'"),
], ids=["every_sensor 2", "every_sensor None", "seed str", "seed -1", "n str", "n float", "n bool", "n -1",
        "n 2**64", "grab str", "grab None", "drag complex", "grab nan", "drag -inf", "keyword", "too many",
        "step keyword", "grab one"])
def test_a_bad_argument_gets_one_line_naming_it(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value) == message


def test_numpy_numbers_and_bools_are_arguments_too():
    world = pelmora.World(np.uint32(3), every_sensor=np.bool_(True))
    assert any(name.startswith("sensor_") for name in world.observation_names)
    world.step(np.int64(2))
    assert world.step_count == 2
    assert not world.grab(np.float32(5.5), np.int32(0))


BUSY = "this World is busy in another thread; use it from one thread at a time"


def test_calls_from_many_threads_each_take_effect_whole_or_are_refused():
    """Six threads call everything at once: every call either works or raises the busy
    error, and the world ends as one stepped alone by the steps that went through."""
    world = pelmora.World(9)
    reads = [world.poses, world.digest, world.picture, lambda: world.observation.copy(),
             lambda: world.step_count, lambda: world.time, lambda: world.holding, lambda: world.body_names,
             lambda: world.observation_names, lambda: world.observation_low, world.release]
    stepped, refused, failures = [], [], []
    barrier = threading.Barrier(6)

    def work(seed):
        rng = np.random.default_rng(seed)
        barrier.wait()
        for _ in range(60):
            steps = int(rng.integers(1, 40)) if rng.random() < 0.4 else 0
            try:
                if steps:
                    world.step(steps)
                    stepped.append(steps)
                else:
                    reads[rng.integers(len(reads))]()
            except RuntimeError as error:
                refused.append(str(error))
            except Exception as error:  # noqa: BLE001  anything else is the fault under test
                failures.append(repr(error))

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert set(refused) <= {BUSY}
    assert world.step_count == sum(stepped)
    alone = pelmora.World(9)
    alone.step(sum(stepped))
    assert world.digest() == alone.digest()
    np.testing.assert_array_equal(world.observation, alone.observation)


INTERRUPTED_STEP = """
import json, os, signal, threading
import pelmora
world = pelmora.World(5)
threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    world.step(10**9)
    print(json.dumps({"interrupted": False}))
except KeyboardInterrupt:
    report = {"interrupted": True, "steps": world.step_count, "time": world.time,
              "observation": world.observation.tolist()}
    world.step(7)
    report["digest after 7 more"] = world.digest()
    print(json.dumps(report))
"""


def test_ctrl_c_stops_a_long_step_at_a_whole_step():
    # In a process of its own: a step that ignored the signal would run for hours, and
    # the timeout turns that into a failure rather than a hang.
    out = subprocess.run([sys.executable, "-c", INTERRUPTED_STEP], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    report = json.loads(out.stdout)
    assert report["interrupted"]
    steps = report["steps"]
    assert 0 < steps < 10**9
    assert report["time"] == pytest.approx(0.02 * steps)
    # The interrupted world is one that took exactly that many steps, observation included.
    alone = pelmora.World(5)
    alone.step(steps)
    np.testing.assert_array_equal(np.array(report["observation"], np.float32), alone.observation)
    alone.step(7)
    assert report["digest after 7 more"] == alone.digest()


@pytest.mark.parametrize("scene, shape", [("crowd", (404, 604, 3)), ("demo", (408, 608, 3))])
def test_a_scenes_picture_has_its_boxs_shape(scene, shape):
    path = os.path.join(os.path.dirname(__file__), "..", "..", "scenes", f"{scene}.json")
    world = pelmora.World(scene=path)
    picture = world.picture()
    assert picture.shape == shape
    env = pelmora.VecEnv(2, scene=path, render_mode="rgb_array")
    env.reset(seed=1)
    assert env.render().shape == (2, *shape)


def test_a_wide_boxs_picture_is_as_wide():
    wide = pelmora.Scene(10, 5)
    wide.add_ball(5, 2.5, 0.3)
    assert pelmora.World(scene=wide).picture().shape == (304, 604, 3)
