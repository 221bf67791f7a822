// The sparse matrix classes CsrMatrix and CscMatrix, their @ operators and the conjugate-gradient
// solver.

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

// Only the specialisation below is ever defined; it is chosen when the second argument is a
// TypeList.
template <Orientation O, class L>
struct SparseVariant;
// Unpacks the TypeList into one CompressedMatrix alternative per element type, all of orientation
// O.
template <Orientation O, class... Ts>
struct SparseVariant<O, TypeList<Ts...>> {
    using type = std::variant<CompressedMatrix<Ts, O>...>;
};

/// Record behind `CsrMatrix` (`FwnCsr`) and `CscMatrix` (`FwnCsc`): exactly one typed matrix.
template <Orientation O>
struct FwnSparse {
    static constexpr Orientation orientation = O;
    // Holds the matrix in one alternative per type of NumericTypes, so bool has no alternative
    // here.
    typename SparseVariant<O, NumericTypes>::type value;

    // The DType code of whichever alternative is held, read from the ElementTraits of its element
    // type.
    DTypeCode code() const {
        return std::visit(
            [](const auto& m) { return ElementTraits<element_of<decltype(m)>>::code; }, value);
    }
};
using FwnCsr = FwnSparse<Orientation::Row>;
using FwnCsc = FwnSparse<Orientation::Col>;

using ferrowyn::IndexVector;

