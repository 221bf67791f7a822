// Products and factorisations on arbitrary small matrices: NaN, infinities, extremes, singular and
// non-square matrices, row- and column-major storage. Nothing may crash or trip a sanitizer; the
// only exceptions allowed are the documented std::invalid_argument and std::runtime_error; and
// identities that hold exactly are checked: matmul against a naive loop (bit for bit, batches
// broadcast), det against the product of lu's diagonal, lu's factors and permutation in shape.

#include <cmath>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <vector>

#include <ferrowyn/linalg.hpp>

#include "fuzz_util.hpp"

namespace {

using namespace ferrowyn;

/// Element at multi-index `idx` of `a`, through its strides.
template <class T>
T element(const Array<T>& a, const std::vector<std::uint64_t>& idx) {
    std::uint64_t off = 0;
    for (std::size_t k = 0; k < idx.size(); ++k) off += idx[k] * a.strides[k];
    return a.data()[off];
}

template <class T>
Array<T> fuzz_matrix(FuzzedDataProvider& in, Shape shape) {
    const Layout layout =
        in.ConsumeIntegralInRange<int>(0, 5) == 0 ? Layout::ColMajor : Layout::RowMajor;
    Array<T> a(std::move(shape), layout);
    // mostly one kind of values per matrix, so that well-conditioned cases occur as well
    const bool small_integers = in.ConsumeBool();
    for (T& x : a)
        x = small_integers ? T(in.ConsumeIntegralInRange<int>(-3, 3)) : fuzz_value<T>(in);
    return a;
}

std::uint64_t extent(FuzzedDataProvider& in) {
    return in.ConsumeIntegralInRange<int>(0, 7) == 0
               ? in.ConsumeIntegralInRange<std::uint64_t>(1, 20)
               : in.ConsumeIntegralInRange<std::uint64_t>(1, 5);
}

/// Runs `f`; the documented failures of these routines are std::invalid_argument and
/// std::runtime_error, and anything else escapes to the fuzzer as a crash.
template <class F>
bool attempt(F&& f) {
    try {
        f();
        return true;
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    }
    return false;
}

/// matmul against the definition: each element sums its k products in ascending order from 0.
template <class T>
void check_matmul(FuzzedDataProvider& in) {
    const std::uint64_t m = extent(in), k = extent(in), n = extent(in);
    const bool batched = in.ConsumeBool();
    const std::uint64_t batch = in.ConsumeIntegralInRange<std::uint64_t>(1, 3);
    Shape sa{m, k}, sb{in.ConsumeIntegralInRange<int>(0, 9) == 0 ? k + 1 : k, n};
    if (batched) {
        sa.insert(sa.begin(), in.ConsumeBool() ? batch : 1);
        sb.insert(sb.begin(), in.ConsumeBool() ? batch : 1);
    }
    const Array<T> a = fuzz_matrix<T>(in, sa), b = fuzz_matrix<T>(in, sb);
    Array<T> c(std::uint64_t{0});
    if (!attempt([&] { c = matmul(a, b); })) return;
    FUZZ_CHECK(sb[sb.size() - 2] == k);
    const std::uint64_t batches = batched ? std::max(sa[0], sb[0]) : 1;
    FUZZ_CHECK(c.ndim == sa.size() && c.shape[c.ndim - 2] == m && c.shape[c.ndim - 1] == n);
    for (std::uint64_t q = 0; q < batches; ++q) {
        for (std::uint64_t i = 0; i < m; ++i) {
            for (std::uint64_t j = 0; j < n; ++j) {
                T acc = T(0);
                for (std::uint64_t p = 0; p < k; ++p) {
                    auto ia = batched ? std::vector<std::uint64_t>{sa[0] == 1 ? 0 : q, i, p}
                                      : std::vector<std::uint64_t>{i, p};
                    auto ib = batched ? std::vector<std::uint64_t>{sb[0] == 1 ? 0 : q, p, j}
                                      : std::vector<std::uint64_t>{p, j};
                    acc = model_add(acc, model_mul(element(a, ia), element(b, ib)));
                }
                const std::uint64_t pos = (q * m + i) * n + j;
                if (!same_bits(c.data()[pos], acc))
                    std::fprintf(stderr, "C[%llu] = %.17g, expected %.17g\n",
                                 static_cast<unsigned long long>(pos), double(c.data()[pos]),
                                 double(acc));
                FUZZ_CHECK(same_bits(c.data()[pos], acc));
            }
        }
    }
}

template <class T>
void check_lu_family(FuzzedDataProvider& in) {
    const std::uint64_t n = extent(in);
    const Shape shape =
        in.ConsumeIntegralInRange<int>(0, 7) == 0 ? Shape{n, extent(in)} : Shape{n, n};
    const Array<T> A = fuzz_matrix<T>(in, shape);
    LuResult<T> f{Array<T>(std::uint64_t{0}), Array<T>(std::uint64_t{0}), {}, 0};
    if (attempt([&] { f = lu(A); })) {
        FUZZ_CHECK(shape[0] == shape[1]);
        FUZZ_CHECK(f.L.shape == shape && f.U.shape == shape && f.perm.size() == n);
        std::vector<std::uint64_t> sorted = f.perm;
        std::sort(sorted.begin(), sorted.end());
        for (std::uint64_t i = 0; i < n; ++i) FUZZ_CHECK(sorted[i] == i);
        T expected = f.swaps % 2 != 0 ? T(-1) : T(1);
        bool pivots_finite = true, zero_pivot = false;
        for (std::uint64_t i = 0; i < n; ++i) {
            FUZZ_CHECK(same_bits(element(f.L, {i, i}), T(1)));
            for (std::uint64_t j = i + 1; j < n; ++j) FUZZ_CHECK(element(f.L, {i, j}) == T(0));
            const T pivot = element(f.U, {i, i});
            expected = model_mul(expected, pivot);
            if constexpr (std::is_floating_point_v<T>) {
                pivots_finite = pivots_finite && std::isfinite(pivot);
                zero_pivot = zero_pivot || pivot == T(0);
            }
        }
        T d{};
        FUZZ_CHECK(attempt([&] { d = det(A); }));
        // A float product of finite pivots that left the normal range on the way is taken again
        // with separate exponents; every other determinant is the plain product.
        bool recomputed = false;
        if constexpr (std::is_floating_point_v<T>)
            recomputed = pivots_finite && (!std::isfinite(expected) ||
                                           (!zero_pivot && !std::isnormal(expected)));
        if (!recomputed) FUZZ_CHECK(same_bits(d, expected));
    }
    const Shape bshape = in.ConsumeBool() ? Shape{shape[0]} : Shape{shape[0], extent(in)};
    const Array<T> b = fuzz_matrix<T>(in, bshape);
    Array<T> x(std::uint64_t{0});
    if (attempt([&] { x = solve(A, b); })) FUZZ_CHECK(x.shape == b.shape);
    if (attempt([&] { x = inverse(A); })) FUZZ_CHECK(x.shape == A.shape);
    std::int64_t r = -1;
    if (attempt([&] { r = rank(A, in.ConsumeFloatingPoint<double>()); }))
        FUZZ_CHECK(r >= 0 && std::uint64_t(r) <= n);
}

template <class T>
void check_qr_cholesky(FuzzedDataProvider& in) {
    const Array<T> A = fuzz_matrix<T>(in, Shape{extent(in), extent(in)});
    QrResult<T> f{Array<T>(std::uint64_t{0}), Array<T>(std::uint64_t{0})};
    if (attempt([&] { f = qr(A); })) {
        FUZZ_CHECK(f.Q.shape == A.shape);
        FUZZ_CHECK(f.R.shape == (Shape{A.shape[1], A.shape[1]}));
    }
    Array<T> L(std::uint64_t{0});
    if (attempt([&] { L = cholesky(A); })) {
        FUZZ_CHECK(L.shape == A.shape);
        for (std::uint64_t i = 0; i < A.shape[0]; ++i)
            for (std::uint64_t j = i + 1; j < A.shape[0]; ++j)
                FUZZ_CHECK(element(L, {i, j}) == T(0));
    }
}

/// Symmetric matrices (mostly), for the Jacobi routines.
void check_eig_svd(FuzzedDataProvider& in) {
    const std::uint64_t n = extent(in);
    Array<double> A = fuzz_matrix<double>(
        in, Shape{n, in.ConsumeIntegralInRange<int>(0, 7) == 0 ? extent(in) : n});
    if (A.shape[0] == A.shape[1] && in.ConsumeBool())
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t j = 0; j < i; ++j)
                A.data()[i * A.strides[0] + j * A.strides[1]] = element(A, {j, i});
    const double tol = in.ConsumeBool() ? 1e-12 : in.ConsumeFloatingPoint<double>();
    EigResult e{Array<double>(std::uint64_t{0}), Array<double>(std::uint64_t{0})};
    if (attempt([&] { e = eig_sym(A, tol, in.ConsumeIntegralInRange<int>(-2, 300)); })) {
        FUZZ_CHECK(e.values.shape == Shape{n});
        FUZZ_CHECK(e.vectors.shape == (Shape{n, n}));
        // descending, NaN last
        for (std::uint64_t i = 1; i < n; ++i) {
            const double p = e.values.data()[i - 1], q = e.values.data()[i];
            FUZZ_CHECK(q != q || !(p < q));
            FUZZ_CHECK(!(p != p) || q != q);
        }
    }
    (void)attempt([&] { (void)eig_sym_converged(A, tol); });
    SvdResult s{Array<double>(std::uint64_t{0}), Array<double>(std::uint64_t{0}),
                Array<double>(std::uint64_t{0})};
    if (attempt([&] { s = svd(A, tol); })) {
        const std::uint64_t k = s.S.size;
        FUZZ_CHECK(s.S.ndim == 1 && k <= std::min(A.shape[0], A.shape[1]));
        FUZZ_CHECK(s.U.shape == (Shape{A.shape[0], k}) && s.Vt.shape == (Shape{k, A.shape[1]}));
    }
}

template <class T>
void run(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: check_matmul<T>(in); break;
        case 1: check_lu_family<T>(in); break;
        default: check_qr_cholesky<T>(in); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The four numeric types, or the eigen-decomposition and SVD, which compute in double.
    using Choices = TypeList<float, double, std::int32_t, std::int64_t, void>;
    with_fuzzed_type(in, Choices{}, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_void_v<T>)
            check_eig_svd(in);
        else
            run<T>(in);
    });
    return 0;
}
