#pragma once
// Symmetric eigen-decomposition by classical Jacobi, and the thin SVD built on it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/finite.hpp>
#include <ferrowyn/detail/interrupt.hpp>
#include <ferrowyn/detail/plane_rotations.hpp>
#include <ferrowyn/detail/row_major.hpp>
#include <ferrowyn/products.hpp>

namespace ferrowyn {

/// Result of `eig_sym`: eigenvalues in descending order and, in column j of `vectors`, the unit
/// eigenvector of values[j].
struct EigResult {
    Array<double> values;
    Array<double> vectors;
};

/// Thin singular value decomposition A = U·diag(S)·Vt with k retained singular values:
/// U is m×k, S has length k (descending), Vt is k×n.
struct SvdResult {
    Array<double> U;
    Array<double> S;
    Array<double> Vt;
};

/// Eigen-decomposition of a symmetric matrix by the classical Jacobi method: each rotation
/// annihilates the first largest off-diagonal element of the upper triangle, until that largest
/// magnitude is below `tol` or `max_iter` rotations are done (then the diagonal reached so far is
/// returned without error). A largest magnitude of exactly zero also ends it, whatever `tol`:
/// rotating a zero element would divide zero by zero. Symmetry is assumed, not tested; both
/// triangles are kept and updated. NaN eigenvalues are ordered last.
///
/// `tol` is absolute. A matrix whose largest magnitude is below 1 and below 2^20·tol (about
/// 1.05e-4 for tol = 1e-10) would stop rotating while its off-diagonal part is still above a
/// millionth of the matrix (a 2×2 matrix of elements near 1e-11 is not rotated at all): it is
/// first scaled by the power of two that brings its largest magnitude to [1, 2), which is exact,
/// and its eigenvalues are scaled back. The rotations, and so the eigenvectors, are those the
/// unscaled matrix would undergo with the tolerance scaled alike.
/// \throws std::invalid_argument "eig_sym requires 2-D", "eig_sym requires square".
/// Cost: O(n) per rotation amortised (a per-row record of the largest element replaces the scan
/// of the whole triangle).
inline EigResult eig_sym(const Array<double>& A, double tol, int max_iter);

/// Rotations that `eig_sym_converged` allows an n×n matrix: 50·n², at least 100. Classical
/// Jacobi converges quadratically within a few sweeps of n²/2 rotations, so the cap is only ever
/// reached when the iteration cannot converge.
inline std::int64_t jacobi_rotation_cap(std::uint64_t n) noexcept;

/// `eig_sym` with `jacobi_rotation_cap(n)` rotations, refusing a matrix that is not symmetric
/// and an unconverged result.
/// \throws those of `eig_sym`; std::invalid_argument "eig_sym: matrix is not symmetric (some
///         |A[i, j] - A[j, i]| > 1e-10 * max |A|)" before any rotation (a NaN difference passes);
///         std::runtime_error "eig_sym: did not converge" when the largest off-diagonal magnitude
///         is still at or above `tol` after the last allowed rotation.
inline EigResult eig_sym_converged(const Array<double>& A, double tol);

/// Thin SVD through the Jacobi eigen-decomposition of the Gram matrix AᵀA (of AAᵀ, by
/// transposition, when A is wide). Only directions whose Gram eigenvalue exceeds `tol` are kept,
/// so singular values at or below √tol are dropped. Squaring loses what lies below about
/// √eps·σ_max: smaller singular values are not accurate. When the Gram matrix of a finite A
/// overflows (an element of A beyond about 1.3e154), A is first scaled by the power of two that
/// brings its largest magnitude to [1, 2), and S is scaled back; the cut-off stays √tol in A's
/// own units. A small Gram matrix is scaled by `eig_sym`'s rule. A matrix without elements
/// (m x 0 or 0 x n) has no singular value: U is m x 0, S empty and Vt 0 x n.
/// \throws std::invalid_argument "svd requires 2-D"; std::invalid_argument "svd: no singular
///         value above the cut-off C" (C = √tol printed with %g, 1e-05 for tol = 1e-10) when no
///         Gram eigenvalue exceeds tol; std::runtime_error "eig_sym: did not converge" (see
///         `eig_sym_converged`).
inline SvdResult svd(const Array<double>& A, double tol);

namespace detail {

/// Largest magnitude of the elements of a matrix; a NaN never wins, so a matrix of zeros and
/// NaNs gives 0.
inline double largest_magnitude(const Array<double>& A) {
    double best = 0.0;
    for (std::uint64_t i = 0; i < A.shape[0]; ++i)
        for (std::uint64_t j = 0; j < A.shape[1]; ++j) {
            const double v = std::fabs(A.at(i, j));
            best = v > best ? v : best;
        }
    return best;
}

/// The k with 2^k·x in [1, 2), for a finite x > 0 (subnormals included).
inline int unit_exponent(double x) noexcept { return -std::ilogb(x); }

/// Row-major copy of a matrix with every element multiplied by 2^k: exact while no element
/// leaves the normal range.
inline Array<double> scaled_copy(const Array<double>& A, int k) {
    Array<double> out = row_major(A).take();
    for (double& x : out) x = std::ldexp(x, k);
    return out;
}

/// Gram eigenvalues in (-svd_negative_clamp, 0) are rounding noise of a zero and count as zero.
inline constexpr double svd_negative_clamp = 1e-12;

/// Binary orders of magnitude by which a matrix's largest element must exceed the absolute
/// Jacobi tolerance to be worked unscaled: 2^20 (about a million) keeps the stopping test below
/// a millionth of the matrix, where the answers are right, and leaves those inputs on the plain
/// path; a smaller matrix is scaled up first (see `eig_sym`).
inline constexpr int jacobi_scale_margin = 20;

/// Asymmetry that `eig_sym_converged` accepts, relative to the largest magnitude of the matrix:
/// far above the rounding of products such as Xᵀ·S·X, far below a matrix that is not meant to
/// be symmetric.
inline constexpr double symmetry_tolerance = 1e-10;

/// Largest of value(x[i]) over i in [0, n), 0 for none; a NaN never wins. Two vectors of the
/// baseline width (16 bytes) hold four running maxima, which break the dependency chain; the
/// maximum does not depend on the order in which elements are compared, nor on an element being
/// compared twice: the 1 to 3 elements left over by a run of four or more are taken with the
/// ones before them as one more group of four, instead of a loop whose exit is mispredicted.
template <class Value>
double largest_of(const double* x, std::uint64_t n, Value value) noexcept {
    typedef double Pair __attribute__((vector_size(16)));
    Pair low = {0.0, 0.0}, high = {0.0, 0.0};
    const auto take_four = [&](std::uint64_t c) {
        const Pair u = {value(x[c]), value(x[c + 1])};
        const Pair w = {value(x[c + 2]), value(x[c + 3])};
        low = u > low ? u : low;
        high = w > high ? w : high;
    };
    std::uint64_t c = 0;
    for (; c + 4 <= n; c += 4) take_four(c);
    if (c < n && n >= 4) {
        take_four(n - 4);
        c = n;
    }
    double best = std::max(std::max(low[0], low[1]), std::max(high[0], high[1]));
    for (; c < n; ++c) {
        const double v = value(x[c]);
        best = v > best ? v : best;
    }
    return best;
}

/// Classical Jacobi on a full row-major working copy of A. Each row keeps the largest magnitude
/// of its strict upper part and the first column holding it, so that the pivot (the first
/// largest element in row-major order of the upper triangle) comes from n records instead of a
/// scan of n²/2 elements; a rotation changes two rows and two columns, and the records of other
/// rows change only where one of those columns lies in their upper part.
class JacobiEigen {
public:
    explicit JacobiEigen(const Array<double>& A)
        : m_n(A.shape[0]),
          m_a(row_major(A).take()),
          m_vt(m_n * m_n, 0.0),
          m_row_best(m_n, 0.0),
          m_row_col(m_n, m_n) {
        m_stale.resize(m_n);
        m_turns.reserve(turn_batch);
        for (std::uint64_t i = 0; i < m_n; ++i) m_vt[i * m_n + i] = 1.0;
        for (std::uint64_t r = 0; r < m_n; ++r) rescan(r);
        const double* a = m_a.data();
        for (std::uint64_t i = 0; i < m_n && m_symmetric; ++i)
            for (std::uint64_t j = i + 1; j < m_n && m_symmetric; ++j)
                m_symmetric = std::memcmp(a + i * m_n + j, a + j * m_n + i, sizeof(double)) == 0;
    }

