// Tests of the LU factorisation and of solve, inverse, det and rank built on it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <ferrowyn/detail/interrupt.hpp>
#include <ferrowyn/lu.hpp>

#include "factorisation_util.hpp"
#include "test_util.hpp"

namespace factorisation_tests {

using ferrowyn::Array;
using ferrowyn::Layout;
using ferrowyn::Shape;

// Holds the output of ref_lu. The relation P·A = L·U holds, where P takes row perm[i] of A to row
// i. L is unit lower triangular and U is upper triangular.
template <class T>
struct RefLu {
    // Unit lower triangular: ref_lu sets the diagonal to one and writes multipliers only below it,
    // in columns already eliminated.
    Array<T> L;
    Array<T> U;
    // perm[i] is the row of the original A that ended up as row i of U.
    std::vector<std::uint64_t> perm;
    // Counts only the exchanges actually made, where the chosen row differed from k. Its parity
    // gives the sign of the determinant in ref_det.
    std::int32_t swaps;
};

// Unblocked Gaussian elimination with partial pivoting, column by column, giving the factors the
// library's lu is compared against. A column with no nonzero entry at or below the diagonal is
// skipped rather than rejected. Its pivot U(k,k) stays zero and its column of L stays a unit
// column, so singular matrices still factor.
template <class T>
RefLu<T> ref_lu(const Array<T>& A) {
    // A is assumed square: only shape[0] is read and used for both dimensions.
    const std::uint64_t n = A.shape[0];
    // U starts as A and is reduced in place, row by row, below each pivot.
    Array<T> U = A;
    Array<T> L(Shape{n, n});
    std::vector<std::uint64_t> perm(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        L.at(i, i) = T(1);
        perm[i] = i;
    }
    std::int32_t swaps = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        // Magnitudes are compared as double for every T, including the integer types.
        double best = std::fabs(static_cast<double>(U.at(k, k)));
        std::uint64_t row = k;
        for (std::uint64_t i = k + 1; i < n; ++i) {
            // The strict comparison keeps the earliest row on ties. For a column {1, -1}, |-1| > 1
            // is false, so row 0 stays the pivot and no swap is counted.
            if (std::fabs(static_cast<double>(U.at(i, k))) > best) {
                best = std::fabs(static_cast<double>(U.at(i, k)));
                row = i;
            }
        }
        // Every entry at and below the diagonal is zero, so there is nothing to eliminate.
        // Skipping leaves U(k,k) zero, which makes det zero, keeps the pivot out of rank, and
        // makes the solve throw.
        if (best == 0.0) continue;
        if (row != k) {
            // Whole rows are exchanged. Columns before k are already zero in both rows, so only
            // the live part actually changes.
            for (std::uint64_t c = 0; c < n; ++c) std::swap(U.at(k, c), U.at(row, c));
            // Only the multipliers already stored in columns 0..k-1 move with the row. The unit
            // diagonal of L and the entries above it must stay in place.
            for (std::uint64_t c = 0; c < k; ++c) std::swap(L.at(k, c), L.at(row, c));
            // Keeps perm[i] pointing at the original row now sitting in row i.
            std::swap(perm[k], perm[row]);
            ++swaps;
        }
        const T p = U.at(k, k);
        for (std::uint64_t j = k + 1; j < n; ++j) {
            // The multiplier is kept in L at the position it eliminates, giving the Doolittle form
            // with a unit diagonal.
            const T m = r_div(U.at(j, k), p);
            L.at(j, k) = m;
            // Starts at column k because columns before k are already zero in rows below k.
            for (std::uint64_t c = k; c < n; ++c)
                U.at(j, c) = r_sub(U.at(j, c), r_mul(m, U.at(k, c)));
            // Stored as an exact zero instead of the computed residue, so U is exactly upper
            // triangular even when rounding leaves a tiny remainder in floating types.
            U.at(j, k) = T(0);
        }
    }
    return RefLu<T>{std::move(L), std::move(U), std::move(perm), swaps};
}