namespace {

/// Names and messages of each class; everything else is shared.
template <Orientation O>
struct SparseNames;
template <>
struct SparseNames<Orientation::Row> {
    // class_name is the Python class name and the {cls} word of the docstrings; the two name sets
    // differ only in their words.
    static constexpr const char* class_name = "CsrMatrix";
    static constexpr const char* repr_prefix = "csr_matrix(";
    static constexpr const char* not_two_dimensional = "csr_matrix() requires a 2-D array";
    // ptr_name and ind_name also name the two index properties that bind_sparse_class registers.
    static constexpr const char* ptr_name = "row_ptr";
    static constexpr const char* ind_name = "col_ind";
    // Words of the docstrings.
    static constexpr const char* short_name = "csr";
    static constexpr const char* outer = "row";
    static constexpr const char* outer_count = "rows";
};
template <>
struct SparseNames<Orientation::Col> {
    static constexpr const char* class_name = "CscMatrix";
    static constexpr const char* repr_prefix = "csc_matrix(";
    static constexpr const char* not_two_dimensional = "csc_matrix() requires a 2-D array";
    static constexpr const char* ptr_name = "col_ptr";
    static constexpr const char* ind_name = "row_ind";
    // Words of the docstrings.
    static constexpr const char* short_name = "csc";
    static constexpr const char* outer = "column";
    static constexpr const char* outer_count = "cols";
};

// The same bool-entries TypeError is raised by the constructor, by from_coo and by sparse @
// sparse.
constexpr const char* bool_entries = "sparse matrices do not support bool entries";

/// The solver settings of every Python entry point; Python cannot change them.
constexpr double cg_tolerance = 1e-8;
// Passed to cg_solve_result with cg_tolerance for every solve; cg_cap_warning reports the
// iteration count reached at this limit.
constexpr std::int32_t cg_max_iterations = 1000;

// RuntimeWarning patterns of runs that did not converge (str.format, residuals to 4 digits).
constexpr const char* cg_cap_warning =
    "cg_solve: no convergence after {} iterations (residual {:.4g}, tol {:.4g})";
constexpr const char* cg_drift_warning =
    "cg_solve: inaccurate after {} iterations (residual {:.4g}, tol {:.4g}; only the "
    "recurrence's residual fell below tol)";
// The breakdown text takes two fields, the iteration and the residual, and no tolerance.
constexpr const char* cg_breakdown_warning =
    "cg_solve: breakdown at iteration {} (|p^T A p| < 1e-18, matrix not positive-definite or "
    "near-singular); residual {:.4g}";

// Type objects of the two classes, set once during initialisation and only read afterwards.
template <Orientation O>
PyTypeObject* sparse_type = nullptr;

/// The record of an instance of the class of orientation O (or of a subclass); none for any
/// other object, and for an instance made by `__new__` alone, which holds no record.
template <Orientation O>
const FwnSparse<O>* sparse_record(nb::handle obj) {
    // sparse_type<O> stays null until bind_sparse_class<O> has run, so every object gets null
    // until then.
    PyTypeObject* type = sparse_type<O>;
    // PyObject_TypeCheck also accepts subclasses. inst_ready is checked before inst_ptr, so an
    // instance whose __init__ never ran is treated as an object of another kind.
    if (!type || !PyObject_TypeCheck(obj.ptr(), type) || !nb::inst_ready(obj)) return nullptr;
    return nb::inst_ptr<FwnSparse<O>>(obj);
}

bool is_sparse(nb::handle obj) {
    return sparse_record<Orientation::Row>(obj) || sparse_record<Orientation::Col>(obj);
}

template <Orientation O>
nb::object wrap_sparse(FwnSparse<O>&& record) {
    // rv_policy::move moves the record into a new Python instance of its registered class.
    return nb::cast(std::move(record), nb::rv_policy::move);
}

template <class T, Orientation O>
nb::object wrap_sparse(CompressedMatrix<T, O>&& m) {
    // Wraps a typed matrix in the record of its own orientation, so CSR results become CsrMatrix
    // objects and CSC results become CscMatrix objects.
    return wrap_sparse(FwnSparse<O>{std::move(m)});
}

/// The same matrix in the other orientation.
template <class T, Orientation O>
auto flipped(const CompressedMatrix<T, O>& m) {
    // if constexpr instantiates only one branch, so the deduced return type is the CSC type for a
    // CSR input and the CSR type for a CSC input.
    if constexpr (O == Orientation::Row)
        return m.to_csc();
    else
        return m.to_csr();
}

/// Whether `obj` is accepted as the dense side of a product.
bool is_dense_operand(nb::handle obj) {
    PyObject* o = obj.ptr();
    // Any object failing this test makes the matmul operators return NotImplemented rather than
    // raise.
    return is_array(obj) || PyObject_CheckBuffer(o) || PyList_Check(o) || PyTuple_Check(o);
}

/// The matrix of orientation O built by `build(array)` from a numeric array; bool arrays are
/// refused.
template <Orientation O, class F>
FwnSparse<O> build_sparse(const FwnArray& a, F&& build) {
    // Exactly one alternative of the dense array is held; only numeric ones reach build, and the
    // bool one raises instead.
    return std::visit(
        [&](const auto& arr) -> FwnSparse<O> {
            if constexpr (is_numeric<element_of<decltype(arr)>>)
                return FwnSparse<O>{build(arr)};
            else
                throw nb::type_error(bool_entries);
        },
        a.value);
}

/// Array index of one element: floats truncate toward zero, and anything that is no signed
/// 64-bit integer (NaN, the infinities, values out of range) counts as negative.
template <class T>
std::int64_t index_of_element(T x) {
    // Floats outside the int64 range, NaN included, are mapped to -1 so the caller rejects them as
    // negative.
    if constexpr (std::is_floating_point_v<T>) {
        if (!ferrowyn::detail::in_integer_range<std::int64_t>(x)) return -1;
    }
    // Floats truncate toward zero, so 2.9 gives 2, and -0.5 gives 0, which is accepted.
    return static_cast<std::int64_t>(x);
}

/// Coordinate indices from a 1-D `Array`, from a buffer exporter read as `fw.array` reads it (a
/// NumPy array of any integer type) or from a list or tuple of integers.
IndexVector parse_indices(nb::handle obj) {
    // The TypeError for other object kinds is raised only after the array and buffer test below
    // has failed.
    constexpr const char* negative = "indices must be non-negative";
    if (is_array(obj) || PyObject_CheckBuffer(obj.ptr())) {
        // dense_argument converts the Array or buffer to an Operand, whose variant is visited
        // below.
        const Operand indices = dense_argument(obj);
        return std::visit(
            [&](const auto& arr) {
                using T = element_of<decltype(arr)>;
                // Only 1-D index arrays are accepted; a (1, n) array is refused.
                if (arr.ndim != 1) throw nb::value_error("index arrays must be 1-D");
                IndexVector out(arr.size);
                for (std::uint64_t p = 0; p < arr.size; ++p) {
                    // load reads element p from the data; index_of_element then turns it into a
                    // signed index.
                    const std::int64_t v = index_of_element(Array<T>::load(arr.data() + p));
                    // The first negative entry stops the conversion; no partial index vector is
                    // returned.
                    if (v < 0) throw nb::value_error(negative);
                    out[p] = static_cast<std::uint64_t>(v);
                }
                return out;
            },
            indices.get().value);
    }
    PyObject* seq = obj.ptr();
    const bool is_list = PyList_Check(seq);
    if (!is_list && !PyTuple_Check(seq))
        throw nb::type_error("indices must be a list/tuple/array of ints");
    IndexVector out;
    // The length is read again on every step: an item's __index__ may shrink the list.
    for (Py_ssize_t k = 0; k < (is_list ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq)); ++k) {
        nb::object item = nb::borrow(is_list ? PyList_GET_ITEM(seq, k) : PyTuple_GET_ITEM(seq, k));
        // Each item is read with int_value, so any error that int_value raises for a non-integer
        // item propagates from here.
        const std::int64_t v = int_value(item);
        if (v < 0) throw nb::value_error(negative);
        out.push_back(static_cast<std::uint64_t>(v));
    }
    return out;
}

/// One-dimensional i64 array of an index or pointer array (each entry read as signed).
nb::object index_array(const IndexVector& v) {
    // Every slot of the uninitialized array is written by the loop below, so no unwritten element
    // is returned.
    Array<std::int64_t> out(Shape{v.size()}, uninitialized);
    // Each unsigned entry is cast to int64.
    for (std::uint64_t k = 0; k < v.size(); ++k) out.data()[k] = static_cast<std::int64_t>(v[k]);
    return wrap_array(FwnArray{std::move(out)});
}

