"""What the trainer and the evaluator share as programs: a refusal is one line naming
the fault and status 2, numbers are checked against their ranges, a policy file that
cannot be used is named with its fault, and a signal that ends the program ends it
with 128 + its number after the program has kept what it can."""

import argparse
import math
import signal
import sys
from contextlib import contextmanager


def one_line(text):
    """`text` on one line: a message from a library may carry newlines of its own."""
    return " ".join(str(text).split()) or "(no reason given)"


def fail(program, message, status=2):
    """Prints `program: message` as one line and ends with `status`."""
    print(f"{program}: {one_line(message)}", file=sys.stderr, flush=True)
    raise SystemExit(status)


def note(program, message):
    """A line about something the user should know, on standard error."""
    print(f"{program}: {one_line(message)}", file=sys.stderr, flush=True)


class Parser(argparse.ArgumentParser):
    """argparse, but a bad argument gets one line, `program: what`, and status 2 rather
    than the usage text (which --help still prints)."""

    def __init__(self, program, **kwargs):
        super().__init__(**kwargs)
        self.program = program

    def error(self, message):
        fail(self.program, message)


def whole(parser, option, value, least, most):
    """`value` (given as text, or the default) as an int in [least, most]."""
    try:
        number = value if isinstance(value, int) else int(value, 10)
    except ValueError:
        number = None
    if number is None or not least <= number <= most:
        parser.error(f"{option} takes a whole number from {least} to {most}, not {str(value)!r}")
    return number


def real(parser, option, value, least, most, above=False):
    """`value` as a finite float in [least, most], or (least, most] when `above`."""
    try:
        number = value if isinstance(value, float) else float(value)
    except ValueError:
        number = math.nan
    low_ok = number > least if above else number >= least
    if not (low_ok and number <= most):  # NaN fails both
        bounds = f"above {least:g} and at most {most:g}" if above else f"from {least:g} to {most:g}"
        parser.error(f"{option} takes a number {bounds}, not {str(value)!r}")
    return number


def read_policy(path):
    """The policy file at `path`, or (None, the one-line fault naming the file)."""
    from .policy import Policy

    try:
        return Policy.load(path), None
    except OSError as e:
        return None, f"{path}: cannot read: {e.strerror or e}"
    except (ValueError, UnicodeError, MemoryError) as e:  # PolicyError is a ValueError
        message = one_line(e)
        return None, message if message.startswith(str(path)) else f"{path}: {message}"


class Stopped(KeyboardInterrupt):
    """SIGTERM or SIGHUP, raised where Ctrl+C would be, so that both end alike."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def status_of(interrupt):
    """The exit status of a program ended by `interrupt`: 128 + the signal's number."""
    return 128 + getattr(interrupt, "signum", signal.SIGINT)


def what_ended(interrupt):
    """How a message names the signal: "interrupted" for Ctrl+C."""
    signum = getattr(interrupt, "signum", signal.SIGINT)
    return "interrupted" if signum == signal.SIGINT else f"stopped by {signal.Signals(signum).name}"


def _raise_stopped(signum, frame):
    raise Stopped(signum)


@contextmanager
def stop_signals_raise():
    """While inside, SIGTERM and SIGHUP raise Stopped in the main thread, as SIGINT
    raises KeyboardInterrupt, so that the program keeps its work and removes its
    temporaries for every signal that ends it."""
    previous = {}
    for signum in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) is signal.SIG_DFL:  # one ignored on purpose (nohup) stays so
            previous[signum] = signal.signal(signum, _raise_stopped)
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


@contextmanager
def sigint_held():
    """Holds Ctrl+C back while inside, for a block that must not be left half done;
    it raises KeyboardInterrupt on leaving. Threads started inside keep SIGINT
    blocked, and so do the processes they start."""
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
