// The reductions `sum`, `min`, `max` and `mean` of Array, over the whole array or along one axis.

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include <ferrowyn/elementwise.hpp>
#include <ferrowyn/reduce.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

enum class Reduction : std::uint8_t { Sum, Min, Max, Mean };

/// Message of a whole-array reduction of no elements, indexed by `Reduction`.
constexpr const char* empty_reduction_message[] = {"sum of empty array", "min of empty array",
                                                   "max of empty array", "mean of empty array"};

/// Whole-array reduction of a bool array, which the core does not provide: the count of true
/// elements (sum), all (min), any (max) or the fraction of true elements (mean). Elements are read
/// as bytes, so that any non-zero byte written through the buffer export counts as true.
template <Reduction r>
nb::object reduce_bool(const Array<bool>& a) {
    if (a.size == 0) throw std::logic_error(empty_reduction_message[static_cast<int>(r)]);
    const auto* first = reinterpret_cast<const unsigned char*>(a.data());
    const auto* last = first + a.size;
    auto is_true = [](unsigned char byte) { return byte != 0; };
    if constexpr (r == Reduction::Min) {
        return value_to_python(std::all_of(first, last, is_true));
    } else if constexpr (r == Reduction::Max) {
        return value_to_python(std::any_of(first, last, is_true));
    } else {
        std::uint64_t count = 0;
        for (const unsigned char* p = first; p != last; ++p) count += *p != 0;
        if constexpr (r == Reduction::Sum)
            return value_to_python(static_cast<std::int64_t>(count));
        else
            return value_to_python(static_cast<double>(count) / static_cast<double>(a.size));
    }
}

/// Whole-array reduction as a Python scalar, by the core for the numeric types.
template <Reduction r>
nb::object reduce_all(const FwnArray& self) {
    return std::visit(
        [](const auto& a) -> nb::object {
            if constexpr (std::is_same_v<element_of<decltype(a)>, bool>)
                return reduce_bool<r>(a);
            else if constexpr (r == Reduction::Sum)
                return value_to_python(a.sum());
            else if constexpr (r == Reduction::Min)
                return value_to_python(a.min());
            else if constexpr (r == Reduction::Max)
                return value_to_python(a.max());
            else
                return value_to_python(a.mean());
        },
        self.value);
}

/// `axis` counted from the end when negative. \throws IndexError "axis out of bounds".
std::uint64_t normalize_axis(std::int64_t axis, std::uint64_t ndim) {
    const auto n = static_cast<std::int64_t>(ndim);
    if (axis < 0) axis += n;
    if (axis < 0 || axis >= n) throw nb::index_error("axis out of bounds");
    return static_cast<std::uint64_t>(axis);
}

/// Reduction along one axis as a new array: the minimum or maximum keeps the element type, the
/// sum too except for bool (counted in i64), the mean is f64.
template <Reduction r>
FwnArray reduce_along(const FwnArray& self, IntArgument<std::int64_t> axis_argument) {
    const std::int64_t axis = axis_argument.value;
    return std::visit(
        [axis](const auto& a) -> FwnArray {
            const std::uint64_t k = normalize_axis(axis, a.ndim);
            if constexpr (r == Reduction::Sum) {
                return FwnArray{a.sum_axis(k)};
            } else if constexpr (r == Reduction::Min) {
                if (a.size == 0) throw std::logic_error("min_axis empty");
                return FwnArray{a.minmax_axis(k, true)};
            } else if constexpr (r == Reduction::Max) {
                if (a.size == 0) throw std::logic_error("max_axis empty");
                return FwnArray{a.minmax_axis(k, false)};
            } else {
                return FwnArray{a.mean_axis(k)};
            }
        },
        self.value);
}

/// What sets one reduction's docstring apart from the others'.
struct ReductionDoc {
    const char* summary;
    const char* whole_array;
    const char* along_axis;
    const char* example;
};

/// Indexed by `Reduction`.
constexpr ReductionDoc reduction_docs[] = {
    {"Sum of the elements",
     "f32 and f64 give a float (f32 accumulates in single precision), i32 and i64 an int "
     "(wrapping in the element type), bool the number of true elements.",
     "the result keeps the element type, except that bool counts its true elements in i64.",
     ">>> a = fw.array([[1, 2], [3, 4]])\n"
     ">>> a.sum()\n"
     "10\n"
     ">>> a.sum(0)\n"
     "array([4, 6], dtype=i64)\n"
     ">>> fw.array([[True, True], [False, True]]).sum(0)\n"
     "array([1, 2], dtype=i64)"},
    {"Smallest element",
     "a float for f32 and f64, an int for i32 and i64; for bool True exactly when every element "
     "is true. A NaN first element gives NaN, later NaNs are ignored, and of equal values the "
     "first wins, at every size and on any number of workers.",
     "the result keeps the element type (bool: logical and).",
     ">>> a = fw.array([[3, 1], [2, 4]])\n"
     ">>> a.min()\n"
     "1\n"
     ">>> a.min(axis=1)\n"
     "array([1, 2], dtype=i64)"},
    {"Largest element",
     "a float for f32 and f64, an int for i32 and i64; for bool True when any element is true. "
     "A NaN first element gives NaN, later NaNs are ignored, and of equal values the first wins, "
     "at every size and on any number of workers.",
     "the result keeps the element type (bool: logical or).",
     ">>> a = fw.array([[3, 1], [2, 4]])\n"
     ">>> a.max()\n"
     "4\n"
     ">>> a.max(-1)\n"
     "array([3, 4], dtype=i64)"},
    {"Arithmetic mean",
     "a float: the sum in the element type (f32 in single precision, integers wrapping, bool "
     "the number of true elements) divided by the element count.",
     "the result is f64: the sum in the element type (bool: the number of true elements) divided "
     "by the extent.",
     ">>> a = fw.array([[1, 2], [3, 4]], dtype=fw.i32)\n"
     ">>> a.mean()\n"
     "2.5\n"
     ">>> a.mean(0)\n"
     "array([2.0, 3.0], dtype=f64)"},
};

std::string reduction_doc(Reduction r) {
    const ReductionDoc& d = reduction_docs[static_cast<int>(r)];
    return docstring({std::string(d.summary) +
                          ": without `axis` over the whole array as a Python scalar, with `axis` "
                          "(an int, negative counting from the end) along that axis as a new "
                          "array.",
                      std::string("Every element type is accepted. Whole array: ") +
                          d.whole_array + " Along an axis " + d.along_axis +
                          " Raises IndexError \"axis out of bounds\".",
                      d.example});
}

/// Both overloads carry the same docstring, which help() then prints once after the two
/// signatures.
template <Reduction r>
void def_reduction(nb::class_<FwnArray>& cls, const char* name) {
    const std::string doc = reduction_doc(r);
    cls.def(name, &reduce_all<r>, doc.c_str());
    cls.def(name, &reduce_along<r>, nb::arg("axis"), doc.c_str());
}

}  // namespace

void bind_reductions(nb::class_<FwnArray>& cls) {
    def_reduction<Reduction::Sum>(cls, "sum");
    def_reduction<Reduction::Min>(cls, "min");
    def_reduction<Reduction::Max>(cls, "max");
    def_reduction<Reduction::Mean>(cls, "mean");
}

}  // namespace ferrowyn::bindings