template <Orientation O>
void construct(FwnSparse<O>* self, nb::handle data, nb::handle dtype) {
    // A None dtype is passed to parse_dtype like any other value, and its result goes to
    // dense_argument as the requested element type.
    const std::optional<DTypeCode> code = parse_dtype(dtype);
    const Operand dense = dense_argument(data, code);
    // The dimension check runs on the converted data, so nested lists of depth other than 2 give
    // this TypeError.
    if (ndim_of(dense.get()) != 2) throw nb::type_error(SparseNames<O>::not_two_dimensional);
    // The dense-to-sparse conversion runs once for the element type held by the converted data.
    FwnSparse<O> record = build_sparse<O>(dense.get(), [](const auto& arr) {
        return CompressedMatrix<element_of<decltype(arr)>, O>::from_dense(arr);
    });
    // The record is fully built before the placement new, so an exception from parsing or
    // conversion leaves self's storage untouched.
    new (self) FwnSparse<O>(std::move(record));
}

template <Orientation O>
FwnSparse<O> from_coo(IntArgument<std::uint64_t> rows_argument,
                      IntArgument<std::uint64_t> cols_argument, nb::handle row_ind,
                      nb::handle col_ind, nb::handle values, bool drop_zeros) {
    // IntArgument supplies both extents as uint64 values.
    const std::uint64_t rows = rows_argument.value, cols = cols_argument.value;
    const Operand dense = dense_argument(values);
    const FwnArray& vals = dense.get();
    // Bool values are refused before the index arguments are parsed, so they raise the TypeError
    // even when the indices are also bad.
    if (vals.code() == DTypeCode::Bool) throw nb::type_error(bool_entries);
    IndexVector r = parse_indices(row_ind);
    IndexVector c = parse_indices(col_ind);
    // n counts every element of values, whatever its shape, so a 2 x 2 values array pairs with
    // four coordinates.
    const std::uint64_t n = std::visit([](const auto& arr) { return arr.size; }, vals.value);
    if (r.size() != c.size() || r.size() != n)
        throw nb::value_error("COO triplet arrays must have equal length");
    // The lambda runs once for the held alternative, so moving r and c into the triplet
    // constructor happens only once.
    return build_sparse<O>(vals, [&](const auto& arr) {
        using T = element_of<decltype(arr)>;
        // The values are copied into a SparseVector of the matrix's element type; summing
        // duplicates and dropping zeros follows the drop_zeros flag.
        return CompressedMatrix<T, O>::from_coo(rows, cols, std::move(r), std::move(c),
                                                SparseVector<T>(arr.begin(), arr.end()),
                                                drop_zeros);
    });
}

// The message sets given to operands for each kind of product and for the solver; their first
// field is left null.
constexpr OperandWords sparse_sparse_words{nullptr, "sparse @ sparse requires matching dtypes",
                                           bool_entries};
constexpr OperandWords sparse_dense_words{nullptr, "sparse @ dense requires matching dtypes",
                                          "sparse @ dense does not support bool arrays"};
// Only the dense @ sparse set carries a fourth message, the one for a dense operand that is not
// 2-D.
constexpr OperandWords dense_sparse_words{nullptr, "dense @ sparse requires matching dtypes",
                                          "dense @ sparse does not support bool arrays",
                                          "dense @ sparse requires a 2-D dense array"};
constexpr OperandWords cg_words{nullptr, "cg_solve requires matching dtypes",
                                "cg_solve does not support bool arrays"};

/// `self @ other` with a sparse matrix on the left, read in its own orientation.
template <Orientation O>
nb::object sparse_matmul(const FwnSparse<O>& left, nb::handle other) {
    // Both orientations are accepted on the right; the element types must match, and the product
    // is wrapped through wrap_sparse.
    const auto sparse_product = [&](const auto& right) {
        return operands<DenseOperands>(
            sparse_sparse_words, left, right, [](const auto& a, const auto& b) {
                return wrap_sparse(
                    without_python(a.nnz() + b.nnz(), [&] { return ferrowyn::matmul(a, b); }));
            });
    };
    // Sparse right operands are tried first, so a sparse matrix is never treated as a dense
    // operand.
    if (const FwnCsr* b = sparse_record<Orientation::Row>(other)) return sparse_product(*b);
    if (const FwnCsc* b = sparse_record<Orientation::Col>(other)) return sparse_product(*b);
    // Returning NotImplemented lets Python try the right operand's own __rmatmul__.
    if (!is_dense_operand(other)) return nb::not_implemented();
    return operands<DenseOperands>(
        sparse_dense_words, left, other, [](const auto& a, const auto& x) {
            // Only 1-D and 2-D dense operands are accepted; a 1-D x goes to matvec and a 2-D one
            // to matmul.
            if (x.ndim != 1 && x.ndim != 2)
                throw nb::type_error("sparse @ dense: dense operand must be 1-D or 2-D");
            return wrap_array(FwnArray{without_python(a.nnz() + x.size, [&] {
                return x.ndim == 1 ? ferrowyn::matvec(a, x) : ferrowyn::matmul(a, x);
            })});
        });
}

