"""The package's types: the extension's stub against the built extension (names, kinds,
parameters and defaults), and every public function of the Python modules annotated
and documented, so that neither can drift or be left out silently."""

import ast
import importlib
import importlib.util
import inspect
import os
import pathlib
import subprocess
import sys
import typing

import pytest

import pelmora
from pelmora import _pelmora

try:
    import gymnasium  # noqa: F401
except ImportError:
    import gym_stand_in
    gym_stand_in.install()

PACKAGE = pathlib.Path(pelmora.__file__).parent
STUB = PACKAGE / "_pelmora.pyi"
MODULES = ["pelmora", "pelmora.env", "pelmora.gym", "pelmora.spaces", "pelmora.policy", "pelmora.world",
           "pelmora.train", "pelmora.evaluate", "pelmora.rollouts", "pelmora.tasks", "pelmora._cli", "pelmora._state",
           "pelmora._scenes", "pelmora.scene"]


# The stub, read as the built extension is: {name: (kind, parameters)}, where kind is
# "function", "property" or "attribute", and parameters a list of (name, default text
# or None), self left out.

def _stub_parameters(node):
    args = node.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + [ast.unparse(d) for d in args.defaults]
    out = [(a.arg, d) for a, d in zip(positional, defaults)]
    out += [(a.arg, None if d is None else ast.unparse(d)) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return [p for p in out if p[0] != "self"]


def _stub_members(body):
    members = {}
    for node in body:
        if isinstance(node, ast.FunctionDef):
            decorators = {ast.unparse(d) for d in node.decorator_list}
            kind = "property" if "property" in decorators else "function"
            members[node.name] = (kind, _stub_parameters(node))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            members[node.target.id] = ("attribute", None)
        elif isinstance(node, ast.Assign):  # a private type alias
            members.update((t.id, ("alias", None)) for t in node.targets if isinstance(t, ast.Name))
        elif isinstance(node, ast.ClassDef):
            members[node.name] = ("class", _stub_members(node.body))
    return {k: v for k, v in members.items() if not k.startswith("_") or k == "__init__"}


def _split_top_level(text):
    """`text` split at the commas outside brackets and quotes."""
    parts, depth, quote, start = [], 0, None, 0
    for i, c in enumerate(text):
        if quote:
            quote = None if c == quote else quote
        elif c in "'\"":
            quote = c
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return [p.strip() for p in parts if p.strip()]


def _extension_parameters(name, doc):
    """The parameters in the signature line that pybind11 puts first in a docstring."""
    first = (doc or "").split("\n", 1)[0]
    assert first.startswith(name + "("), f"{name}: no signature line in its docstring: {first!r}"
    inside = first[len(name) + 1:first.rindex(") ->")]
    out = []
    for part in _split_top_level(inside):
        head, _, default = part.partition(" = ")
        out.append((head.split(":")[0].strip(), default.strip() or None))
    return [p for p in out if p[0] != "self"]


def _extension_members(names, get):
    members = {}
    for name in names:
        value = get(name)
        if isinstance(value, staticmethod):  # as a class's dict holds one
            value = value.__func__
        if isinstance(value, type):
            members[name] = ("class", _extension_members(
                [n for n in vars(value) if not n.startswith("_") or n == "__init__"], vars(value).get))
        elif type(value).__name__ == "pybind11_static_property":
            members[name] = ("attribute", None)
        elif isinstance(value, property):
            members[name] = ("property", [])
        elif callable(value):
            members[name] = ("function", _extension_parameters(name, value.__doc__))
        else:
            members[name] = ("attribute", None)
    return members


def _literal(text):
    return None if text is None else ast.literal_eval(text)


@pytest.fixture(scope="module")
def stub():
    return _stub_members(ast.parse(STUB.read_text()).body)


@pytest.fixture(scope="module")
def extension():
    return _extension_members([n for n in dir(_pelmora) if not n.startswith("_")], lambda n: getattr(_pelmora, n))


def _compare(stub, extension, where):
    """Every difference between two member tables, as lines."""
    faults = []
    ours = {k: v for k, v in stub.items() if v[0] != "alias"}
    for name in sorted(set(ours) - set(extension)):
        faults.append(f"{where}{name}: in the stub, not in the extension")
    for name in sorted(set(extension) - set(ours)):
        faults.append(f"{where}{name}: in the extension, not in the stub")
    for name in sorted(set(ours) & set(extension)):
        (kind, theirs), (real_kind, real) = ours[name], extension[name]
        if kind != real_kind:
            faults.append(f"{where}{name}: a {kind} in the stub, a {real_kind} in the extension")
        elif kind == "class":
            faults += _compare(theirs, real, f"{where}{name}.")
        elif kind == "function":
            if [p for p, _ in theirs] != [p for p, _ in real]:
                faults.append(f"{where}{name}: parameters {[p for p, _ in theirs]} in the stub, "
                              f"{[p for p, _ in real]} in the extension")
            for (p, mine), (_, built) in zip(theirs, real):
                if _literal(mine) != _literal(built):
                    faults.append(f"{where}{name}: {p} defaults to {mine} in the stub, {built} in the extension")
    return faults


def test_the_stub_has_the_extensions_names_kinds_parameters_and_defaults(stub, extension):
    assert _compare(stub, extension, "") == []


def test_the_comparison_sees_each_kind_of_drift(stub, extension):
    # The stub edited as it might drift: each edit must be reported.
    source = STUB.read_text()
    edits = {
        "a missing function": ("def task_names() -> list[str]: ...\n", ""),
        "an extra method": ("    def release(self) -> None: ...\n",
                            "    def release(self) -> None: ...\n    def squeeze(self) -> None: ...\n"),
        "a renamed parameter": ("def grab(self, x: float, y: float)", "def grab(self, px: float, y: float)"),
        "a changed default": ('def __init__(self, task: str | None = None, max_steps: int | None = None,',
                              'def __init__(self, task: str | None = None, max_steps: int | None = 500,'),
        "a property as a method": ("    @property\n    def holding", "    def holding"),
    }
    for what, (old, new) in edits.items():
        assert source.count(old) >= 1, what
        drifted = _stub_members(ast.parse(source.replace(old, new, 1)).body)
        assert _compare(drifted, extension, "") != [], f"{what} went unseen"


def _public_functions(module):
    """(qualified name, function, whether a property's getter, the owning class's
    docstring) for every public function of the module, and every public method and
    property (and __init__) of its public classes, those inherited from the package's
    own private bases included."""
    for name, value in vars(module).items():
        if name.startswith("_") or getattr(value, "__module__", None) != module.__name__:
            continue
        if inspect.isfunction(value):
            yield name, value, False, None
        elif inspect.isclass(value):
            seen = set()
            for base in value.__mro__:
                if not base.__module__.startswith("pelmora.") or base.__module__ == "pelmora._pelmora":
                    continue
                for attribute, member in vars(base).items():
                    if attribute in seen or (attribute.startswith("_") and attribute != "__init__"):
                        continue
                    seen.add(attribute)
                    if isinstance(member, (staticmethod, classmethod)):
                        member = member.__func__
                    if isinstance(member, property):
                        yield f"{name}.{attribute}", member.fget, True, value.__doc__
                    elif inspect.isfunction(member):
                        yield f"{name}.{attribute}", member, False, value.__doc__


def _modules():
    return [importlib.import_module(m) for m in MODULES]


def test_every_public_function_is_annotated_and_its_hints_resolve():
    unannotated, unresolved, seen = [], [], set()
    for module in _modules():
        for name, function, _, _ in _public_functions(module):
            seen.add(f"{module.__name__}.{name}")
            signature = inspect.signature(function)
            missing = [p.name for i, p in enumerate(signature.parameters.values())
                       if p.annotation is inspect.Parameter.empty and not (i == 0 and p.name in ("self", "cls"))]
            if signature.return_annotation is inspect.Signature.empty:
                missing.append("return")
            if missing:
                unannotated.append(f"{module.__name__}.{name}: {', '.join(missing)}")
            try:
                typing.get_type_hints(function)
            except Exception as e:  # a misspelt or unimported name in a hint
                unresolved.append(f"{module.__name__}.{name}: {type(e).__name__}: {e}")
    # The walk reaches each kind: a function, a method, __init__, a property, a
    # classmethod, and what a public class inherits from a private base.
    assert {"pelmora.rollouts.usable_processors", "pelmora.env.VecEnv.step", "pelmora.spaces.Box.__init__",
            "pelmora.policy.Policy.parameters", "pelmora.policy.Policy.load", "pelmora.env.Env.get_state"} <= seen
    assert unannotated == []
    assert unresolved == []


def _documented_names(docstring, section):
    """The names a Google-style section (``Args:``) of the docstring lists."""
    lines = inspect.cleandoc(docstring or "").splitlines()
    names, inside, indent = set(), False, None
    for line in lines:
        if line.strip() == section:
            inside, indent = True, None
            continue
        if inside:
            if not line.strip():
                continue
            depth = len(line) - len(line.lstrip())
            if depth == 0:
                break
            if indent is None:
                indent = depth
            if depth == indent:
                names.add(line.strip().split(":")[0].split(" (")[0].lstrip("*"))
    return names


def _documentation_faults(name, function, owner_doc=None):
    """What the function's docstring lacks: a docstring, every parameter under Args:,
    a Returns: section unless it returns None."""
    doc = function.__doc__
    if name.endswith(".__init__"):
        doc = "\n".join(d for d in (owner_doc, doc) if d)  # constructors' Args may be the class's
    if not doc or not doc.strip():
        return [f"{name}: no docstring"]
    faults = []
    signature = inspect.signature(function)
    parameters = [p.name for i, p in enumerate(signature.parameters.values())
                  if not (i == 0 and p.name in ("self", "cls"))]
    if parameters:
        listed = _documented_names(doc, "Args:")
        absent = [p for p in parameters if p not in listed]
        if absent:
            faults.append(f"{name}: Args: lacks {', '.join(absent)}")
    returns = signature.return_annotation
    if returns not in ("None", "NoReturn", None, inspect.Signature.empty) and not name.endswith(".__init__"):
        if "Returns:" not in doc and "Yields:" not in doc:
            faults.append(f"{name}: no Returns:")
    return faults


def test_every_public_function_is_documented_with_args_and_returns():
    faults = []
    for module in _modules():
        for name, function, getter, owner_doc in _public_functions(module):
            if getter:
                if not (function.__doc__ or "").strip():
                    faults.append(f"{module.__name__}.{name}: no docstring")
                continue
            faults += [f"{module.__name__}.{f}" for f in _documentation_faults(name, function, owner_doc)]
    assert faults == []


def test_the_documentation_check_sees_an_undocumented_parameter_and_return():
    def scaled(x: float, factor: float) -> float:
        """Scales x.

        Args:
            x: the value.
        """
        return x * factor

    assert _documentation_faults("scaled", scaled) == ["scaled: Args: lacks factor", "scaled: no Returns:"]


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="needs mypy (Debian's python3-mypy)")
def test_mypy_finds_nothing_in_the_package():
    # The package as built, the stub beside the extension, checked as a user's checker
    # sees it; Gymnasium, Dask and Matplotlib may be absent.
    # mypy loads no extension, so a sanitized build's preloaded runtime stays out of it.
    environment = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "TSAN_OPTIONS")}
    out = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", "/dev/null",
                          "--ignore-missing-imports", "--python-version", "3.11", "-p", "pelmora"],
                         capture_output=True, text=True, cwd=PACKAGE.parent, env=environment)
    assert out.returncode == 0, out.stdout + out.stderr