    /// Runs up to max_iter rotations; answers whether the largest off-diagonal magnitude ended
    /// below tol.
    bool run(double tol, std::int64_t max_iter) {
        const bool done = iterate(tol, max_iter);
        turn_vectors();
        return done;
    }

    /// Eigenvalues (the diagonal) in descending order with their eigenvectors.
    EigResult result() const {
        const double* a = m_a.data();
        std::vector<std::uint64_t> order(m_n);
        for (std::uint64_t i = 0; i < m_n; ++i) order[i] = i;
        // NaN would break the ordering that sorting relies on: it goes last.
        std::stable_sort(order.begin(), order.end(), [&](std::uint64_t i, std::uint64_t j) {
            const double wi = a[i * m_n + i], wj = a[j * m_n + j];
            return wi > wj || (!std::isnan(wi) && std::isnan(wj));
        });
        Array<double> values(m_n);
        Array<double> vectors(Shape{m_n, m_n}, uninitialized);
        double* vec = vectors.data();
        for (std::uint64_t j = 0; j < m_n; ++j) {
            const std::uint64_t o = order[j];
            values.data()[j] = a[o * m_n + o];
            const double* column = m_vt.data() + o * m_n;  // column o of V
            for (std::uint64_t i = 0; i < m_n; ++i) vec[i * m_n + j] = column[i];
        }
        return EigResult{std::move(values), std::move(vectors)};
    }

private:
    struct Pivot {
        double best;
        std::uint64_t p, q;
    };

