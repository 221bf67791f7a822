// Tests of the Jacobi eigen-decomposition, the SVD built on it, and the finiteness check.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <ferrowyn/eigen_sym.hpp>

#include "factorisation_util.hpp"
#include "test_util.hpp"

namespace factorisation_tests {

using ferrowyn::Array;
using ferrowyn::Layout;
using ferrowyn::Shape;

/// Classical Jacobi with the full scan at every rotation; equal eigenvalues keep index order.
std::pair<Array<double>, Array<double>> ref_eig(const Array<double>& A, double tol,
                                                std::int64_t max_iter) {
    const std::uint64_t n = A.shape[0];
    Array<double> a = A;
    Array<double> V(Shape{n, n});
    for (std::uint64_t i = 0; i < n; ++i) V.at(i, i) = 1.0;
    for (std::int64_t it = 0; it < max_iter; ++it) {
        double best = 0.0;
        // With n = 1 the scan finds nothing and best stays 0, so the loop breaks before p and q
        // are used.
        std::uint64_t p = 0, q = 1;
        for (std::uint64_t i = 0; i + 1 < n; ++i)
            for (std::uint64_t j = i + 1; j < n; ++j)
                if (std::fabs(a.at(i, j)) > best) {
                    best = std::fabs(a.at(i, j));
                    p = i;
                    q = j;
                }
        // The stop is strictly tol > best, so a largest element equal to tol is still rotated.
        // best == 0 also stops at a diagonal matrix when tol is 0.
        if (tol > best || best == 0.0) break;
        const double app = a.at(p, p), aqq = a.at(q, q), apq = a.at(p, q);
        // theta = (aqq − app) / (2·apq). t is the root of t² + 2θt − 1 = 0 that is smaller in
        // magnitude, so |t| ≤ 1. Each branch adds |θ| to the square root, which avoids subtracting
        // nearly equal numbers.
        const double theta = (aqq - app) / (apq + apq);
        const double sgn = theta >= 0.0 ? 1.0 : -1.0;
        const double t = theta >= 0.0 ? sgn / (std::sqrt(theta * theta + 1.0) + theta)
                                      : sgn / (std::sqrt(theta * theta + 1.0) - theta);
        // Worked for {{2, 1}, {1, 2}}: θ = 0 and t = 1, so c = s = 1/√2. Then h = 1, app becomes 1
        // − 1 + 1 = 1 and aqq becomes 1 + 1 + 1 = 3.
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = c * t;
        // Rows and columns p and q are mixed for every other index j. Both triangles are written
        // with the same value, so the working copy stays exactly symmetric after the first
        // rotation.
        for (std::uint64_t j = 0; j < n; ++j) {
            if (j == p || j == q) continue;
            const double x = a.at(j, p), y = a.at(j, q);
            a.at(p, j) = a.at(j, p) = x * c - y * s;
            a.at(q, j) = a.at(j, q) = x * s + y * c;
        }
        // h = 2cs·apq is shared by both diagonal updates. The parenthesised grouping fixes the
        // rounding the library is expected to reproduce bit for bit.
        const double h = ((c + c) * s) * apq;
        a.at(p, p) = ((c * c) * app - h) + (s * s) * aqq;
        a.at(q, q) = ((s * s) * app + h) + (c * c) * aqq;
        // The rotated pair is set to an exact zero rather than computed.
        a.at(p, q) = a.at(q, p) = 0.0;
        // The rotation is accumulated into columns p and q of V, so V's columns become the
        // eigenvectors.
        for (std::uint64_t j = 0; j < n; ++j) {
            const double x = V.at(j, p), y = V.at(j, q);
            V.at(j, p) = x * c - y * s;
            V.at(j, q) = x * s + y * c;
        }
    }
    std::vector<std::uint64_t> order(n);
    for (std::uint64_t i = 0; i < n; ++i) order[i] = i;
    // The sort is descending by diagonal value and stable, so equal eigenvalues keep their index
    // order. The test below expects a NaN diagonal value to end up last.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint64_t i, std::uint64_t j) { return a.at(i, i) > a.at(j, j); });
    Array<double> values(n);
    Array<double> vectors(Shape{n, n});
    for (std::uint64_t j = 0; j < n; ++j) {
        // Worked for the 2×2 example: order is {1, 0}, so values are {3, 1}. Column 0 takes V's
        // column q = (1/√2, 1/√2) and column 1 takes (1/√2, −1/√2).
        values.data()[j] = a.at(order[j], order[j]);
        for (std::uint64_t i = 0; i < n; ++i) vectors.at(i, j) = V.at(i, order[j]);
    }
    return {std::move(values), std::move(vectors)};
}

// ------------------------------------------------------------------------------------------------
// Symmetric eigen-decomposition
// ------------------------------------------------------------------------------------------------

/// Random symmetric matrix; `integers` gives small integer values with many equal magnitudes.
Array<double> symmetric(std::uint64_t n, bool integers, std::uint32_t seed) {
    ValueSource<double> source(seed);
    Array<double> A(Shape{n, n});
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j <= i; ++j) {
            // With integers set, each value is rounded from a tenth of a draw, giving small whole
            // numbers with many repeats.
            const double v = integers ? std::round(source.next() / 10.0) : source.next(true);
            // Both triangles get the same value, so the result is exactly symmetric.
            A.at(i, j) = A.at(j, i) = v;
        }
    return A;
}