/// `a @ b` with the dense operand on the left; registered as `__rmatmul__` of both classes, so
/// the sparse operand is normally `a`.
nb::object dense_matmul_sparse(nb::handle a, nb::handle b) {
    // This assumes a is the sparse self and b the dense operand, and swaps the two only when a is
    // not sparse.
    nb::handle dense = b, sparse = a;
    if (!is_sparse(a)) {
        if (!is_sparse(b)) return nb::not_implemented();
        dense = a;
        sparse = b;
    }
    // The dense-operand test runs after the roles are set, so a non-dense left operand gives
    // NotImplemented.
    if (!is_dense_operand(dense)) return nb::not_implemented();
    const auto product = [&](const auto& s) {
        return operands<DenseOperands>(
            dense_sparse_words, dense, s, [](const auto& x, const auto& m) {
                return wrap_array(FwnArray{
                    without_python(x.size + m.nnz(), [&] { return ferrowyn::matmul(x, m); })});
            });
    };
    if (const FwnCsr* s = sparse_record<Orientation::Row>(sparse)) return product(*s);
    // This line is reached only when the sparse operand is known to be one of the two kinds and is
    // not CSR, so the CSC record it dereferences is present.
    return product(*sparse_record<Orientation::Col>(sparse));
}

/// The RuntimeWarning text of a run that did not converge, or none.
template <class T>
std::optional<nb::str> cg_warning(const CgResult<T>& run) {
    switch (run.status) {
        // A converged run yields no text, and solve then wraps and returns the iterate without
        // warning.
        case CgStatus::Converged: return std::nullopt;
        case CgStatus::IterationLimit:
            return nb::str(cg_cap_warning).format(run.iterations, run.residual, cg_tolerance);
        case CgStatus::Inaccurate:
            return nb::str(cg_drift_warning).format(run.iterations, run.residual, cg_tolerance);
        case CgStatus::Breakdown:
            // The breakdown iteration is reported as run.iterations + 1, so a run that stopped
            // with 0 iterations done reads "breakdown at iteration 1".
            return nb::str(cg_breakdown_warning).format(run.iterations + 1, run.residual);
    }
    // Reached only for a status outside the enumerators, and such a status yields no warning.
    return std::nullopt;
}

/// `cg_solve(A, b)` for a matrix of either orientation (a CSC matrix is converted after the
/// checks of b). The warning goes out once the iterate is wrapped, so that a filter turning it
/// into an error raises with nothing left to release but the iterate's own reference.
template <Orientation O>
nb::object solve(const FwnSparse<O>& a, nb::handle b) {
    // operands checks b against the matrix first, using the cg_words messages for bool, mismatched
    // types and shape errors.
    return operands<DenseOperands>(cg_words, a, b, [](const auto& m, const auto& x) {
        auto run = without_python(m.nnz() + x.size, [&] {
            // csr_form hands the solver the matrix in CSR form, whichever orientation the record
            // holds.
            return ferrowyn::cg_solve_result(csr_form(m), x, cg_tolerance, cg_max_iterations);
        });
        // The warning text is built before the iterate is moved out of run.
        const std::optional<nb::str> warning = cg_warning(run);
        nb::object result = wrap_array(FwnArray{std::move(run.x)});
        // A negative return means a warnings filter turned the warning into an exception;
        // python_error carries it out, and result is released as the stack unwinds.
        if (warning && PyErr_WarnEx(PyExc_RuntimeWarning, warning->c_str(), 1) < 0)
            throw nb::python_error();
        return result;
    });
}

template <Orientation O, class F>
auto on_matrix(F f) {
    // Adapts a lambda over the typed matrix into a callable that takes the record, so each
    // property and method reaches the held alternative through one visit.
    return [f](const FwnSparse<O>& self) { return std::visit(f, self.value); };
}

// Docstrings, shared by the two classes: `sparse_doc` puts in each class's names.

constexpr const char* sparse_class_doc =
    "Compressed sparse {outer} matrix of f32, f64, i32 or i64 entries (no bool).\n"
    "\n"
    "Built from a dense 2-D array or nested lists ({cls}(data, dtype=None)) or from\n"
    "coordinate triplets ({cls}.from_coo); read through its properties; converted with\n"
    "to_dense, to_csr, to_csc and T; multiplied with @ (sparse @ sparse gives a CsrMatrix,\n"
    "sparse @ dense and dense @ sparse an Array); solved by conjugate gradients with solve.\n"
    "Nothing promotes: operands must have the matrix's element type. Every result is new;\n"
    "nothing is shared.\n"
    "\n"
    ">>> m = fw.{cls}([[1.0, 0.0], [0.0, 2.0]])\n"
    ">>> m\n"
    "{short}_matrix(2 x 2, nnz=2)\n"
    ">>> m @ fw.array([1.0, 1.0])\n"
    "array([1.0, 2.0], dtype=f64)";

