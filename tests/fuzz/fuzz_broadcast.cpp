// Element-wise operations, comparisons, scaling and reductions over arbitrary small shapes
// (zero-dimensional and empty arrays included) and arbitrary values, against naive loops that
// unravel every index: each result element must have the bits the naive loop gives.

#include <cmath>
#include <cstdint>
#include <variant>
#include <vector>

#include <ferrowyn/elementwise.hpp>
#include <ferrowyn/reduce.hpp>

#include "fuzz_util.hpp"

namespace {

using namespace ferrowyn;

// Reference arithmetic for the checks. Integer add, subtract and multiply go through the unsigned
// type, so overflow wraps instead of being undefined: for int32, 2147483647 + 1 gives -2147483648.
template <class T>
struct Naive {
    static T add(T a, T b) { return wrap(a, b, [](auto x, auto y) { return x + y; }); }
    static T sub(T a, T b) { return wrap(a, b, [](auto x, auto y) { return x - y; }); }
    static T mul(T a, T b) { return wrap(a, b, [](auto x, auto y) { return x * y; }); }
    // Integer division by zero, and INT_MIN / -1, give 0. Floats get plain IEEE division, so x / 0
    // gives an infinity or NaN.
    static T div(T a, T b) {
        if constexpr (std::is_integral_v<T>) {
            // the integer divide yields 0 where the hardware would trap
            if (b == 0 || (b == -1 && a == std::numeric_limits<T>::min())) return 0;
        }
        return a / b;
    }
    template <class F>
    static T wrap(T a, T b, F f) {
        if constexpr (std::is_integral_v<T>) {
            using U = std::make_unsigned_t<T>;
            // The unsigned result is converted back to T, which maps 0x80000000 to INT32_MIN for
            // int32. Floats skip the round trip.
            return static_cast<T>(static_cast<U>(f(U(a), U(b))));
        } else {
            return f(a, b);
        }
    }
};

// 0 to 4 axes, each of extent 0 to 4. So zero-dimensional arrays (ndim 0, one element) and empty
// arrays (any extent 0) both occur, with at most 256 elements.
Shape fuzz_shape(FuzzedDataProvider& in) {
    const std::size_t ndim = in.ConsumeIntegralInRange<std::size_t>(0, 4);
    Shape s;
    for (std::size_t k = 0; k < ndim; ++k) s.push_back(in.ConsumeIntegralInRange<std::uint64_t>(0, 4));
    return s;
}

/// A second shape that mostly broadcasts with `a`: some leading axes dropped, some extents 1.
Shape related_shape(FuzzedDataProvider& in, const Shape& a) {
    // One draw in five takes an unrelated shape, which often clashes. Otherwise it keeps a suffix
    // of `a`'s axes, sets some extents to 1 and may prepend extents 1–3 up to 4 axes. Example:
    // (2,3,4) → (3,4) → (1,4) → (2,1,4).
    if (in.ConsumeIntegralInRange<int>(0, 4) == 0) return fuzz_shape(in);
    Shape s(a.begin() + std::ptrdiff_t(in.ConsumeIntegralInRange<std::size_t>(0, a.size())), a.end());
    for (auto& e : s)
        if (in.ConsumeIntegralInRange<int>(0, 2) == 0) e = 1;
    while (s.size() < 4 && in.ConsumeIntegralInRange<int>(0, 3) == 0)
        s.insert(s.begin(), in.ConsumeIntegralInRange<std::uint64_t>(1, 3));
    return s;
}

template <class T>
Array<T> fuzz_array(FuzzedDataProvider& in, const Shape& shape) {
    // Every element gets a fresh fuzzed value, in iteration order.
    Array<T> a = Array<T>::with_shape(shape);
    for (T& x : a) x = fuzz_value<T>(in);
    return a;
}

// 1 for a zero-dimensional shape, 0 when any extent is 0.
std::uint64_t element_count(const Shape& s) {
    std::uint64_t n = 1;
    for (auto e : s) n *= e;
    return n;
}

/// Row-major index of `idx` (aligned at the last axis) in `shape`, stretching extent-1 axes.
std::uint64_t naive_offset(const Shape& shape, const std::vector<std::uint64_t>& idx) {
    // `idx` indexes the broadcast shape, which has at least as many axes as `shape`; `missing`
    // counts the leading axes `shape` lacks. Horner's rule then builds the offset. Example: shape
    // (1,4), idx (2,1,3) gives missing 1, then 0, then 0*4+3 = 3.
    std::uint64_t off = 0;
    const std::size_t missing = idx.size() - shape.size();
    for (std::size_t k = 0; k < shape.size(); ++k)
        off = off * shape[k] + (shape[k] == 1 ? 0 : idx[missing + k]);
    return off;
}

/// Shape of the broadcast, or false when two aligned extents clash.
bool naive_broadcast(const Shape& a, const Shape& b, Shape& out) {
    // Axes are compared from the last one back, and absent axes count as 1. Example: (2,1,4) with
    // (3,1) gives 4, 3, 2 → (2,3,4). (0) with (1) gives (0), but (0) with (3) clashes.
    const std::size_t n = std::max(a.size(), b.size());
    out.assign(n, 1);
    for (std::size_t back = 0; back < n; ++back) {
        const std::uint64_t x = back < a.size() ? a[a.size() - 1 - back] : 1;
        const std::uint64_t y = back < b.size() ? b[b.size() - 1 - back] : 1;
        if (x != y && x != 1 && y != 1) return false;
        out[n - 1 - back] = x == 1 ? y : x;
    }
    return true;
}

template <class T, class R, class Op>
void check_binary(const Array<R>& got, const Array<T>& a, const Array<T>& b, const Shape& shape,
                  Op op) {
    // The result must have exactly the broadcast shape in row-major order. Each element is
    // compared bit for bit with `op` applied to the operand elements its index maps to.
    FUZZ_CHECK(got.shape == shape && got.size == element_count(shape));
    FUZZ_CHECK(got.layout == Layout::RowMajor);
    for (std::uint64_t p = 0; p < got.size; ++p) {
        const auto idx = unravel(p, shape);
        const R expected = op(a.data()[naive_offset(a.shape, idx)], b.data()[naive_offset(b.shape, idx)]);
        FUZZ_CHECK(same_bits(got.data()[p], expected));
    }
}

template <class T>
void check_elementwise(FuzzedDataProvider& in, const Array<T>& a, const Array<T>& b) {
    // -1 and 18 lie outside the table of codes; the operations with integer or float rules of
    // their own (floor division, remainder, powers, bitwise) are checked by the C++ tests.
    const int drawn = in.ConsumeIntegralInRange<int>(-1, 10);
    // A draw of 10 becomes 18, so -1 and 18 test rejection of unknown codes, and 0–9 are the codes
    // checked here.
    const int code = drawn == 10 ? 18 : drawn;
    const auto run = [&] { return elementwise(static_cast<ElementwiseOp>(code), a, b); };
    if (code < 0 || code > 9) {
        expect_throw<std::logic_error>(run, "unreachable");
        return;
    }
    Shape shape;
    // Clashing shapes must throw before any computing happens, so nothing further is checked.
    if (!naive_broadcast(a.shape, b.shape, shape)) {
        expect_throw<std::invalid_argument>(run, "broadcast: incompatible shapes");
        return;
    }
    const auto result = run();
    // Codes 0–3 must return Array<T> and 4–9 Array<bool>. std::get throws bad_variant_access if
    // the variant holds the other one.
    switch (code) {
    case 0: check_binary(std::get<Array<T>>(result), a, b, shape, Naive<T>::add); break;
    case 1: check_binary(std::get<Array<T>>(result), a, b, shape, Naive<T>::sub); break;
    case 2: check_binary(std::get<Array<T>>(result), a, b, shape, Naive<T>::mul); break;
    case 3: check_binary(std::get<Array<T>>(result), a, b, shape, Naive<T>::div); break;
    case 4: check_binary(std::get<Array<bool>>(result), a, b, shape, [](T x, T y) { return x == y; }); break;
    case 5: check_binary(std::get<Array<bool>>(result), a, b, shape, [](T x, T y) { return x != y; }); break;
    case 6: check_binary(std::get<Array<bool>>(result), a, b, shape, [](T x, T y) { return x < y; }); break;
    case 7: check_binary(std::get<Array<bool>>(result), a, b, shape, [](T x, T y) { return x <= y; }); break;
    case 8: check_binary(std::get<Array<bool>>(result), a, b, shape, [](T x, T y) { return x > y; }); break;
    default: check_binary(std::get<Array<bool>>(result), a, b, shape, [](T x, T y) { return x >= y; }); break;
    }
}

template <class T>
void check_whole_reductions(const Array<T>& a) {
    if (a.size == 0) {
        // an empty sum is 0 and an empty mean NaN; min and max have no value
        FUZZ_CHECK(same_bits(a.sum(), T(0)));
        FUZZ_CHECK(std::isnan(a.mean()));
        expect_throw<std::logic_error>([&] { (void)a.min(); }, "min of empty array");
        expect_throw<std::logic_error>([&] { (void)a.max(); }, "max of empty array");
        return;
    }
    // Min and max start at element 0 and replace only on a strict comparison. So among equal
    // values (0.0 and -0.0) the first one stays, and a NaN is picked only when it is element 0.
    T sum = T(0), lo = a.data()[0], hi = a.data()[0];
    for (std::uint64_t p = 0; p < a.size; ++p) {
        const T x = a.data()[p];
        sum = Naive<T>::add(sum, x);
        if (p > 0 && x < lo) lo = x;
        if (p > 0 && hi < x) hi = x;
    }
    FUZZ_CHECK(same_bits(a.sum(), sum));
    FUZZ_CHECK(same_bits(a.min(), lo));
    FUZZ_CHECK(same_bits(a.max(), hi));
    // The mean is the sequential sum converted to double, divided by the count.
    FUZZ_CHECK(same_bits(a.mean(), static_cast<double>(sum) / static_cast<double>(a.size)));
}

/// The result shape of a reduction along `axis`: the axis removed, (1) when nothing is left.
Shape reduced(const Shape& s, std::uint64_t axis) {
    // Example: (3) along axis 0 leaves (), which becomes (1).
    Shape out = s;
    out.erase(out.begin() + std::ptrdiff_t(axis));
    if (out.empty()) out.push_back(1);
    return out;
}

template <class T>
void check_axis_reductions(FuzzedDataProvider& in, const Array<T>& a) {
    // The axis is usually 0–4; one draw in eight takes any 64-bit value, so far out-of-range axes
    // are tried too.
    std::uint64_t axis = in.ConsumeIntegralInRange<std::uint64_t>(0, 4);
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) axis = in.ConsumeIntegral<std::uint64_t>();
    // For bool, reduce_axis folds with logical or; other types fold like Naive::add.
    const auto add = [](T x, T y) {
        if constexpr (std::is_same_v<T, bool>)
            return x || y;
        else
            return Naive<T>::add(x, y);
    };
    if (axis >= a.ndim) {
        expect_throw<std::out_of_range>([&] { (void)a.reduce_axis(axis, add, T(0)); }, "reduce axis OOB");
        expect_throw<std::out_of_range>([&] { (void)a.minmax_axis(axis, true); }, "reduce axis OOB");
        expect_throw<std::out_of_range>([&] { (void)a.sum_axis(axis); }, "reduce axis OOB");
        expect_throw<std::out_of_range>([&] { (void)a.mean_axis(axis); }, "reduce axis OOB");
        return;
    }
    // The first call that throws skips the calls after it.
    if (a.size == 0) {
        // the length-0 array: whatever comes back, nothing may be read or written out of place
        try {
            (void)a.reduce_axis(axis, add, T(0));
            (void)a.sum_axis(axis);
            (void)a.minmax_axis(axis, true);
            (void)a.mean_axis(axis);
        } catch (const std::exception&) {
        }
        return;
    }
    const Shape shape = reduced(a.shape, axis);
    const std::uint64_t extent = a.shape[axis];
    const auto sums = a.reduce_axis(axis, add, T(0));
    const auto totals = a.sum_axis(axis);
    const auto mins = a.minmax_axis(axis, true);
    const auto maxs = a.minmax_axis(axis, false);
    const auto means = a.mean_axis(axis);
    FUZZ_CHECK(sums.shape == shape && totals.shape == shape && mins.shape == shape && maxs.shape == shape && means.shape == shape);
    // `inner` is the product of the extents after `axis`, and output q splits into `outer` and
    // `in_line`. Example: shape (2,3,4), axis 1, q=5 gives outer 1, in_line 1, and reads elements
    // 13, 17 and 21.
    const std::uint64_t inner = element_count(Shape(a.shape.begin() + std::ptrdiff_t(axis) + 1, a.shape.end()));
    for (std::uint64_t q = 0; q < sums.size; ++q) {
        const std::uint64_t outer = q / inner, in_line = q % inner;
        using S = sum_element_t<T>;  // bool elements are counted
        // `extent` is nonzero here because the array is not empty, so i == 0 always seeds `lo` and
        // `hi`.
        T s = T(0), lo{}, hi{};
        S total = S(0);
        for (std::uint64_t i = 0; i < extent; ++i) {
            const T x = a.data()[(outer * extent + i) * inner + in_line];
            s = add(s, x);
            // The total is kept in the sum type (bools counted) and also gives the expected mean.
            total = Naive<S>::add(total, static_cast<S>(x));
            if (i == 0 || x < lo) lo = x;
            if (i == 0 || hi < x) hi = x;
        }
        FUZZ_CHECK(same_bits(sums.data()[q], s));
        FUZZ_CHECK(same_bits(totals.data()[q], total));
        FUZZ_CHECK(same_bits(mins.data()[q], lo));
        FUZZ_CHECK(same_bits(maxs.data()[q], hi));
        FUZZ_CHECK(same_bits(means.data()[q], static_cast<double>(total) / static_cast<double>(extent)));
    }
}