/// Element (i, c) of b, a 1-D b being one column.
template <class A>
auto& rhs_at(A& b, std::uint64_t i, std::uint64_t c) {
    // For a 1-D b the column index is ignored. Callers only pass c = 0 in that case, because r is
    // 1.
    return b.ndim == 1 ? b.data()[i] : b.at(i, c);
}

// Solves A·x = b from the factors by applying P to b, then forward substitution with the unit L,
// which needs no division, then back substitution with U. A zero pivot met during back
// substitution throws with the same message the library uses. Tests compare messages as strings.
template <class T>
Array<T> ref_lu_solve(const RefLu<T>& f, const Array<T>& b) {
    const std::uint64_t n = f.perm.size();
    // r is the number of right-hand sides: 1 for a vector, otherwise b's column count.
    const std::uint64_t r = b.ndim == 1 ? 1 : b.shape[1];
    // pb and x start as b so they have b's shape and layout. Every entry is overwritten before
    // being read.
    Array<T> pb = b;
    Array<T> x = b;
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t c = 0; c < r; ++c) rhs_at(pb, i, c) = rhs_at(b, f.perm[i], c);
    for (std::uint64_t c = 0; c < r; ++c) {
        for (std::uint64_t j = 0; j < n; ++j) {
            T sum = T(0);
            for (std::uint64_t i = 0; i < j; ++i)
                sum = r_add(sum, r_mul(rhs_at(x, i, c), f.L.at(j, i)));
            rhs_at(x, j, c) = r_sub(rhs_at(pb, j, c), sum);
        }
    }
    for (std::uint64_t c = 0; c < r; ++c) {
        // Counts d from n-1 down to 0 without wrapping the unsigned index. For n = 0 the body
        // never runs.
        for (std::uint64_t d = n; d-- > 0;) {
            T sum = T(0);
            for (std::uint64_t i = d + 1; i < n; ++i)
                sum = r_add(sum, r_mul(f.U.at(d, i), rhs_at(x, i, c)));
            const T s = r_sub(rhs_at(x, d, c), sum);
            // The check comes after s is formed and before dividing. With several right-hand
            // sides, the throw happens in the first column, at the lowest zero pivot.
            if (f.U.at(d, d) == T(0)) throw std::runtime_error("solve: singular matrix");
            rhs_at(x, d, c) = r_div(s, f.U.at(d, d));
        }
    }
    return x;
}

// Factorises once, then solves A·x = e_i for each unit vector and stores x as column i. A singular
// A throws from the first solve, with the solve's message.
template <class T>
Array<T> ref_inverse(const Array<T>& A) {
    const std::uint64_t n = A.shape[0];
    const RefLu<T> f = ref_lu(A);
    Array<T> out(Shape{n, n});
    for (std::uint64_t i = 0; i < n; ++i) {
        // A 1-D right-hand side with one set to 1 at position i.
        Array<T> e(n);
        e.data()[i] = T(1);
        const Array<T> x = ref_lu_solve(f, e);
        // The solution for e_i is column i of the inverse.
        for (std::uint64_t j = 0; j < n; ++j) out.at(j, i) = x.data()[j];
    }
    return out;
}

// Multiplies the signed start value by U's diagonal in order, in T's own arithmetic. For the
// exchange matrix {{0,1},{1,0}}: one swap, so the product starts at -1, U is the identity, and the
// result is -1.
template <class T>
T ref_det(const Array<T>& A) {
    const RefLu<T> f = ref_lu(A);
    T d = f.swaps % 2 != 0 ? T(-1) : T(1);
    for (std::uint64_t i = 0; i < A.shape[0]; ++i) d = r_mul(d, f.U.at(i, i));
    return d;
}

