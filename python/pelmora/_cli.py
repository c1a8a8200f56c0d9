"""What the trainer and the evaluator share as programs: a refusal is one line naming
the fault and status 2, numbers are checked against their ranges, a policy or scene
file that cannot be used is named with its fault, and a signal that ends the program
ends it with 128 + its number after the program has kept what it can."""

from __future__ import annotations

import argparse
import math
import signal
import sys
from contextlib import contextmanager
from types import FrameType
from typing import Any, Iterator, NoReturn

from . import _pelmora
from .policy import Policy


def one_line(text: object) -> str:
    """`text` on one line: a message from a library may carry newlines of its own.

    Args:
        text: anything, taken as str.

    Returns:
        Its words joined by single spaces, or "(no reason given)" for none.
    """
    return " ".join(str(text).split()) or "(no reason given)"


def fail(program: str, message: object, status: int = 2) -> NoReturn:
    """Prints `program: message` as one line and ends with `status`.

    Args:
        program: the program's name.
        message: what went wrong.
        status: the exit status.

    Raises:
        SystemExit: always, with `status`.
    """
    print(f"{program}: {one_line(message)}", file=sys.stderr, flush=True)
    raise SystemExit(status)


def note(program: str, message: object) -> None:
    """A line about something the user should know, on standard error.

    Args:
        program: the program's name.
        message: the note.
    """
    print(f"{program}: {one_line(message)}", file=sys.stderr, flush=True)


class Parser(argparse.ArgumentParser):
    """argparse, but a bad argument gets one line, `program: what`, and status 2 rather
    than the usage text (which --help still prints).

    Args:
        program: the name that starts its lines.
        **kwargs: argparse.ArgumentParser's arguments.
    """

    def __init__(self, program: str, **kwargs: Any) -> None:
        super().__init__(**kwargs)
        self.program = program

    def error(self, message: str) -> NoReturn:
        """Prints `program: message` and ends with status 2.

        Args:
            message: argparse's message.

        Raises:
            SystemExit: always, with status 2.
        """
        fail(self.program, message)


def whole(parser: Parser, option: str, value: str | int, least: int, most: int) -> int:
    """`value` (given as text, or the default) as an int in [least, most].

    Args:
        parser: refuses a bad value.
        option: the option's name, for the message.
        value: the text given, or the default.
        least: the smallest allowed.
        most: the largest allowed.

    Returns:
        The number.

    Raises:
        SystemExit: status 2, after one line, for a value that is not such a number.
    """
    try:
        number = value if isinstance(value, int) else int(value, 10)
    except ValueError:
        number = None
    if number is None or not least <= number <= most:
        parser.error(f"{option} takes a whole number from {least} to {most}, not {str(value)!r}")
    return number


def real(parser: Parser, option: str, value: str | float, least: float, most: float, above: bool = False) -> float:
    """`value` as a finite float in [least, most], or (least, most] when `above`.

    Args:
        parser: refuses a bad value.
        option: the option's name, for the message.
        value: the text given, or the default.
        least: the lower bound.
        most: the upper bound.
        above: whether the lower bound itself is refused.

    Returns:
        The number.

    Raises:
        SystemExit: status 2, after one line, for a value that is not such a number.
    """
    try:
        number = value if isinstance(value, float) else float(value)
    except ValueError:
        number = math.nan
    low_ok = number > least if above else number >= least
    if not (low_ok and number <= most):  # NaN fails both
        bounds = f"above {least:g} and at most {most:g}" if above else f"from {least:g} to {most:g}"
        parser.error(f"{option} takes a number {bounds}, not {str(value)!r}")
    return number


def read_policy(path: str) -> tuple[Policy, None] | tuple[None, str]:
    """Reads a policy file for a program.

    Args:
        path: the file.

    Returns:
        (the policy, None), or (None, the one-line fault naming the file).
    """
    try:
        return Policy.load(path), None
    except OSError as e:
        return None, f"{path}: cannot read: {e.strerror or e}"
    except (ValueError, UnicodeError, MemoryError) as e:  # PolicyError is a ValueError
        message = one_line(e)
        return None, message if message.startswith(str(path)) else f"{path}: {message}"


def read_scene(program: str, path: str | None) -> _pelmora.SceneFile | None:
    """The scene of a program's --scene, or None for the demo.

    Args:
        program: the program's name, for the message.
        path: the option's value, or None.

    Returns:
        The SceneFile, or None.

    Raises:
        SystemExit: status 2, after one line "--scene PATH: fault" with the reader's
            fault, for a file that cannot be read or is no sound scene.
    """
    if path is None:
        return None
    try:
        return _pelmora.SceneFile.load(path)
    except ValueError as e:
        fail(program, f"--scene {e}")


class Stopped(KeyboardInterrupt):
    """SIGTERM or SIGHUP, raised where Ctrl+C would be, so that both end alike.

    Args:
        signum: the signal's number.
    """

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def status_of(interrupt: BaseException) -> int:
    """The exit status of a program ended by `interrupt`.

    Args:
        interrupt: KeyboardInterrupt, or Stopped.

    Returns:
        128 + the signal's number.
    """
    return 128 + getattr(interrupt, "signum", signal.SIGINT)


def what_ended(interrupt: BaseException) -> str:
    """How a message names the signal that ended the program.

    Args:
        interrupt: KeyboardInterrupt, or Stopped.

    Returns:
        "interrupted" for Ctrl+C, else "stopped by" and the signal's name.
    """
    signum = getattr(interrupt, "signum", signal.SIGINT)
    return "interrupted" if signum == signal.SIGINT else f"stopped by {signal.Signals(signum).name}"


def _raise_stopped(signum: int, frame: FrameType | None) -> NoReturn:
    raise Stopped(signum)


@contextmanager
def stop_signals_raise() -> Iterator[None]:
    """While inside, SIGTERM and SIGHUP raise Stopped in the main thread, as SIGINT
    raises KeyboardInterrupt, so that the program keeps its work and removes its
    temporaries for every signal that ends it.

    Yields:
        Nothing; the handlers before it are back on leaving.
    """
    previous: dict[signal.Signals, Any] = {}
    for signum in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) is signal.SIG_DFL:  # one ignored on purpose (nohup) stays so
            previous[signum] = signal.signal(signum, _raise_stopped)
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


@contextmanager
def sigint_held() -> Iterator[None]:
    """Holds Ctrl+C back while inside, for a block that must not be left half done;
    it raises KeyboardInterrupt on leaving. Threads started inside keep SIGINT
    blocked, and so do the processes they start.

    Yields:
        Nothing; the signal mask before it is back on leaving.
    """
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