    /// Rotations gathered before Vᵀ receives them, block of columns by block of columns (see
    /// `rotate_rows`), instead of two rows of Vᵀ coming from farther away per rotation.
    static constexpr std::size_t turn_batch = 256;

    std::uint64_t m_n;
    Array<double> m_a;                     // working matrix, both triangles kept
    std::vector<double> m_vt;              // Vᵀ: row j is column j of V, so rotations walk rows
    std::vector<double> m_row_best;        // largest |a(r, c)| over c > r; 0 when none exceeds 0
    std::vector<std::uint64_t> m_row_col;  // first c holding it; n when none
    // Rows whose record a rotation made unknown: the first m_stale_rows entries of m_stale, a
    // buffer of n rows (a rotation makes at most n − 1 unknown). Filling it calls nothing: a
    // possible reallocation inside the rotation loops would make them reload every member.
    std::vector<std::uint64_t> m_stale;
    std::uint64_t m_stale_rows = 0;
    std::vector<PlaneRotation> m_turns;  // rotations that Vᵀ has not received yet
    // Whether the working matrix equals its transpose bit for bit. Then each symmetric pair is
    // kept once, in the upper triangle, which halves the strided accesses of a rotation.
    bool m_symmetric = true;

    /// Nothing is left to rotate when the largest magnitude is below tol, and also when it is 0
    /// (a rotation of a zero element would divide 0 by 0), which a 1×1 matrix always is.
    static bool converged(const Pivot& pv, double tol) noexcept {
        return tol > pv.best || pv.best == 0.0;
    }

    /// The rotations of `run`; the last of them may still be waiting for Vᵀ.
    bool iterate(double tol, std::int64_t max_iter) {
        // A poll per n rotations: each rotation is O(n) work, so the poll costs nothing.
        const auto poll_every = static_cast<std::int64_t>(std::max<std::uint64_t>(m_n, 1));
        std::int64_t until_poll = 0;
        for (std::int64_t it = 0; it < max_iter; ++it) {
            if (until_poll-- == 0) {
                check_interrupt();
                until_poll = poll_every - 1;
            }
            const Pivot pv = pivot();
            if (converged(pv, tol)) return true;
            rotate(pv.p, pv.q);
        }
        return converged(pivot(), tol);
    }

    /// Vᵀ receives the waiting rotations. Each element sees its rotations in the order they
    /// were made, with the same operations as one at a time.
    void turn_vectors() noexcept {
        rotate_rows(m_vt.data(), m_n, m_n, m_turns.data(), m_turns.size());
        m_turns.clear();
    }

    /// Two passes without data-dependent branches, as in `rescan`: the largest record, then the
    /// first row holding it. The records are never negative or NaN.
    Pivot pivot() const noexcept {
        const double* best = m_row_best.data();
        const double top = largest_of(best, m_n > 0 ? m_n - 1 : 0, [](double v) { return v; });
        if (top == 0.0) return Pivot{0.0, 0, 1};
        std::uint64_t r = 0;
        while (best[r] != top) ++r;
        return Pivot{top, r, m_row_col[r]};
    }

