// LU, solve, inverse, determinant, rank, QR, Cholesky, eigen-decomposition and SVD.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include <ferrowyn/linalg.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

using namespace nb::literals;

/// Tolerance of the Jacobi iteration behind `eig` and `svd`, and the Gram eigenvalue below which
/// `svd` drops a direction.
constexpr double jacobi_tolerance = 1e-10;
/// Default pivot threshold of `rank`.
constexpr double default_rank_tolerance = 1e-9;

// Moves a typed result into an FwnArray and passes it to wrap_array, which produces the Python
// object.
template <class T>
nb::object wrap(Array<T>&& a) {
    return wrap_array(FwnArray{std::move(a)});
}

/// The f64 array `eig` and `svd` work on: an f64 argument as it is (it is only read), an f32
/// one converted element by element.
template <class T>
const Array<double>& as_double(const Array<T>& a, std::optional<Array<double>>& converted) {
    // An f64 argument is returned by reference with no copy, and `converted` stays empty.
    if constexpr (std::is_same_v<T, double>) {
        return a;
    } else {
        // The copy lives in the caller's optional, so the returned reference is valid only as long
        // as that optional exists.
        converted = a.template astype<double>();
        return *converted;
    }
}

nb::object lu_factors(const FwnArray& A) {
    return visit_numeric(A, "lu does not support bool arrays", [](const auto& a) -> nb::object {
        // The factorisation runs inside without_python with the element count. Python objects are
        // created only after it returns.
        auto f = without_python(a.size, [&] { return lu(a); });
        // f.perm is copied element by element into an i64 Array, so the permutation comes back as
        // an Array like the two factors.
        Array<std::int64_t> perm(static_cast<std::uint64_t>(f.perm.size()));
        for (std::uint64_t i = 0; i < perm.size; ++i)
            perm.data()[i] = static_cast<std::int64_t>(f.perm[i]);
        // The tuple order (L, U, perm) is the order lu_doc documents.
        return nb::make_tuple(wrap(std::move(f.L)), wrap(std::move(f.U)), wrap(std::move(perm)));
    });
}

// These are the messages operands uses for a non-array operand, mismatched dtypes and bool
// operands, in that order.
constexpr OperandWords solve_words{"solve expected arrays", "solve requires matching dtypes",
                                   "solve does not support bool arrays"};

nb::object solve_system(nb::handle A, nb::handle b) {
    // operands converts A and b with those messages and calls the lambda with both typed arrays.
    // Per the docs, no promotion happens, so both share one element type.
    return operands<ScalarOperands>(solve_words, A, b, [](const auto& a, const auto& rhs) {
        // The work size passed to without_python counts the elements of both the matrix and the
        // right-hand side.
        return wrap(without_python(a.size + rhs.size, [&] { return solve(a, rhs); }));
    });
}

nb::object inverse_matrix(const FwnArray& A) {
    return visit_numeric(A, "inverse does not support bool arrays",
                         [](const auto& a) -> nb::object {
                             // inverse keeps A's element type, so an integer matrix returns an
                             // integer inverse computed with truncating division.
                             return wrap(without_python(a.size, [&] { return inverse(a); }));
                         });
}

nb::object determinant(const FwnArray& A) {
    return visit_numeric(A, "det does not support bool arrays", [](const auto& a) -> nb::object {
        // value_to_python turns det's element-typed scalar into a Python float for f32/f64 and an
        // int for i32/i64.
        return value_to_python(without_python(a.size, [&] { return det(a); }));
    });
}

std::int64_t matrix_rank(const FwnArray& A, double tol) {
    std::int64_t count = 0;
    // visit_numeric's lambda must return nb::object, so it returns None. The integer rank leaves
    // through the captured `count`, and the visitor's own result is discarded.
    visit_numeric(A, "rank does not support bool arrays", [&](const auto& a) -> nb::object {
        count = without_python(a.size, [&] {
            // The finiteness check runs before rank's pivot tests, because NaN magnitudes would
            // not compare above tol.
            check_finite(a, "rank");
            return rank(a, tol);
        });
        return nb::none();
    });
    // Only reached when visit_numeric has not thrown, so `count` has been set by the lambda.
    return count;
}