TEST(FactorisationEig, MatchesTheFullScanReference) {
    struct Case {
        std::uint64_t n;
        bool integers;
        int max_iter;
    };
    // Each case uses its n as the seed. Case{25, true, 37} stops long before convergence, so the
    // partial sequence of rotations must also match step for step.
    for (const Case& c : {Case{1, false, 100}, Case{2, false, 100}, Case{5, true, 100},
                          Case{10, false, 100}, Case{12, true, 5000}, Case{30, false, 50000},
                          Case{30, true, 50000}, Case{25, true, 37}}) {
        SCOPED_TRACE("n = " + std::to_string(c.n) + ", max_iter = " + std::to_string(c.max_iter));
        const Array<double> A = symmetric(c.n, c.integers, static_cast<std::uint32_t>(c.n));
        const auto expected = ref_eig(A, 1e-10, c.max_iter);
        // The column-major copy checks that eig_sym reads through the strides and gives the same
        // bits.
        for (Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
            const ferrowyn::EigResult r = ferrowyn::eig_sym(relayout(A, layout), 1e-10, c.max_iter);
            EXPECT_TRUE(same_array(r.values, expected.first));
            EXPECT_TRUE(same_array(r.vectors, expected.second));
        }
    }
}

// The reference scans only the upper triangle and its first rotation overwrites both triangles
// from column values. The library must read exactly the same elements to give the same bits on a
// non-symmetric matrix.
TEST(FactorisationEig, NonSymmetricInputFollowsTheSameSteps) {
    ValueSource<double> source(41);
    const Array<double> A = source.array({9, 9}, true);
    const auto expected = ref_eig(A, 1e-10, 200);
    const ferrowyn::EigResult r = ferrowyn::eig_sym(A, 1e-10, 200);
    EXPECT_TRUE(same_array(r.values, expected.first));
    EXPECT_TRUE(same_array(r.vectors, expected.second));
}

TEST(FactorisationEig, Examples) {
    // Diagonal input leaves best at 0, so nothing is rotated. The sort gives order {1, 2, 0}, so
    // the values are {3, 2, 1} and the vectors are columns e1, e2, e0 of the identity.
    const ferrowyn::EigResult d =
        ferrowyn::eig_sym(matrix<double>({{1, 0, 0}, {0, 3, 0}, {0, 0, 2}}), 1e-10, 100);
    EXPECT_TRUE(same_array(d.values, make_array<double>({3}, {3, 2, 1})));
    EXPECT_TRUE(same_array(d.vectors, matrix<double>({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}})));

    const ferrowyn::EigResult two = ferrowyn::eig_sym(matrix<double>({{2, 1}, {1, 2}}), 1e-10, 100);
    const double h = 1 / std::sqrt(2.0);
    EXPECT_TRUE(near_array(two.values, {3, 1}, 1e-15));
    EXPECT_TRUE(near_array(two.vectors, {h, h, h, -h}, 1e-15));

    const ferrowyn::EigResult one = ferrowyn::eig_sym(matrix<double>({{5}}), 1e-10, 100);
    EXPECT_TRUE(same_array(one.values, make_array<double>({1}, {5})));
    EXPECT_TRUE(same_array(one.vectors, matrix<double>({{1}})));
    // A 1×1 matrix has nothing to rotate whatever the tolerance.
    EXPECT_TRUE(same_array(ferrowyn::eig_sym(matrix<double>({{5}}), -1.0, 100).values,
                           make_array<double>({1}, {5})));

    expect_throw_message<std::invalid_argument>(
        [] {
            ferrowyn::eig_sym(Array<double>::ones({2, 3}), 1e-10, 100);
        },
        "eig_sym requires square");
    expect_throw_message<std::invalid_argument>(
        [] { ferrowyn::eig_sym(Array<double>::ones({3}), 1e-10, 100); }, "eig_sym requires 2-D");
    // eig_sym_converged checks the dimensions too and reports them under the eig_sym name.
    expect_throw_message<std::invalid_argument>(
        [] { ferrowyn::eig_sym_converged(Array<double>::ones({3}), 1e-10); },
        "eig_sym requires 2-D");
}

// Without a rotation the vectors stay the identity reordered by {1, 0}, which leaves vectors(0, 0)
// = 0. Only off = 1e-10 meets the strict stop test and gets rotated, making that entry nonzero.
TEST(FactorisationEig, AMaximumEqualToTheToleranceIsRotated) {
    for (double off : {1e-10, 0.99e-10}) {
        const ferrowyn::EigResult r =
            ferrowyn::eig_sym(matrix<double>({{1, off}, {off, 2}}), 1e-10, 100);
        const bool rotated = r.vectors.at(0, 0) != 0.0;
        EXPECT_EQ(rotated, off == 1e-10) << off;
    }
}