    /// Two passes without data-dependent branches: the largest magnitude (NaN never wins),
    /// then the first column holding it.
    void rescan(std::uint64_t r) noexcept {
        const double* row = m_a.data() + r * m_n;
        settle(r, largest_of(row + r + 1, m_n - r - 1, [](double v) { return std::fabs(v); }));
    }

    /// Row r's record from its largest magnitude, found elsewhere: the first column holding it.
    void settle(std::uint64_t r, double best) noexcept {
        const double* row = m_a.data() + r * m_n;
        std::uint64_t col = m_n;
        if (best > 0.0) {
            col = r + 1;
            while (std::fabs(row[col]) != best) ++col;
        }
        m_row_best[r] = best;
        m_row_col[r] = col;
    }

    /// Records that element (r, c) of the upper part now has magnitude v; answers false when
    /// the row's record can no longer be known without a rescan (its maximum shrank or became
    /// NaN).
    bool note(std::uint64_t r, std::uint64_t c, double v) noexcept {
        // Off the record's column, `v >= best` alone settles the common case, a magnitude below
        // the record (or NaN).
        if (c == m_row_col[r]) {
            if (!(v >= m_row_best[r])) return false;
            m_row_best[r] = v;
        } else if (v >= m_row_best[r] && (v > m_row_best[r] || (v > 0.0 && c < m_row_col[r]))) {
            m_row_best[r] = v;
            m_row_col[r] = c;
        }
        return true;
    }

    void rotate(std::uint64_t p, std::uint64_t q) {
        if (m_symmetric)
            rotate_as<true>(p, q);
        else
            rotate_as<false>(p, q);
    }

    template <bool Symmetric>
    void rotate_as(std::uint64_t p, std::uint64_t q) {
        const std::uint64_t n = m_n;
        double* a = m_a.data();
        const double app = a[p * n + p], aqq = a[q * n + q], apq = a[p * n + q];
        const double theta = (aqq - app) / (apq + apq);
        const double root = std::sqrt(theta * theta + 1.0);
        const double t = theta >= 0.0 ? 1.0 / (root + theta) : -1.0 / (root - theta);
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = c * t;

        // Rows p and q and columns p and q, outside their crossing. Rows above p hold both
        // columns in their upper part and rows between p and q column q, so their records are
        // brought up to date on the way; the other rows' upper parts do not change.
        double* row_p = a + p * n;
        double* row_q = a + q * n;
        m_stale_rows = 0;
        const auto turn = [c, s](double& x, double& y) {
            const double old_x = x, old_y = y;
            x = old_x * c - old_y * s;
            y = old_x * s + old_y * c;
        };
        // The largest new magnitudes in the upper parts of rows p and q, outside their
        // crossing (a NaN never wins), where the symmetric case finds them on the way.
        double top_p = 0.0, top_q = 0.0;
        const auto raise = [](double m, double v) { return std::fabs(v) > m ? std::fabs(v) : m; };
        if constexpr (Symmetric) {
            // Each pair {j, p} lives once, in the upper triangle; the lower one goes stale and
            // is never read again (only the diagonal and the upper part are).
            for (std::uint64_t j = 0; j < p; ++j) {
                double* row_j = a + j * n;
                turn(row_j[p], row_j[q]);
                if (!note(j, p, std::fabs(row_j[p])) || !note(j, q, std::fabs(row_j[q])))
                    m_stale[m_stale_rows++] = j;
            }
            for (std::uint64_t j = p + 1; j < q; ++j) {
                double* row_j = a + j * n;
                turn(row_p[j], row_j[q]);
                top_p = raise(top_p, row_p[j]);
                if (!note(j, q, std::fabs(row_j[q]))) m_stale[m_stale_rows++] = j;
            }
            const Tail tail = turn_tail(row_p + q + 1, row_q + q + 1, n - q - 1, c, s);
            top_p = tail.top_x > top_p ? tail.top_x : top_p;
            top_q = tail.top_y;
        } else {
            // Columns are read where they are (the triangles may differ at first), and both
            // copies of each pair receive the result.
            for (std::uint64_t j = 0; j < n; ++j) {
                if (j == p || j == q) continue;
                double* row_j = a + j * n;
                turn(row_j[p], row_j[q]);
                row_p[j] = row_j[p];
                row_q[j] = row_j[q];
                if (j < q && ((j < p && !note(j, p, std::fabs(row_j[p]))) ||
                              !note(j, q, std::fabs(row_j[q]))))
                    m_stale[m_stale_rows++] = j;
            }
        }

        const double h = ((c + c) * s) * apq;
        row_p[p] = ((c * c) * app - h) + (s * s) * aqq;
        row_q[q] = ((s * s) * app + h) + (c * c) * aqq;
        row_p[q] = 0.0;
        row_q[p] = 0.0;

        m_turns.push_back(PlaneRotation{p, q, c, s});
        if (m_turns.size() == turn_batch) turn_vectors();

        for (std::uint64_t k = 0; k < m_stale_rows; ++k) rescan(m_stale[k]);
        if constexpr (Symmetric) {
            settle(p, top_p);
            settle(q, top_q);
        } else {
            rescan(p);
            rescan(q);
        }
    }

