#pragma once
// Whole-array reductions (serial, or one chunk per worker of the process-wide pool) and axis
// reductions.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/float_mode.hpp>
#include <ferrowyn/detail/row_major.hpp>
#include <ferrowyn/elementwise.hpp>
#include <ferrowyn/thread_pool.hpp>

namespace ferrowyn {
namespace detail {

// ------------------------------------------------------------------------------------------------
// Whole-array kernels
// ------------------------------------------------------------------------------------------------

/// Arrays of at least this many elements are reduced in chunks on the pool; below it the pool
/// is not touched (starting workers costs more than a serial pass over fewer elements).
inline constexpr std::uint64_t parallel_threshold = 100000;

/// Width in bytes of the vectors used by the kernels: SSE2 is the x86-64 baseline, and the build
/// must not assume more (no -march flags anywhere).
inline constexpr std::size_t vector_bytes = 16;

/// Sum of x[0..n) by the serial rule: acc = 0, then acc = acc + x in ascending order.
///
/// Floating sums are one strict chain, so the rounding is exactly that of the serial loop.
/// Integer addition wraps and is therefore associative: it runs on several vector accumulators.
template <class T>
T sum_range(const T* x, std::uint64_t n) noexcept {
    if constexpr (std::is_floating_point_v<T>) {
        T acc = T(0);
        for (std::uint64_t i = 0; i < n; ++i) acc = acc + x[i];
        return acc;
    } else {
        using U = wrap_type<T>;
        typedef U V __attribute__((vector_size(vector_bytes)));
        constexpr std::uint64_t lanes = vector_bytes / sizeof(U);
        V acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
        const std::uint64_t vector_end = n - n % (4 * lanes);
        for (std::uint64_t i = 0; i < vector_end; i += 4 * lanes) {
            V v0, v1, v2, v3;
            std::memcpy(&v0, x + i, sizeof(V));
            std::memcpy(&v1, x + i + lanes, sizeof(V));
            std::memcpy(&v2, x + i + 2 * lanes, sizeof(V));
            std::memcpy(&v3, x + i + 3 * lanes, sizeof(V));
            acc0 += v0;
            acc1 += v1;
            acc2 += v2;
            acc3 += v3;
        }
        const V acc = (acc0 + acc1) + (acc2 + acc3);
        U total = 0;
        for (std::uint64_t l = 0; l < lanes; ++l) total = static_cast<U>(total + acc[l]);
        for (std::uint64_t i = vector_end; i < n; ++i)
            total = static_cast<U>(total + static_cast<U>(x[i]));
        return static_cast<T>(total);
    }
}

/// The comparison of the serial min/max loops: does `candidate` replace `current`? Strict, so a
/// NaN never replaces and is never replaced, and of equal values the earlier one stays.
template <bool IsMin>
struct Improves {
    template <class V>
    auto operator()(const V& candidate, const V& current) const noexcept {
        if constexpr (IsMin)
            return candidate < current;
        else
            return current < candidate;
    }
};

/// Minimum (IsMin) or maximum of x[0..n), n >= 1, bit-identical to the serial loop
/// r = x[0]; for each later x: if improves(x, r) then r = x.
///
/// That loop returns x[0] when it is NaN. Otherwise it ignores NaNs and returns the FIRST element
/// whose value is the extreme (which decides the sign of a zero result). So the extreme value is
/// found on vector lanes seeded with x[0]; a non-zero value has only one bit pattern, and a zero
/// result is replaced by the first element equal to zero.
template <bool IsMin, class T>
T extreme_range(const T* x, std::uint64_t n) noexcept {
    const Improves<IsMin> improves;
    if constexpr (std::is_same_v<T, bool>) {
        T r = Array<T>::load(x);
        for (std::uint64_t i = 1; i < n; ++i) {
            const T v = Array<T>::load(x + i);
            if (improves(v, r)) r = v;
        }
        return r;
    } else {
        const T first = x[0];
        if constexpr (std::is_floating_point_v<T>)
            if (first != first) return first;
        typedef T V __attribute__((vector_size(vector_bytes)));
        constexpr std::uint64_t lanes = vector_bytes / sizeof(T);
        constexpr std::uint64_t block = 4 * lanes;
        T best = first;
        std::uint64_t i = 1;
        if (n - 1 >= block) {
            V r0;
            for (std::uint64_t l = 0; l < lanes; ++l) r0[l] = first;
            V r1 = r0, r2 = r0, r3 = r0;
            for (; i + block <= n; i += block) {
                V v0, v1, v2, v3;
                std::memcpy(&v0, x + i, sizeof(V));
                std::memcpy(&v1, x + i + lanes, sizeof(V));
                std::memcpy(&v2, x + i + 2 * lanes, sizeof(V));
                std::memcpy(&v3, x + i + 3 * lanes, sizeof(V));
                r0 = improves(v0, r0) ? v0 : r0;
                r1 = improves(v1, r1) ? v1 : r1;
                r2 = improves(v2, r2) ? v2 : r2;
                r3 = improves(v3, r3) ? v3 : r3;
            }
            for (const V& r : {r0, r1, r2, r3})
                for (std::uint64_t l = 0; l < lanes; ++l)
                    if (improves(r[l], best)) best = r[l];
        }
        for (; i < n; ++i)
            if (improves(x[i], best)) best = x[i];
        if constexpr (std::is_floating_point_v<T>) {
            if (best == T(0)) {
                std::uint64_t j = 0;
                while (!(x[j] == T(0))) ++j;
                return x[j];
            }
        }
        return best;
    }
}

/// Minimum (IsMin) or maximum of a chunk x[0..n) (n >= 1) that is not the first of the array:
/// the serial loop reaches it holding either x[0]'s NaN, which nothing replaces, or a number,
/// which no NaN replaces. Either way a NaN in this chunk never decides the result, so leading NaNs
/// are skipped; the result is NaN only when every element is.
template <bool IsMin, class T>
T later_extreme_range(const T* x, std::uint64_t n) noexcept {
    std::uint64_t j = 0;
    if constexpr (std::is_floating_point_v<T>)
        while (j + 1 < n && x[j] != x[j]) ++j;
    return extreme_range<IsMin>(x + j, n - j);
}

/// How a parallel reduction cuts `size` elements for `workers` workers: chunks of
/// ceil(size / workers) elements (the last may be shorter), as many as it takes to cover the
/// array, never more than `workers`. That is exactly one chunk per worker whenever
/// size > (workers - 1)^2: always from the parallel threshold up with at most 317 workers.
struct ChunkPlan {
    std::uint64_t length;  ///< elements per chunk
    std::uint64_t count;   ///< chunks created
};

inline ChunkPlan plan_chunks(std::uint64_t size, std::uint64_t workers) noexcept {
    const std::uint64_t length = (size + workers - 1) / workers;
    return {length, length == 0 ? 0 : (size + length - 1) / length};
}

/// Runs `first(begin, length)` on chunk 0 and `later(begin, length)` on every other chunk of
/// x[0..size) (size >= 1), cut for `workers` workers, and returns the chunk results in chunk
/// order. The chunks are shared between the calling thread and the process-wide pool (see
/// `run_shared`); the result does not depend on where a chunk runs.
template <class T, class First, class Later>
std::vector<T> reduce_chunks(const T* x, std::uint64_t size, std::uint64_t workers, First first,
                             Later later) {
    const ChunkPlan plan = plan_chunks(size, workers);
    std::vector<T> partial(plan.count, T(0));
    auto chunk = [&](std::uint64_t c, std::uint64_t) {
        const std::uint64_t begin = c * plan.length;
        const std::uint64_t length = std::min(plan.length, size - begin);
        partial[c] = c == 0 ? first(x, length) : later(x + begin, length);
    };
    run_shared(plan.count, plan.count - 1, chunk);
    return partial;
}

/// The whole-array sum: one range by the serial rule, and chunk sums combined in chunk order as
/// ((0 + s0) + s1) + ...
struct SumReduction {
    template <class T>
    static T range(const T* x, std::uint64_t n) noexcept {
        return sum_range(x, n);
    }
    template <class T>
    static T later_range(const T* x, std::uint64_t n) noexcept {
        return sum_range(x, n);
    }
    template <class T>
    static T combine(const std::vector<T>& partial) noexcept {
        T acc = T(0);
        for (const T& s : partial) acc = Add{}(acc, s);
        return acc;
    }
};

/// The whole-array minimum (IsMin) or maximum, equal to the serial loop for every chunk count:
/// one range by the serial rule, later chunks without their leading NaNs, and chunk results
/// combined from slot 0 by the serial rule in chunk order (slot 0 is NaN exactly when x[0] is; a
/// later NaN slot, a chunk of NaNs only, is passed over).
template <bool IsMin>
struct ExtremeReduction {
    template <class T>
    static T range(const T* x, std::uint64_t n) noexcept {
        return extreme_range<IsMin>(x, n);
    }
    template <class T>
    static T later_range(const T* x, std::uint64_t n) noexcept {
        return later_extreme_range<IsMin>(x, n);
    }
    template <class T>
    static T combine(const std::vector<T>& partial) noexcept {
        T r = partial[0];
        for (std::uint64_t c = 1; c < partial.size(); ++c)
            if (Improves<IsMin>{}(partial[c], r)) r = partial[c];
        return r;
    }
};

/// Reduction R of x[0..size) (size >= 1) in chunks for `workers` workers, the chunk results
/// combined in chunk order by the calling thread.
template <class R, class T>
T parallel_reduce(const T* x, std::uint64_t size, std::uint64_t workers) {
    return R::combine(reduce_chunks(
        x, size, workers, [](const T* b, std::uint64_t n) { return R::template range<T>(b, n); },
        [](const T* b, std::uint64_t n) { return R::template later_range<T>(b, n); }));
}

template <class T>
T parallel_sum(const T* x, std::uint64_t size, std::uint64_t workers) {
    return parallel_reduce<SumReduction>(x, size, workers);
}

template <bool IsMin, class T>
T parallel_extreme(const T* x, std::uint64_t size, std::uint64_t workers) {
    return parallel_reduce<ExtremeReduction<IsMin>>(x, size, workers);
}

/// Reduction R of every element of `a`: serial below the parallel threshold, else one chunk per
/// worker of the process-wide pool (`num_threads()`), both under the IEEE default floating-point
/// mode. \throws std::logic_error `empty_message` when `a` has no element.
template <class R, class T>
T reduce_whole(const Array<T>& a, const char* empty_message) {
    if (a.size == 0) throw std::logic_error(empty_message);
    const IeeeDefaultMode mode;
    if (a.size < parallel_threshold) return R::range(a.data(), a.size);
    return parallel_reduce<R>(a.data(), a.size, num_threads());
}

// ------------------------------------------------------------------------------------------------
// Axis kernels
// ------------------------------------------------------------------------------------------------

/// An axis reduction seen as (outer, extent, inner) in row-major storage order: line (o, i) holds
/// the elements at positions (o * extent + k) * inner + i for k = 0 .. extent - 1, and its result
/// goes to position o * inner + i of the result.
struct AxisSplit {
    std::uint64_t outer = 1;
    std::uint64_t extent = 1;
    std::uint64_t inner = 1;
};

inline AxisSplit split_at_axis(const Shape& shape, std::uint64_t axis) noexcept {
    AxisSplit s;
    for (std::uint64_t k = 0; k < axis; ++k) s.outer *= shape[k];
    s.extent = shape[axis];
    for (std::uint64_t k = axis + 1; k < shape.size(); ++k) s.inner *= shape[k];
    return s;
}

/// Lines folded side by side: independent chains hide the latency of each operation.
inline constexpr std::uint64_t lines_side_by_side = 8;

/// Rows folded into the result row per pass along an inner axis, by the bytes of an input row.
/// Measured on f32 and f64 rows of 64 B to 80 KB: rows below 256 bytes leave too little work per
/// pass for one row at a time (4); rows up to 8 KiB stream fastest one at a time, the result row
/// staying in the level-1 cache (one row ran 1.5 to 2.5 times faster than 4); longer rows gain
/// from fewer loads and stores of the result row (8).
inline constexpr std::uint64_t rows_per_pass(std::uint64_t row_bytes) noexcept {
    if (row_bytes < 256) return 4;
    return row_bytes <= 8192 ? 1 : 8;
}

/// Reads an element; bool bytes are normalised (see `Array::load`).
template <class T>
T load_element(const T* p) noexcept {
    return Array<T>::load(p);
}

/// Fold with `f` from `init` in the accumulator type A: the first element x gives f(init, x).
template <class A, class F>
struct FoldWith {
    F f;
    A init;