/// Square test matrices of T: fractional values, small integers (many equal magnitudes and
/// exact zeros) and a matrix with a zero column.
template <class T>
std::vector<Array<T>> square_cases(std::uint32_t seed) {
    std::vector<Array<T>> out;
    ValueSource<T> source(seed);
    // Each size is used once with the second argument true and once with false.
    for (std::uint64_t n : {1, 2, 3, 5, 8, 17, 40}) {
        out.push_back(source.array(Shape{n, n}, true));
        out.push_back(source.array(Shape{n, n}, false));
    }
    // Zero columns inside the first and the second block of columns that are eliminated
    // together, and sizes around the block width.
    for (std::uint64_t n : {6, 33, 80}) {
        for (bool fractional : {true, false}) {
            Array<T> zero_columns = source.array(Shape{n, n}, fractional);
            for (std::uint64_t i = 0; i < n; ++i) {
                zero_columns.at(i, 2) = T(0);
                if (n > 40) zero_columns.at(i, 40) = T(0);
            }
            out.push_back(zero_columns);
        }
    }
    // Large enough for the floating types to update the rows below a block through the GEMM.
    out.push_back(source.array(Shape{80, 80}, true));
    Array<T> large = source.array(Shape{150, 150}, true);
    out.push_back(large);
    // The copy pushed just before keeps column 100 intact; this one has it zeroed.
    for (std::uint64_t i = 0; i < 150; ++i) large.at(i, 100) = T(0);
    out.push_back(large);
    return out;
}

/// `ref_det` where its running product stays in T's range; where it does not (an infinity, a
/// NaN, or zero or a subnormal without a zero pivot), the product of U's diagonal in long double,
/// whose exponent range holds every product here, within rounding.
template <class T>
::testing::AssertionResult det_matches_reference(const Array<T>& A) {
    // The library's result is compared either bit for bit with the plain product or, for floating
    // types, with a product taken in long double.
    const T actual = ferrowyn::det(A);
    const T plain = ref_det(A);
    if constexpr (std::is_floating_point_v<T>) {
        const RefLu<T> f = ref_lu(A);
        long double wide = f.swaps % 2 != 0 ? -1.0L : 1.0L;
        for (std::uint64_t i = 0; i < A.shape[0]; ++i) wide *= f.U.at(i, i);
        // Uses the wide product when the plain one is infinite, NaN, subnormal, or zero while the
        // wide one is not. A zero in both means a real zero pivot and stays with the exact
        // comparison below.
        if (!std::isnormal(plain) && !(plain == T(0) && wide == 0)) {
            const T expected = static_cast<T>(wide);
            // Relative tolerance: 1e-4 for float, 1e-10 for the other floating types.
            const double relative = std::is_same_v<T, float> ? 1e-4 : 1e-10;
            // Exact equality is checked first so that matching infinities pass. For those, actual
            // - expected would be NaN and fail the tolerance test.
            if (actual == expected ||
                std::fabs(actual - expected) <= relative * std::fabs(expected))
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << "actual " << actual << ", expected about " << expected;
        }
    }
    return bits_equal(actual, plain);
}

template <class T>
class FactorisationTyped : public ::testing::Test {};
// Every TYPED_TEST below runs once for each type in NumericTypes.
TYPED_TEST_SUITE(FactorisationTyped, NumericTypes);

// ------------------------------------------------------------------------------------------------
// LU, solve, inverse, determinant, rank
// ------------------------------------------------------------------------------------------------

TYPED_TEST(FactorisationTyped, LuMatchesTheReferenceInEveryLayout) {
    using T = TypeParam;
    for (const Array<T>& A : square_cases<T>(11)) {
        SCOPED_TRACE("n = " + std::to_string(A.shape[0]));
        // The reference is computed once from A. Each layout of the input must reproduce it
        // exactly.
        const RefLu<T> expected = ref_lu(A);
        for (Layout layout : {Layout::RowMajor, Layout::ColMajor}) {
            const Array<T> input = relayout(A, layout);
            const ferrowyn::LuResult<T> f = ferrowyn::lu(input);
            EXPECT_TRUE(same_array(f.L, expected.L));
            EXPECT_TRUE(same_array(f.U, expected.U));
            // U takes the layout of the input, while L is row-major in both cases.
            EXPECT_EQ(f.U.layout, layout);
            EXPECT_EQ(f.L.layout, Layout::RowMajor);
            EXPECT_EQ(f.perm, expected.perm);
            EXPECT_EQ(f.swaps, expected.swaps);
        }
    }
}

