"""Scenes: a builder, reader and writer of scene files (JSON, ``"pelmora-scene"``,
version 1), the worlds that the programs build.

::

    scene = Scene(6, 4, name="two balls")
    scene.add_ball(1.0, 1.0, 0.1)
    plan = BodyPlan([Limb([Link("arm", 0.4, angle=20), Link("hand", 0.1, shape="ball")], angle=10),
                     Limb.mirror(0, angle=170)], torso={"radius": 0.2})
    scene.add_creature(plan, 3.0, 1.5)
    scene.set_task("reach", hands=["hand"])
    scene.save("two_balls.json")

A field left unset is left out of the file, so that the reader's default applies and
the file stays short. Python checks only the file's structure: the members each object
may have, the JSON type of each value, the required members, ``format`` and
``version``, and the indices that tie a limb tree together (``parent``,
``mirror_of``), and the builder refuses a body's name given twice. Ranges, overlaps,
colours, caps and the names a task refers to are the reader's to check, so a scene that
passes here may still be refused when it is built. Every fault is a ValueError of one
line, ``"<source>: <field path>: <fault>"``, the programs' form.
"""

from __future__ import annotations

import dataclasses
import json
import math
import numbers
import os
import re
from typing import Any, Callable, Iterator, Mapping, Sequence

import numpy as np

from . import _pelmora
from .policy import write_atomically

FORMAT = "pelmora-scene"
VERSION = 1
#: The largest scene file, in bytes (4 MiB).
FILE_LIMIT = 4 * 1024 * 1024

# Where a builder's fault is said to be.
_BUILDER = "scene"

# The scene file's objects: member -> type. A type is "number", "integer", "string",
# "boolean", the name of another object, or ("array", type). Which members a link or a
# compound's part may have depends on its shape.
_SCHEMAS: dict[str, dict[str, Any]] = {
    "scene": {"format": "string", "version": "integer", "name": "string", "box": "box",
              "creatures": ("array", "creature"), "balls": ("array", "ball"), "capsules": ("array", "capsule"),
              "compounds": ("array", "compound"), "task": "task", "randomise": "randomise"},
    "box": {"width": "number", "height": "number"},
    "ball": {"name": "string", "x": "number", "y": "number", "angle": "number", "outline": "string",
             "fill": "string", "radius": "number", "sensors": "integer", "density": "number", "mass": "number"},
    "capsule": {"name": "string", "x": "number", "y": "number", "angle": "number", "outline": "string",
                "fill": "string", "half_length": "number", "radius": "number", "side_sensors": "integer",
                "cap_sensors": "integer", "density": "number", "mass": "number"},
    "compound": {"name": "string", "x": "number", "y": "number", "angle": "number", "outline": "string",
                 "fill": "string", "parts": ("array", "part")},
    "ball part": {"shape": "string", "x": "number", "y": "number", "angle": "number", "radius": "number",
                  "sensors": "integer", "density": "number", "mass": "number"},
    "capsule part": {"shape": "string", "x": "number", "y": "number", "angle": "number",
                     "half_length": "number", "radius": "number", "side_sensors": "integer",
                     "cap_sensors": "integer", "density": "number", "mass": "number"},
    "creature": {"name": "string", "x": "number", "y": "number", "angle": "number", "torso": "torso",
                 "fill": "string", "outline": "string", "eye": "eye", "drive": "drive", "controller": "controller",
                 "limbs": ("array", "limb")},
    "torso": {"radius": "number", "sensors": "integer", "density": "number", "mass": "number"},
    "eye": {"sectors": "integer", "field_of_view": "number", "direction": "number", "range": "number"},
    "drive": {"turn": "number", "forward": "number"},
    "random controller": {"kind": "string", "seed": "integer", "step": "number"},
    "policy controller": {"kind": "string", "file": "string"},
    "still controller": {"kind": "string"},
    "limb": {"distance": "number", "angle": "number", "mirror_of": "integer", "links": ("array", "link")},
    "ball link": {"name": "string", "shape": "string", "radius": "number", "sensors": "integer",
                  "density": "number", "mass": "number", "parent": "integer", "length": "number",
                  "offset": "number", "angle": "number", "min_angle": "number", "max_angle": "number",
                  "gain": "number"},
    "capsule link": {"name": "string", "shape": "string", "half_length": "number", "radius": "number",
                     "side_sensors": "integer", "cap_sensors": "integer", "density": "number", "mass": "number",
                     "parent": "integer", "length": "number", "offset": "number", "angle": "number",
                     "min_angle": "number", "max_angle": "number", "gain": "number"},
    "task": {"kind": "string", "creature": "string", "targets": ("array", "string"),
             "hands": ("array", "string"), "goal": "goal", "goal_radius": "number", "touch_distance": "number",
             "rewards": "rewards", "max_steps": "integer"},
    "goal": {"x_min": "number", "x_max": "number", "y_min": "number", "y_max": "number"},
    "rewards": {"progress": "number", "approach": "number", "step_cost": "number", "success": "number"},
    "randomise": {"layout": "boolean", "ranges": "ranges"},
}
_REQUIRED = {
    "scene": ("format", "version"), "ball": ("x", "y", "radius"), "capsule": ("x", "y", "half_length", "radius"),
    "compound": ("x", "y", "parts"), "ball part": ("shape", "radius"),
    "capsule part": ("shape", "half_length", "radius"), "creature": ("x", "y"), "policy controller": ("file",),
    "ball link": ("length",), "capsule link": ("length",),
}
# Objects whose schema follows a member: (member, its default or None when required,
# the values it takes).
_VARIANTS = {
    "part": ("shape", None, ("ball", "capsule")),
    "link": ("shape", "capsule", ("ball", "capsule")),
    "controller": ("kind", "random", ("random", "policy", "still")),
}
_CHOICES = {"task": {"kind": ("reach", "push")}}
# Objects that take a density or a mass, not both.
_MASSIVE = {"ball", "capsule", "ball part", "capsule part", "torso", "ball link", "capsule link"}