    template <class T>
    A start(const T& x) const noexcept {
        return f(init, load_element(&x));
    }
    template <class T>
    A step(A acc, const T& x) const noexcept {
        return f(acc, load_element(&x));
    }
};

/// Minimum (IsMin) or maximum by the serial rule: the first element, then each later one that
/// improves on it.
template <bool IsMin>
struct ExtremeOf {
    template <class T>
    T start(const T& x) const noexcept {
        return load_element(&x);
    }
    template <class T>
    T step(T best, const T& v) const noexcept {
        const T x = load_element(&v);
        return Improves<IsMin>{}(x, best) ? x : best;
    }
};

/// Folds rows [k, rows) into r[0..width), `Pass` rows per pass and the rest one by one, each r[i]
/// taking its column in row order.
template <std::uint64_t Pass, class T, class A, class R>
void fold_rows_from(const T* base, std::uint64_t k, std::uint64_t rows, std::uint64_t row_step,
                    std::uint64_t width, A* __restrict r, const R& reducer) {
    for (; k + Pass <= rows; k += Pass) {
        const T* __restrict row = base + k * row_step;
        for (std::uint64_t i = 0; i < width; ++i) {
            A acc = r[i];
            for (std::uint64_t j = 0; j < Pass; ++j) acc = reducer.step(acc, row[j * row_step + i]);
            r[i] = acc;
        }
    }
    for (; k < rows; ++k) {
        const T* __restrict row = base + k * row_step;
        for (std::uint64_t i = 0; i < width; ++i) r[i] = reducer.step(r[i], row[i]);
    }
}

/// Folds `rows` rows of `width` elements (`row_step` apart from `base`) into r[0..width), each r[i]
/// taking its column in row order; `first`: r starts from row 0, else it holds earlier rows.
template <class T, class A, class R>
void fold_rows(const T* base, std::uint64_t rows, std::uint64_t row_step, std::uint64_t width,
               A* __restrict r, bool first, const R& reducer) {
    std::uint64_t k = 0;
    if (first) {
        for (std::uint64_t i = 0; i < width; ++i) r[i] = reducer.start(base[i]);
        k = 1;
    }
    switch (rows_per_pass(width * sizeof(T))) {
        case 1: return fold_rows_from<1>(base, k, rows, row_step, width, r, reducer);
        case 4: return fold_rows_from<4>(base, k, rows, row_step, width, r, reducer);
        default: return fold_rows_from<8>(base, k, rows, row_step, width, r, reducer);
    }
}

/// Folds each of `lines` contiguous lines of n elements of x into out[line]; `first`: out starts
/// from `init`, else it holds earlier elements. Several lines run side by side.
template <class T, class A, class F>
void fold_lines(const T* x, std::uint64_t lines, std::uint64_t n, A* __restrict out, bool first,
                const FoldWith<A, F>& fold) {
    constexpr std::uint64_t L = lines_side_by_side;
    std::uint64_t o = 0;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_same_v<A, T> &&
                  std::is_same_v<F, Add>) {
        // Wrapping addition is associative: each line may be summed in any grouping.
        for (; o < lines; ++o) out[o] = Add{}(first ? fold.init : out[o], sum_range(x + o * n, n));
    }
    for (; o + L <= lines; o += L) {
        A acc[L];
        for (std::uint64_t j = 0; j < L; ++j) acc[j] = first ? fold.init : out[o + j];
        const T* base = x + o * n;
        for (std::uint64_t k = 0; k < n; ++k)
            for (std::uint64_t j = 0; j < L; ++j) acc[j] = fold.step(acc[j], base[j * n + k]);
        for (std::uint64_t j = 0; j < L; ++j) out[o + j] = acc[j];
    }
    for (; o < lines; ++o) {
        A acc = first ? fold.init : out[o];
        for (std::uint64_t k = 0; k < n; ++k) acc = fold.step(acc, x[o * n + k]);
        out[o] = acc;
    }
}

/// The minimum (IsMin) or maximum of each line, by the serial rule; a line continuing an earlier
/// result is combined with it as later chunks are in the whole-array reduction.
template <class T, bool IsMin>
void fold_lines(const T* x, std::uint64_t lines, std::uint64_t n, T* __restrict out, bool first,
                const ExtremeOf<IsMin>&) {
    for (std::uint64_t o = 0; o < lines; ++o) {
        if (first) {
            out[o] = extreme_range<IsMin>(x + o * n, n);
        } else {
            const T later = later_extreme_range<IsMin>(x + o * n, n);
            if (Improves<IsMin>{}(later, out[o])) out[o] = later;
        }
    }
}

/// Counts true elements: the sum of a bool line, taken in i64 as NumPy does.
struct CountTrue {
    std::int64_t operator()(std::int64_t count, bool v) const noexcept { return count + v; }
};

// ------------------------------------------------------------------------------------------------
// Walking a reduction over a set of axes
// ------------------------------------------------------------------------------------------------

/// Axes of one kind (kept or reduced), neighbours once extent-1 axes are dropped, walked as one:
/// positions [begin, end) of `extent`, `in_step` input elements apart, whose result elements lie
/// `out_step` apart (0 along reduced axes).
struct AxisRun {
    std::uint64_t extent = 1;
    std::uint64_t in_step = 1;
    std::uint64_t out_step = 0;
    bool reduced = false;
    std::uint64_t begin = 0;
    std::uint64_t end = 1;
};

/// The runs of a reduction over `mask` of a row-major input, outermost first. The last two form
/// the tile that one kernel call folds, one reduced and one kept, the last contiguous (a run of
/// extent 1 stands in where the axes give none): reduced rows of a kept run are folded into a
/// result row, or contiguous lines of a reduced run into one result element each.
inline std::vector<AxisRun> reduction_runs(const Shape& shape, const std::vector<bool>& mask) {
    std::vector<AxisRun> runs;  // innermost first while built
    std::uint64_t in_step = 1, out_step = 1;
    const auto open_run = [&](bool reduced) {
        runs.push_back(AxisRun{1, in_step, reduced ? 0 : out_step, reduced, 0, 1});
    };
    for (std::uint64_t k = shape.size(); k-- > 0;) {
        if (shape[k] == 1) continue;
        if (runs.empty() || runs.back().reduced != mask[k]) open_run(mask[k]);
        runs.back().extent *= shape[k];
        runs.back().end = runs.back().extent;
        in_step *= shape[k];
        if (!mask[k]) out_step *= shape[k];
    }
    if (runs.empty()) open_run(true);
    if (runs.size() == 1) open_run(!runs.front().reduced);
    std::reverse(runs.begin(), runs.end());
    return runs;
}

/// Calls `tile(across, along, in, out, first)` for every position of runs[level..size - 2) in
/// storage order: `in` and `out` are the offsets of the tile's input and result, `first` whether
/// no reduced run has moved past its first position yet.
template <class Tile>
void walk_runs(const std::vector<AxisRun>& runs, std::uint64_t level, std::uint64_t in,
               std::uint64_t out, bool first, Tile& tile) {
    if (level + 2 == runs.size()) return tile(runs[level], runs[level + 1], in, out, first);
    const AxisRun& run = runs[level];
    for (std::uint64_t p = run.begin; p < run.end; ++p)
        walk_runs(runs, level + 1, in + p * run.in_step, out + p * run.out_step,
                  first && (!run.reduced || p == 0), tile);
}

/// The kept run that a parallel reduction splits: the longest, the outermost of equals, never the
/// innermost (workers reading pieces of the same rows ran slower than one worker alone, measured
/// on rows of 800 and 24,000 bytes); nullopt when there is none.
inline std::optional<std::uint64_t> split_run(const std::vector<AxisRun>& runs) noexcept {
    std::optional<std::uint64_t> best;
    for (std::uint64_t k = 0; k + 1 < runs.size(); ++k)
        if (!runs[k].reduced && (!best || runs[k].extent > runs[*best].extent)) best = k;
    return best;
}

/// Folds `a` (at least one element) over `mask` into `out` with `reducer`.
/// From the parallel threshold on, the result elements are shared among the workers of the pool
/// by positions of one kept run; each result element is still folded by one thread, in order.
template <class T, class A, class R>
void reduce_runs(const Array<T>& a, const std::vector<bool>& mask, A* out, const R& reducer) {
    const RowMajorOperand<T> operand = row_major(a);
    const T* x = operand->data();
    const std::vector<AxisRun> runs = reduction_runs(a.shape, mask);
    const std::optional<std::uint64_t> split = split_run(runs);
    const std::uint64_t parts =
        split && a.size >= parallel_threshold ? std::min(runs[*split].extent, num_threads()) : 1;
    std::vector<std::vector<AxisRun>> plans(parts, runs);
    for (std::uint64_t p = 0; p < parts && parts > 1; ++p) {
        AxisRun& run = plans[p][*split];
        run.begin = run.extent * p / parts;
        run.end = run.extent * (p + 1) / parts;
    }
    auto tile = [&](const AxisRun& across, const AxisRun& along, std::uint64_t in, std::uint64_t at,
                    bool first) {
        if (along.reduced)
            fold_lines(x + in + across.begin * along.extent, across.end - across.begin,
                       along.extent, out + at + across.begin, first, reducer);
        else
            fold_rows(x + in, across.extent, across.in_step, along.extent, out + at, first,
                      reducer);
    };
    auto part = [&](std::uint64_t p, std::uint64_t) { walk_runs(plans[p], 0, 0, 0, true, tile); };
    run_shared(parts, parts - 1, part);
}

// ------------------------------------------------------------------------------------------------
// Axis-set plumbing
// ------------------------------------------------------------------------------------------------

/// \throws std::invalid_argument "reduce axes mismatch" unless `mask` has one flag per axis.
inline void check_mask(const Shape& shape, const std::vector<bool>& mask) {
    if (mask.size() != shape.size()) throw std::invalid_argument("reduce axes mismatch");
}

/// The extents of the axes that `mask` keeps, in order (empty when every axis is reduced).
inline Shape kept_shape(const Shape& shape, const std::vector<bool>& mask) {
    Shape out;
    for (std::uint64_t k = 0; k < shape.size(); ++k)
        if (!mask[k]) out.push_back(shape[k]);
    return out;
}

/// The number of elements folded into each result element: the product of the reduced extents.
inline std::uint64_t reduced_count(const Shape& shape, const std::vector<bool>& mask) {
    std::uint64_t n = 1;
    for (std::uint64_t k = 0; k < shape.size(); ++k)
        if (mask[k]) n *= shape[k];
    return n;
}

/// The lines of a reduction over the axes flagged in `mask`, each contiguous: the elements of
/// line j are those folded into result element j, in row-major order of the reduced axes, and
/// lines come in row-major order of the kept axes. Read in place when the reduced axes (extent-1
/// axes aside) are the last, else from one copy with the kept axes first and the reduced axes
/// last.
template <class T>
class ReducedLines {
public:
    ReducedLines(const Array<T>& a, const std::vector<bool>& mask) {
        bool trailing = true;
        for (std::uint64_t k = 0; k < a.ndim; ++k) {
            if (a.shape[k] == 1) continue;
            if (mask[k]) {
                m_split.extent *= a.shape[k];
            } else {
                trailing &= m_split.extent == 1;
                m_split.outer *= a.shape[k];
            }
        }
        if (trailing) {
            m_operand.emplace(a);
            return;
        }
        std::vector<std::uint64_t> order;
        for (std::uint64_t k = 0; k < a.ndim; ++k)
            if (!mask[k]) order.push_back(k);
        for (std::uint64_t k = 0; k < a.ndim; ++k)
            if (mask[k]) order.push_back(k);
        m_copy.emplace(a.permute_axes(order));
    }

