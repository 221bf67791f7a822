"""The README's examples, run against the library, so that the guide cannot drift from it.

Every ```python block runs in order, in one namespace that starts with `fw` (the package) and
keeps the names each block defines. A block written as an interactive session (`>>>` lines) is
run as a doctest, so its shown results and exception messages are checked too; any other block
is executed as it stands. Words after `python` in the fence mark blocks that need something:
`numpy` and `torch` run only where that package imports, `no-run` is shown but never run.
The promotion table and the errors table are checked cell by cell.
"""

import dataclasses
import doctest
import io
import pathlib
import re

import pytest

import ferrowyn as fw

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
TEXT = README.read_text(encoding="utf-8")

# Doctest output may wrap long results; an ellipsis may stand for text that varies.
DOCTEST_FLAGS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


@dataclasses.dataclass(frozen=True)
class Block:
    line: int  # README line of the block's first code line
    tags: frozenset
    code: str

    @property
    def name(self):
        return f"README.md:{self.line}"


def python_blocks(text):
    fence = re.compile(r"^```python([^\n]*)\n(.*?)^```[ \t]*$", re.M | re.S)
    return [
        Block(text.count("\n", 0, m.start(2)) + 1, frozenset(m.group(1).split()), m.group(2))
        for m in fence.finditer(text)
    ]


BLOCKS = python_blocks(TEXT)
KNOWN_TAGS = {"no-run", "numpy", "torch"}


def skip_reason(block):
    """Why the block does not run here, or None when it does."""
    if "no-run" in block.tags:
        return "marked no-run: shown in the guide, not meant to run"
    for package in sorted(block.tags & {"numpy", "torch"}):
        try:
            __import__(package)
        except ImportError as exc:
            # NumPy built for another Python explains at length; its last line names the cause.
            lines = str(exc).strip().splitlines() or [type(exc).__name__]
            return f"needs {package}, which does not import here: {lines[-1]}"
    return None


def run_block(block, namespace):
    """Runs one block in `namespace`; a failure raises AssertionError with the details."""
    if ">>>" in block.code:
        test = doctest.DocTestParser().get_doctest(
            block.code, namespace, block.name, str(README), block.line - 1)
        report = io.StringIO()
        runner = doctest.DocTestRunner(optionflags=DOCTEST_FLAGS)
        # The doctest runs in a copy of the namespace; later blocks build on the names it defines.
        result = runner.run(test, out=report.write, clear_globs=False)
        namespace.update(test.globs)
        assert result.failed == 0, report.getvalue()
    else:
        # Leading newlines make tracebacks point at README lines.
        exec(compile("\n" * (block.line - 1) + block.code, str(README), "exec"), namespace)


class Session:
    """The shared namespace and how far through the blocks it has come."""

    def __init__(self):
        self.namespace = {"fw": fw, "__name__": "readme"}
        self.next = 0

    def run_through(self, index):
        """Runs the blocks before `index` not yet run (a test run alone needs their names)."""
        while self.next < index:
            block = BLOCKS[self.next]
            self.next += 1
            if skip_reason(block) is None:
                try:
                    run_block(block, self.namespace)
                except Exception as exc:  # the earlier block's own test reports the details
                    pytest.fail(f"{block.name}, which this block builds on, failed: {exc!r}")
        self.next = index + 1


@pytest.fixture(scope="module")
def session():
    return Session()


def test_readme_has_python_blocks():
    assert len(BLOCKS) >= 10
    for block in BLOCKS:
        assert block.tags <= KNOWN_TAGS, f"{block.name}: unknown fence words {block.tags}"


@pytest.mark.parametrize("index", range(len(BLOCKS)), ids=[b.name for b in BLOCKS])
def test_block(session, index):
    block = BLOCKS[index]
    session.run_through(index)
    reason = skip_reason(block)
    if reason is not None:
        pytest.skip(reason)
    run_block(block, session.namespace)


# ---------------------------------------------------------------------------------------------
# Tables
# ---------------------------------------------------------------------------------------------


def section(title):
    """Text of the README section whose heading is `title`, up to the next heading of its level."""
    heading = re.search(rf"^(#+) {re.escape(title)}\n", TEXT, re.M)
    assert heading, f"README has no section {title!r}"
    level = len(heading.group(1))
    end = re.compile(rf"^#{{1,{level}}} ", re.M).search(TEXT, heading.end())
    return TEXT[heading.end():end.start() if end else len(TEXT)]


def table_rows(text):
    """Cells of every row of the first Markdown table in `text`, header and rule excluded."""
    lines = [line for line in text.splitlines() if line.startswith("|")]
    return [[cell.strip() for cell in line.strip("|").split("|")] for line in lines[2:]]


def code(cell):
    match = re.fullmatch(r"`([^`]+)`", cell)
    assert match, f"expected one code span, got {cell!r}"
    return match.group(1)


DTYPES = {"bool": fw.bool, "i32": fw.i32, "i64": fw.i64, "f32": fw.f32, "f64": fw.f64}
PROMOTION = [(row[0].strip("*"), column, cell)
             for row in table_rows(section("Promotion"))
             for column, cell in zip(DTYPES, row[1:])]


def test_promotion_table_is_complete():
    assert len(PROMOTION) == len(DTYPES) ** 2


@pytest.mark.parametrize("left, right, expected", PROMOTION)
def test_promotion_table(left, right, expected):
    a, b = fw.ones(2, dtype=DTYPES[left]), fw.ones(2, dtype=DTYPES[right])
    for result in (a + b, a - b, a * b):
        assert result.dtype is DTYPES[expected]
    assert (a / b).dtype is (fw.f32 if left == right == "f32" else fw.f64)
    assert (a == b).dtype is fw.bool


ERRORS = table_rows(section("Errors"))


def test_errors_table_is_long_enough():
    assert len(ERRORS) >= 20


@pytest.mark.parametrize("example, exception, message", ERRORS, ids=[row[0] for row in ERRORS])
def test_errors_table(example, exception, message):
    with pytest.raises(Exception) as exc:
        eval(code(example), {"fw": fw})
    assert type(exc.value).__name__ == exception
    assert str(exc.value) == message