nb::object qr_factors(const FwnArray& A) {
    return visit_numeric(A, "qr does not support bool arrays", [](const auto& a) -> nb::object {
        auto f = without_python(a.size, [&] {
            // The check comes before qr, whose rank-deficiency test on column norms would misread
            // infinities or NaNs.
            check_finite(a, "qr");
            return qr(a);
        });
        // Q and R keep A's element type and are returned in the order (Q, R).
        return nb::make_tuple(wrap(std::move(f.Q)), wrap(std::move(f.R)));
    });
}

nb::object cholesky_factor(const FwnArray& A) {
    return visit_numeric(A, "cholesky does not support bool arrays",
                         [](const auto& a) -> nb::object {
                             return wrap(without_python(a.size, [&] {
                                 // The check precedes cholesky, whose positive-definiteness test
                                 // on the pivots would otherwise pass NaNs through.
                                 check_finite(a, "cholesky");
                                 return cholesky(a);
                             }));
                         });
}

// `eig` and `svd` run the Jacobi iteration until it converges (raising RuntimeError
// "eig_sym: did not converge" if the rotation cap is ever reached first) rather than stopping
// after a fixed 100 rotations, which leaves any dense matrix beyond a few rows unconverged.
// `eig`, `svd`, `rank`, `qr` and `cholesky` refuse infinities and NaNs before any conversion
// or work: the iterations and pivot tests would otherwise report finite-looking values.

nb::object eigen_decomposition(const FwnArray& A) {
    // visit_floating admits only f32 and f64; bool and integer arrays get the TypeError given
    // here.
    return visit_floating(
        A, "eig requires a float array (f32 or f64)", [](const auto& a) -> nb::object {
            EigResult r = without_python(a.size, [&] {
                // Finiteness is checked on the original array, before any f32-to-f64 conversion.
                check_finite(a, "eig");
                // `converted` is declared inside the lambda, so an f32 copy lives until
                // eig_sym_converged has returned its result.
                std::optional<Array<double>> converted;
                return eig_sym_converged(as_double(a, converted), jacobi_tolerance);
            });
            // values and vectors are f64 whatever A's type, since the iteration works on the f64
            // view.
            return nb::make_tuple(wrap(std::move(r.values)), wrap(std::move(r.vectors)));
        });
}

nb::object singular_value_decomposition(const FwnArray& A) {
    return visit_floating(A, "svd requires a float array (f32 or f64)",
                          [](const auto& a) -> nb::object {
                              // SvdResult's three arrays are f64, because svd is given the same
                              // f64 view that eig uses.
                              SvdResult r = without_python(a.size, [&] {
                                  check_finite(a, "svd");
                                  std::optional<Array<double>> converted;
                                  // jacobi_tolerance serves twice here: as the iteration tolerance
                                  // and as the cut-off on squared singular values. 1e-10 on the
                                  // squares is the 1e-5 cut-off that svd_doc states.
                                  return svd(as_double(a, converted), jacobi_tolerance);
                              });
                              // The tuple order is (U, S, Vt), so A ≈ U @ diag(S) @ Vt.
                              return nb::make_tuple(wrap(std::move(r.U)), wrap(std::move(r.S)),
                                                    wrap(std::move(r.Vt)));
                          });
}

