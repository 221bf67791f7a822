// from_coo of both orientations on arbitrary triplets: shapes from 0 to near 2^64, indices near
// the bounds and near 2^64, repeated positions, signed zeros and NaN, drop_zeros both ways. The
// result must satisfy the container's invariants and hold what a naive per-position model holds;
// at, to_dense, the format conversion, transpose and from_dense must agree with it.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <ferrowyn/sparse.hpp>

#include "fuzz_util.hpp"

namespace {

using namespace ferrowyn;
using Position = std::pair<std::uint64_t, std::uint64_t>;  // (row, column)
template <class T>
using Model = std::map<Position, T>;

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
/// Extents no allocation can reach (at least 2^61 elements), so that using them as a pointer
/// length or a dense size must fail with an exception before any memory is touched.
constexpr std::uint64_t huge_extents[] = {max_u64, max_u64 - 1, std::uint64_t(1) << 63,
                                          std::uint64_t(1) << 61};
/// Dense forms are compared element by element up to this many elements.
constexpr std::uint64_t dense_limit = 1 << 12;

std::uint64_t fuzz_extent(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return huge_extents[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
        case 1: return in.ConsumeIntegralInRange<std::uint64_t>(0, 300);
        default: return in.ConsumeIntegralInRange<std::uint64_t>(0, 9);
    }
}

std::uint64_t fuzz_index(FuzzedDataProvider& in, std::uint64_t extent) {
    const std::uint64_t near = in.ConsumeIntegralInRange<std::uint64_t>(0, 2);
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: return max_u64 - near;     // a negative index made unsigned
        case 1: return extent - 1 + near;  // at and just past the bound
        case 2: return in.ConsumeIntegral<std::uint64_t>();
        default:
            return extent == 0 ? near : in.ConsumeIntegralInRange<std::uint64_t>(0, extent - 1);
    }
}

/// The assembly rules one position at a time: repeats add in input order; with drop_zeros a zero
/// value is not stored and a zero sum removes the entry, so that a later repeat starts anew.
template <class T>
Model<T> assemble(const IndexVector& r, const IndexVector& c, const SparseVector<T>& v,
                  bool drop_zeros) {
    std::map<Position, std::optional<T>> state;
    for (std::size_t k = 0; k < v.size(); ++k) {
        auto& s = state[{r[k], c[k]}];
        if (s) {
            s = model_add(*s, v[k]);
            if (drop_zeros && *s == T(0)) s.reset();
        } else if (!drop_zeros || !(v[k] == T(0))) {
            s = v[k];
        }
    }
    Model<T> out;
    for (const auto& [p, s] : state)
        if (s) out.emplace(p, *s);
    return out;
}

template <class T, Orientation O>
Position position(std::uint64_t major, std::uint64_t minor) {
    return O == Orientation::Row ? Position{major, minor} : Position{minor, major};
}

/// Invariants of the container, and its entries against the model.
template <class T, Orientation O>
void check_matrix(const CompressedMatrix<T, O>& s, std::uint64_t rows, std::uint64_t cols,
                  const Model<T>& model) {
    FUZZ_CHECK(s.rows == rows && s.cols == cols);
    const auto& ptr = s.ptr();
    const auto& ind = s.ind();
    FUZZ_CHECK(ptr.size() == s.majors() + 1);
    FUZZ_CHECK(ptr[0] == 0 && ptr.back() == s.nnz());
    FUZZ_CHECK(ind.size() == s.nnz() && s.values.size() == s.nnz());
    FUZZ_CHECK(s.nnz() == model.size());
    auto expected = model.begin();
    std::vector<std::pair<Position, T>> stored;
    for (std::uint64_t m = 0; m < s.majors(); ++m) {
        FUZZ_CHECK(ptr[m] <= ptr[m + 1] && ptr[m + 1] <= s.nnz());
        for (std::uint64_t k = ptr[m]; k < ptr[m + 1]; ++k) {
            FUZZ_CHECK(ind[k] < s.minors());
            FUZZ_CHECK(k == ptr[m] || ind[k - 1] < ind[k]);
            stored.emplace_back(position<T, O>(m, ind[k]), s.values[k]);
        }
    }
    if constexpr (O == Orientation::Col)
        std::sort(stored.begin(), stored.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [p, v] : stored) {
        FUZZ_CHECK(expected != model.end() && expected->first == p);
        if (!same_bits(v, expected->second))
            std::fprintf(stderr, "at (%llu, %llu): stored %.17g, expected %.17g\n",
                         static_cast<unsigned long long>(p.first),
                         static_cast<unsigned long long>(p.second), double(v),
                         double(expected->second));
        FUZZ_CHECK(same_bits(v, expected->second));
        FUZZ_CHECK(same_bits(s.at(p.first, p.second), v));
        ++expected;
    }
}

