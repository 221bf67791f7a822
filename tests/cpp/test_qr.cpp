// Tests of the QR factorisation.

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

#include <ferrowyn/qr.hpp>

#include "factorisation_util.hpp"
#include "test_util.hpp"

namespace factorisation_tests {

using ferrowyn::Array;
using ferrowyn::Layout;
using ferrowyn::Shape;

// Reference QR by modified Gram-Schmidt. Each column of Q starts as A's column. The projection
// onto every earlier, already normalised column is then subtracted in turn, with each r read from
// the column as updated so far. Finally the column is divided by its norm, which becomes R's
// diagonal entry. Entries of R below the diagonal are never written here.
template <class T>
std::pair<Array<T>, Array<T>> ref_qr(const Array<T>& A) {
    const std::uint64_t m = A.shape[0], n = A.shape[1];
    Array<T> Q(Shape{m, n});
    for (std::uint64_t i = 0; i < m; ++i)
        for (std::uint64_t j = 0; j < n; ++j) Q.at(i, j) = A.at(i, j);
    Array<T> R(Shape{n, n});
    for (std::uint64_t j = 0; j < n; ++j) {
        for (std::uint64_t i = 0; i < j; ++i) {
            T r = T(0);
            for (std::uint64_t l = 0; l < m; ++l) r = r_add(r, r_mul(Q.at(l, i), Q.at(l, j)));
            R.at(i, j) = r;
            for (std::uint64_t l = 0; l < m; ++l)
                Q.at(l, j) = r_sub(Q.at(l, j), r_mul(r, Q.at(l, i)));
        }
        // The norm is summed and square-rooted in double for every T and converted back with
        // r_from_double. A residual norm under 1e-12 aborts with the same message the library is
        // expected to throw, so rank-deficient inputs fail identically on both sides.
        double sq = 0.0;
        for (std::uint64_t l = 0; l < m; ++l)
            sq += static_cast<double>(Q.at(l, j)) * static_cast<double>(Q.at(l, j));
        const double norm = std::sqrt(sq);
        if (norm < 1e-12) throw std::runtime_error("qr: rank-deficient column");
        R.at(j, j) = r_from_double<T>(norm);
        for (std::uint64_t l = 0; l < m; ++l) Q.at(l, j) = r_div(Q.at(l, j), R.at(j, j));
    }
    return {std::move(Q), std::move(R)};
}

template <class T>
class FactorisationTyped : public ::testing::Test {};
TYPED_TEST_SUITE(FactorisationTyped, NumericTypes);

// The library gets a column-major copy while the reference reads A as generated, so results must
// not depend on the input layout. Errors are compared as text, so both sides must throw the same
// message or neither must throw.
TYPED_TEST(FactorisationTyped, QrMatchesTheReference) {
    using T = TypeParam;
    ValueSource<T> source(21);
    for (const Shape& shape :
         {Shape{1, 1}, Shape{3, 2}, Shape{5, 5}, Shape{9, 4}, Shape{40, 17}, Shape{30, 30}}) {
        for (bool fractional : {true, false}) {
            SCOPED_TRACE(::testing::PrintToString(shape));
            const Array<T> A = source.array(shape, fractional);
            std::optional<std::pair<Array<T>, Array<T>>> expected;
            const std::string expected_error = error_of([&] { expected = ref_qr(A); });
            std::optional<ferrowyn::QrResult<T>> actual;
            EXPECT_EQ(error_of([&] { actual = ferrowyn::qr(relayout(A, Layout::ColMajor)); }),
                      expected_error);
            // Values are compared only when both sides succeeded; when both threw, matching
            // messages is the whole check.
            if (expected && actual) {
                EXPECT_TRUE(same_array(actual->Q, expected->first));
                EXPECT_TRUE(same_array(actual->R, expected->second));
            }
        }
    }
}

TYPED_TEST(FactorisationTyped, QrExamples) {
    using T = TypeParam;
    if constexpr (std::is_floating_point_v<T>) {
        // Trace: column 0 has norm 1, so q0 = (1,0,0); r = 1 leaves (0,1,0) with norm 1, giving R
        // = [[1,1],[0,1]] and Q equal to the first two unit columns.
        const ferrowyn::QrResult<T> f = ferrowyn::qr(matrix<T>({{1, 1}, {0, 1}, {0, 0}}));
        EXPECT_TRUE(same_array(f.Q, matrix<T>({{1, 0}, {0, 1}, {0, 0}})));
        EXPECT_TRUE(same_array(f.R, matrix<T>({{1, 1}, {0, 1}})));
    } else {
        // For integer T the norm of (3,4) is 5, and dividing 3 and 4 by 5 truncates to 0, so Q is
        // expected to be all zeros while R keeps 5.
        const ferrowyn::QrResult<T> f = ferrowyn::qr(matrix<T>({{3}, {4}}));
        EXPECT_TRUE(same_array(f.Q, matrix<T>({{0}, {0}})));
        EXPECT_TRUE(same_array(f.R, matrix<T>({{5}})));
    }
    expect_throw_message<std::runtime_error>(
        [] {
            // Column 0 gives q0 = (1,0,0) and r = 2; subtracting 2*q0 from (2,0,0) leaves a zero
            // residual.
            ferrowyn::qr(matrix<T>({{2, 2}, {0, 0}, {0, 0}}));
        },
        "qr: rank-deficient column");
    expect_throw_message<std::runtime_error>(
        [] {
            // The second column is zero from the start, so its norm is zero before any projection.
            ferrowyn::qr(matrix<T>({{1, 0}, {2, 0}}));
        },
        "qr: rank-deficient column");
    expect_throw_message<std::invalid_argument>(
        [] {
            // A 2x3 input has more columns than rows; the next check passes a 1-D array, which is
            // not a matrix at all.
            ferrowyn::qr(Array<T>::ones({2, 3}));
        },
        "qr requires m>=n");
    expect_throw_message<std::invalid_argument>([] { ferrowyn::qr(Array<T>::ones({3})); },
                                                "qr requires 2-D");
}

TEST(FactorisationQr, ARepeatedColumnIsRankDeficient) {
    expect_throw_message<std::runtime_error>(
        [] {
            // Column 1 equals column 0, so once its projection is removed only rounding remains,
            // expected to fall below the cutoff.
            ferrowyn::qr(matrix<double>({{1, 1}, {2, 2}, {3, 3}}));
        },
        "qr: rank-deficient column");
}

TEST(FactorisationQr, ColumnsAreOrthonormal) {
    ValueSource<double> source(22);
    const Array<double> A = source.array({50, 20}, true);
    const ferrowyn::QrResult<double> f = ferrowyn::qr(A);
    // Every pair of Q's 20 columns: the dot product must be 1 for a column with itself and 0
    // otherwise, within 1e-10.
    for (std::uint64_t a = 0; a < 20; ++a)
        for (std::uint64_t b = 0; b < 20; ++b) {
            double s = 0;
            for (std::uint64_t l = 0; l < 50; ++l) s += f.Q.at(l, a) * f.Q.at(l, b);
            EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-10);
        }
    // Row 5 lies below the diagonal in column 2, so R must hold an exact zero there.
    EXPECT_EQ(f.R.at(5, 2), 0.0);
}
}  // namespace factorisation_tests