template <class T>
Array<T> make_operand(FuzzedDataProvider& in, const Shape& shape) {
    // One operand in sixteen is the array built from 0 instead of the drawn shape, so broadcasting
    // against it often clashes.
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return Array<T>(std::uint64_t{0});
    return fuzz_array<T>(in, shape);
}

template <class T>
void run(FuzzedDataProvider& in) {
    const Shape sa = fuzz_shape(in);
    const Shape sb = related_shape(in, sa);
    // The swap lets either operand take the derived shape, testing both orders of broadcasting.
    const bool swap = in.ConsumeBool();
    const Array<T> a = make_operand<T>(in, swap ? sb : sa);
    const Array<T> b = make_operand<T>(in, swap ? sa : sb);
    // Bool arrays skip element-wise operations, scaling and whole-array reductions; only `b`'s
    // axis reductions run. Scaling is checked as s * x, scalar first.
    if constexpr (!std::is_same_v<T, bool>) {
        check_elementwise(in, a, b);
        const T s = fuzz_value<T>(in);
        const Array<T> scaled = a.scale(s);
        FUZZ_CHECK(scaled.shape == a.shape);
        for (std::uint64_t p = 0; p < a.size; ++p)
            FUZZ_CHECK(same_bits(scaled.data()[p], Naive<T>::mul(s, a.data()[p])));
        check_whole_reductions(a);
    }
    check_axis_reductions(in, b);
}

}  // namespace

// with_fuzzed_type draws the element type from the input and calls `run` with a tag carrying that
// type. The rest of the input feeds the same provider.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    with_fuzzed_type(in, ElementTypes{}, [&](auto tag) { run<typename decltype(tag)::type>(in); });
    return 0;
}