class _Members(dict):  # type: ignore[type-arg]
    """A JSON object as read, with the members it gives more than once."""

    twice: list[str]


def _show(value: Any) -> str:
    """A value as a message shows it: JSON's spelling where it has one."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return "null"
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, (int, float)):
        return repr(value)
    if isinstance(value, (dict, list)):
        try:
            text = json.dumps(value, ensure_ascii=False, allow_nan=False)
        except (TypeError, ValueError):
            text = ""
        if text and len(text) <= 40:
            return text
        return "an object" if isinstance(value, dict) else "an array"
    return repr(value)


def _either(values: Sequence[str]) -> str:
    shown = [json.dumps(v) for v in values]
    return " or ".join(shown) if len(shown) < 3 else ", ".join(shown[:-1]) + " or " + shown[-1]


def _join(path: str, member: str) -> str:
    return f"{path}.{member}" if path else member


class _Check:
    """Walks a scene's members, raising the first structural fault as a ValueError
    that names the source and the field's path."""

    def __init__(self, source: str) -> None:
        self.source = source

    def fault(self, path: str, message: str) -> ValueError:
        return ValueError(f"{self.source}: {path}: {message}" if path else f"{self.source}: {message}")

    def scene(self, data: Any) -> None:
        if not isinstance(data, dict):
            raise self.fault("", f"{_show(data)} is not a scene: a scene file holds one JSON object")
        # A file of another kind is named as such before its members are listed as unknown.
        for member in ("format", "version"):
            if member not in data:
                raise self.fault(member, "missing: not a scene file")
        if data["format"] != FORMAT:
            raise self.fault("format", f"{_show(data['format'])} is not {_show(FORMAT)}")
        self.value(data["version"], "integer", "version")
        if data["version"] != VERSION:
            raise self.fault("version", f"{_show(data['version'])} is not a version this reader knows ({VERSION})")
        self.object(data, "scene", "")

    def object(self, data: Any, kind: str, path: str) -> None:
        """Checks an object of `kind` (a _SCHEMAS name, or a _VARIANTS one) at `path`."""
        if not isinstance(data, dict):
            raise self.fault(path, f"{_show(data)} is not an object")
        if isinstance(data, _Members) and data.twice:
            raise self.fault(_join(path, data.twice[0]), "given twice")
        if kind in _VARIANTS:
            member, default, values = _VARIANTS[kind]
            choice = data.get(member, default)
            if member in data:
                self.value(data[member], "string", _join(path, member))
            if choice is None:
                raise self.fault(_join(path, member), "missing")
            if choice not in values:
                raise self.fault(_join(path, member), f"{_show(choice)} is not {_either(values)}")
            kind = f"{choice} {kind}"
        schema = _SCHEMAS[kind]
        for member, value in data.items():
            if member not in schema:
                raise self.fault(_join(path, member), f"not a member of {_article(kind)}")
            self.value(value, schema[member], _join(path, member))
        for member, values in _CHOICES.get(kind, {}).items():
            if member in data and data[member] not in values:
                raise self.fault(_join(path, member), f"{_show(data[member])} is not {_either(values)}")
        for member in _REQUIRED.get(kind, ()):
            if member not in data:
                raise self.fault(_join(path, member), "missing")
        if kind in _MASSIVE and "density" in data and "mass" in data:
            raise self.fault(path, "gives both density and mass; give one")
        if kind == "creature":
            for i, limb in enumerate(data.get("limbs", [])):
                self.limb(limb, i, f"{path}.limbs[{i}]")
        if kind == "randomise" and "ranges" in data:
            self.ranges(data["ranges"], f"{path}.ranges")

    def value(self, value: Any, kind: Any, path: str) -> None:
        if kind == "number":
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise self.fault(path, f"{_show(value)} is not a number")
            if isinstance(value, float) and not math.isfinite(value):
                raise self.fault(path, f"{_show(value)} is not a finite number")
        elif kind == "integer":
            if isinstance(value, bool) or not isinstance(value, int):
                raise self.fault(path, f"{_show(value)} is not an integer")
        elif kind == "string":
            if not isinstance(value, str):
                raise self.fault(path, f"{_show(value)} is not a string")
            try:
                value.encode("utf-8")
            except UnicodeEncodeError:
                raise self.fault(path, f"{_show(value)} is not Unicode text (it holds a lone surrogate)") from None
        elif kind == "boolean":
            if not isinstance(value, bool):
                raise self.fault(path, f"{_show(value)} is not true or false")
        elif isinstance(kind, tuple):
            if not isinstance(value, list):
                raise self.fault(path, f"{_show(value)} is not an array")
            for i, item in enumerate(value):
                self.value(item, kind[1], f"{path}[{i}]")
        elif kind == "ranges":
            if not isinstance(value, dict):
                raise self.fault(path, f"{_show(value)} is not an object")
        else:
            self.object(value, kind, path)

    def limb(self, limb: dict[str, Any], index: int, path: str) -> None:
        # A limb is a tree: every index points back, so that the links are built in order.
        if ("links" in limb) == ("mirror_of" in limb):
            raise self.fault(path, "gives both links and mirror_of; give one" if "links" in limb
                             else "gives neither links nor mirror_of")
        if "mirror_of" in limb:
            m = limb["mirror_of"]
            if not 0 <= m < index:
                raise self.fault(f"{path}.mirror_of", f"{m} is not the index of an earlier limb"
                                 + (f" (0 to {index - 1})" if index else " (this is the first)"))
        for j, link in enumerate(limb.get("links", [])):
            p = link.get("parent")
            if p is not None and not -1 <= p < j:
                raise self.fault(f"{path}.links[{j}].parent",
                                 f"{p} is not -1 (the torso) or the index of an earlier link"
                                 + (f" (0 to {j - 1})" if j else ""))

    def ranges(self, ranges: dict[str, Any], path: str, scene: dict[str, Any] | None = None) -> None:
        if isinstance(ranges, _Members) and ranges.twice:
            raise self.fault(f"{path}[{json.dumps(ranges.twice[0])}]", "given twice")
        for field, bounds in ranges.items():
            where = f"{path}[{json.dumps(field, ensure_ascii=False)}]"
            self.value(field, "string", where)
            if not (isinstance(bounds, list) and len(bounds) == 2):
                raise self.fault(where, f"{_show(bounds)} is not [low, high]")
            for i, bound in enumerate(bounds):
                self.value(bound, "number", f"{where}[{i}]")
            if scene is not None and not _number_field(scene, field):
                raise self.fault(where, "not a number field of this scene")