    /// Largest magnitudes of the two runs that `turn_tail` rotated; a NaN never wins.
    struct Tail {
        double top_x, top_y;
    };

    /// x, y = x·c − y·s, x·s + y·c over two runs of n elements, in vectors of two of the
    /// baseline width, keeping the largest new magnitude of each run.
    static Tail turn_tail(double* x, double* y, std::uint64_t n, double c, double s) noexcept {
        typedef double Pair __attribute__((vector_size(16)));
        typedef std::int64_t Mask __attribute__((vector_size(16)));
        const Pair cv = {c, c}, sv = {s, s};
        const Mask magnitude_bits = {0x7fffffffffffffff, 0x7fffffffffffffff};
        const auto magnitude = [&](Pair v) {
            return reinterpret_cast<Pair>(reinterpret_cast<Mask>(v) & magnitude_bits);
        };
        Pair top_x = {0.0, 0.0}, top_y = {0.0, 0.0};
        std::uint64_t j = 0;
        for (; j + 2 <= n; j += 2) {
            Pair u, v;
            std::memcpy(&u, x + j, sizeof u);
            std::memcpy(&v, y + j, sizeof v);
            const Pair nu = u * cv - v * sv, nv = u * sv + v * cv;
            std::memcpy(x + j, &nu, sizeof nu);
            std::memcpy(y + j, &nv, sizeof nv);
            const Pair mu = magnitude(nu), mv = magnitude(nv);
            top_x = mu > top_x ? mu : top_x;
            top_y = mv > top_y ? mv : top_y;
        }
        Tail t{top_x[0] > top_x[1] ? top_x[0] : top_x[1],
               top_y[0] > top_y[1] ? top_y[0] : top_y[1]};
        if (j < n) {
            const double u = x[j], v = y[j];
            x[j] = u * c - v * s;
            y[j] = u * s + v * c;
            t.top_x = std::fabs(x[j]) > t.top_x ? std::fabs(x[j]) : t.top_x;
            t.top_y = std::fabs(y[j]) > t.top_y ? std::fabs(y[j]) : t.top_y;
        }
        return t;
    }
};

inline void check_eig_argument(const Array<double>& A) {
    if (A.ndim != 2) throw std::invalid_argument("eig_sym requires 2-D");
    if (A.shape[0] != A.shape[1]) throw std::invalid_argument("eig_sym requires square");
}

/// Refuses a matrix with some |A(i, j) − A(j, i)| above symmetry_tolerance·max |A|.
inline void check_symmetric(const Array<double>& A) {
    const double bound = symmetry_tolerance * largest_magnitude(A);
    for (std::uint64_t i = 0; i < A.shape[0]; ++i)
        for (std::uint64_t j = i + 1; j < A.shape[1]; ++j)
            if (std::fabs(A.at(i, j) - A.at(j, i)) > bound)
                throw std::invalid_argument(
                    "eig_sym: matrix is not symmetric (some |A[i, j] - A[j, i]| > 1e-10 * max "
                    "|A|)");
}

/// The power of two by which the Jacobi iteration scales A up (see `eig_sym`), 0 for none.
inline int jacobi_scale_exponent(const Array<double>& A, double tol) {
    const double largest = largest_magnitude(A);
    const bool small =
        largest > 0.0 && largest < 1.0 && largest < std::ldexp(tol, jacobi_scale_margin);
    return small ? unit_exponent(largest) : 0;
}

/// The Jacobi routine behind `eig_sym` and `eig_sym_converged`.
inline EigResult jacobi_eig(const Array<double>& A, double tol, std::int64_t max_iter,
                            bool require_convergence) {
    check_eig_argument(A);
    const int k = jacobi_scale_exponent(A, tol);
    std::optional<Array<double>> scaled;
    if (k != 0) scaled = scaled_copy(A, k);
    JacobiEigen solver(scaled ? *scaled : A);
    const bool converged = solver.run(tol, max_iter);
    if (require_convergence && !converged) throw std::runtime_error("eig_sym: did not converge");
    EigResult r = solver.result();
    if (k != 0)
        for (double& w : r.values) w = std::ldexp(w, -k);
    return r;
}

/// The tall case of `svd` (m >= n) on a row-major A with its Gram matrix: Jacobi tolerance
/// `tol`, directions kept where the Gram eigenvalue exceeds `cutoff`; `sqrt_tol` is the cut-off
/// in A's own units, for the message.
inline SvdResult svd_from_gram(const Array<double>& A, const Array<double>& gram, double tol,
                               double cutoff, double sqrt_tol) {
    const std::uint64_t m = A.shape[0], n = A.shape[1];
    const EigResult eig = eig_sym_converged(gram, tol);
    const double* w = eig.values.data();
    std::uint64_t k = 0;
    for (std::uint64_t j = 0; j < n; ++j)
        if (cutoff < w[j]) ++k;
    if (k == 0) {
        char message[96];
        std::snprintf(message, sizeof message, "svd: no singular value above the cut-off %g",
                      sqrt_tol);
        throw std::invalid_argument(message);
    }
    Array<double> S(Shape{k}, uninitialized);
    Array<double> Vk(Shape{n, k}, uninitialized);
    const double* V = eig.vectors.data();
    for (std::uint64_t j = 0; j < k; ++j) {
        double g = w[j];
        if (g > -svd_negative_clamp && g < 0.0) g = 0.0;
        S.data()[j] = std::sqrt(std::max(g, 0.0));
    }
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < k; ++j) Vk.data()[i * k + j] = V[i * n + j];
    Array<double> Vt = Vk.transpose();
    Array<double> U = matmul(A, Vk);
    double* u = U.data();
    for (std::uint64_t l = 0; l < m; ++l)
        for (std::uint64_t j = 0; j < k; ++j) u[l * k + j] = u[l * k + j] / S.data()[j];
    return SvdResult{std::move(U), std::move(S), std::move(Vt)};
}

/// The tall case of `svd` (m >= n) on a row-major A. A Gram matrix that overflowed although A
/// is finite is formed again from A scaled down by a power of two (see `svd`); U and Vt do not
/// depend on the scale, S is scaled back.
inline SvdResult svd_tall(const Array<double>& A, double tol) {
    const double sqrt_tol = std::sqrt(tol);
    const Array<double> gram = matmul(A.transpose(), A);
    if (all_finite(gram) || !all_finite(A)) return svd_from_gram(A, gram, tol, tol, sqrt_tol);
    const int k = unit_exponent(largest_magnitude(A));
    const Array<double> B = scaled_copy(A, k);
    SvdResult r = svd_from_gram(B, matmul(B.transpose(), B), tol, std::ldexp(tol, 2 * k), sqrt_tol);
    for (double& sigma : r.S) sigma = std::ldexp(sigma, -k);
    return r;
}

}  // namespace detail

