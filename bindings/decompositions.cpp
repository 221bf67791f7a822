// LU, solve, inverse, determinant, rank, QR, Cholesky, eigen-decomposition and SVD.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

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

template <class T>
nb::object wrap(Array<T>&& a) {
    return wrap_array(FwnArray{std::move(a)});
}

/// The f64 array `eig` and `svd` work on: an f64 argument as it is (it is only read), an f32
/// one converted element by element.
template <class T>
const Array<double>& as_double(const Array<T>& a, std::optional<Array<double>>& converted) {
    if constexpr (std::is_same_v<T, double>) {
        return a;
    } else {
        converted = a.template astype<double>();
        return *converted;
    }
}

nb::object lu_factors(const FwnArray& A) {
    return visit_numeric(A, "lu does not support bool arrays", [](const auto& a) -> nb::object {
        auto f = lu(a);
        Array<std::int64_t> perm(static_cast<std::uint64_t>(f.perm.size()));
        for (std::uint64_t i = 0; i < perm.size; ++i)
            perm.data()[i] = static_cast<std::int64_t>(f.perm[i]);
        return nb::make_tuple(wrap(std::move(f.L)), wrap(std::move(f.U)), wrap(std::move(perm)));
    });
}

nb::object solve_system(nb::handle A, nb::handle b) {
    const std::optional<Operand> lhs = as_operand(A);
    const std::optional<Operand> rhs = lhs ? as_operand(b) : std::nullopt;
    if (!lhs || !rhs) throw nb::type_error("solve expected arrays");
    if (lhs->get().code() != rhs->get().code())
        throw nb::type_error("solve requires matching dtypes");
    return visit_numeric(lhs->get(), "solve does not support bool arrays",
                         [&](const auto& a) -> nb::object {
                             using T = element_of<decltype(a)>;
                             return wrap(solve(a, std::get<Array<T>>(rhs->get().value)));
                         });
}

nb::object inverse_matrix(const FwnArray& A) {
    return visit_numeric(A, "inverse does not support bool arrays",
                         [](const auto& a) -> nb::object { return wrap(inverse(a)); });
}

nb::object determinant(const FwnArray& A) {
    return visit_numeric(A, "det does not support bool arrays",
                         [](const auto& a) -> nb::object { return value_to_python(det(a)); });
}

std::int64_t matrix_rank(const FwnArray& A, double tol) {
    std::int64_t count = 0;
    visit_numeric(A, "rank does not support bool arrays", [&](const auto& a) -> nb::object {
        count = rank(a, tol);
        return nb::none();
    });
    return count;
}

nb::object qr_factors(const FwnArray& A) {
    return visit_numeric(A, "qr does not support bool arrays", [](const auto& a) -> nb::object {
        auto f = qr(a);
        return nb::make_tuple(wrap(std::move(f.Q)), wrap(std::move(f.R)));
    });
}

nb::object cholesky_factor(const FwnArray& A) {
    return visit_numeric(A, "cholesky does not support bool arrays",
                         [](const auto& a) -> nb::object { return wrap(cholesky(a)); });
}

// `eig` and `svd` run the Jacobi iteration until it converges (raising RuntimeError
// "eig_sym: did not converge" if the rotation cap is ever reached first) rather than stopping
// after a fixed 100 rotations, which leaves any dense matrix beyond a few rows unconverged.

nb::object eigen_decomposition(const FwnArray& A) {
    return visit_floating(
        A, "eig requires a float array (f32 or f64)", [](const auto& a) -> nb::object {
            std::optional<Array<double>> converted;
            EigResult r = eig_sym_converged(as_double(a, converted), jacobi_tolerance);
            return nb::make_tuple(wrap(std::move(r.values)), wrap(std::move(r.vectors)));
        });
}

nb::object singular_value_decomposition(const FwnArray& A) {
    return visit_floating(A, "svd requires a float array (f32 or f64)",
                          [](const auto& a) -> nb::object {
                              std::optional<Array<double>> converted;
                              SvdResult r = svd(as_double(a, converted), jacobi_tolerance);
                              return nb::make_tuple(wrap(std::move(r.U)), wrap(std::move(r.S)),
                                                    wrap(std::move(r.Vt)));
                          });
}

}  // namespace

void bind_decompositions(nb::module_& m) {
    m.def("lu", &lu_factors, "A"_a);
    // Both operands are converted here, None included, so the signature names plain objects.
    m.def("solve", &solve_system, "A"_a.none(), "b"_a.none(),
          nb::sig("def solve(A: object, b: object) -> object"));
    m.def("inv", &inverse_matrix, "A"_a);
    m.def("inverse", &inverse_matrix, "A"_a);
    m.def("det", &determinant, "A"_a);
    m.def("determinant", &determinant, "A"_a);
    m.def("rank", &matrix_rank, "A"_a, "tol"_a = default_rank_tolerance);
    m.def("qr", &qr_factors, "A"_a);
    m.def("cholesky", &cholesky_factor, "A"_a);
    m.def("eig", &eigen_decomposition, "A"_a);
    m.def("svd", &singular_value_decomposition, "A"_a);
}

}  // namespace ferrowyn::bindings