def _article(kind: str) -> str:
    if kind == "scene":
        return "the scene"
    if kind in ("task", "randomise", "box", "goal", "rewards", "torso", "eye", "drive"):
        return f"the {kind if kind != 'randomise' else 'randomisation'}"
    return f"{'an' if kind[0] in 'aeiou' else 'a'} {kind}"


_SEGMENT = re.compile(r"([a-z_]+)(?:\[(0|[1-9][0-9]*)\])?")


def _number_field(scene: dict[str, Any], field: str) -> bool:
    """Whether `field` (``"creatures[0].limbs[0].links[1].length"``) names a number
    member that this scene may give: through items that it has, and through objects
    and members that it may leave out (their defaults are drawn over)."""
    kind = "scene"
    node: Any = scene
    segments = field.split(".")
    for i, segment in enumerate(segments):
        found = _SEGMENT.fullmatch(segment)
        if found is None:
            return False
        member, index = found.group(1), found.group(2)
        if kind in _VARIANTS:
            variant, default, _ = _VARIANTS[kind]
            kind = f"{node.get(variant, default) if isinstance(node, dict) else default} {kind}"
        declared = _SCHEMAS.get(kind, {}).get(member)
        last = i == len(segments) - 1
        child = node.get(member) if isinstance(node, dict) else None
        if index is None:
            if last:
                return declared == "number"
            if not (isinstance(declared, str) and (declared in _SCHEMAS or declared in _VARIANTS)):
                return False
            kind, node = declared, child  # an object, which the scene may leave out
        else:
            if not (isinstance(declared, tuple) and (declared[1] in _SCHEMAS or declared[1] in _VARIANTS)):
                return False
            if last or not isinstance(child, list) or int(index) >= len(child):
                return False
            kind, node = declared[1], child[int(index)]
    return False