inline EigResult eig_sym(const Array<double>& A, double tol, int max_iter) {
    return detail::jacobi_eig(A, tol, max_iter, false);
}

inline std::int64_t jacobi_rotation_cap(std::uint64_t n) noexcept {
    constexpr std::int64_t per_element = 50, minimum = 100;
    const auto squared = static_cast<std::int64_t>(n * n);
    return std::max(minimum, per_element * squared);
}

inline EigResult eig_sym_converged(const Array<double>& A, double tol) {
    detail::check_eig_argument(A);
    detail::check_symmetric(A);
    return detail::jacobi_eig(A, tol, jacobi_rotation_cap(A.shape[0]), true);
}

inline SvdResult svd(const Array<double>& A, double tol) {
    if (A.ndim != 2) throw std::invalid_argument("svd requires 2-D");
    if (A.size == 0)
        return SvdResult{Array<double>(Shape{A.shape[0], 0}), Array<double>(Shape{0}),
                         Array<double>(Shape{0, A.shape[1]})};
    if (A.shape[0] >= A.shape[1]) return detail::svd_tall(detail::row_major(A).take(), tol);
    // Wide: the SVD of Aᵀ with the roles of the factors exchanged.
    SvdResult t = detail::svd_tall(A.transpose(), tol);
    return SvdResult{t.Vt.transpose(), std::move(t.S), t.U.transpose()};
}

}  // namespace ferrowyn