constexpr const char* sparse_init_doc =
    "Sparse matrix of the non-zero elements of the dense 2-D `data` (an Array, a buffer or\n"
    "nested lists; NaN counts as non-zero, zeros are never stored).\n"
    "\n"
    "Element type: `dtype` (a DType) when given, else that of the converted data (lists of\n"
    "ints give i64, of floats f64): f32, f64, i32 or i64. TypeError \"{short}_matrix()\n"
    "requires a 2-D array\" or \"sparse matrices do not support bool entries\", and the\n"
    "conversion errors of fw.array (a sparse matrix is no `data`: copy it with to_csr or\n"
    "to_csc).\n"
    "\n"
    ">>> fw.{cls}([[1, 0], [0, 2]]).dtype\n"
    "dtype('i64')";

constexpr const char* from_coo_doc =
    "Sparse matrix of shape (rows, cols) from coordinate triplets: entry k adds values[k] at\n"
    "(row_ind[k], col_ind[k]). Duplicate coordinates are summed; with drop_zeros (the\n"
    "default) entries whose sum is zero are not stored.\n"
    "\n"
    "The element type is that of `values` (converted as by fw.array, of any shape): f32, f64,\n"
    "i32 or i64. row_ind and col_ind are 1-D Arrays or buffers (NumPy arrays of any integer\n"
    "type; floats truncate) or lists or tuples of non-negative ints. TypeError \"sparse\n"
    "matrices do not support bool entries\" or \"indices must be a list/tuple/array of ints\";\n"
    "ValueError \"COO triplet arrays must have equal length\", \"indices must be non-negative\"\n"
    "or \"index arrays must be 1-D\"; IndexError \"{cls}::from_coo index out of bounds\".\n"
    "\n"
    ">>> m = fw.{cls}.from_coo(2, 2, [0, 0, 1], [1, 1, 0], [2.0, 3.0, 4.0])\n"
    ">>> m.at(0, 1), m.nnz\n"
    "(5.0, 2)";

constexpr const char* sparse_dtype_doc =
    "Element type of the entries: the module's DType object (f32, f64, i32 or i64).\n"
    "\n"
    ">>> fw.{cls}([[1.5]]).dtype is fw.f64\n"
    "True";

constexpr const char* sparse_shape_doc =
    "(rows, cols) as a tuple of two ints.\n"
    "\n"
    ">>> fw.{cls}([[1.0, 0.0, 2.0]]).shape\n"
    "(1, 3)";

constexpr const char* sparse_rows_doc =
    "Number of rows.\n"
    "\n"
    ">>> fw.{cls}([[1.0, 0.0, 2.0]]).rows\n"
    "1";

constexpr const char* sparse_cols_doc =
    "Number of columns.\n"
    "\n"
    ">>> fw.{cls}([[1.0, 0.0, 2.0]]).cols\n"
    "3";

constexpr const char* sparse_nnz_doc =
    "Number of stored entries, explicit zeros (from_coo with drop_zeros=False) included.\n"
    "\n"
    ">>> fw.{cls}([[1.0, 0.0, 2.0]]).nnz\n"
    "2";

constexpr const char* sparse_ptr_doc =
    "Pointers of the {outer}s as a new 1-D i64 array of length {outers} + 1: the entries of\n"
    "{outer} i are stored at positions {ptr}[i] up to, not including, {ptr}[i + 1].\n"
    "\n"
    ">>> fw.{cls}([[1.0, 0.0], [0.0, 2.0]]).{ptr}\n"
    "array([0, 1, 2], dtype=i64)";

constexpr const char* sparse_ind_doc =
    "The {inner} of every stored entry, in stored order, as a new 1-D i64 array (empty for a\n"
    "matrix without stored entries).\n"
    "\n"
    ">>> fw.{cls}([[1.0, 0.0], [0.0, 2.0]]).{ind}\n"
    "array([0, 1], dtype=i64)";

constexpr const char* sparse_values_doc =
    "The stored entries, in stored order, as a new 1-D array of the matrix's element type\n"
    "(empty for a matrix without stored entries).\n"
    "\n"
    ">>> fw.{cls}([[1.0, 0.0], [0.0, 2.0]]).values\n"
    "array([1.0, 2.0], dtype=f64)";

constexpr const char* sparse_T_doc =
    "Transpose as a new {other} of shape (cols, rows) and the same element type.\n"
    "\n"
    ">>> t = fw.{cls}([[1.0, 2.0]]).T\n"
    ">>> type(t).__name__, t.shape\n"
    "('{other}', (2, 1))";