TEST(FactorisationEig, NoRotationsWithoutIterations) {
    const Array<double> A = symmetric(4, false, 42);
    // A zero or negative iteration count means the loop never runs. The result is just the sorted
    // diagonal.
    for (int max_iter : {0, -3}) {
        const ferrowyn::EigResult r = ferrowyn::eig_sym(A, 1e-10, max_iter);
        EXPECT_TRUE(same_array(r.values, ref_eig(A, 1e-10, 0).first));
    }
}

TEST(FactorisationEig, ZeroToleranceStopsAtADiagonalMatrix) {
    // Rotating an element that is already zero would divide 0 by 0 when the two diagonal values
    // are equal.
    const ferrowyn::EigResult r = ferrowyn::eig_sym(matrix<double>({{2, 0}, {0, 2}}), 0.0, 100);
    // The equal diagonal values stay in index order because the sort is stable, so the vectors
    // remain the identity.
    EXPECT_TRUE(same_array(r.values, make_array<double>({2}, {2, 2})));
    EXPECT_TRUE(same_array(r.vectors, matrix<double>({{1, 0}, {0, 1}})));
}

TEST(FactorisationEig, ConvergedRunDecomposesDenseMatrices) {
    // The rotation cap is pinned at these two sizes. The converged run is expected to match the
    // reference run with that cap.
    EXPECT_EQ(ferrowyn::jacobi_rotation_cap(1), 100);
    EXPECT_EQ(ferrowyn::jacobi_rotation_cap(20), 20000);
    for (std::uint64_t n : {20, 60}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const Array<double> A = symmetric(n, false, 43);
        const ferrowyn::EigResult r = ferrowyn::eig_sym_converged(A, 1e-10);
        const auto expected = ref_eig(A, 1e-10, ferrowyn::jacobi_rotation_cap(n));
        EXPECT_TRUE(same_array(r.values, expected.first));
        EXPECT_TRUE(same_array(r.vectors, expected.second));
        // scale is max |A|. The residual bound 1e-12·scale·n grows with the size and magnitude of
        // A.
        double scale = 0;
        for (std::uint64_t p = 0; p < A.size; ++p) scale = std::max(scale, std::fabs(A.data()[p]));
        // Each column must satisfy A·v = λ·v within the bound, and the eigenvalues must not
        // increase from one column to the next.
        for (std::uint64_t j = 0; j < n; ++j) {
            if (j > 0) {
                EXPECT_GE(r.values.data()[j - 1], r.values.data()[j]);
            }
            for (std::uint64_t i = 0; i < n; ++i) {
                double av = 0;
                for (std::uint64_t k = 0; k < n; ++k) av += A.at(i, k) * r.vectors.at(k, j);
                EXPECT_NEAR(av, r.values.data()[j] * r.vectors.at(i, j), 1e-12 * scale * double(n));
            }
        }
    }
}

TEST(FactorisationEig, TheCappedRunReportsNonConvergence) {
    // With the cap of 100 a dense 10×10 matrix is still far from diagonal.
    const Array<double> A = symmetric(10, false, 44);
    // The last argument decides whether hitting the cap raises "did not converge". With false the
    // same run returns whatever it reached.
    expect_throw_message<std::runtime_error>(
        [&] { ferrowyn::detail::jacobi_eig(A, 1e-10, 100, true); }, "eig_sym: did not converge");
    EXPECT_NO_THROW(ferrowyn::detail::jacobi_eig(A, 1e-10, 100, false));
}

TEST(FactorisationEig, NanEigenvaluesSortLast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ferrowyn::EigResult r =
        ferrowyn::eig_sym(matrix<double>({{1, 0, 0}, {0, nan, 0}, {0, 0, 3}}), 1e-10, 100);
    // NaN sits in the middle of the diagonal, yet the expected order is 3, 1, then NaN.
    EXPECT_EQ(r.values.data()[0], 3.0);
    EXPECT_EQ(r.values.data()[1], 1.0);
    EXPECT_TRUE(std::isnan(r.values.data()[2]));
}

// ------------------------------------------------------------------------------------------------
// Singular value decomposition
// ------------------------------------------------------------------------------------------------

/// Product with each element summed from 0 in ascending order, as the GEMM does.
Array<double> naive_matmul(const Array<double>& A, const Array<double>& B) {
    Array<double> C(Shape{A.shape[0], B.shape[1]});
    for (std::uint64_t i = 0; i < A.shape[0]; ++i)
        for (std::uint64_t j = 0; j < B.shape[1]; ++j) {
            double s = 0.0;
            // The sum is written as s = s + … so the order of additions is explicit.
            for (std::uint64_t p = 0; p < A.shape[1]; ++p) s = s + A.at(i, p) * B.at(p, j);
            C.at(i, j) = s;
        }
    return C;
}

Array<double> naive_transpose(const Array<double>& A) {
    Array<double> T(Shape{A.shape[1], A.shape[0]});
    for (std::uint64_t i = 0; i < A.shape[0]; ++i)
        for (std::uint64_t j = 0; j < A.shape[1]; ++j) T.at(j, i) = A.at(i, j);
    return T;
}

struct RefSvd {
    Array<double> U, S, Vt;
};