TYPED_TEST(FactorisationTyped, SolveInverseDetAndRankMatchTheReference) {
    using T = TypeParam;
    // A separate seed makes the right-hand sides independent of the matrices.
    ValueSource<T> source(12);
    for (const Array<T>& A : square_cases<T>(13)) {
        const std::uint64_t n = A.shape[0];
        SCOPED_TRACE("n = " + std::to_string(n));
        const RefLu<T> f = ref_lu(A);
        const Array<T> col_major = relayout(A, Layout::ColMajor);
        // Covers a vector, a row-major n×3 block, and a column-major n×2 block, so rhs_at's 1-D
        // and 2-D paths are both used.
        for (const Array<T>& b : {source.array(Shape{n}, true), source.array(Shape{n, 3}, true),
                                  relayout(source.array(Shape{n, 2}), Layout::ColMajor)}) {
            std::optional<Array<T>> expected;
            // The reference is run first. Whatever error it raises, possibly none, must be exactly
            // what the library raises for both layouts of A.
            const std::string expected_error = error_of([&] { expected = ref_lu_solve(f, b); });
            for (const Array<T>* input : {&A, &col_major}) {
                std::optional<Array<T>> actual;
                EXPECT_EQ(error_of([&] { actual = ferrowyn::solve(*input, b); }), expected_error);
                // Values are compared only when both sides returned one, that is, when neither
                // threw.
                if (expected && actual) {
                    EXPECT_TRUE(same_array(*actual, *expected));
                }
            }
        }
        std::optional<Array<T>> expected_inverse, actual_inverse;
        const std::string inverse_error = error_of([&] { expected_inverse = ref_inverse(A); });
        EXPECT_EQ(error_of([&] { actual_inverse = ferrowyn::inverse(col_major); }), inverse_error);
        if (expected_inverse && actual_inverse) {
            EXPECT_TRUE(same_array(*actual_inverse, *expected_inverse));
        }
        EXPECT_TRUE(det_matches_reference(A));
        // The expected rank counts reference pivots whose magnitude strictly exceeds tol. Three
        // tolerances move that cut across the pivots.
        for (double tol : {1e-9, 0.5, 10.0}) {
            std::int64_t expected_rank = 0;
            for (std::uint64_t i = 0; i < n; ++i)
                if (tol < std::fabs(static_cast<double>(f.U.at(i, i)))) ++expected_rank;
            EXPECT_EQ(ferrowyn::rank(A, tol), expected_rank);
        }
    }
}

TEST(FactorisationLu, RowsBeyondOneGatheredPanelMatchTheReference) {
    // 300 rows leave 268 below the first block: the GEMM update runs in two row panels.
    ValueSource<double> source(15);
    Array<double> A = source.array({300, 300}, true);
    // A zero column late in the matrix forces a skipped pivot inside the second block.
    for (std::uint64_t i = 0; i < 300; ++i) A.at(i, 270) = 0.0;
    const RefLu<double> expected = ref_lu(A);
    const ferrowyn::LuResult<double> f = ferrowyn::lu(A);
    EXPECT_TRUE(same_array(f.L, expected.L));
    EXPECT_TRUE(same_array(f.U, expected.U));
    EXPECT_EQ(f.perm, expected.perm);
}