constexpr const char* to_dense_doc =
    "New 2-D row-major Array of the matrix's element type, zero where nothing is stored.\n"
    "\n"
    ">>> fw.{cls}([[1.0, 0.0], [0.0, 2.0]]).to_dense()\n"
    "array([[1.0, 0.0], [0.0, 2.0]], dtype=f64)";

constexpr const char* to_csr_doc =
    "The matrix as a new CsrMatrix of the same element type (a copy for a CsrMatrix).\n"
    "\n"
    ">>> fw.{cls}([[1.0, 0.0]]).to_csr()\n"
    "csr_matrix(1 x 2, nnz=1)";

constexpr const char* to_csc_doc =
    "The matrix as a new CscMatrix of the same element type (a copy for a CscMatrix).\n"
    "\n"
    ">>> fw.{cls}([[1.0, 0.0]]).to_csc()\n"
    "csc_matrix(1 x 2, nnz=1)";

constexpr const char* at_doc =
    "Entry (i, j) as a Python scalar, 0 where nothing is stored: a float for f32 and f64, an\n"
    "int for i32 and i64. Negative indices do not count from the end: like indices beyond the\n"
    "shape they raise IndexError \"{cls}::at OOB\".\n"
    "\n"
    ">>> m = fw.{cls}([[1, 0], [0, 2]])\n"
    ">>> m.at(1, 1), m.at(0, 1)\n"
    "(2, 0)";

/// The solver, as `solve` and `cg_solve` run it.
constexpr const char* solver_rules =
    "Conjugate gradients for a symmetric positive-definite matrix, from x = 0 until the "
    "residual norm is below 1e-8, at most 1000 iterations. `b` is an Array, a buffer or a list, "
    "converted as by fw.array, 1-D of length rows. No promotion: TypeError \"cg_solve requires "
    "matching dtypes\" unless b has the matrix's element type, \"cg_solve does not support bool "
    "arrays\"; integer systems iterate in integer arithmetic and return a truncated iterate. "
    "ValueError \"cg_solve requires square\" or \"cg_solve: b size mismatch\".";

/// What a run that stops unconverged does, as `solve` and `cg_solve` report it.
constexpr const char* solver_warnings =
    "The iterate is returned even when it is not a solution: when the residual norm of b - A @ x, "
    "computed in f64 after the run, is not below 1e-8, or when the run breaks down, a "
    "RuntimeWarning gives the iterations done and that residual: \"cg_solve: no convergence "
    "after 1000 iterations (residual 707.8, tol 1e-08)\" at the cap, \"cg_solve: inaccurate "
    "after 294 iterations (residual 0.0001441, tol 1e-08; only the recurrence's residual fell "
    "below tol)\" when rounding (or integer truncation) kept the iterate from the residual the "
    "recurrence reached, \"cg_solve: breakdown at iteration 1 (|p^T A p| < 1e-18, matrix not "
    "positive-definite or near-singular); residual 1.414\" when a search direction has no "
    "curvature. Integer systems warn by the same rules. The warnings module can silence the "
    "warning or turn it into an error.";

constexpr const char* solve_summary =
    "Solution x of A @ x = b, A being this matrix, as a new 1-D array of its element type.";

// The example contains {cls}, so bind_sparse_class passes it through sparse_doc before joining it
// into the solve docstring.
constexpr const char* solve_example =
    ">>> A = fw.{cls}([[4.0, 1.0], [1.0, 3.0]])\n"
    ">>> [round(v, 6) for v in A.solve([1.0, 2.0])]\n"
    "[0.090909, 0.636364]";

constexpr const char* sparse_matmul_doc =
    "`self @ other` with this matrix on the left, without promotion. A CsrMatrix or CscMatrix\n"
    "gives a new CsrMatrix (TypeError \"sparse @ sparse requires matching dtypes\"). A dense\n"
    "operand (an Array, a buffer or nested lists, converted as by fw.array) gives a new\n"
    "Array: 1-D x the product of length rows, 2-D the rows x columns product. Dense errors,\n"
    "in this order: TypeError \"sparse @ dense does not support bool arrays\", \"sparse @ dense\n"
    "requires matching dtypes\", \"sparse @ dense: dense operand must be 1-D or 2-D\";\n"
    "ValueError for mismatched dimensions. Any other operand gives NotImplemented.\n"
    "\n"
    ">>> fw.{cls}([[1.0, 0.0], [0.0, 2.0]]) @ [1.0, 1.0]\n"
    "array([1.0, 2.0], dtype=f64)";

constexpr const char* sparse_rmatmul_doc =
    "`dense @ self` with a dense 2-D operand on the left (an Array, a buffer or nested lists,\n"
    "converted as by fw.array): a new Array of shape (its rows, cols), without promotion.\n"
    "TypeError, in this order: \"dense @ sparse does not support bool arrays\", \"dense @ sparse\n"
    "requires a 2-D dense array\", \"dense @ sparse requires matching dtypes\"; ValueError for\n"
    "mismatched inner dimensions. Any other operand gives NotImplemented.\n"
    "\n"
    ">>> fw.array([[1.0, 1.0]]) @ fw.{cls}([[1.0, 0.0], [0.0, 2.0]])\n"
    "array([[1.0, 2.0]], dtype=f64)";

