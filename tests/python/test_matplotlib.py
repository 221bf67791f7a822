"""matplotlib draws ferrowyn arrays: it indexes them with new axes and converts them with
np.asarray."""

import copy

import pytest

import ferrowyn as fw


def test_plot_with_the_agg_backend():
    np = pytest.importorskip("numpy")
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    x = fw.arange(5).astype(fw.f64)
    y = x * x
    try:
        copy.copy(x)
    except TypeError:
        pytest.skip("matplotlib keeps copy.copy of its data, which arrays do not support here")
    assert x[:, np.newaxis].shape == (5, 1)
    fig, ax = plt.subplots()
    try:
        (line,) = ax.plot(x, y)
        fig.canvas.draw()
        assert line.get_xdata().tolist() == [0.0, 1.0, 2.0, 3.0, 4.0]
        assert line.get_ydata().tolist() == [0.0, 1.0, 4.0, 9.0, 16.0]
    finally:
        plt.close(fig)