TYPED_TEST(FactorisationTyped, LuOfAnExchangeMatrix) {
    using T = TypeParam;
    // Column 0 has its only nonzero entry in row 1, so one swap happens. After that swap the
    // matrix is already the identity, so L and U are both the identity and det is -1.
    const ferrowyn::LuResult<T> f = ferrowyn::lu(matrix<T>({{0, 1}, {1, 0}}));
    EXPECT_EQ(f.perm, (std::vector<std::uint64_t>{1, 0}));
    EXPECT_EQ(f.swaps, 1);
    EXPECT_TRUE(same_array(f.L, matrix<T>({{1, 0}, {0, 1}})));
    EXPECT_TRUE(same_array(f.U, matrix<T>({{1, 0}, {0, 1}})));
    EXPECT_EQ(ferrowyn::det(matrix<T>({{0, 1}, {1, 0}})), T(-1));
}

TYPED_TEST(FactorisationTyped, EqualMagnitudesPivotOnTheUpperRow) {
    using T = TypeParam;
    struct Case {
        std::vector<std::vector<double>> rows;
        std::vector<std::uint64_t> perm;
    };
    for (const Case& c :
         {Case{{{1, 2}, {-1, 3}}, {0, 1}}, Case{{{1, 2, 0}, {-4, 1, 1}, {4, 0, 1}}, {1, 0, 2}}}) {
        SCOPED_TRACE(::testing::PrintToString(c.perm));
        EXPECT_EQ(ferrowyn::lu(matrix<T>(c.rows)).perm, c.perm);
    }
}

TYPED_TEST(FactorisationTyped, SingularMatricesFactorButDoNotSolve) {
    using T = TypeParam;
    // Column 1 is zero. After pivoting on row 2 at k = 0, step 1 finds no pivot and leaves U(1,1)
    // at zero, while the last pivot is nonzero, so the rank is 2.
    const Array<T> A = matrix<T>({{1, 0, 2}, {3, 0, 4}, {5, 0, 7}});
    const ferrowyn::LuResult<T> f = ferrowyn::lu(A);
    EXPECT_EQ(f.U.at(1, 1), T(0));
    EXPECT_EQ(ferrowyn::det(A), T(0));
    EXPECT_EQ(ferrowyn::rank(A, 1e-9), 2);
    expect_throw_message<std::runtime_error>([&] { ferrowyn::solve(A, Array<T>::ones({3})); },
                                             "solve: singular matrix");
    expect_throw_message<std::runtime_error>([&] { ferrowyn::inverse(A); },
                                             "solve: singular matrix");
    expect_throw_message<std::runtime_error>(
        [&] {
            ferrowyn::lu_solve(f, Array<T>::ones({3, 2}));
        },
        "solve: singular matrix");
}

TYPED_TEST(FactorisationTyped, OneByOne) {
    using T = TypeParam;
    const Array<T> A = matrix<T>({{5}});
    const ferrowyn::LuResult<T> f = ferrowyn::lu(A);
    EXPECT_TRUE(same_array(f.L, matrix<T>({{1}})));
    EXPECT_TRUE(same_array(f.U, matrix<T>({{5}})));
    EXPECT_EQ(ferrowyn::det(A), T(5));
    // The expected entry is T(1)/T(5) taken in T, so for integer types it is 0.
    EXPECT_TRUE(same_array(ferrowyn::inverse(A), matrix<T>({{static_cast<double>(T(1) / T(5))}})));
}