def _plain(value: Any, path: str, check: _Check) -> Any:
    """A caller's value as JSON's: NumPy scalars as Python numbers, tuples as lists,
    mappings as dicts. Anything else is left for the check to name."""
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if isinstance(value, (str, int, float)) or value is None:
        return value
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real):
        return float(value)
    if isinstance(value, Mapping):
        out = {}
        for key, item in value.items():
            if not isinstance(key, str):
                raise check.fault(path, f"member name {key!r} is not a string")
            out[key] = _plain(item, _join(path, key), check)
        return out
    if isinstance(value, (list, tuple)):
        return [_plain(item, f"{path}[{i}]", check) for i, item in enumerate(value)]
    return value


def _given(value: Any, default: Any) -> bool:
    """Whether an argument is to be written: not None and not the default it stands for."""
    if value is None:
        return False
    return not (type(value) in (int, float) and value == default)


def _pick(**members: Any) -> dict[str, Any]:
    return {k: v for k, v in members.items() if v is not None}


@dataclasses.dataclass
class Link:
    """One segment of a limb, hinged to its parent by a motorised joint. A member
    left None is left out of the file, and the reader's default applies (given in
    brackets).

    Args:
        name: names its channels; unique in the creature (``"link k"``).
        length: from this joint to its children's joints.
        shape: ``"capsule"`` or ``"ball"`` (capsule).
        half_length: a capsule's, from its centre to a cap's centre (0.1).
        radius: the shape's radius (0.05).
        sensors: a ball's touch sensors (0).
        side_sensors: a capsule's sensors along each side (10).
        cap_sensors: a capsule's sensors round each cap (5).
        density: mass per square unit (20); or give mass.
        mass: the link's mass.
        parent: the index in the limb of the link it hangs on, -1 for the torso (the
            link before).
        offset: the shape's centre along the link (half of length).
        angle: the joint's starting angle and the motor's first target, degrees (0).
        min_angle: the joint's lower limit, degrees (-80).
        max_angle: the joint's upper limit, degrees (80).
        gain: motor torque per radian of error (0.01).
    """

    name: str | None
    length: float
    _: dataclasses.KW_ONLY
    shape: str | None = None
    half_length: float | None = None
    radius: float | None = None
    sensors: int | None = None
    side_sensors: int | None = None
    cap_sensors: int | None = None
    density: float | None = None
    mass: float | None = None
    parent: int | None = None
    offset: float | None = None
    angle: float | None = None
    min_angle: float | None = None
    max_angle: float | None = None
    gain: float | None = None

    def to_dict(self) -> dict[str, Any]:
        """The link as the file gives it.

        Returns:
            Its members, those left None left out, in the file's order.
        """
        return _pick(name=self.name, shape=self.shape, half_length=self.half_length, radius=self.radius,
                     sensors=self.sensors, side_sensors=self.side_sensors, cap_sensors=self.cap_sensors,
                     density=self.density, mass=self.mass, parent=self.parent, length=self.length,
                     offset=self.offset, angle=self.angle, min_angle=self.min_angle, max_angle=self.max_angle,
                     gain=self.gain)


@dataclasses.dataclass
class Limb:
    """A limb: its links, or the mirror image of an earlier limb's (every angle and
    limit negated, its outputs running the other way).

    Args:
        links: the links, a tree in which each hangs on an earlier one; None for a mirror.
        distance: where it hangs, from the torso's centre (0.25).
        angle: the direction it hangs in, degrees in the torso's frame (0).
        mirror_of: the index of the earlier limb it mirrors; None when it has links.
    """

    links: Sequence[Link] | None = None
    _: dataclasses.KW_ONLY
    distance: float | None = None
    angle: float | None = None
    mirror_of: int | None = None

    @classmethod
    def mirror(cls, of: int, *, distance: float | None = None, angle: float | None = None) -> Limb:
        """The mirror image of an earlier limb.

        Args:
            of: that limb's index in the body plan.
            distance: where it hangs, from the torso's centre (0.25).
            angle: the direction it hangs in, degrees in the torso's frame (0).

        Returns:
            The limb.
        """
        return cls(None, distance=distance, angle=angle, mirror_of=of)

    def to_dict(self) -> dict[str, Any]:
        """The limb as the file gives it.

        Returns:
            Its members, those left None left out.
        """
        out = _pick(distance=self.distance, angle=self.angle, mirror_of=self.mirror_of)
        if self.links is not None:
            out["links"] = [link.to_dict() if isinstance(link, Link) else link for link in self.links]
        return out


