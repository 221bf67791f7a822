// Solves a small dense system with LU and a 2-D Poisson problem with conjugate gradients, and
// prints the residual of each.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <utility>

#include <ferrowyn/array.hpp>
#include <ferrowyn/elementwise.hpp>
#include <ferrowyn/linalg.hpp>
#include <ferrowyn/solvers.hpp>
#include <ferrowyn/sparse.hpp>

namespace {

using ferrowyn::Array;
using ferrowyn::Shape;

/// Largest magnitude of the difference of two arrays of one shape.
double max_difference(const Array<double>& a, const Array<double>& b) {
    Array<double> d = a.subtract(b);
    d.reshape(Shape{d.size});  // norm takes a vector
    return ferrowyn::norm(d, 0);
}

/// Solves A X = B for a 4x4 matrix and two right-hand sides; returns max |A X - B|.
double dense_solve() {
    constexpr std::uint64_t n = 4;
    constexpr double a_values[n][n] = {{4.0, -1.0, 0.0, 1.0},
                                       {-1.0, 4.0, -1.0, 0.0},
                                       {0.0, -1.0, 4.0, -1.0},
                                       {1.0, 0.0, -1.0, 3.0}};
    constexpr double b_values[n][2] = {{1.0, 0.5}, {2.0, -1.0}, {3.0, 0.0}, {4.0, 2.5}};
    Array<double> a(Shape{n, n});
    Array<double> b(Shape{n, 2});
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) a.data()[i * n + j] = a_values[i][j];
        for (std::uint64_t j = 0; j < 2; ++j) b.data()[i * 2 + j] = b_values[i][j];
    }
    const Array<double> x = ferrowyn::solve(a, b);  // LU with partial pivoting
    // A X goes through the compiled GEMM, which ferrowyn::core links.
    const double residual = max_difference(ferrowyn::matmul(a, x), b);
    std::printf("dense solve: %llux%llu system, 2 right-hand sides, max |A X - B| = %.3g\n",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(n), residual);
    return residual;
}

/// The 5-point Laplacian of an m x m grid with zero boundary values, unknown (i, j) at i m + j.
ferrowyn::CsrMatrix<double> poisson_2d(std::uint64_t m) {
    ferrowyn::IndexVector rows, cols;
    ferrowyn::SparseVector<double> values;
    auto add = [&](std::uint64_t r, std::uint64_t c, double v) {
        rows.push_back(r);
        cols.push_back(c);
        values.push_back(v);
    };
    for (std::uint64_t i = 0; i < m; ++i) {
        for (std::uint64_t j = 0; j < m; ++j) {
            const std::uint64_t k = i * m + j;
            add(k, k, 4.0);
            if (i > 0) add(k, k - m, -1.0);
            if (i + 1 < m) add(k, k + m, -1.0);
            if (j > 0) add(k, k - 1, -1.0);
            if (j + 1 < m) add(k, k + 1, -1.0);
        }
    }
    return ferrowyn::CsrMatrix<double>::from_coo(m * m, m * m, std::move(rows), std::move(cols),
                                                 std::move(values), true);
}

/// Solves the Poisson problem with a unit source by conjugate gradients; returns |b - A x|.
double poisson_cg() {
    constexpr std::uint64_t m = 32;
    constexpr double tolerance = 1e-10;  // absolute, on the residual norm
    constexpr std::int32_t max_iterations = 1000;
    const ferrowyn::CsrMatrix<double> a = poisson_2d(m);
    const Array<double> b = Array<double>::ones(Shape{m * m});
    const Array<double> x = ferrowyn::cg_solve(a, b, tolerance, max_iterations);
    const double residual = ferrowyn::norm(b.subtract(a.matvec(x)), 2);
    std::printf(
        "conjugate gradients: 2-D Poisson on a %llux%llu grid (%llu unknowns, "
        "%llu stored entries), |b - A x| = %.3g\n",
        static_cast<unsigned long long>(m), static_cast<unsigned long long>(m),
        static_cast<unsigned long long>(m * m), static_cast<unsigned long long>(a.nnz()), residual);
    return residual;
}

}  // namespace

int main() {
    // A few roundings of a well-conditioned 4x4 system; the conjugate-gradient tolerance with
    // room for the drift of its recurrence residual from the true one.
    constexpr double dense_bound = 1e-12;
    constexpr double cg_bound = 1e-8;
    try {
        const bool dense_ok = dense_solve() < dense_bound;
        const bool cg_ok = poisson_cg() < cg_bound;
        return dense_ok && cg_ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}