RefSvd ref_svd(const Array<double>& A, double tol) {
    const std::uint64_t m = A.shape[0], n = A.shape[1];
    // With m < n the wider matrix is transposed: if Aᵀ = U S Vt, then A = Vtᵀ S Uᵀ. So the factors
    // swap and transpose.
    if (m < n) {
        RefSvd t = ref_svd(naive_transpose(A), tol);
        return RefSvd{naive_transpose(t.Vt), t.S, naive_transpose(t.U)};
    }
    // The right singular vectors come from the eigenvectors of the n×n Gram matrix AᵀA. The
    // rotation cap is taken for its size n.
    const auto eig =
        ref_eig(naive_matmul(naive_transpose(A), A), tol, ferrowyn::jacobi_rotation_cap(n));
    // k counts the eigenvalues above tol. As they are sorted descending, these are the leading k
    // columns.
    std::uint64_t k = 0;
    for (std::uint64_t j = 0; j < n; ++j)
        if (tol < eig.first.data()[j]) ++k;
    Array<double> S(k), Vk(Shape{n, k});
    for (std::uint64_t j = 0; j < k; ++j) {
        double g = eig.first.data()[j];
        if (-1e-12 < g && g < 0) g = 0;
        // Each singular value is the square root of its Gram eigenvalue. Worked: {{1, 2}, {2, 4},
        // {3, 6}} gives AᵀA = {{14, 28}, {28, 56}}, whose eigenvalues are 70 and 0, so k = 1 and S
        // = {√70}.
        S.data()[j] = std::sqrt(std::max(g, 0.0));
        for (std::uint64_t i = 0; i < n; ++i) Vk.at(i, j) = eig.second.at(i, j);
    }
    // Each column of U is A·v_j divided by σ_j, so U has m rows and only k columns.
    Array<double> U = naive_matmul(A, Vk);
    for (std::uint64_t l = 0; l < m; ++l)
        for (std::uint64_t j = 0; j < k; ++j) U.at(l, j) = U.at(l, j) / S.data()[j];
    return RefSvd{std::move(U), std::move(S), naive_transpose(Vk)};
}

TEST(FactorisationSvd, MatchesTheReference) {
    ValueSource<double> source(51);
    for (const Shape& shape : {Shape{1, 1}, Shape{3, 2}, Shape{2, 3}, Shape{9, 9}, Shape{20, 7},
                               Shape{7, 20}, Shape{40, 30}}) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        const Array<double> A = source.array(shape, true);
        const RefSvd expected = ref_svd(A, 1e-10);
        for (Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
            const ferrowyn::SvdResult r = ferrowyn::svd(relayout(A, layout), 1e-10);
            EXPECT_TRUE(same_array(r.U, expected.U));
            EXPECT_TRUE(same_array(r.S, expected.S));
            EXPECT_TRUE(same_array(r.Vt, expected.Vt));
        }
    }
}

TEST(FactorisationSvd, Examples) {
    const ferrowyn::SvdResult d = ferrowyn::svd(matrix<double>({{3, 0}, {0, 2}}), 1e-10);
    EXPECT_TRUE(same_array(d.S, make_array<double>({2}, {3, 2})));
    EXPECT_TRUE(same_array(d.U, matrix<double>({{1, 0}, {0, 1}})));
    EXPECT_TRUE(same_array(d.Vt, matrix<double>({{1, 0}, {0, 1}})));

    // Rank one: only √70 clears the cut-off, so U is 3×1 and Vt is 1×2.
    const ferrowyn::SvdResult one = ferrowyn::svd(matrix<double>({{1, 2}, {2, 4}, {3, 6}}), 1e-10);
    EXPECT_EQ(one.U.shape, (Shape{3, 1}));
    EXPECT_EQ(one.Vt.shape, (Shape{1, 2}));
    EXPECT_TRUE(near_array(one.S, {std::sqrt(70.0)}, 1e-12));

    // This input is wider than tall, so it takes the transposed path. The row norms are √5 and 3,
    // giving the singular values 3 and √5.
    const ferrowyn::SvdResult wide = ferrowyn::svd(matrix<double>({{1, 0, 2}, {0, 3, 0}}), 1e-10);
    EXPECT_EQ(wide.U.shape, (Shape{2, 2}));
    EXPECT_EQ(wide.Vt.shape, (Shape{2, 3}));
    EXPECT_TRUE(near_array(wide.S, {3, std::sqrt(5.0)}, 1e-12));

    expect_throw_message<std::invalid_argument>(
        [] {
            // The cut-off in the message is 1e-05 for tol 1e-10, and 0.01 for tol 1e-4 further
            // down: in both cases its square root.
            ferrowyn::svd(Array<double>::zeros({2, 2}), 1e-10);
        },
        "svd: no singular value above the cut-off 1e-05");
    expect_throw_message<std::invalid_argument>(
        [] { ferrowyn::svd(Array<double>::ones({3}), 1e-10); }, "svd requires 2-D");
}