constexpr const char* lu_doc =
    "LU factorisation with partial pivoting: (L, U, perm), where the rows of A taken in the\n"
    "order perm equal L @ U; L is unit lower triangular, U upper triangular, and perm[i] is\n"
    "the row of A that became row i. Singular matrices factor without error.\n"
    "\n"
    "f32, f64, i32 and i64 are accepted, without promotion: L and U keep A's element type,\n"
    "perm is i64. Integer matrices are worked in integer arithmetic (division truncates\n"
    "toward zero). TypeError \"lu does not support bool arrays\"; ValueError \"lu requires 2-D\"\n"
    "or \"lu requires square\"; `A` must be an Array.\n"
    "\n"
    ">>> L, U, perm = fw.lu(fw.array([[0.0, 1.0], [2.0, 3.0]]))\n"
    ">>> U\n"
    "array([[2.0, 3.0], [0.0, 1.0]], dtype=f64)\n"
    ">>> perm\n"
    "array([1, 0], dtype=i64)";

constexpr const char* solve_doc =
    "Solution x of A @ x = b for a square A, by LU with partial pivoting: b is 1-D (one\n"
    "right-hand side) or n x r (r of them, in its columns), and x has b's shape.\n"
    "\n"
    "Operands are Arrays or Python scalars (lists are refused: convert them with fw.array).\n"
    "No promotion: A and b must have the same element type, f32, f64, i32 or i64, which x\n"
    "keeps; integer systems are solved in integer arithmetic (division truncates toward\n"
    "zero). TypeError \"solve expected arrays\", \"solve requires matching dtypes\" or \"solve\n"
    "does not support bool arrays\"; RuntimeError \"solve: singular matrix\"; ValueError for\n"
    "shapes (\"lu requires square\", \"solve: b size mismatch\", \"solve: b shape mismatch\").\n"
    "\n"
    ">>> fw.solve(fw.array([[2.0, 0.0], [0.0, 4.0]]), fw.array([2.0, 2.0]))\n"
    "array([1.0, 0.5], dtype=f64)";

constexpr const char* inverse_doc =
    "Inverse of a square matrix, from one LU factorisation (`inv` and `inverse` are the same\n"
    "function).\n"
    "\n"
    "f32, f64, i32 and i64 are accepted, without promotion: the inverse keeps A's element\n"
    "type, and integer matrices are inverted in integer arithmetic (division truncates toward\n"
    "zero). TypeError \"inverse does not support bool arrays\"; ValueError \"inverse requires\n"
    "square 2-D\"; RuntimeError \"solve: singular matrix\"; `A` must be an Array.\n"
    "\n"
    ">>> fw.inv(fw.array([[2.0, 0.0], [0.0, 4.0]]))\n"
    "array([[0.5, 0.0], [0.0, 0.25]], dtype=f64)";

// The 1e200/1e-200 example works because the product 1.0 is within range even though the pivots'
// magnitudes are far apart.
constexpr const char* det_doc =
    "Determinant of a square matrix as a Python scalar: the product of U's diagonal from LU\n"
    "with partial pivoting, 0 for a singular matrix (`det` and `determinant` are the same\n"
    "function).\n"
    "\n"
    "f32 and f64 give a float, i32 and i64 an int. Integer matrices are eliminated in integer\n"
    "arithmetic (division truncates toward zero), so an integer determinant is exact only\n"
    "when every elimination step divides evenly: convert with astype(fw.f64) otherwise.\n"
    "A float product that overflows or underflows on the way while every pivot is finite and\n"
    "non-zero is taken again with the pivots' binary exponents kept apart, so a determinant\n"
    "within range is finite; NaN and infinite pivots propagate.\n"
    "TypeError \"det does not support bool arrays\"; ValueError \"lu requires 2-D\" or \"lu\n"
    "requires square\"; `A` must be an Array.\n"
    "\n"
    ">>> fw.det(fw.array([[2.0, 1.0], [1.0, 2.0]]))\n"
    "3.0\n"
    ">>> fw.det(fw.array([[1e200, 0.0], [0.0, 1e-200]]))  # 1e200 * 1e200 would overflow\n"
    "1.0\n"
    ">>> fw.det(fw.array([[2, 1], [1, 2]]))  # truncated elimination\n"
    "4";