@dataclasses.dataclass
class BodyPlan:
    """A creature's body: its torso, eye, drive and limbs. The torso, eye and drive are
    the file's objects as dicts (their members are checked when the creature is
    added); None, or a member left out, takes the reader's default.

    Args:
        limbs: the limbs, in order; a limb's channels are named ``limb<l>_<link>``.
        torso: ``radius`` (0.2), ``sensors`` (10), ``density`` (20) or ``mass``.
        eye: ``sectors`` (10), ``field_of_view`` (60), ``direction`` (90, the torso's
            +y axis), ``range`` (none).
        drive: ``turn`` (10), ``forward`` (10).
    """

    limbs: Sequence[Limb] = ()
    _: dataclasses.KW_ONLY
    torso: Mapping[str, Any] | None = None
    eye: Mapping[str, Any] | None = None
    drive: Mapping[str, Any] | None = None

    def to_dict(self) -> dict[str, Any]:
        """The creature members that the plan gives.

        Returns:
            ``torso``, ``eye``, ``drive`` and ``limbs``, those left unset left out.
        """
        out = _pick(torso=self.torso, eye=self.eye, drive=self.drive)
        if self.limbs:
            out["limbs"] = [limb.to_dict() if isinstance(limb, Limb) else limb for limb in self.limbs]
        return out