TEST(FactorisationSvd, DenseMatricesReconstruct) {
    // Far more rotations than 100 are needed here; the factors are those of the converged run.
    ValueSource<double> source(52);
    const Array<double> A = source.array({30, 24}, true);
    const ferrowyn::SvdResult r = ferrowyn::svd(A, 1e-10);
    // A 30×24 random matrix is expected to keep all 24 singular values.
    ASSERT_EQ(r.S.size, 24u);
    for (std::uint64_t i = 0; i < 30; ++i)
        for (std::uint64_t j = 0; j < 24; ++j) {
            double s = 0;
            for (std::uint64_t k = 0; k < 24; ++k)
                s += r.U.at(i, k) * r.S.data()[k] * r.Vt.at(k, j);
            // U·diag(S)·Vt is rebuilt by hand and compared with A within an absolute bound of
            // 1e-9·4096.
            EXPECT_NEAR(s, A.at(i, j), 1e-9 * 4096);
        }
}

// ------------------------------------------------------------------------------------------------
// Results pinned bit for bit: larger matrices than the references can afford, through every path
// ------------------------------------------------------------------------------------------------

/// Values from a fixed generator (splitmix64), independent of the standard library: a mantissa
/// in [-1, 1) times 2^e with e in [-6, 6], or with `integers` a whole number in [-8, 8].
class PinnedSource {
public:
    explicit PinnedSource(std::uint64_t seed) : m_state(seed) {}

    double next(bool integers) {
        const std::uint64_t bits = step();
        // bits % 17 lies in 0..16, so subtracting 8 gives a whole number from −8 to 8. Integer
        // draws use one step.
        if (integers) return static_cast<double>(static_cast<int>(bits % 17) - 8);
        // bits >> 11 keeps 53 bits. Multiplied by 2^-52 that lies in [0, 2), and minus 1 gives
        // [−1, 1).
        const double mantissa = static_cast<double>(bits >> 11) * 0x1p-52 - 1.0;
        // A second step is drawn for the exponent, so each non-integer value consumes two steps.
        // step() % 13 − 6 lies in −6..6.
        return std::ldexp(mantissa, static_cast<int>(step() % 13) - 6);
    }

private:
    std::uint64_t m_state;

    // The state advances by a fixed increment on every call, and the mixed result is returned. The
    // same seed therefore always yields the same sequence, whatever the platform.
    std::uint64_t step() {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
};

/// How a pinned input is made: random values, whole numbers (many equal magnitudes), values
/// rounded to float (as an f32 argument arrives), a graded matrix whose elements fall by a
/// factor of 2 per step from the diagonal (many sweeps before the small elements are reached),
/// a random matrix with each element spread over a 2×2 identity block (every eigenvalue twice,
/// half the elements zero; even sizes), or a symmetric matrix whose lower triangle is one ulp
/// off in a third of its places (symmetric within the tolerance, not bit for bit).
enum class Fill : std::uint8_t { Random, Integers, Float, Graded, Doubled, Nudged };

Array<double> pinned_matrix(std::uint64_t m, std::uint64_t n, Fill fill, bool symmetric_input,
                            std::uint64_t seed) {
    if (fill == Fill::Doubled) {
        // Every element of a half-size random matrix is placed in a 2×2 block. For that reason the
        // sizes are halved here.
        const Array<double> half = pinned_matrix(m / 2, n / 2, Fill::Random, symmetric_input, seed);
        Array<double> A(Shape{m, n});
        for (std::uint64_t i = 0; i < m; ++i)
            for (std::uint64_t j = i % 2; j < n; j += 2) A.at(i, j) = half.at(i / 2, j / 2);
        return A;
    }
    if (fill == Fill::Nudged) {
        Array<double> A = pinned_matrix(m, n, Fill::Random, symmetric_input, seed);
        // Every third column below the diagonal, starting at column 0, moves up by one ulp. The
        // upper triangle is untouched.
        for (std::uint64_t i = 0; i < m; ++i)
            for (std::uint64_t j = 0; j < i; j += 3)
                A.at(i, j) = std::nextafter(A.at(i, j), std::numeric_limits<double>::infinity());
        return A;
    }
    PinnedSource source(seed);
    Array<double> A(Shape{m, n});
    for (std::uint64_t i = 0; i < m; ++i)
        for (std::uint64_t j = 0; j < n; ++j) {
            // For symmetric input only the upper triangle draws values, in row-major order, and
            // the lower triangle copies them.
            if (symmetric_input && j < i) {
                A.at(i, j) = A.at(j, i);
                continue;
            }
            double v = source.next(fill == Fill::Integers);
            if (fill == Fill::Float) v = static_cast<double>(static_cast<float>(v));
            // Each element is halved once per step away from the diagonal. For example, element
            // (0, 3) is a draw divided by 8.
            if (fill == Fill::Graded) v = std::ldexp(v, -static_cast<int>(i > j ? i - j : j - i));
            A.at(i, j) = v;
        }
    return A;
}

/// FNV-1a over the bit patterns of the arrays' elements, read logically in row-major order.
std::uint64_t fingerprint(std::initializer_list<const Array<double>*> arrays) {
    std::uint64_t h = 0xcbf29ce484222325u;
    const auto mix = [&h](double x) {
        std::uint64_t bits;
        // memcpy gives the raw bit pattern, so −0.0 and NaN payloads change the hash. Bytes are
        // mixed lowest first.
        std::memcpy(&bits, &x, sizeof bits);
        for (int byte = 0; byte < 8; ++byte) {
            h ^= (bits >> (8 * byte)) & 0xffu;
            h *= 0x100000001b3u;
        }
    };
    for (const Array<double>* a : arrays) {
        // 1-D arrays are read in data order. 2-D arrays are read through at(i, j), so a layout
        // change alone does not change the hash.
        if (a->ndim == 1)
            for (std::uint64_t p = 0; p < a->size; ++p) mix(a->data()[p]);
        else
            for (std::uint64_t i = 0; i < a->shape[0]; ++i)
                for (std::uint64_t j = 0; j < a->shape[1]; ++j) mix(a->at(i, j));
    }
    return h;
}

TEST(FactorisationPinned, EigResultsKeepTheirBits) {
    struct Case {
        std::uint64_t n;
        Fill fill;
        bool symmetric_input;
        std::int64_t max_iter;  // 0: eig_sym_converged
        std::uint64_t hash;
    };
    // The seed for each case is n + 1. The 7×7 nudged and random cases share one hash, so their
    // results must agree bit for bit.
    const Case cases[] = {
        {1, Fill::Random, true, 0, 4910103543336209572u},
        {2, Fill::Random, true, 0, 3189128346693517293u},
        {3, Fill::Random, true, 0, 6192344145301513113u},
        {7, Fill::Random, true, 0, 1967530148692274977u},
        {40, Fill::Random, true, 0, 16498709413518919195u},
        {120, Fill::Random, true, 0, 15226848975762079243u},
        {40, Fill::Integers, true, 0, 7426799787344974975u},
        {120, Fill::Integers, true, 0, 13934003304525960647u},
        {40, Fill::Float, true, 0, 6201759620162150151u},
        {120, Fill::Float, true, 0, 1481168780997526769u},
        {40, Fill::Graded, true, 0, 13596397099377874371u},
        {120, Fill::Graded, true, 0, 7404442778765663741u},
        {120, Fill::Random, true, 3000, 1647298264628092177u},
        {9, Fill::Random, false, 200, 11802799358878538120u},
        {40, Fill::Random, false, 5000, 3822729528653807483u},
        {40, Fill::Doubled, true, 0, 11383868885174411985u},
        {120, Fill::Doubled, true, 0, 11401078573071877005u},
        {7, Fill::Nudged, true, 0, 1967530148692274977u},
        {40, Fill::Nudged, true, 0, 11008436141423870475u},
        {120, Fill::Nudged, true, 0, 1311377837068659328u},
        {120, Fill::Graded, false, 20000, 15392979122670641909u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n) + ", fill " + std::to_string(int(c.fill)) +
                     ", max_iter " + std::to_string(c.max_iter));
        // The same hash is expected for both layouts, since the fingerprint reads logically.
        const Array<double> A = pinned_matrix(c.n, c.n, c.fill, c.symmetric_input, c.n + 1);
        for (Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
            const Array<double> input = relayout(A, layout);
            const ferrowyn::EigResult r =
                c.max_iter == 0 ? ferrowyn::eig_sym_converged(input, 1e-10)
                                : ferrowyn::eig_sym(input, 1e-10, static_cast<int>(c.max_iter));
            EXPECT_EQ(fingerprint({&r.values, &r.vectors}), c.hash);
        }
    }
}

