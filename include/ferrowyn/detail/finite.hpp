#pragma once
// The finiteness check that the decompositions apply to their operands.

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/element_types.hpp>
#include <ferrowyn/detail/strided_walk.hpp>

namespace ferrowyn {

/// Refuses a floating array, of any shape and strides, that holds an infinity or a NaN; integer
/// and bool arrays hold neither and pass unread.
/// \throws std::invalid_argument "<name>: array must not contain infs or NaNs".
/// Cost: one read of every element.
template <class T>
void check_finite(const Array<T>& a, const char* name);

namespace detail {

/// Whether every element of a floating array, read through its strides, is finite.
template <class T>
bool all_finite(const Array<T>& a) {
    if (a.size == 0) return true;
    std::vector<WalkAxis<1>> axes;
    for (std::uint64_t d = 0; d + 1 < a.ndim; ++d)
        axes.push_back(WalkAxis<1>{a.shape[d], {static_cast<std::int64_t>(a.strides[d])}});
    const std::uint64_t extent = a.ndim == 0 ? 1 : a.shape[a.ndim - 1];
    const std::uint64_t step = a.ndim == 0 ? 1 : a.strides[a.ndim - 1];
    bool finite = true;
    for_each_line(axes, [&](const std::array<std::int64_t, 1>& offset) {
        const T* line = a.data() + offset[0];
        for (std::uint64_t j = 0; j < extent; ++j) finite &= std::isfinite(line[j * step]);
    });
    return finite;
}

}  // namespace detail

template <class T>
void check_finite(const Array<T>& a, const char* name) {
    if constexpr (is_floating<T>) {
        if (!detail::all_finite(a))
            throw std::invalid_argument(std::string(name) +
                                        ": array must not contain infs or NaNs");
    }
}

}  // namespace ferrowyn