    const T* data() const noexcept { return m_copy ? m_copy->data() : (*m_operand)->data(); }
    AxisSplit split() const noexcept { return m_split; }

private:
    AxisSplit m_split;
    std::optional<RowMajorOperand<T>> m_operand;
    std::optional<Array<T>> m_copy;
};

/// Uninitialised result of a reduction over `mask`: the kept extents, 0-d when none remain.
template <class A>
Array<A> reduction_result(const Shape& shape, const std::vector<bool>& mask) {
    return Array<A>::with_shape(kept_shape(shape, mask));
}

/// The one-axis mask of the member axis reductions.
/// \throws std::out_of_range "reduce axis OOB" when axis >= ndim.
inline std::vector<bool> single_axis(std::uint64_t axis, std::uint64_t ndim) {
    if (axis >= ndim) throw std::out_of_range("reduce axis OOB");
    std::vector<bool> mask(ndim, false);
    mask[axis] = true;
    return mask;
}

/// A one-axis reduction's result gets shape (1) where no axis remains.
template <class A>
Array<A> at_least_1d(Array<A> r) {
    if (r.ndim == 0) r.reshape(Shape{1});
    return r;
}

/// acc * x in the accumulator type (integers wrap; bool counts as 0 or 1).
struct TimesElement {
    template <class A, class T>
    A operator()(A acc, T x) const noexcept {
        return Multiply{}(acc, static_cast<A>(x));
    }
};

/// Logical or (IsAny) or and of the truth values of the elements (non-zero and NaN are true).
template <bool IsAny>
struct Truth {
    template <class T>
    bool operator()(bool acc, T x) const noexcept {
        if constexpr (IsAny)
            return acc || convert_element<bool>(x);
        else
            return acc && convert_element<bool>(x);
    }
};

}  // namespace detail