TEST(FactorisationPinned, SvdResultsKeepTheirBits) {
    struct Case {
        std::uint64_t m, n;
        Fill fill;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {80, 60, Fill::Random, 13425344042030929288u},
        {60, 80, Fill::Random, 10195553734521589175u},
        {80, 60, Fill::Float, 16699784800030583305u},
        {1, 7, Fill::Random, 2320720330988661703u},
        {7, 1, Fill::Random, 10798557391007275364u},
        {1, 1, Fill::Random, 4620900421814321908u},
        {40, 40, Fill::Integers, 5251696817506461874u},
        {50, 30, Fill::Graded, 6868343123957450378u},
        {30, 50, Fill::Graded, 16799200938467321462u},
        {1, 80, Fill::Random, 13497706455500637205u},
        {80, 1, Fill::Random, 7860473261479668440u},
        {120, 120, Fill::Random, 4502170256235331480u},
        {80, 60, Fill::Doubled, 4393815421988361533u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n) + ", fill " +
                     std::to_string(int(c.fill)));
        // Each shape gets its own seed, m·1000 + n, and the input is never forced symmetric.
        const Array<double> A = pinned_matrix(c.m, c.n, c.fill, false, c.m * 1000 + c.n);
        for (Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
            const ferrowyn::SvdResult r = ferrowyn::svd(relayout(A, layout), 1e-10);
            EXPECT_EQ(fingerprint({&r.U, &r.S, &r.Vt}), c.hash);
        }
    }
}