TYPED_TEST(FactorisationTyped, ShapeErrorsComeBeforeAnyWork) {
    using T = TypeParam;
    using E = std::invalid_argument;
    const Array<T> square = Array<T>::ones({3, 3}), wide = Array<T>::ones({2, 3});
    const Array<T> vector = Array<T>::ones({3});
    expect_throw_message<E>([&] { ferrowyn::lu(vector); }, "lu requires 2-D");
    expect_throw_message<E>([&] { ferrowyn::lu(wide); }, "lu requires square");
    expect_throw_message<E>([&] { ferrowyn::det(vector); }, "lu requires 2-D");
    expect_throw_message<E>([&] { ferrowyn::det(wide); }, "lu requires square");
    expect_throw_message<E>([&] { ferrowyn::solve(wide, vector); }, "lu requires square");
    expect_throw_message<E>([&] { ferrowyn::inverse(wide); }, "inverse requires square 2-D");
    expect_throw_message<E>([&] { ferrowyn::inverse(vector); }, "inverse requires square 2-D");
    expect_throw_message<E>([&] { ferrowyn::rank(vector, 1e-9); }, "rank requires 2-D");
    expect_throw_message<E>([&] { ferrowyn::rank(wide, 1e-9); }, "lu requires square");
    // The singular square matrix of ones reports the shape of b first.
    expect_throw_message<E>([&] { ferrowyn::solve(square, Array<T>::ones({4})); },
                            "solve: b size mismatch");
    // Covers a 3-D b, a b with 4 rows for a 3×3 A, and a 2×3 b.
    for (const Shape& b : {Shape{3, 2, 1}, Shape{4, 2}, Shape{2, 3}}) {
        SCOPED_TRACE(::testing::PrintToString(b));
        expect_throw_message<E>([&] { ferrowyn::solve(square, Array<T>::ones(b)); },
                                "solve: b shape mismatch");
    }
    ferrowyn::LuResult<T> f = ferrowyn::lu(Array<T>::ones({3, 3}));
    // A permutation entry of 7 cannot index a 3-row matrix, so lu_solve must reject the factors
    // before using them.
    f.perm[1] = 7;
    expect_throw_message<E>([&] { ferrowyn::lu_solve(f, vector); },
                            "lu_solve: inconsistent factors");
}

TYPED_TEST(FactorisationTyped, SolveOfSeveralRightHandSidesSolvesEachColumn) {
    using T = TypeParam;
    ValueSource<T> source(14);
    const Array<T> A = source.array({4, 4}, true);
    const Array<T> B = source.array({4, 3}, true);
    // A block solve must give, bit for bit, the same values as solving each column on its own.
    const Array<T> X = ferrowyn::solve(A, B);
    ASSERT_EQ(X.shape, (Shape{4, 3}));
    for (std::uint64_t c = 0; c < 3; ++c) {
        Array<T> b(std::uint64_t{4});
        for (std::uint64_t i = 0; i < 4; ++i) b.data()[i] = B.at(i, c);
        const Array<T> x = ferrowyn::solve(A, b);
        for (std::uint64_t i = 0; i < 4; ++i) EXPECT_TRUE(bits_equal(X.at(i, c), x.data()[i]));
    }
}

TEST(FactorisationIntegers, DivisionTruncatesTowardZero) {
    // The multiplier 1/2 truncates to 0, so U is {{2,1},{0,2}} and det is 4 rather than 3.
    EXPECT_EQ(ferrowyn::det(matrix<std::int32_t>({{2, 1}, {1, 2}})), 4);
    EXPECT_TRUE(same_array(ferrowyn::inverse(matrix<std::int32_t>({{2, 0}, {0, 2}})),
                           matrix<std::int32_t>({{0, 0}, {0, 0}})));
    // 7/3 gives 2, and 7/-2 gives -3, not -4: truncation toward zero rather than flooring.
    EXPECT_TRUE(same_array(ferrowyn::solve(matrix<std::int64_t>({{3, 0}, {0, -2}}),
                                           make_array<std::int64_t>({2}, {7, 7})),
                           make_array<std::int64_t>({2}, {2, -3})));
}

TEST(FactorisationIntegers, MostNegativeDividedByMinusOneWraps) {
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    const Array<std::int32_t> x =
        ferrowyn::solve(matrix<std::int32_t>({{-1}}), make_array<std::int32_t>({1}, {lowest}));
    // INT32_MIN / -1 comes back as INT32_MIN, which is wraparound rather than a trap.
    EXPECT_EQ(x.data()[0], lowest);
    // 65536 · 65536 is 2^32, which wraps to 0 in 32 bits.
    EXPECT_EQ(ferrowyn::det(matrix<std::int32_t>({{65536, 0}, {0, 65536}})), 0);
}