/// Dense checks, for shapes small enough to walk.
template <class T, Orientation O>
void check_dense(const CompressedMatrix<T, O>& s, const Model<T>& model) {
    const char* oob = O == Orientation::Row ? "CsrMatrix::at OOB" : "CscMatrix::at OOB";
    expect_throw<std::out_of_range>([&] { (void)s.at(s.rows, 0); }, oob);
    expect_throw<std::out_of_range>([&] { (void)s.at(0, s.cols); }, oob);
    expect_throw<std::out_of_range>([&] { (void)s.at(max_u64, max_u64); }, oob);
    const Array<T> d = s.to_dense();
    FUZZ_CHECK(d.ndim == 2 && d.shape[0] == s.rows && d.shape[1] == s.cols);
    Model<T> nonzero;
    for (std::uint64_t i = 0; i < s.rows; ++i) {
        for (std::uint64_t j = 0; j < s.cols; ++j) {
            const auto it = model.find({i, j});
            const T expected = it == model.end() ? T(0) : it->second;
            FUZZ_CHECK(same_bits(d.data()[i * s.cols + j], expected));
            FUZZ_CHECK(same_bits(s.at(i, j), expected));
            if (!(expected == T(0))) nonzero.emplace(Position{i, j}, expected);
        }
    }
    check_matrix(CompressedMatrix<T, O>::from_dense(d), s.rows, s.cols, nonzero);
}

template <class T>
bool same_values(const SparseVector<T>& a, const SparseVector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](T x, T y) { return same_bits(x, y); });
}

template <class T, Orientation O>
auto flip(const CompressedMatrix<T, O>& s) {
    if constexpr (O == Orientation::Row)
        return s.to_csc();
    else
        return s.to_csr();
}

/// Conversion to the other format and back, and transposition.
template <class T, Orientation O>
void check_conversions(const CompressedMatrix<T, O>& s, const Model<T>& model) {
    const auto copy = s;
    FUZZ_CHECK(copy.ptr() == s.ptr() && copy.ind() == s.ind());
    FUZZ_CHECK(same_values(copy.values, s.values));

    const auto t = s.transpose();
    FUZZ_CHECK(t.rows == s.cols && t.cols == s.rows);
    FUZZ_CHECK(t.ptr() == s.ptr() && t.ind() == s.ind());
    FUZZ_CHECK(same_values(t.values, s.values));

    if (s.minors() >= huge_extents[3]) {
        // the other format's pointer array cannot exist
        try {
            (void)flip(s);
            fuzz_fail(__FILE__, __LINE__, "conversion of a huge minor extent succeeded");
        } catch (const std::bad_alloc&) {
        } catch (const std::invalid_argument& e) {
            FUZZ_CHECK(std::strcmp(e.what(), "sparse: shape too large") == 0);
        }
        return;
    }
    const auto f = flip(s);
    check_matrix(f, s.rows, s.cols, model);
    const auto back = flip(f);
    FUZZ_CHECK(back.ptr() == s.ptr() && back.ind() == s.ind());
    FUZZ_CHECK(same_values(back.values, s.values));
}

template <class T, Orientation O>
void run(FuzzedDataProvider& in) {
    const bool drop_zeros = in.ConsumeBool();
    const std::uint64_t rows = fuzz_extent(in), cols = fuzz_extent(in);
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 48);
    IndexVector r, c;
    SparseVector<T> v;
    for (std::size_t k = 0; k < n; ++k) {
        r.push_back(fuzz_index(in, rows));
        c.push_back(fuzz_index(in, cols));
        v.push_back(fuzz_value<T>(in));
    }
    // Now and then one array is one entry short or long.
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
        case 0: r.push_back(0); break;
        case 1:
            if (!v.empty())
                v.pop_back();
            else
                v.push_back(T(1));
            break;
        case 2: c.push_back(max_u64); break;
        default: break;
    }
    const auto build = [&] {
        return CompressedMatrix<T, O>::from_coo(rows, cols, r, c, v, drop_zeros);
    };

    if (r.size() != v.size() || c.size() != v.size()) {
        expect_throw<std::invalid_argument>(build, "COO triplets must have equal length");
        return;
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (r[k] >= rows || c[k] >= cols) {
            expect_throw<std::out_of_range>(build, O == Orientation::Row
                                                       ? "CsrMatrix::from_coo index out of bounds"
                                                       : "CscMatrix::from_coo index out of bounds");
            return;
        }
    }
    const std::uint64_t majors = O == Orientation::Row ? rows : cols;
    if (majors >= huge_extents[3]) {
        try {
            (void)build();
            fuzz_fail(__FILE__, __LINE__, "assembly over a huge major extent succeeded");
        } catch (const std::bad_alloc&) {
        } catch (const std::invalid_argument& e) {
            FUZZ_CHECK(std::strcmp(e.what(), "sparse: shape too large") == 0);
        }
        return;
    }
    const auto s = build();
    const Model<T> model = assemble(r, c, v, drop_zeros);
    check_matrix(s, rows, cols, model);
    check_conversions(s, model);
    if (rows < dense_limit && cols < dense_limit && rows * cols <= dense_limit)
        check_dense(s, model);
}

template <class T>
void run_both(FuzzedDataProvider& in) {
    if (in.ConsumeBool())
        run<T, Orientation::Row>(in);
    else
        run<T, Orientation::Col>(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    with_fuzzed_type(in, NumericTypes{},
                     [&](auto tag) { run_both<typename decltype(tag)::type>(in); });
    return 0;
}
