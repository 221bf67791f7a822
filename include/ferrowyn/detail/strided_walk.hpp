#pragma once
// The odometer over the outer axes of a strided traversal, shared by every routine that walks
// operands with per-axis steps (broadcasting, slicing, batched products).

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

}  // namespace ferrowyn::detail