// tol is compared with pivot magnitudes directly, so for the 1e-10 diagonal the default 1e-9 gives
// rank 0 and 1e-12 gives 2.
constexpr const char* rank_doc =
    "Rank of a square matrix as an int: the number of LU pivots whose magnitude exceeds\n"
    "`tol`, an absolute threshold (not scaled by A): pass a tol to suit A's scale.\n"
    "\n"
    "f32, f64, i32 and i64 are accepted (integer matrices are eliminated in integer\n"
    "arithmetic, division truncating toward zero). TypeError \"rank does not support bool\n"
    "arrays\"; ValueError \"rank requires 2-D\", \"lu requires square\" or \"rank: array must\n"
    "not contain infs or NaNs\"; `A` must be an Array.\n"
    "\n"
    ">>> fw.rank(fw.array([[1.0, 2.0], [2.0, 4.0]]))\n"
    "1\n"
    ">>> D = fw.array([[1e-10, 0.0], [0.0, 1e-10]])\n"
    ">>> fw.rank(D), fw.rank(D, tol=1e-12)\n"
    "(0, 2)";

constexpr const char* qr_doc =
    "Reduced QR factorisation of an m x n matrix with m >= n, by modified Gram-Schmidt: (Q,\n"
    "R) with A = Q @ R, Q m x n with orthonormal columns and R n x n upper triangular.\n"
    "The columns lose orthogonality in proportion to A's condition number c: the norm of\n"
    "Q.T @ Q - I is about c * 2.2e-16. A column whose norm, once the earlier columns are\n"
    "projected out, is below 1e-12 (absolute, not scaled by A) is refused as rank-deficient.\n"
    "\n"
    "f32, f64, i32 and i64 are accepted, without promotion: Q and R keep A's element type,\n"
    "and integer matrices are worked in integer arithmetic (norms and quotients truncate),\n"
    "which is rarely useful: convert with astype(fw.f64) first. TypeError \"qr does not\n"
    "support bool arrays\"; ValueError \"qr requires 2-D\", \"qr requires m>=n\" or \"qr: array\n"
    "must not contain infs or NaNs\"; RuntimeError \"qr: rank-deficient column\"; `A` must be\n"
    "an Array.\n"
    "\n"
    ">>> Q, R = fw.qr(fw.array([[3.0, 0.0], [4.0, 5.0]]))\n"
    ">>> R\n"
    "array([[5.0, 4.0], [0.0, 3.0]], dtype=f64)";

constexpr const char* cholesky_doc =
    "Cholesky factor L of a symmetric positive-definite matrix: A = L @ L.T, L lower\n"
    "triangular with zeros above the diagonal. Only the lower triangle of A is read.\n"
    "\n"
    "f32, f64, i32 and i64 are accepted, without promotion: L keeps A's element type (square\n"
    "roots are taken in double; f32 rounds them, integers truncate). TypeError \"cholesky does\n"
    "not support bool arrays\"; ValueError \"cholesky requires 2-D\", \"cholesky requires\n"
    "square\" or \"cholesky: array must not contain infs or NaNs\"; RuntimeError \"cholesky: not\n"
    "positive-definite\"; `A` must be an Array.\n"
    "\n"
    ">>> fw.cholesky(fw.array([[4.0, 2.0], [2.0, 5.0]]))\n"
    "array([[2.0, 0.0], [1.0, 2.0]], dtype=f64)";