class Scene:
    """A scene: the box, its loose bodies and creatures, the task and what each
    episode draws anew. Build one with the ``add_`` methods, or read a file with
    ``load``; every ``add_`` checks what it is given at once, naming the field.

    Args:
        width: the box's width, in box units.
        height: the box's height.
        name: shown in titles and messages.

    Raises:
        ValueError: for a size that is not a number or a name that is not a string.
    """

    def __init__(self, width: float = 6.0, height: float = 4.0, name: str = "") -> None:
        check = _Check(_BUILDER)
        self._members: dict[str, Any] = {}
        name = _plain(name, "name", check)
        check.value(name, "string", "name")
        if name:
            self._members["name"] = name
        box = _plain({"width": width, "height": height}, "box", check)
        check.object(box, "box", "box")
        if _given(width, 6.0) or _given(height, 4.0):
            self._members["box"] = box

    # Reading and writing.

    @classmethod
    def from_dict(cls, data: Mapping[str, Any], source: str = _BUILDER) -> Scene:
        """A scene from a scene file's members.

        Args:
            data: the members, as ``to_dict`` gives them.
            source: what a message names the scene by.

        Returns:
            The scene.

        Raises:
            ValueError: for a structural fault, naming the field.
        """
        check = _Check(source)
        scene = cls._checked(_plain(data, "", check), check)
        _reader_check(scene.to_json(), source)
        return scene

    @classmethod
    def from_json(cls, text: str | bytes, source: str = _BUILDER) -> Scene:
        """A scene from a scene file's text.

        Args:
            text: the text, str or bytes (UTF-8) as read from the file.
            source: what a message names it by, the file's path say.

        Returns:
            The scene.

        Raises:
            ValueError: for a text that is not one JSON object of a scene's structure,
                naming the field, or one larger than FILE_LIMIT.
        """
        check = _Check(source)
        size = len(text) if isinstance(text, bytes) else len(text.encode("utf-8", "surrogatepass"))
        if size > FILE_LIMIT:
            raise check.fault("", f"larger than {FILE_LIMIT // (1024 * 1024)} MiB")
        if isinstance(text, bytes):
            try:
                text = text.decode("utf-8")
            except UnicodeDecodeError as e:
                raise check.fault("", f"not UTF-8 text (at byte offset {e.start})") from None
        _reader_check(text, source)
        return cls._checked(_parse(text, check), check)

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> Scene:
        """Reads a scene file.

        At most FILE_LIMIT + 1 bytes are read, so that a larger or endless file (a pipe,
        a device) is refused at once, as the programs refuse it.

        Args:
            path: the file.

        Returns:
            The scene.

        Raises:
            ValueError: naming the file and the fault, also for a file that cannot be read.
        """
        try:
            with open(path, "rb") as f:
                raw = f.read(FILE_LIMIT + 1)
        except OSError as e:
            raise ValueError(f"{os.fspath(path)}: cannot read: {e.strerror}") from None
        return cls.from_json(raw, os.fspath(path))

    @classmethod
    def demo(cls) -> Scene:
        """The demo scene, which every program builds when given no file.

        Returns:
            The scene of ``scenes/demo.json``, as the extension carries it, so that an
            installed package has it too.
        """
        return cls.from_json(_pelmora.SceneFile.demo().text, source="scenes/demo.json")

    def to_dict(self) -> dict[str, Any]:
        """The scene file's members.

        Returns:
            A new dict that ``json.dumps`` writes as the scene file: ``format`` and
            ``version``, then the members the scene gives, in the file's order.
        """
        out: dict[str, Any] = {"format": FORMAT, "version": VERSION}
        for member in _SCHEMAS["scene"]:
            if member in self._members:
                out[member] = json.loads(json.dumps(self._members[member]))
        return out

    def to_json(self, indent: int | None = 2) -> str:
        """The scene file's text.

        Args:
            indent: spaces per level; an object or array of plain values stays on one
                line (a ball, a link), as does any other that fits in 100 columns.
                None writes one line.

        Returns:
            JSON whose numbers are the shortest that read back as the same doubles,
            laid out the same way for the same scene.
        """
        data = self.to_dict()
        if indent is None:
            return json.dumps(data, ensure_ascii=False, allow_nan=False)
        return _layout(data, indent, 0, 0)

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the scene file, whole or not at all: a temporary file beside it,
        then put in its place. A symbolic link is followed and its target replaced.

        Args:
            path: where.

        Raises:
            ValueError: when the reader refuses the scene, or it is larger than
                FILE_LIMIT; the file is left as it was.
            OSError: when the file cannot be written; the file is left as it was.
        """
        text = self.to_json() + "\n"
        if len(text.encode("utf-8")) > FILE_LIMIT:
            raise ValueError(f"{os.fspath(path)}: larger than {FILE_LIMIT // (1024 * 1024)} MiB")
        _reader_check(text, os.fspath(path))

        def write(temporary: str) -> None:
            with open(temporary, "w", encoding="utf-8") as f:
                f.write(text)

        write_atomically(path, write)

    # Reading back.

    @property
    def name(self) -> str:
        """The scene's name ("" when it has none)."""
        return str(self._members.get("name", ""))

    @property
    def width(self) -> float:
        """The box's width."""
        return float(self._members.get("box", {}).get("width", 6.0))

    @property
    def height(self) -> float:
        """The box's height."""
        return float(self._members.get("box", {}).get("height", 4.0))

    def body_plan(self, creature: int | str = 0) -> BodyPlan:
        """A creature's body plan, to add more of it or to change it.

        Args:
            creature: its index among the creatures, or its name.

        Returns:
            A new BodyPlan with the creature's torso, eye, drive and limbs.

        Raises:
            KeyError: for a creature the scene does not have.
        """
        creatures = self._members.get("creatures", [])
        if isinstance(creature, str):
            names = [c.get("name", f"creature {i + 1}") for i, c in enumerate(creatures)]
            if creature not in names:
                raise KeyError(f"no creature {creature!r} in the scene; it has {names}")
            creature = names.index(creature)
        if not -len(creatures) <= creature < len(creatures):
            raise KeyError(f"no creature {creature} in the scene; it has {len(creatures)}")
        data = json.loads(json.dumps(creatures[creature]))

        def link(members: dict[str, Any]) -> Link:
            return Link(members.pop("name", None), members.pop("length"), **members)

        limbs = [Limb([link(l) for l in limb["links"]] if "links" in limb else None,
                      distance=limb.get("distance"), angle=limb.get("angle"), mirror_of=limb.get("mirror_of"))
                 for limb in data.get("limbs", [])]
        return BodyPlan(limbs, torso=data.get("torso"), eye=data.get("eye"), drive=data.get("drive"))

    # Building.

    def add_ball(self, x: float, y: float, radius: float, *, name: str | None = None, angle: float = 0,
                 density: float | None = None, mass: float | None = None, sensors: int = 0,
                 outline: str | None = None, fill: str | None = None) -> str:
        """Adds a ball.

        Args:
            x: its centre's x.
            y: its centre's y.
            radius: its radius.
            name: unique in the scene; None for ``"ball k"``, k its place from 1.
            angle: degrees.
            density: mass per square unit (20); or give mass.
            mass: its mass.
            sensors: touch sensors round its rim.
            outline: a CSS colour keyword or ``"none"`` (black).
            fill: as outline (none).

        Returns:
            Its name.

        Raises:
            ValueError: for an argument of the wrong type, both density and mass, or a
                name another body has.
        """
        return self._add("balls", "ball", _pick(
            name=name, x=x, y=y, angle=angle if _given(angle, 0) else None, outline=outline, fill=fill,
            radius=radius, sensors=sensors if _given(sensors, 0) else None, density=density, mass=mass))

    def add_capsule(self, x: float, y: float, half_length: float, radius: float, *, name: str | None = None,
                    angle: float = 0, density: float | None = None, mass: float | None = None,
                    side_sensors: int = 0, cap_sensors: int = 0, outline: str | None = None,
                    fill: str | None = None) -> str:
        """Adds a capsule: a rectangle with half-discs at its ends, along its x axis.

        Args:
            x: its centre's x.
            y: its centre's y.
            half_length: from its centre to a cap's centre.
            radius: its radius.
            name: unique in the scene; None for ``"capsule k"``, k its place from 1.
            angle: degrees.
            density: mass per square unit (20); or give mass.
            mass: its mass.
            side_sensors: touch sensors along each side.
            cap_sensors: touch sensors round each cap.
            outline: a CSS colour keyword or ``"none"`` (black).
            fill: as outline (none).

        Returns:
            Its name.

        Raises:
            ValueError: for an argument of the wrong type, both density and mass, or a
                name another body has.
        """
        return self._add("capsules", "capsule", _pick(
            name=name, x=x, y=y, angle=angle if _given(angle, 0) else None, outline=outline, fill=fill,
            half_length=half_length, radius=radius,
            side_sensors=side_sensors if _given(side_sensors, 0) else None,
            cap_sensors=cap_sensors if _given(cap_sensors, 0) else None, density=density, mass=mass))

    def add_compound(self, x: float, y: float, parts: Sequence[Mapping[str, Any]], *, name: str | None = None,
                     angle: float = 0, outline: str | None = None, fill: str | None = None) -> str:
        """Adds a compound: balls and capsules fixed to each other.

        Args:
            x: its centre's x.
            y: its centre's y.
            parts: each a dict of the file's members: ``shape`` (``"ball"`` or
                ``"capsule"``), its sizes, sensors, density or mass, and ``x``, ``y``,
                ``angle`` in the compound's frame, e.g.
                ``{"shape": "ball", "radius": 0.1, "x": -0.1, "y": 0}``.
            name: unique in the scene; None for ``"compound k"``, k its place from 1.
            angle: degrees.
            outline: a CSS colour keyword or ``"none"`` (black).
            fill: as outline (none).

        Returns:
            Its name.

        Raises:
            ValueError: for a part or argument of the wrong structure or type, or a
                name another body has.
        """
        return self._add("compounds", "compound", _pick(
            name=name, x=x, y=y, angle=angle if _given(angle, 0) else None, outline=outline, fill=fill,
            parts=parts))

    def add_creature(self, body_plan: BodyPlan, x: float, y: float, *, name: str | None = None, angle: float = 0,
                     fill: str | None = None, outline: str | None = None,
                     controller: Mapping[str, Any] | None = None) -> str:
        """Adds a creature. The plan is copied: changing it later changes no creature.

        Args:
            body_plan: its torso, eye, drive and limbs.
            x: its torso's centre's x.
            y: its torso's centre's y.
            name: unique in the scene; None for ``"creature k"``, k its place from 1.
            angle: its heading, degrees.
            fill: a CSS colour keyword or ``"none"`` (wheat).
            outline: as fill (slateGray).
            controller: the file's object as a dict: ``{"kind": "random", "seed": 1234,
                "step": 0.05}``, ``{"kind": "policy", "file": "reach.json"}`` (relative
                to the scene file's folder) or ``{"kind": "still"}``; None for a random
                one of seed 56789. A learner replaces the task's creature's.

        Returns:
            Its name.

        Raises:
            ValueError: for a plan or argument of the wrong structure or type, a
                ``parent`` or ``mirror_of`` that does not point at an earlier link or
                limb, or a name another body has.
        """
        if not isinstance(body_plan, BodyPlan):
            raise ValueError(f"{_BUILDER}: creatures[{len(self._members.get('creatures', []))}]: "
                             f"{body_plan!r} is not a BodyPlan")
        plan = body_plan.to_dict()
        creature = _pick(name=name, x=x, y=y, angle=angle if _given(angle, 0) else None)
        creature.update(_pick(torso=plan.get("torso"), fill=fill, outline=outline, eye=plan.get("eye"),
                              drive=plan.get("drive"), controller=controller, limbs=plan.get("limbs")))
        return self._add("creatures", "creature", creature)

    def set_task(self, kind: str = "reach", **fields: Any) -> None:
        """Sets what an environment asks of its learner, in place of any task before.

        Args:
            kind: ``"reach"``, touch the target ball with a hand, or ``"push"``, move it
                into the goal.
            **fields: the task's other members: ``creature`` (the learner's name; the
                first creature), ``targets`` (ball names; every ball), ``hands`` (link
                names; every link with no child), ``goal`` (a dict of ``x_min``,
                ``x_max``, ``y_min``, ``y_max``), ``goal_radius``, ``touch_distance``,
                ``rewards`` (a dict of ``progress``, ``approach``, ``step_cost``,
                ``success``), ``max_steps``.

        Raises:
            ValueError: for an unknown field or a value of the wrong type.
        """
        check = _Check(_BUILDER)
        task = _plain({"kind": kind, **fields}, "task", check)
        check.object(task, "task", "task")
        self._members["task"] = task

    def randomise(self, layout: bool = False, ranges: Mapping[str, tuple[float, float]] | None = None) -> None:
        """Sets what each episode draws anew, in place of any setting before. Add the
        bodies that ``ranges`` names first.

        Args:
            layout: place every creature and loose body anew each episode, clear of the
                others, with a heading drawn for each.
            ranges: number fields by their path (``"balls[0].radius"``,
                ``"creatures[0].limbs[0].links[1].length"``), each drawn from
                [low, high], in this order.

        Raises:
            ValueError: for a path that names no number field of the scene, or bounds
                that are not two numbers.
        """
        check = _Check(_BUILDER)
        randomise = _plain(_pick(layout=layout if layout is not False else None, ranges=ranges or None),
                           "randomise", check)
        check.object(randomise, "randomise", "randomise")
        check.ranges(randomise.get("ranges", {}), "randomise.ranges", self._members)
        if randomise:
            self._members["randomise"] = randomise
        else:
            self._members.pop("randomise", None)

    # Internals.

    def _add(self, array: str, kind: str, body: dict[str, Any]) -> str:
        items = self._members.get(array, [])
        path = f"{array}[{len(items)}]"
        check = _Check(_BUILDER)
        body = _plain(body, path, check)
        check.object(body, kind, path)
        name = body.get("name", f"{kind} {len(items) + 1}")
        if name in set(self._body_names()):
            raise check.fault(f"{path}.name", f"{_show(name)} is already a body's name")
        self._members.setdefault(array, []).append(body)
        return str(name)

    def _body_names(self) -> Iterator[str]:
        for array, kind in (("creatures", "creature"), ("balls", "ball"), ("capsules", "capsule"),
                            ("compounds", "compound")):
            for i, body in enumerate(self._members.get(array, [])):
                yield body.get("name", f"{kind} {i + 1}")

    @classmethod
    def _checked(cls, data: Any, check: _Check) -> Scene:
        check.scene(data)
        randomise = data.get("randomise", {})
        if "ranges" in randomise:
            check.ranges(randomise["ranges"], "randomise.ranges", data)
        scene = cls()
        scene._members = {k: v for k, v in json.loads(json.dumps(data)).items() if k not in ("format", "version")}
        return scene


