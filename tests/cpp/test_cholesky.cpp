// Tests of the Cholesky factorisation.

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

#include <ferrowyn/cholesky.hpp>

#include "factorisation_util.hpp"
#include "test_util.hpp"

namespace factorisation_tests {

using ferrowyn::Array;
using ferrowyn::Layout;
using ferrowyn::Shape;

// Reference factor built row by row. Each L(i, j) with j ≤ i is A(i, j) minus the dot product of
// the first j entries of rows i and j of L. On the diagonal its square root is taken; below it the
// value is divided by L(j, j). Only the lower triangle of A is ever read.
template <class T>
Array<T> ref_cholesky(const Array<T>& A) {
    const std::uint64_t n = A.shape[0];
    Array<T> L(Shape{n, n});
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j <= i; ++j) {
            T sum = T(0);
            // The sum starts from zero and adds terms in ascending k, so the rounding order is
            // fixed.
            for (std::uint64_t k = 0; k < j; ++k) sum = r_add(sum, r_mul(L.at(j, k), L.at(i, k)));
            const T a = r_sub(A.at(i, j), sum);
            if (j == i) {
                // The pivot test runs in double and rejects anything not strictly positive. A NaN
                // pivot compares false, so it gets past the test and its square root is NaN.
                if (static_cast<double>(a) <= 0.0)
                    throw std::runtime_error("cholesky: not positive-definite");
                L.at(i, i) = r_from_double<T>(std::sqrt(static_cast<double>(a)));
            } else {
                L.at(i, j) = r_div(a, L.at(j, j));
            }
        }
    }
    return L;
}

template <class T>
class FactorisationTyped : public ::testing::Test {};
TYPED_TEST_SUITE(FactorisationTyped, NumericTypes);

TYPED_TEST(FactorisationTyped, CholeskyMatchesTheReference) {
    using T = TypeParam;
    ValueSource<T> source(31);
    for (std::uint64_t n : {1, 2, 3, 6, 17, 40}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        // M·Mᵀ plus a dominant diagonal; the strict upper triangle is noise, never read.
        const Array<T> M = source.array({n, n}, false);
        // The array made here only serves as the output buffer. Its lower triangle is overwritten
        // below and its strict upper triangle keeps random values.
        Array<T> A = source.array({n, n}, true);
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t j = 0; j <= i; ++j) {
                // For example, n = 6 puts 15600 plus the row's M·Mᵀ term on the diagonal.
                T s = i == j ? T(2600 * n) : T(0);
                for (std::uint64_t k = 0; k < n; ++k) s += M.at(i, k) * M.at(j, k);
                A.at(i, j) = s;
            }
        std::optional<Array<T>> expected, actual;
        // The reference must succeed, so its message is empty. The library then gets a
        // column-major copy and must give the same message and the same factor.
        const std::string expected_error = error_of([&] { expected = ref_cholesky(A); });
        EXPECT_EQ(expected_error, "");
        EXPECT_EQ(error_of([&] { actual = ferrowyn::cholesky(relayout(A, Layout::ColMajor)); }),
                  expected_error);
        if (expected && actual) {
            EXPECT_TRUE(same_array(*actual, *expected));
        }
    }
}

TYPED_TEST(FactorisationTyped, CholeskyExamples) {
    using T = TypeParam;
    // For {{4, 2}, {2, 3}}: L00 = 2, L10 = 2 / 2 = 1 and L11 = sqrt(3 − 1) = sqrt 2. For integral
    // T that last entry is expected as 1.
    const Array<T> expected = std::is_integral_v<T>
                                  ? matrix<T>({{2, 0}, {1, 1}})
                                  : matrix<T>({{2, 0}, {1, static_cast<double>(std::sqrt(T(2)))}});
    EXPECT_TRUE(same_array(ferrowyn::cholesky(matrix<T>({{4, 2}, {2, 3}})), expected));
    // The upper-right 100 differs from the matrix above, yet the factor is the same, so the upper
    // triangle must be ignored.
    EXPECT_TRUE(same_array(ferrowyn::cholesky(matrix<T>({{4, 100}, {2, 3}})), expected));
    EXPECT_TRUE(same_array(ferrowyn::cholesky(matrix<T>({{9}})), matrix<T>({{3}})));
    // Each matrix reaches a pivot that is not positive: 1 − 4 = −3 at the second step, 0 at the
    // only step, and −1 at the second step.
    for (const auto& rows :
         {std::vector<std::vector<double>>{{1, 2}, {2, 1}}, std::vector<std::vector<double>>{{0}},
          std::vector<std::vector<double>>{{4, 0, 0}, {0, -1, 0}, {0, 0, -1}}}) {
        expect_throw_message<std::runtime_error>([&] { ferrowyn::cholesky(matrix<T>(rows)); },
                                                 "cholesky: not positive-definite");
    }
    expect_throw_message<std::invalid_argument>(
        [] {
            ferrowyn::cholesky(Array<T>::ones({2, 3}));
        },
        "cholesky requires square");
    expect_throw_message<std::invalid_argument>([] { ferrowyn::cholesky(Array<T>::ones({3})); },
                                                "cholesky requires 2-D");
}

TEST(FactorisationCholesky, NanPassesTheTest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN at the top left gives L00 = NaN and L10 = 1 / NaN, and the NaN then carries into
    // L11.
    const Array<double> L = ferrowyn::cholesky(matrix<double>({{nan, 0}, {1, 4}}));
    EXPECT_TRUE(std::isnan(L.at(0, 0)));
    EXPECT_TRUE(std::isnan(L.at(1, 1)));
}
}  // namespace factorisation_tests