constexpr const char* array_ufunc_doc =
    "None: libraries that follow NumPy's array-ufunc protocol then defer to this class, so\n"
    "that `their_array @ matrix` reaches __rmatmul__.\n"
    "\n"
    ">>> fw.{cls}.__array_ufunc__ is None\n"
    "True";

constexpr const char* sparse_repr_doc =
    "Text form \"{short}_matrix(<rows> x <cols>, nnz=<stored entries>)\"; the element type is\n"
    "not shown.\n"
    "\n"
    ">>> fw.{cls}([[0.0, 1.0, 0.0]])\n"
    "{short}_matrix(1 x 3, nnz=1)";

/// `text` with the words of the class of orientation O put in for {cls}, {other}, {short},
/// {ptr}, {ind}, {outer}, {inner} and {outers}.
template <Orientation O>
std::string sparse_doc(std::string_view text) {
    using Names = SparseNames<O>;
    using Other = SparseNames<O == Orientation::Row ? Orientation::Col : Orientation::Row>;
    // {inner} takes the other class's outer word, so the CSR index property reads "The column of
    // every stored entry".
    const std::pair<std::string_view, std::string_view> words[] = {
        {"{cls}", Names::class_name},   {"{other}", Other::class_name},
        {"{short}", Names::short_name}, {"{ptr}", Names::ptr_name},
        {"{ind}", Names::ind_name},     {"{outers}", Names::outer_count},
        {"{outer}", Names::outer},      {"{inner}", Other::outer}};
    std::string out;
    // Each pass copies the text up to the next '{', then replaces a known key with its word, or
    // keeps the brace as a literal and steps past it. For CSR, "{cls}.from_coo" becomes
    // "CsrMatrix.from_coo", while an unknown "{x}" is copied unchanged.
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{')) {
        out.append(text.substr(0, open));
        text.remove_prefix(open);
        std::size_t used = 1;
        std::string_view replacement = "{";
        for (const auto& [key, word] : words) {
            if (text.substr(0, key.size()) == key) {
                used = key.size();
                replacement = word;
                break;
            }
        }
        out.append(replacement);
        // At least one character is consumed per pass, so the loop always ends.
        text.remove_prefix(used);
    }
    out.append(text);
    return out;
}

/// The text nanobind would give `from_coo`, with plain `object` where None is also handled by
/// the routine itself.
template <Orientation O>
std::string from_coo_signature() {
    // The return type names the module and this orientation's class, so stubs show from_coo
    // returning CsrMatrix or CscMatrix as fits the class.
    return std::string(
               "def from_coo(rows: int, cols: int, row_ind: object, col_ind: object, "
               "values: object, drop_zeros: bool = True) -> ") +
           qualified_module_name + "." + SparseNames<O>::class_name;
}

