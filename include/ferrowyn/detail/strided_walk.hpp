#pragma once
// The odometer over the outer axes of a strided traversal, shared by every routine that walks
// operands with per-axis steps (broadcasting, slicing, batched products, row-major reads).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferrowyn::detail {

/// One outer axis of a walk: its extent and the step, in elements, of each of N operands along
/// it (0 where an operand is broadcast along the axis, negative for reversed slices).
template <std::size_t N>
struct WalkAxis {
    std::uint64_t extent;
    std::array<std::int64_t, N> steps;
};

/// Calls `line(offsets)` once for every position of `axes` (outermost first) in row-major order,
/// the last axis fastest; `offsets[i]` is operand i's element offset at that position, the sum
/// of index times step over the axes. With no axes, `line` runs once at offset 0. Every extent
/// must be at least 1.
template <std::size_t N, class Line>
void for_each_line(const std::vector<WalkAxis<N>>& axes, Line&& line) {
    std::array<std::int64_t, N> offsets{};
    std::vector<std::uint64_t> index(axes.size(), 0);
    for (;;) {
        line(offsets);
        std::size_t d = axes.size();
        for (;;) {
            if (d == 0) return;
            const WalkAxis<N>& axis = axes[--d];
            for (std::size_t i = 0; i < N; ++i) offsets[i] += axis.steps[i];
            if (++index[d] < axis.extent) break;
            index[d] = 0;
            for (std::size_t i = 0; i < N; ++i)
                offsets[i] -= axis.steps[i] * static_cast<std::int64_t>(axis.extent);
        }
    }
}

/// The axes of a row-major walk over `shape` for N operands, operand i stepping `steps[i][k]`
/// along axis k: extent-1 axes are dropped, and neighbours merge wherever every operand steps
/// through them as through one longer axis. The order of the positions is unchanged, but the
/// innermost axis gets as long as possible. With no axis left, one axis of extent 1 remains.
template <std::size_t N>
std::vector<WalkAxis<N>> merge_axes(const std::vector<std::uint64_t>& shape,
                                    const std::array<std::vector<std::uint64_t>, N>& steps) {
    std::vector<WalkAxis<N>> axes;  // innermost first while building
    for (std::size_t j = shape.size(); j-- > 0;) {
        if (shape[j] == 1) continue;
        if (!axes.empty()) {
            WalkAxis<N>& inner = axes.back();
            const auto extent = static_cast<std::int64_t>(inner.extent);
            bool continues = true;
            for (std::size_t i = 0; i < N; ++i)
                continues &= static_cast<std::int64_t>(steps[i][j]) == inner.steps[i] * extent;
            if (continues) {
                inner.extent *= shape[j];
                continue;
            }
        }
        WalkAxis<N> axis{shape[j], {}};
        for (std::size_t i = 0; i < N; ++i) axis.steps[i] = static_cast<std::int64_t>(steps[i][j]);
        axes.push_back(axis);
    }
    if (axes.empty()) axes.push_back({1, {}});
    return {axes.rbegin(), axes.rend()};
}

/// Calls `run(offset, step, n)` for the runs that make up the elements of an array of `shape`
/// stored with `strides`, in row-major order: the elements at offset, offset + step, ...,
/// offset + (n - 1) step, run after run. A dense row-major array is one run of step 1. Nothing is
/// called for a shape without elements.
template <class Run>
void for_each_row_major_run(const std::vector<std::uint64_t>& shape,
                            const std::vector<std::uint64_t>& strides, Run&& run) {
    std::uint64_t dense_stride = 1;
    bool dense = true;
    for (std::size_t k = shape.size(); k-- > 0;) {
        if (shape[k] == 0) return;
        dense &= strides[k] == dense_stride;
        dense_stride *= shape[k];
    }
    if (dense) {  // the common case: one run, without building the walk
        run(std::int64_t{0}, std::int64_t{1}, dense_stride);
        return;
    }
    std::vector<WalkAxis<1>> axes = merge_axes<1>(shape, {strides});
    const WalkAxis<1> inner = axes.back();
    axes.pop_back();
    for_each_line(axes, [&](const std::array<std::int64_t, 1>& offsets) {
        run(offsets[0], inner.steps[0], inner.extent);
    });
}

/// dst[q] = f(src + offset of element q) for every element q, in row-major order, of an array of
/// `shape` stored at `src` with `strides`. Runs of step 1 get a loop the compiler vectorises.
template <class T, class U, class F>
void map_row_major(const T* src, const std::vector<std::uint64_t>& shape,
                   const std::vector<std::uint64_t>& strides, U* __restrict dst, F f) {
    const auto run = [&](std::int64_t offset, std::int64_t step, std::uint64_t n) {
        const T* x = src + offset;
        U* __restrict out = dst;
        if (step == 1) {
            for (std::uint64_t i = 0; i < n; ++i) out[i] = f(x + i);
        } else {
            for (std::uint64_t i = 0; i < n; ++i)
                out[i] = f(x + static_cast<std::int64_t>(i) * step);
        }
        dst += n;
    };
    for_each_row_major_run(shape, strides, run);
}

}  // namespace ferrowyn::detail