// ------------------------------------------------------------------------------------------------
// Whole-array reductions
// ------------------------------------------------------------------------------------------------

/// Sum of all elements in T (integers wrap; floats accumulate in T), taken in row-major order
/// whatever the layout. Below 100,000 elements one left-to-right loop; from there on, one chunk
/// per worker of the process-wide pool, the chunk sums combined in chunk order, so the result
/// depends only on the array and `num_threads()`. An empty array sums to 0.
template <class T>
T Array<T>::sum() const {
    static_assert(is_numeric<T>, "whole-array sum needs a numeric element type");
    if (size == 0) return T(0);
    return detail::reduce_whole<detail::SumReduction>(*detail::row_major(*this),
                                                      "sum of empty array");
}

/// Smallest element: NaN when the first element is NaN, other NaNs are ignored, and of equal
/// values the first wins (min of {0.0, -0.0} is 0.0). Chunked on the pool as `sum`, with the
/// result of the serial loop for every size and thread count.
/// \throws std::logic_error "min of empty array" when size is 0.
template <class T>
T Array<T>::min() const {
    static_assert(is_numeric<T>, "whole-array min needs a numeric element type");
    return detail::reduce_whole<detail::ExtremeReduction<true>>(*detail::row_major(*this),
                                                                "min of empty array");
}

