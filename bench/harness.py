"""Registry of benchmark workloads: each pairs a ferrowyn call with the NumPy call it competes with."""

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


def workload(name, repeat=7, number=1, fresh_process=False, first=0):
    """Registers `setup(fw, np)`, which builds the inputs and returns the two zero-argument calls.

    After one warm-up call of each side, each of the `repeat` rounds times `number` calls of each
    side, alternating the sides; the medians of the rounds are compared. With `fresh_process` the
    workload runs alone in a new interpreter, so that nothing run before it shapes the state of
    the process (its heap, caches, pools). With `first`, the median and the slowest of the first
    `first` rounds are compared too: what a program sees before the process settles.
    """

    def register(setup):
        WORKLOADS.append(Workload(name, setup, repeat, number, fresh_process, first))
        return setup

    return register
