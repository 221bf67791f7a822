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


def workload(name, repeat=7, number=1):
    """Registers `setup(fw, np)`, which builds the inputs and returns the two zero-argument calls.

    Each of the `repeat` rounds times `number` calls of each side, alternating the sides.
    """

    def register(setup):
        WORKLOADS.append(Workload(name, setup, repeat, number))
        return setup

    return register