def _reader_check(text: str, source: str) -> None:
    # The hook for the programs' own reader: once the extension offers
    # check_scene(text, source), which raises ValueError, it decides what a sound scene
    # is (ranges, overlaps, colours, names, caps); until then only the structure is
    # checked here.
    check_scene: Callable[[str, str], None] | None = getattr(_pelmora, "check_scene", None)
    if check_scene is not None:
        check_scene(text, source)


class _NotJson(Exception):
    pass


def _pairs(pairs: list[tuple[str, Any]]) -> _Members:
    members = _Members()
    members.twice = []
    for key, value in pairs:
        if key in members and key not in members.twice:
            members.twice.append(key)
        members[key] = value
    return members


def _constant(name: str) -> Any:
    raise _NotJson(f"{name} is not a JSON number")


def _parse(text: str, check: _Check) -> Any:
    """The text's JSON value, its objects remembering members given twice; NaN and
    the infinities, which JSON does not have, refused."""
    try:
        return json.loads(text, object_pairs_hook=_pairs, parse_constant=_constant)
    except _NotJson as e:
        raise check.fault("", f"not JSON: {e}") from None
    except json.JSONDecodeError as e:
        raise check.fault("", f"not JSON: {e.msg} at line {e.lineno} column {e.colno}") from None
    except RecursionError:
        raise check.fault("", "not JSON this reader takes: nested too deeply") from None


