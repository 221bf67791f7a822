"""Registry of benchmark workloads: each pairs a ferrowyn call with the NumPy or SciPy call it
competes with."""

import sys
from dataclasses import dataclass
from typing import Callable

WORKLOADS = []


@dataclass
class Workload:
    name: str
    setup: Callable  # (fw, np) -> (ferrowyn_call, numpy_call)
    repeat: int
    number: int
    fresh_process: bool = False
    first: int = 0
    flops: float = 0.0  # floating-point operations of one call; 0 when no rate is meaningful
    baseline: str = "NumPy"  # the library whose call ferrowyn's is compared with


def workload(name, repeat=7, number=1, fresh_process=False, first=0, flops=0.0,
             baseline="NumPy"):
    """Registers `setup(fw, np)`, which builds the inputs and returns the two zero-argument calls.

    After one warm-up call of each side, each of the `repeat` rounds times `number` calls of each
    side, alternating the sides; the medians of the rounds are compared. With `fresh_process` the
    workload runs alone in a new interpreter, so that nothing run before it shapes the state of
    the process (its heap, caches, pools). With `first`, the median and the slowest of the first
    `first` rounds are compared too: what a program sees before the process settles. With
    `flops`, the operation count of one call, both sides are also reported in GFLOP/s.
    `baseline` names the library of the competing call ("NumPy" or "SciPy").
    """

    def register(setup):
        WORKLOADS.append(Workload(name, setup, repeat, number, fresh_process, first, flops,
                                  baseline))
        return setup

    return register


NOTES = []  # facts that workloads found while setting up, for the report


def note(text):
    """Records `text` for the report and shows it on stderr at once."""
    NOTES.append(text)
    print(f"  {text}", file=sys.stderr, flush=True)