TEST(FactorisationPinned, EveryRotationPathGivesTheLoopsBits) {
    // 37 columns: a block of 32 and a tail that no vector width divides; special values too.
    constexpr std::uint64_t rows = 6, width = 37;
    PinnedSource source(7);
    std::vector<double> start(rows * width);
    for (double& x : start) x = source.next(false);
    // NaN, infinity, −0.0 and the subnormal 2^-1060 are placed at scattered positions. They must
    // pass through each path with exactly the loop's bits.
    start[3] = std::numeric_limits<double>::quiet_NaN();
    start[width + 5] = std::numeric_limits<double>::infinity();
    start[2 * width + 36] = -0.0;
    start[4 * width + 1] = 0x1p-1060;
    std::vector<ferrowyn::detail::PlaneRotation> rotations;
    for (std::uint64_t k = 0; k < 40; ++k) {
        // As 7k ≡ k mod 6, q is (k + 1) mod 6. For example, k = 5 rotates rows 5 and 0.
        const std::uint64_t p = k % rows, q = (k * 7 + 1) % rows;
        if (p == q) continue;
        const double t = source.next(false);
        // c = 1/√(1 + t²) and s = c·t make a rotation whose c² + s² is 1 up to rounding.
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        rotations.push_back({p, q, c, c * t});
    }
    std::vector<double> expected = start;
    // The reference applies the rotations in list order, each across a whole row, using the same
    // two formulas as the library.
    for (const auto& r : rotations)
        for (std::uint64_t j = 0; j < width; ++j) {
            const double u = expected[r.p * width + j], v = expected[r.q * width + j];
            expected[r.p * width + j] = u * r.c - v * r.s;
            expected[r.q * width + j] = u * r.s + v * r.c;
        }
    using ferrowyn::GemmBackend;
    using ferrowyn::SimdLevel;
    // The same rotations run through the scalar backend and through each SIMD level in turn.
    for (const ferrowyn::GemmChoice choice :
         {ferrowyn::GemmChoice{GemmBackend::Scalar, SimdLevel::None},
          ferrowyn::GemmChoice{GemmBackend::Simd, SimdLevel::None},
          ferrowyn::GemmChoice{GemmBackend::Simd, SimdLevel::Avx2},
          ferrowyn::GemmChoice{GemmBackend::Simd, SimdLevel::Avx512}}) {
        SCOPED_TRACE("level " + std::to_string(int(choice.level)));
        std::vector<double> got = start;
        ferrowyn::detail::rotate_rows_on(choice, got.data(), width, width, rotations.data(),
                                         rotations.size());
        // memcmp compares bytes, so the NaN and −0.0 must match exactly, which a floating-point
        // comparison would not check.
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(double)), 0);
    }
}

// ------------------------------------------------------------------------------------------------
// Scaling by powers of two where the plain algorithm over- or underflows or stops too early
// ------------------------------------------------------------------------------------------------

/// A with every element multiplied by 2^k, written out element by element.
Array<double> times_power_of_two(const Array<double>& A, int k) {
    Array<double> out(A.shape);
    for (std::uint64_t i = 0; i < A.shape[0]; ++i)
        for (std::uint64_t j = 0; j < A.shape[1]; ++j) out.at(i, j) = std::ldexp(A.at(i, j), k);
    return out;
}

/// The k with 2^k·max |A| in [1, 2).
int unit_exponent_of(const Array<double>& A) {
    double largest = 0;
    for (std::uint64_t p = 0; p < A.size; ++p) largest = std::max(largest, std::fabs(A.data()[p]));
    // Worked: a largest magnitude of 0.3 has ilogb −2, so the result is 2, and 0.3·4 = 1.2 lies in
    // [1, 2).
    return -std::ilogb(largest);
}

TEST(FactorisationScaling, SmallMatricesRotateAsTheirScaledCopy) {
    // Down to subnormal elements, which lose bits here but scale up exactly.
    for (int k : {30, 60, 1070}) {
        SCOPED_TRACE("2^-" + std::to_string(k));
        const Array<double> small = times_power_of_two(symmetric(12, false, 45), -k);
        const int unit = unit_exponent_of(small);
        // The reference runs on the copy scaled to unit size, which reaches the tolerance the
        // small matrix could not.
        const auto expected =
            ref_eig(times_power_of_two(small, unit), 1e-10, ferrowyn::jacobi_rotation_cap(12));
        const ferrowyn::EigResult r = ferrowyn::eig_sym_converged(small, 1e-10);
        // The vectors must be identical to the scaled run's. Each eigenvalue must equal the scaled
        // eigenvalue multiplied by 2^-unit, bit for bit.
        EXPECT_TRUE(same_array(r.vectors, expected.second));
        for (std::uint64_t j = 0; j < 12; ++j)
            EXPECT_TRUE(
                bits_equal(r.values.data()[j], std::ldexp(expected.first.data()[j], -unit)));
    }
    // The off-diagonal 1e-11 is below the 1e-10 tolerance, so the reference would stop at once and
    // give {2e-11, 2e-11}. The expected {3e-11, 1e-11} shows eig_sym rotates this matrix anyway.
    const ferrowyn::EigResult two =
        ferrowyn::eig_sym(matrix<double>({{2e-11, 1e-11}, {1e-11, 2e-11}}), 1e-10, 100);
    EXPECT_TRUE(near_array(two.values, {3e-11, 1e-11}, 1e-26));
    const double h = 1 / std::sqrt(2.0);
    EXPECT_TRUE(near_array(two.vectors, {h, h, h, -h}, 1e-15));
}