# Past this column an object or array that holds others is laid out one member a line.
_WIDTH = 100


def _layout(value: Any, indent: int, depth: int, column: int) -> str:
    """`value` as JSON, starting at `column` of a line and `depth` levels in: the file
    itself always, and any object or array that holds others and does not fit on its
    line, a member a line."""
    flat = json.dumps(value, ensure_ascii=False, allow_nan=False)
    if not isinstance(value, (dict, list)) or not value:
        return flat
    items = value.values() if isinstance(value, dict) else value
    plain = not any(isinstance(item, (dict, list)) for item in items)
    if depth > 0 and (plain or column + len(flat) + 1 <= _WIDTH):
        return flat
    pad = " " * (indent * (depth + 1))
    lines = []
    if isinstance(value, dict):
        for key, item in value.items():
            head = pad + json.dumps(key, ensure_ascii=False) + ": "
            lines.append(head + _layout(item, indent, depth + 1, len(head)))
    else:
        lines = [pad + _layout(item, indent, depth + 1, len(pad)) for item in value]
    opening, closing = ("{", "}") if isinstance(value, dict) else ("[", "]")
    return opening + "\n" + ",\n".join(lines) + "\n" + " " * (indent * depth) + closing


__all__ = ["Scene", "BodyPlan", "Limb", "Link", "FORMAT", "VERSION", "FILE_LIMIT"]