TEST(FactorisationRank, PivotsMustExceedTheToleranceStrictly) {
    EXPECT_EQ(ferrowyn::rank(matrix<double>({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), 1e-9), 3);
    EXPECT_EQ(ferrowyn::rank(matrix<double>({{1, 2, 3}, {1, 2, 3}, {0, 1, 1}}), 1e-9), 2);
    // Only the pivot 2 exceeds a tolerance of 1.0. The pivot equal to 1.0 does not count.
    EXPECT_EQ(ferrowyn::rank(matrix<double>({{2, 0, 0}, {0, 1, 0}, {0, 0, 0.5}}), 1.0), 1);
}

TEST(FactorisationScaling, DeterminantOutOfRangeOnlyOnTheWay) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 150 pivots of 1e200 followed by 150 of 1e-200. The running product overflows halfway, yet
    // the true determinant is 1.
    std::vector<double> pivots(300, 1e200);
    std::fill(pivots.begin() + 150, pivots.end(), 1e-200);
    struct Case {
        std::vector<double> d;
        double expected, tol;
    };
    for (const Case& c :
         {Case{pivots, 1.0, 1e-12}, Case{{1e-200, 1e-200, -1e200, 1e200}, -1.0, 1e-15},
          Case{{1e200, 1e200, 0}, 0.0, 0}, Case{{0x1p1000, 0x1p1000, 0x1p-1070}, 0x1p930, 0},
          Case{{1e300, 1e300}, inf, 0}, Case{{1e-300, 1e-300}, 0.0, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(c.d.size()) + " pivots");
        const double d = ferrowyn::det(diagonal_matrix(c.d));
        // A tolerance of 0 marks cases that must match exactly.
        if (c.tol == 0) {
            EXPECT_EQ(d, c.expected);
        } else {
            EXPECT_NEAR(d, c.expected, c.tol);
        }
    }
    // Infinite and NaN pivots propagate as in the plain product.
    EXPECT_TRUE(std::isnan(ferrowyn::det(diagonal_matrix({nan, 1e-300, 1e-300}))));
    EXPECT_EQ(ferrowyn::det(diagonal_matrix({inf, 1e-300, 1e-300})), inf);
    const Array<float> f32 =
        matrix<float>({{1e30, 0, 0, 0}, {0, 1e30, 0, 0}, {0, 0, 1e-30, 0}, {0, 0, 0, 1e-30}});
    EXPECT_NEAR(ferrowyn::det(f32), 1.0f, 1e-6f);
}

// A hook that asks to stop stops the long routines at their first poll, the argument unchanged;
// with the hook gone they run to their end.
TEST(LuInterrupt, HookStopsEliminationAndSubstitution) {
    const std::uint64_t n = 70;  // over lu_gemm_threshold: the blocked path with gemm updates
    Array<double> A(Shape{n, n});
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            A.at(i, j) = i == j ? double(n) : 1.0 / double(i + j + 1);
    // A snapshot used to check that an interrupted call leaves its argument untouched.
    const std::vector<double> before(A.begin(), A.end());
    {
        // A hook that always answers true. It is active only inside this block.
        const ferrowyn::InterruptScope stop([]() noexcept { return true; });
        EXPECT_THROW(ferrowyn::inverse(A), ferrowyn::Interrupted);
        EXPECT_THROW(ferrowyn::solve(A, Array<double>(Shape{n})), ferrowyn::Interrupted);
    }
    // Neither interrupted call changed A.
    EXPECT_EQ(std::vector<double>(A.begin(), A.end()), before);
    EXPECT_NO_THROW(ferrowyn::inverse(A));
}
}  // namespace factorisation_tests