TEST(FactorisationScaling, MatricesAboveTheMarginKeepThePlainPath) {
    // Largest magnitude in [2^-13, 2^-12), above 2^20 · 1e-10: the absolute tolerance already
    // stops within a millionth of A.
    const Array<double> B = symmetric(10, false, 46);
    // Subtracting 13 from the unit exponent puts the largest magnitude in [2^-13, 2^-12).
    const Array<double> A = times_power_of_two(B, unit_exponent_of(B) - 13);
    const auto expected = ref_eig(A, 1e-10, ferrowyn::jacobi_rotation_cap(10));
    const ferrowyn::EigResult r = ferrowyn::eig_sym_converged(A, 1e-10);
    EXPECT_TRUE(same_array(r.values, expected.first));
    EXPECT_TRUE(same_array(r.vectors, expected.second));
}

TEST(FactorisationScaling, OnlySymmetricMatricesAreDecomposed) {
    expect_throw_message<std::invalid_argument>(
        [] {
            // The pair differs by 2, above 1e-10·3 = 3e-10, so the matrix is rejected.
            ferrowyn::eig_sym_converged(matrix<double>({{1, 2}, {0, 3}}), 1e-10);
        },
        "eig_sym: matrix is not symmetric (some |A[i, j] - A[j, i]| > 1e-10 * max |A|)");
    expect_throw_message<std::invalid_argument>(
        [] {
            // 2.1e-10 is above 1e-10·2 = 2e-10, so this is rejected too.
            ferrowyn::eig_sym_converged(matrix<double>({{1, 0}, {2.1e-10, 2}}), 1e-10);
        },
        "eig_sym: matrix is not symmetric (some |A[i, j] - A[j, i]| > 1e-10 * max |A|)");
    // Within 1e-10 of the largest magnitude, 2: accepted.
    EXPECT_NO_THROW(ferrowyn::eig_sym_converged(matrix<double>({{1, 0}, {1.9e-10, 2}}), 1e-10));
}

TEST(FactorisationScaling, SvdOfAnOverflowingGramMatrixIsThatOfItsScaledCopy) {
    ValueSource<double> source(53);
    const Array<double> A = source.array({20, 7}, true);
    const int unit = unit_exponent_of(A);
    // The matrix and its transpose take the tall and the wide path respectively.
    for (const Array<double>& input : {A, A.transpose()}) {
        // With 2^600 on each element, the Gram matrix would need about 2^1200, beyond the largest
        // double.
        const Array<double> huge = times_power_of_two(input, 600);
        const ferrowyn::SvdResult expected = ferrowyn::svd(times_power_of_two(input, unit), 1e-10);
        const ferrowyn::SvdResult r = ferrowyn::svd(huge, 1e-10);
        EXPECT_TRUE(same_array(r.U, expected.U));
        EXPECT_TRUE(same_array(r.Vt, expected.Vt));
        ASSERT_EQ(r.S.size, expected.S.size);
        for (std::uint64_t j = 0; j < r.S.size; ++j)
            EXPECT_TRUE(bits_equal(r.S.data()[j], std::ldexp(expected.S.data()[j], 600 - unit)));
    }
    // Squaring 1e160 would give 1e320, beyond double range. The singular values must still come
    // out close to the diagonal.
    const ferrowyn::SvdResult d = ferrowyn::svd(diagonal_matrix({1e160, 2e159, 1e159}), 1e-10);
    EXPECT_TRUE(near_array(d.S, {1e160, 2e159, 1e159}, 1e145));
    EXPECT_TRUE(same_array(d.U, matrix<double>({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})));
}

TEST(FactorisationScaling, SvdBelowTheCutOffSaysSo) {
    // Both 0 and 1e-6 give singular values at or below the cut-off 1e-5 that goes with tol 1e-10.
    for (double x : {0.0, 1e-6}) {
        SCOPED_TRACE(x);
        expect_throw_message<std::invalid_argument>(
            [x] {
                ferrowyn::svd(diagonal_matrix({x, x, x}), 1e-10);
            },
            "svd: no singular value above the cut-off 1e-05");
    }
    expect_throw_message<std::invalid_argument>(
        [] { ferrowyn::svd(diagonal_matrix({1e-3}), 1e-4); },
        "svd: no singular value above the cut-off 0.01");
}

TEST(FactorisationScaling, FiniteCheckReadsThroughTheStrides) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {nan, std::numeric_limits<double>::infinity()}) {
        // In column-major storage the bad element at (1, 2) is the last in both orders. The check
        // has to step through the strides to find it.
        const Array<double> A =
            relayout(matrix<double>({{1, 2, 3}, {4, 5, bad}}), Layout::ColMajor);
        expect_throw_message<std::invalid_argument>([&] { ferrowyn::check_finite(A, "qr"); },
                                                    "qr: array must not contain infs or NaNs");
        expect_throw_message<std::invalid_argument>(
            [&] { ferrowyn::check_finite(matrix<float>({{static_cast<float>(bad)}}), "eig"); },
            "eig: array must not contain infs or NaNs");
    }
    EXPECT_NO_THROW(ferrowyn::check_finite(matrix<double>({{1, 2}, {3, 4}}), "qr"));
    // Integer arrays have no NaN or infinity and are accepted.
    EXPECT_NO_THROW(ferrowyn::check_finite(matrix<std::int64_t>({{1, 2}, {3, 4}}), "rank"));
}
}  // namespace factorisation_tests
