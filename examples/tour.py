"""A short tour of ferrowyn on real data: the Debian release history that ships with the system.

Run it with `bash scripts/tour.sh`, or `PYTHONPATH=. python3 examples/tour.py` after a build.
"""

import array
import csv
import datetime
import pathlib

import ferrowyn as fw

RELEASES = pathlib.Path("/usr/share/distro-info/debian.csv")


def day_number(text):
    return datetime.date.fromisoformat(text).toordinal()


def load_releases():
    """Codenames and (created, released, end of life) day numbers of the releases that have all three."""
    names, days = [], []
    with RELEASES.open(newline="") as f:
        for row in csv.DictReader(f):
            if row.get("release") and row.get("eol"):
                names.append(row["codename"])
                days.append((day_number(row["created"]), day_number(row["release"]),
                             day_number(row["eol"])))
    return names, days


def section(title):
    print(f"\n== {title}")


def main():
    names, days = load_releases()

    section("Arrays from nested lists")
    dates = fw.array(days)
    print(f"{len(names)} releases with a release and an end-of-life date, {names[0]} to {names[-1]}")
    print("dates:", dates.shape, dates.dtype, "strides", dates.strides, dates.layout)
    print("first two rows:", dates[:2])

    section("Arrays from any buffer, without NumPy")
    released = array.array("q", (row[1] for row in days))
    from_buffer = fw.array(released)
    print("from array.array('q'):", from_buffer.dtype, from_buffer.shape)
    print("as f32:", fw.array(array.array("d", [0.5, 1.25, 2.0]), dtype=fw.f32))

    section("Arithmetic and reductions")
    development = dates[:, 1] - dates[:, 0]
    support = dates[:, 2] - dates[:, 1]
    years = support.astype(fw.f64) / 365.25
    print("days in development:", development)
    print("years of support of the first five:", years[:5])
    print(f"mean support {years.mean():.2f} years, longest {years.max():.2f},"
          f" shortest {years.min():.2f}")
    longest = max(range(len(names)), key=lambda i: support[i])
    print("longest supported:", names[longest])
    print("column sums:", dates.sum(0), "row means of the first three:", dates[:3].mean(1))
    print("supported over three years:",
          [n for n, s in zip(names, support.tolist()) if s > 3 * 365])

    section("Shapes and conversions")
    table = dates.reshape((len(names) * 3,)).reshape((len(names), 3))
    print("reshape round trip equal:", (table == dates).min(), " transposed:", dates.T.shape)
    print("as bool:", fw.array([0.0, -0.0, 0.5, float("nan")]).astype(fw.bool_))
    print("first row as a list:", dates[0].tolist())

    section("Zero-copy export through the buffer protocol")
    view = memoryview(support)
    print(f"memoryview: format {view.format!r}, itemsize {view.itemsize},"
          f" shape {view.shape}, read-only {view.readonly}")
    view[0] = 0
    print("a write through the view is seen by the array:", support[0] == 0)
    matrix_view = memoryview(dates)
    print("2-D view strides in bytes:", matrix_view.strides)

    section("Creation functions")
    print(fw.zeros((2, 3), dtype=fw.i32))
    print(fw.ones(3, dtype=fw.bool_))
    print(fw.full(2, 7.5))
    print(fw.arange(0.0, 1.0, 0.25))


if __name__ == "__main__":
    main()
