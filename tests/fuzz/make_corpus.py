"""Writes the fuzz target's seed corpus (corpus/seed_*): valid policies, each refusal
of the readers and edge cases of JSON. Inputs the fuzzer found are kept beside them
as corpus/found_*. Run from anywhere: python3 tests/fuzz/make_corpus.py"""

import json
import os

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")
examples = os.path.join(here, "..", "..", "examples")

with open(os.path.join(examples, "push_policy.json"), "rb") as f:
    push = f.read()
outputs = json.loads(push)["outputs"]


def policy(observation=("x", "y"), task=None, hidden=(), **changes):
    sizes = [len(observation), *hidden, len(outputs)]
    layers = [{"weights": [[0.01 * (r - c) for c in range(i)] for r in range(o)], "bias": [0.0] * o}
              for i, o in zip(sizes, sizes[1:])]
    data = {"format": "pelmora-policy", "version": 1, "task": task, "observation": list(observation),
            "normalisation": {"offset": [0.0] * len(observation), "scale": [1.0] * len(observation)},
            "layers": layers, "outputs": outputs}
    data.update(changes)
    return json.dumps(data).encode()


small = policy()
seeds = {
    # Policies the programs take.
    "push_example": push,
    "linear": small,
    "hidden": policy(("x", "eye3", "touch_body"), hidden=(3,)),
    "reach_task": policy(("x", "target_x"), task="reach"),
    "trainer_extras": policy(training={"seed": 5, "generations": [1, 2.5, None, True, "x"]}),
    "spaced": json.dumps(json.loads(small), indent="\t").encode().replace(b"\n", b"\r\n"),
    # The policy reader's refusals.
    "not_an_object": b"[1, 2]",
    "other_format": small.replace(b"pelmora-policy", b"other"),
    "unknown_version": small.replace(b'"version": 1', b'"version": 2'),
    "no_layers": small.replace(b'"layers"', b'"strata"'),
    "text_weight": small.replace(b'"bias": [0.0', b'"bias": ["0"', 1),
    "ragged_rows": small.replace(b"[[0.0, -0.01]", b"[[0.0]", 1),
    "few_channels": small.replace(b'["x", "y"]', b'["x"]'),
    "twice_named_channel": small.replace(b'["x", "y"]', b'["x", "x"]'),
    "zero_scale": small.replace(b'"scale": [1.0', b'"scale": [0.0'),
    "wrong_output": small.replace(b'"turn"', b'"spin"'),
    "unknown_task": policy(task="juggle"),
    "unseen_channel": policy(("x", "goal_x")),
    "task_not_string": policy(task=3),
    "layer_not_object": small.replace(b'"layers": [{', b'"layers": [7, {'),
    # JSON's refusals and edges.
    "empty": b"",
    "blank": b" \t\r\n",
    "truncated": small[: len(small) // 2],
    "trailing": small + b" []",
    "nan": small.replace(b'"bias": [0.0', b'"bias": [NaN', 1),
    "infinity": b"[Infinity, -Infinity]",
    "huge": b"[1e999, -1e400]",
    "tiny": b"[1e-400, 5e-324, -0.0, 1.7976931348623157e308]",
    "long_digits": b"[" + b"1" * 400 + b", 0." + b"0" * 400 + b"1]",
    "leading_zero": b"[01]",
    "duplicate": b'{"a": 1, "b": 2, "a": 3}',
    "duplicate_large": ("{" + ", ".join(f'"m{i}": {i}' for i in range(40)) + ', "m7": 0}').encode(),
    "deep_64": b"[" * 64 + b"]" * 64,
    "deep_65": b"[" * 65 + b"]" * 65,
    "deep_objects": b'{"a":' * 64 + b"1" + b"}" * 64,
    "bom": b"\xef\xbb\xbf" + small,
    "utf8_names": '{"café": "naïve", "emoji": "\U0001F600", "esc": "\\u00e9\\ud83d\\ude00\\n"}'.encode(),
    "invalid_utf8": b'["caf\xe9"]',
    "overlong": b'["\xc0\xaf", "\xe0\x80\xaf"]',
    "encoded_surrogate": b'["\xed\xa0\x80"]',
    "lone_surrogate_escape": b'["\\ud800"]',
    "control_character": b'["a\tb"]',
    "bad_escape": b'["\\x41"]',
    "mixed_array": b'[1, "two", [3], {"four": 4}, true, false, null, 5]',
    "numbers_then_array": b"[1, 2, 3, [4, 5], 6]",
    "empty_containers": b'[[], {}, "", [[]], {"": {}}]',
    "nul_byte": b"[1,\x00]",
}

os.makedirs(corpus, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(corpus, f"seed_{name}"), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {corpus}")