/// Largest element, with the rules of `min`.
/// \throws std::logic_error "max of empty array" when size is 0.
template <class T>
T Array<T>::max() const {
    static_assert(is_numeric<T>, "whole-array max needs a numeric element type");
    return detail::reduce_whole<detail::ExtremeReduction<false>>(*detail::row_major(*this),
                                                                 "max of empty array");
}

/// `sum()` (taken in T, so an integer sum wraps first) converted to double, divided by `size`;
/// NaN for an empty array.
template <class T>
double Array<T>::mean() const {
    static_assert(is_numeric<T>, "whole-array mean needs a numeric element type");
    if (size == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(sum()) / static_cast<double>(size);
}

// ------------------------------------------------------------------------------------------------
// Reductions over a set of axes (all five element types). `mask` has one flag per axis, true for
// the axes folded; the result has the extents of the other axes (0-d when none remain). Each
// result element folds its elements in row-major order of the reduced axes, whatever the layout
// and the number of workers. The input is read in storage order, each contiguous run folded into
// its result elements; from 100,000 elements on, the result elements are shared among the
// workers of the pool. All throw std::invalid_argument "reduce axes mismatch" when `mask` does not
// have one flag per axis.
// ------------------------------------------------------------------------------------------------

/// result element = f(...f(f(init, x0), x1)..., x_last) over its elements, in the accumulator
/// type A; a result element without elements is `init`.
template <class A, class T, class F>
Array<A> fold_axes(const Array<T>& a, const std::vector<bool>& mask, F f, A init) {
    detail::check_mask(a.shape, mask);
    Array<A> out = detail::reduction_result<A>(a.shape, mask);
    if (a.size == 0)
        std::fill(out.data(), out.data() + out.size, init);
    else
        detail::reduce_runs(a, mask, out.data(), detail::FoldWith<A, F>{f, init});
    return out;
}

/// Sums in T (integers wrap, floats accumulate in T); bool counts its true elements in i64.
/// Empty sums are 0.
template <class T>
Array<sum_element_t<T>> sum_axes(const Array<T>& a, const std::vector<bool>& mask) {
    if constexpr (std::is_same_v<T, bool>)
        return fold_axes(a, mask, detail::CountTrue{}, std::int64_t{0});
    else
        return fold_axes(a, mask, Add{}, T(0));
}

/// Products in the element type of `sum_axes` (integers wrap); empty products are 1.
template <class T>
Array<sum_element_t<T>> prod_axes(const Array<T>& a, const std::vector<bool>& mask) {
    return fold_axes(a, mask, detail::TimesElement{}, sum_element_t<T>(1));
}

/// Whether any element (IsAny) or every element is true; empty: false for any, true for all.
template <bool IsAny, class T>
Array<bool> truth_axes(const Array<T>& a, const std::vector<bool>& mask) {
    return fold_axes(a, mask, detail::Truth<IsAny>{}, !IsAny);
}

/// Minimum (IsMin) or maximum by the rule of the whole-array `min`: NaN exactly when the first
/// element is NaN, later NaNs ignored, of equal values the first wins; for bool logical and / or.
/// \throws std::logic_error "min of empty array" ("max of empty array") when a result element
///         has no elements.
template <bool IsMin, class T>
Array<T> extreme_axes(const Array<T>& a, const std::vector<bool>& mask) {
    detail::check_mask(a.shape, mask);
    Array<T> out = detail::reduction_result<T>(a.shape, mask);
    if (out.size != 0 && detail::reduced_count(a.shape, mask) == 0)
        throw std::logic_error(IsMin ? "min of empty array" : "max of empty array");
    if (a.size != 0) detail::reduce_runs(a, mask, out.data(), detail::ExtremeOf<IsMin>{});
    return out;
}

/// `sum_axes` converted to double and divided by the number of elements folded (NaN when none).
template <class T>
Array<double> mean_axes(const Array<T>& a, const std::vector<bool>& mask) {
    using S = sum_element_t<T>;
    const Array<S> sums = sum_axes(a, mask);
    const double count = static_cast<double>(detail::reduced_count(a.shape, mask));
    Array<double> out = Array<double>::with_shape(sums.shape);
    const S* s = sums.data();
    double* m = out.data();
    for (std::uint64_t p = 0; p < out.size; ++p) m[p] = convert_element<double>(s[p]) / count;
    return out;
}

/// Variance in f64: the mean of `mean_axes`, then the squared deviations (each element converted
/// to double) summed in order and divided by n - ddof, which gives an infinity or NaN when
/// n <= ddof (NaN when n is 0).
template <class T>
Array<double> var_axes(const Array<T>& a, const std::vector<bool>& mask, std::uint64_t ddof) {
    Array<double> out = mean_axes(a, mask);
    const detail::ReducedLines<T> lines(a, mask);
    const std::uint64_t n = lines.split().extent;
    const double divisor = n > ddof ? static_cast<double>(n - ddof) : 0.0;
    double* r = out.data();
    for (std::uint64_t o = 0; o < out.size; ++o) {
        const T* x = lines.data() + o * n;
        double acc = 0.0;
        for (std::uint64_t k = 0; k < n; ++k) {
            const double d = convert_element<double>(Array<T>::load(x + k)) - r[o];
            acc = acc + d * d;
        }
        r[o] = acc / divisor;
    }
    return out;
}

/// Position of the minimum (IsMin) or maximum among each result element's elements (counted in
/// row-major order of the reduced axes), by the rule of `extreme_axes`: the element that rule
/// returns, the first of equal values, 0 when the first element is NaN.
/// \throws std::logic_error "argmin of empty array" ("argmax of empty array") when a result
///         element has no elements.
template <bool IsMin, class T>
Array<std::int64_t> arg_extreme_axes(const Array<T>& a, const std::vector<bool>& mask) {
    detail::check_mask(a.shape, mask);
    Array<std::int64_t> out = detail::reduction_result<std::int64_t>(a.shape, mask);
    if (out.size != 0 && detail::reduced_count(a.shape, mask) == 0)
        throw std::logic_error(IsMin ? "argmin of empty array" : "argmax of empty array");
    const detail::ReducedLines<T> lines(a, mask);
    const std::uint64_t n = lines.split().extent;
    const detail::Improves<IsMin> improves;
    for (std::uint64_t o = 0; o < out.size; ++o) {
        const T* x = lines.data() + o * n;
        T best = Array<T>::load(x);
        std::uint64_t at = 0;
        for (std::uint64_t k = 1; k < n; ++k) {
            const T v = Array<T>::load(x + k);
            if (improves(v, best)) {
                best = v;
                at = k;
            }
        }
        out.data()[o] = static_cast<std::int64_t>(at);
    }
    return out;
}

/// Running sums (Op = Add) or products (Op = Multiply) along `axis`, of the input's shape, in the
/// element type of `sum_axes` (integers wrap): element k of a line folds elements 0 .. k in order.
/// \throws std::out_of_range "reduce axis OOB" when axis >= ndim.
template <class Op, class T>
Array<sum_element_t<T>> cumulate(const Array<T>& a, std::uint64_t axis) {
    using A = sum_element_t<T>;
    if (axis >= a.ndim) throw std::out_of_range("reduce axis OOB");
    const detail::RowMajorOperand<T> x = detail::row_major(a);
    const detail::AxisSplit s = detail::split_at_axis(a.shape, axis);
    Array<A> out = Array<A>::with_shape(a.shape);
    const T* src = x->data();
    A* dst = out.data();
    for (std::uint64_t o = 0; o < s.outer; ++o) {
        const std::uint64_t base = o * s.extent * s.inner;
        for (std::uint64_t k = 0; k < s.extent; ++k) {
            const std::uint64_t row = base + k * s.inner;
            for (std::uint64_t i = 0; i < s.inner; ++i) {
                const A v = static_cast<A>(Array<T>::load(src + row + i));
                dst[row + i] = k == 0 ? v : Op{}(dst[row + i - s.inner], v);
            }
        }
    }
    return out;
}

// ------------------------------------------------------------------------------------------------
// Reductions along one axis: the axis-set reductions for one axis, the result of shape (1) where
// no axis remains (a one-dimensional input).
// ------------------------------------------------------------------------------------------------

/// `fold_axes` along `axis` in T. `Add{}` with T(0) gives the sum of a numeric type and the
/// logical or of bool; `sum_axis` counts bool elements instead.
/// \throws std::out_of_range "reduce axis OOB" when axis >= ndim.
template <class T>
template <class F>
Array<T> Array<T>::reduce_axis(std::uint64_t axis, F f, T init) const {
    return detail::at_least_1d(fold_axes(*this, detail::single_axis(axis, ndim), f, init));
}

/// `extreme_axes` along `axis`: minimum (`is_min`) or maximum.
/// \throws std::out_of_range "reduce axis OOB" when axis >= ndim; std::logic_error "min of empty
///         array" ("max of empty array") along an axis of extent 0.
template <class T>
Array<T> Array<T>::minmax_axis(std::uint64_t axis, bool is_min) const {
    const std::vector<bool> mask = detail::single_axis(axis, ndim);
    return detail::at_least_1d(is_min ? extreme_axes<true>(*this, mask)
                                      : extreme_axes<false>(*this, mask));
}

/// `sum_axes` along `axis`: numeric lines sum in T (integers wrap), bool lines count their true
/// elements as i64; a line without elements sums to 0.
/// \throws std::out_of_range "reduce axis OOB" when axis >= ndim.
template <class T>
Array<sum_element_t<T>> Array<T>::sum_axis(std::uint64_t axis) const {
    return detail::at_least_1d(sum_axes(*this, detail::single_axis(axis, ndim)));
}

/// `mean_axes` along `axis`: the sum of `sum_axis` converted to double and divided by the extent.
/// \throws std::out_of_range "reduce axis OOB" when axis >= ndim.
template <class T>
Array<double> Array<T>::mean_axis(std::uint64_t axis) const {
    return detail::at_least_1d(mean_axes(*this, detail::single_axis(axis, ndim)));
}

}  // namespace ferrowyn