/// Registers one class with every member, in the order of the Python API.
template <Orientation O>
void bind_sparse_class(nb::module_& m) {
    using Record = FwnSparse<O>;
    using Names = SparseNames<O>;
    const auto doc = [](std::string_view text) { return sparse_doc<O>(text); };
    // The class docstring passes through sparse_doc first, so its {cls} placeholders name this
    // class.
    nb::class_<Record> cls(m, Names::class_name, doc(sparse_class_doc).c_str());
    // Recorded right after the class is created, so sparse_record and is_sparse recognise its
    // instances in every later call.
    sparse_type<O> = reinterpret_cast<PyTypeObject*>(cls.ptr());

    // .none() on data lets None reach construct, where dense_argument receives it.
    cls.def("__init__", &construct<O>, nb::arg("data").none(), nb::arg("dtype").none() = nb::none(),
            nb::sig("def __init__(self, data: object, dtype: object | None = None) -> None"),
            doc(sparse_init_doc).c_str())
        .def_static("from_coo", &from_coo<O>, nb::arg("rows"), nb::arg("cols"),
                    nb::arg("row_ind").none(), nb::arg("col_ind").none(), nb::arg("values").none(),
                    nb::arg("drop_zeros") = true, nb::sig(from_coo_signature<O>().c_str()),
                    doc(from_coo_doc).c_str())
        .def_prop_ro(
            "dtype", [](const Record& self) { return dtype_object(self.code()); },
            doc(sparse_dtype_doc).c_str())
        .def_prop_ro("shape",
                     on_matrix<O>([](const auto& s) { return nb::make_tuple(s.rows, s.cols); }),
                     doc(sparse_shape_doc).c_str())
        .def_prop_ro("rows", on_matrix<O>([](const auto& s) { return s.rows; }),
                     doc(sparse_rows_doc).c_str())
        .def_prop_ro("cols", on_matrix<O>([](const auto& s) { return s.cols; }),
                     doc(sparse_cols_doc).c_str())
        .def_prop_ro("nnz", on_matrix<O>([](const auto& s) { return s.nnz(); }),
                     doc(sparse_nnz_doc).c_str())
        .def_prop_ro(Names::ptr_name,
                     on_matrix<O>([](const auto& s) { return index_array(s.ptr()); }),
                     doc(sparse_ptr_doc).c_str())
        .def_prop_ro(Names::ind_name,
                     on_matrix<O>([](const auto& s) { return index_array(s.ind()); }),
                     doc(sparse_ind_doc).c_str())
        .def_prop_ro("values", on_matrix<O>([](const auto& s) {
                         using T = element_of<decltype(s)>;
                         // The new 1-D array has length nnz and is filled by the copy below, so no
                         // element is left unwritten.
                         Array<T> out(Shape{s.nnz()}, uninitialized);
                         std::copy(s.values.begin(), s.values.end(), out.data());
                         return wrap_array(FwnArray{std::move(out)});
                     }),
                     doc(sparse_values_doc).c_str())
        .def_prop_ro("T", on_matrix<O>([](const auto& s) { return wrap_sparse(s.transpose()); }),
                     doc(sparse_T_doc).c_str())
        .def("to_dense",
             on_matrix<O>([](const auto& s) { return wrap_array(FwnArray{s.to_dense()}); }),
             doc(to_dense_doc).c_str())
        .def("to_csr", on_matrix<O>([](const auto& s) {
                 // A CSR matrix is copied into a new record, while a CSC matrix is converted, so
                 // to_csr never returns the matrix it was called on.
                 if constexpr (O == Orientation::Row)
                     return wrap_sparse(std::decay_t<decltype(s)>(s));
                 else
                     return wrap_sparse(flipped(s));
             }),
             doc(to_csr_doc).c_str())
        .def("to_csc", on_matrix<O>([](const auto& s) {
                 // The mirror of to_csr: a CSC matrix is copied, and a CSR matrix is converted.
                 if constexpr (O == Orientation::Col)
                     return wrap_sparse(std::decay_t<decltype(s)>(s));
                 else
                     return wrap_sparse(flipped(s));
             }),
             doc(to_csc_doc).c_str())
        .def(
            "at",
            [](const Record& self, IntArgument<std::int64_t> i, IntArgument<std::int64_t> j) {
                // Negative indices become huge unsigned ones and fail the bounds check.
                return std::visit(
                    [&](const auto& s) {
                        // value_to_python returns a float for float entries and an int for integer
                        // entries, as at_doc states.
                        return value_to_python(s.at(static_cast<std::uint64_t>(i.value),
                                                    static_cast<std::uint64_t>(j.value)));
                    },
                    self.value);
            },
            doc(at_doc).c_str())
        .def("solve", &solve<O>, nb::arg("b").none(),
             nb::sig("def solve(self, b: object) -> object"),
             docstring({solve_summary, solver_rules, solver_warnings, doc(solve_example)}).c_str())
        .def("__matmul__", &sparse_matmul<O>, nb::is_operator(), doc(sparse_matmul_doc).c_str())
        .def("__rmatmul__", &dense_matmul_sparse, nb::is_operator(),
             doc(sparse_rmatmul_doc).c_str())
        .def_prop_ro_static(
            "__array_ufunc__", [](nb::handle) {}, doc(array_ufunc_doc).c_str())
        .def("__repr__", on_matrix<O>([](const auto& s) {
                 // The text shows only the shape and the stored-entry count.
                 return std::string(Names::repr_prefix) + std::to_string(s.rows) + " x " +
                        std::to_string(s.cols) + ", nnz=" + std::to_string(s.nnz()) + ")";
             }),
             doc(sparse_repr_doc).c_str());
}

}  // namespace

void bind_sparse_classes(nb::module_& m) {
    // Each call sets its own sparse_type, so sparse_record for CSC returns null until the second
    // call has run.
    bind_sparse_class<Orientation::Row>(m);
    bind_sparse_class<Orientation::Col>(m);
}

void bind_sparse_solver(nb::module_& m) {
    // Only the CSR instantiation is bound, so nanobind's argument conversion refuses a CscMatrix
    // for A with TypeError.
    m.def("cg_solve", &solve<Orientation::Row>, nb::arg("A"), nb::arg("b").none(),
          nb::sig("def cg_solve(A: ferrowyn._ferrowyn_nb.CsrMatrix, b: object) -> object"),
          docstring({"Solution x of A @ x = b for a CsrMatrix A, as a new 1-D array of A's element "
                     "type; the same as A.solve(b). A CscMatrix is refused with TypeError: use "
                     "its solve method.",
                     solver_rules, solver_warnings,
                     sparse_doc<Orientation::Row>(
                         ">>> A = fw.CsrMatrix([[4.0, 1.0], [1.0, 3.0]])\n"
                         ">>> [round(v, 6) for v in fw.cg_solve(A, [1.0, 2.0])]\n"
                         "[0.090909, 0.636364]")})
              .c_str());
}

}  // namespace ferrowyn::bindings