constexpr const char* eig_doc =
    "Eigen-decomposition of a symmetric matrix by the Jacobi method: (values, vectors),\n"
    "values in descending order and column j of vectors the unit eigenvector of values[j].\n"
    "A matrix with some |A[i, j] - A[j, i]| above 1e-10 times its largest magnitude is\n"
    "refused. Rotations stop once every off-diagonal magnitude is below 1e-10, an absolute\n"
    "tolerance; a matrix whose largest magnitude is below about 1.05e-4 (2**20 * 1e-10) is\n"
    "first scaled by a power of two to [1, 2), so that the tolerance acts relative to it.\n"
    "\n"
    "Only f32 and f64 are accepted; both are computed in f64, and both results are f64.\n"
    "TypeError \"eig requires a float array (f32 or f64)\"; ValueError \"eig: array must not\n"
    "contain infs or NaNs\", \"eig_sym requires 2-D\", \"eig_sym requires square\" or \"eig_sym:\n"
    "matrix is not symmetric (some |A[i, j] - A[j, i]| > 1e-10 * max |A|)\"; RuntimeError\n"
    "\"eig_sym: did not converge\" if the iteration does not; `A` must be an Array.\n"
    "\n"
    ">>> values, vectors = fw.eig(fw.array([[2.0, 0.0], [0.0, 3.0]], dtype=fw.f32))\n"
    ">>> values\n"
    "array([3.0, 2.0], dtype=f64)\n"
    ">>> vectors\n"
    "array([[0.0, 1.0], [1.0, 0.0]], dtype=f64)";

constexpr const char* svd_doc =
    "Thin singular value decomposition A = U @ diag(S) @ Vt: (U, S, Vt) with U m x k, S of\n"
    "length k in descending order and Vt k x n. It comes from the Jacobi eigen-decomposition\n"
    "of A.T @ A (or A @ A.T for a wide A); singular values at or below 1e-5 (squares at or\n"
    "below 1e-10) are dropped, an absolute cut-off. Going through A.T @ A squares the\n"
    "condition number: singular values below about 1.5e-8 times the largest are not\n"
    "resolved, and the Jacobi tolerance (1e-10 on the squares) costs small ones digits.\n"
    "A matrix whose A.T @ A would overflow is scaled by a power of two first.\n"
    "\n"
    "Only f32 and f64 are accepted; both are computed in f64, and the three results are f64.\n"
    "TypeError \"svd requires a float array (f32 or f64)\"; ValueError \"svd: array must not\n"
    "contain infs or NaNs\", \"svd requires 2-D\", or \"svd: no singular value above the\n"
    "cut-off 1e-05\" when none is kept (an all-zero matrix); RuntimeError \"eig_sym: did not\n"
    "converge\"; `A` must be an Array.\n"
    "\n"
    ">>> U, S, Vt = fw.svd(fw.array([[3.0, 0.0], [0.0, 4.0]]))\n"
    ">>> S\n"
    "array([4.0, 3.0], dtype=f64)";

}  // namespace

void bind_decompositions(nb::module_& m) {
    // Without .none(), nanobind converts A to an FwnArray itself, and any other object is refused
    // before lu_factors runs.
    m.def("lu", &lu_factors, "A"_a, lu_doc);
    // Both operands are converted here, None included, so the signature names plain objects.
    m.def("solve", &solve_system, "A"_a.none(), "b"_a.none(),
          nb::sig("def solve(A: object, b: object) -> object"), solve_doc);
    // `inv` and `inverse` bind the same function with the same docstring, so they behave
    // identically.
    m.def("inv", &inverse_matrix, "A"_a, inverse_doc);
    m.def("inverse", &inverse_matrix, "A"_a, inverse_doc);
    // `det` and `determinant` likewise share one function and one docstring.
    m.def("det", &determinant, "A"_a, det_doc);
    m.def("determinant", &determinant, "A"_a, det_doc);
    // tol defaults to default_rank_tolerance, an absolute threshold that is not scaled by A.
    m.def("rank", &matrix_rank, "A"_a, "tol"_a = default_rank_tolerance, rank_doc);
    m.def("qr", &qr_factors, "A"_a, qr_doc);
    m.def("cholesky", &cholesky_factor, "A"_a, cholesky_doc);
    // Like svd, eig takes A only as an FwnArray, and its dtype is checked inside by
    // visit_floating.
    m.def("eig", &eigen_decomposition, "A"_a, eig_doc);
    m.def("svd", &singular_value_decomposition, "A"_a, svd_doc);
}

}  // namespace ferrowyn::bindings
