#pragma once
// Iterative solvers over the compressed sparse matrices: conjugate gradients.

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/element_types.hpp>
#include <ferrowyn/detail/interrupt.hpp>
#include <ferrowyn/sparse.hpp>

namespace ferrowyn {

/// How a conjugate-gradient run ended. Only an iterate whose true residual ||b - A x|| is below
/// the tolerance counts as converged, whatever the recurrence's residual said.
enum class CgStatus : std::uint8_t {
    Converged = 0,       ///< ||b - A x|| is below the tolerance
    IterationLimit = 1,  ///< `max_iter` steps ran and ||b - A x|| is not below the tolerance
    Breakdown = 2,       ///< |p . Ap| < 1e-18 stopped the run: A is not positive-definite, or is
                         ///< nearly singular along p
    Inaccurate = 3,      ///< the recurrence's residual dropped below the tolerance but
                         ///< ||b - A x|| did not: rounding (or integer truncation) drifted apart
};

/// The outcome of `cg_solve_result`: the iterate `cg_solve` returns and how the run ended.
template <class T>
struct CgResult {
    Array<T> x;               ///< the final iterate, bit for bit what `cg_solve` returns
    std::int32_t iterations;  ///< completed steps, each one update of x
    double residual;          ///< ||b - A x||, recomputed from x in double after the run
    CgStatus status;

    bool converged() const { return status == CgStatus::Converged; }
};

/// Solves A x = b by conjugate gradients for a square CSR matrix, running the recurrences in
/// 64-bit float scalars with every vector update converted back to T (integers truncate toward
/// zero and wrap). Stops when the recurrence's residual norm drops below `tol` (absolute,
/// strict), when |p . Ap| < 1e-18 (breakdown), or after `max_iter` steps. Then one more product
/// with A, each row summed in double, gives the true residual, which decides the status (see
/// `CgStatus`). A breakdown in step k leaves k - 1 completed iterations.
/// Cost per step: one product with A plus four passes over n-vectors.
/// \throws std::invalid_argument "cg_solve requires square" unless rows == cols, then
///         "cg_solve: b size mismatch" unless b is 1-D of length rows.
template <class T>
CgResult<T> cg_solve_result(const CsrMatrix<T>& a, const Array<T>& b, double tol,
                            std::int32_t max_iter);

/// The iterate of `cg_solve_result(a, b, tol, max_iter)` alone, whether or not it converged.
/// \throws as `cg_solve_result`.
template <class T>
Array<T> cg_solve(const CsrMatrix<T>& a, const Array<T>& b, double tol, std::int32_t max_iter);

// ------------------------------------------------------------------------------------------------
// Implementation
// ------------------------------------------------------------------------------------------------

/// |p . Ap| below this stops the iteration as a breakdown: the fixed bound of the solver.
inline constexpr double cg_breakdown_bound = 1e-18;

namespace detail {

/// Sum of the squares of v's elements, each widened to double, in index order.
template <class T>
double squared_norm(const Array<T>& v) noexcept {
    double s = 0.0;
    for (const T& e : v) s += static_cast<double>(e) * static_cast<double>(e);
    return s;
}

/// ||b - A x|| with every product and sum in double, each row summed in storage order.
template <class T>
double residual_norm(const CsrMatrix<T>& a, const Array<T>& x, const Array<T>& b) noexcept {
    double s = 0.0;
    for (std::uint64_t i = 0; i < a.rows; ++i) {
        double ax = 0.0;
        for (std::uint64_t k = a.row_ptr[i]; k < a.row_ptr[i + 1]; ++k)
            ax += static_cast<double>(a.values[k]) * static_cast<double>(x.data()[a.col_ind[k]]);
        const double d = static_cast<double>(b.data()[i]) - ax;
        s += d * d;
    }
    return std::sqrt(s);
}

/// The status of a run that stopped with `stop` (breakdown, converged recurrence, or the
/// iteration cap) and left an iterate of true residual `residual`.
inline CgStatus cg_status(CgStatus stop, double residual, double tol) {
    if (stop == CgStatus::Breakdown) return stop;
    if (tol > residual) return CgStatus::Converged;
    return stop == CgStatus::Converged ? CgStatus::Inaccurate : CgStatus::IterationLimit;
}

}  // namespace detail

template <class T>
CgResult<T> cg_solve_result(const CsrMatrix<T>& a, const Array<T>& b, double tol,
                            std::int32_t max_iter) {
    if (a.rows != a.cols) throw std::invalid_argument("cg_solve requires square");
    if (b.ndim != 1 || b.size != a.rows) throw std::invalid_argument("cg_solve: b size mismatch");
    const std::uint64_t n = a.rows;
    Array<T> x(n);
    Array<T> r = b;
    Array<T> p = b;
    Array<T> ap(n);
    std::int32_t done = 0;
    CgStatus stop = CgStatus::IterationLimit;
    double rs = detail::squared_norm(r);
    if (tol > std::sqrt(rs)) stop = CgStatus::Converged;
    while (stop == CgStatus::IterationLimit && done < max_iter) {
        detail::check_interrupt();
        detail::csr_multiply(a, p.data(), ap.data());
        double pap = 0.0;
        for (std::uint64_t k = 0; k < n; ++k)
            pap += static_cast<double>(ap.data()[k]) * static_cast<double>(p.data()[k]);
        if (std::fabs(pap) < cg_breakdown_bound) {
            stop = CgStatus::Breakdown;
            break;
        }
        const double alpha = rs / pap;
        // x and r updated in one pass; the squared norm of r still sums in index order.
        double rs_new = 0.0;
        for (std::uint64_t k = 0; k < n; ++k) {
            T& xk = x.data()[k];
            T& rk = r.data()[k];
            xk = detail::wrapping_add(xk,
                                      convert_element<T>(static_cast<double>(p.data()[k]) * alpha));
            rk = detail::wrapping_sub(
                rk, convert_element<T>(static_cast<double>(ap.data()[k]) * alpha));
            rs_new += static_cast<double>(rk) * static_cast<double>(rk);
        }
        ++done;
        if (tol > std::sqrt(rs_new)) {
            stop = CgStatus::Converged;
            break;
        }
        const double beta = rs_new / rs;
        for (std::uint64_t k = 0; k < n; ++k) {
            T& pk = p.data()[k];
            pk = detail::wrapping_add(r.data()[k],
                                      convert_element<T>(static_cast<double>(pk) * beta));
        }
        rs = rs_new;
    }
    const double residual = detail::residual_norm(a, x, b);
    return CgResult<T>{std::move(x), done, residual, detail::cg_status(stop, residual, tol)};
}

template <class T>
Array<T> cg_solve(const CsrMatrix<T>& a, const Array<T>& b, double tol, std::int32_t max_iter) {
    return cg_solve_result(a, b, tol, max_iter).x;
}

}  // namespace ferrowyn
