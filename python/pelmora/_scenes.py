"""What the classes take as a scene: a scene file's path, its JSON text, an object that
writes it (``to_json()``, as a scene builder does), a ``_pelmora.SceneFile`` or None for
the demo; each read once, into the SceneFile that the object keeps and a copy of it is
rebuilt from."""

from __future__ import annotations

import os
from typing import Protocol, Union

from . import _pelmora


class _WritesScene(Protocol):
    """Anything that writes a scene file's text."""

    def to_json(self) -> str: ...


#: A scene argument, in any of the forms it may take.
SceneLike = Union[str, os.PathLike[str], _WritesScene, _pelmora.SceneFile, None]

#: What messages name a scene given as text.
TEXT_SOURCE = "scene"


def scene_file(scene: SceneLike) -> _pelmora.SceneFile | None:
    """Reads a scene argument.

    A str that starts with ``{`` (blanks aside) is the file's text, any other a path. An
    object with ``to_json()`` is asked for its text; its ``source`` attribute, where it
    has a str one, names it in messages (and its folder is where the policy files of
    its controllers are looked for).

    Args:
        scene: a path, JSON text, an object with ``to_json()``, a SceneFile, or None.

    Returns:
        The SceneFile, or None for the demo.

    Raises:
        ValueError: for a scene the reader refuses, with its one line
            "SOURCE: field.path: fault" (a file that cannot be read included).
        TypeError: for an argument of none of these kinds, or a ``to_json()`` that
            gives no str.
    """
    if scene is None or isinstance(scene, _pelmora.SceneFile):
        return scene
    if isinstance(scene, str):
        if scene.lstrip().startswith("{"):
            return _pelmora.SceneFile(scene, TEXT_SOURCE)
        return _pelmora.SceneFile.load(scene)
    if isinstance(scene, os.PathLike):
        return _pelmora.SceneFile.load(os.fspath(scene))
    write = getattr(scene, "to_json", None)
    if callable(write):
        text = write()
        if not isinstance(text, str):
            raise TypeError(f"scene.to_json() must give a str, not {type(text).__name__}")
        source = getattr(scene, "source", None)
        return _pelmora.SceneFile(text, source if isinstance(source, str) and source else TEXT_SOURCE)
    raise TypeError("scene must be a path, a scene file's JSON text, an object with to_json() or None, "
                    f"not {type(scene).__name__}")
