#pragma once
// Binding records, element-type dispatch and the helpers that every binding source shares.

#include <nanobind/nanobind.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#include <unistd.h>
#endif

#include <ferrowyn/detail/interrupt.hpp>
#include <ferrowyn/ferrowyn.hpp>

namespace ferrowyn::bindings {

namespace nb = nanobind;

/// Name under which the module is imported; `dtype_object` and the iterator type look it up.
inline constexpr const char* qualified_module_name = "ferrowyn._ferrowyn_nb";

template <class L>
struct ArrayVariant;
template <class... Ts>
struct ArrayVariant<TypeList<Ts...>> {
    using type = std::variant<Array<Ts>...>;
};

/// Record behind the Python class `Array`: exactly one typed core array.
struct FwnArray {
    ArrayVariant<ElementTypes>::type value;

    DTypeCode code() const {
        return std::visit([](const auto& a) { return a.dtype; }, value);
    }
};

/// Record behind the Python class `DType`.
struct FwnDType {
    DTypeCode code;
};

/// Element type of an `Array<T>` (or of a const reference to one).
template <class A>
using element_of = typename std::decay_t<A>::value_type;

namespace detail {
template <class F, class... Ts>
decltype(auto) visit_dtype_in(DTypeCode code, F& f, TypeList<Ts...>) {
    using R = decltype(f(TypeTag<float>{}));
    if constexpr (std::is_void_v<R>) {
        if (!((ElementTraits<Ts>::code == code && (f(TypeTag<Ts>{}), true)) || ...))
            throw nb::type_error("unsupported dtype");
    } else {
        std::optional<R> result;
        if (!((ElementTraits<Ts>::code == code && (result.emplace(f(TypeTag<Ts>{})), true)) || ...))
            throw nb::type_error("unsupported dtype");
        return R(std::move(*result));
    }
}
}  // namespace detail

/// Calls `f(TypeTag<T>{})` for the element type T whose code is `code`.
/// \throws TypeError "unsupported dtype" for a code outside the five.
template <class F>
decltype(auto) visit_dtype(DTypeCode code, F&& f) {
    return detail::visit_dtype_in(code, f, ElementTypes{});
}

enum class ScalarKind : std::uint8_t { NotScalar, Bool, Int, Float };

// Element types and DType objects (dtype.cpp).

/// Short name of a code ("f32", ...), "unimplemented" for codes outside the five.
const char* dtype_name(DTypeCode code);
/// Bytes per element over the whole code space. \throws std::invalid_argument "Unknown DType".
std::size_t dtype_itemsize(DTypeCode code);
/// The module's `DType` object for a code (a new reference).
nb::object dtype_object(DTypeCode code);
/// None gives nothing, a `DType` its code; anything else raises TypeError.
std::optional<DTypeCode> parse_dtype(nb::handle obj);
/// bool 0, i32 1, i64 2, f32 3, f64 4. \throws TypeError "unsupported dtype" for other codes.
int promotion_rank(DTypeCode code);
/// Element type both operands of `op` are converted to. Floating operands give f64 when the
/// other side is 64 bits wide (f64 or i64), else f32; integer and bool operands give i64 when
/// one is i64, else i32; division is f32 only for two f32 operands and f64 otherwise.
DTypeCode promote(DTypeCode left, DTypeCode right, ElementwiseOp op);

// Records seen from Python objects (records.cpp). An object made by `Array.__new__(Array)` (or
// `DType.__new__`) alone holds no record: it is neither an array nor a dtype here.

/// Reads the type objects of the records once their classes are registered.
void remember_record_types();
bool is_array(nb::handle obj);
bool is_dtype(nb::handle obj);
/// The record of an object for which `is_array` holds.
FwnArray& array_record(nb::handle obj);

// Python scalars (scalars.cpp).

ScalarKind scalar_kind(nb::handle obj);

/// A Python scalar, or an object that stands for one (a NumPy bool; a zero-dimensional buffer of
/// a bool, integer or float element; else, when it has no length, an object with __index__ as an
/// int, or with __float__ as a float), as a one-element array: bool as i32 (as bool with
/// `bool_as_bool`), int as i64, float as f64. Nothing for any other object. Errors of the
/// object's own conversion methods pass.
std::optional<FwnArray> scalar_operand(nb::handle obj, bool bool_as_bool = false);

/// Operand of a two-operand operation: an array's own record, read in place, or the one-element
/// array made from a Python scalar.
class Operand {
    const FwnArray* m_borrowed = nullptr;
    std::optional<FwnArray> m_owned;

public:
    explicit Operand(const FwnArray& borrowed) : m_borrowed(&borrowed) {}
    explicit Operand(FwnArray&& owned) : m_owned(std::move(owned)) {}
    const FwnArray& get() const { return m_borrowed ? *m_borrowed : *m_owned; }
};

/// An array, a Python scalar or an object standing for one (`scalar_operand`, which
/// `bool_as_bool` is passed to), or a NumPy array (any object whose type has an __array_ufunc__
/// other than None, converted as `fw.asarray` converts it), as an operand; nothing for any other
/// object. NumPy defers to Array, so such an operand meets Array's operators on either side.
std::optional<Operand> as_operand(nb::handle obj, bool bool_as_bool = false);

/// Any Python data as an operand: an `Array` read in place (without `code`), anything else
/// converted as `fw.array` converts it, to `code` when given.
Operand dense_argument(nb::handle obj, std::optional<DTypeCode> code = std::nullopt);

/// Number of dimensions of the array held by `a`.
inline std::uint64_t ndim_of(const FwnArray& a) {
    return std::visit([](const auto& arr) { return arr.ndim; }, a.value);
}

/// Copy of `a` with every element converted to `code`. \throws TypeError "unsupported dtype".
FwnArray convert_to(const FwnArray& a, DTypeCode code);

/// The operand's array as element type T: the array itself when its type already is T (no
/// copy), else a converted copy stored in `converted`.
template <class T>
const Array<T>& operand_as(const FwnArray& operand, std::optional<Array<T>>& converted) {
    if (const auto* same = std::get_if<Array<T>>(&operand.value)) return *same;
    converted = std::visit([](const auto& src) { return src.template astype<T>(); }, operand.value);
    return *converted;
}

/// New Python `Array` owning `a`.
nb::object wrap_array(FwnArray&& a);

// The operand policy of every two-operand function: each operand is taken (and checked on its
// own), then the pair is checked for one element type and visited as that type.

/// Messages of one two-operand function.
struct OperandWords {
    /// TypeError for an object the policy does not take; none answers NotImplemented instead,
    /// as an operator does.
    const char* expected_arrays;
    const char* matching_dtypes;
    const char* no_bool;
    /// TypeError for a taken operand that is not 2-D, right after its bool test; none takes any
    /// number of dimensions.
    const char* requires_matrix = nullptr;
};

/// Arrays, read in place, and Python scalars, as one-element arrays; any other object is
/// refused. Element types are compared before bool is refused.
struct ScalarOperands {
    static constexpr bool refuses_bool_first = false;
    static std::optional<Operand> take(nb::handle obj) { return as_operand(obj); }
};

/// Any Python data, converted as `fw.array` converts it (an Array is read in place). It faces a
/// sparse matrix, which never holds bool, so a bool operand is refused before the types are
/// compared.
struct DenseOperands {
    static constexpr bool refuses_bool_first = true;
    static std::optional<Operand> take(nb::handle obj) { return dense_argument(obj); }
};

namespace detail {

/// Index of the alternative of a record's variant whose element type is T.
template <class T, class V>
struct HeldIndex;
template <class T, class... As>
struct HeldIndex<T, std::variant<As...>> {
    static constexpr std::size_t value = [] {
        std::size_t i = 0;
        (void)((std::is_same_v<element_of<As>, T> || (++i, false)) || ...);
        return i;
    }();
};

/// The value of element type T held by a record whose element type the caller has checked.
template <class T, class Record>
const auto& held(const Record& record) {
    return std::get<HeldIndex<T, decltype(record.value)>::value>(record.value);
}

/// One operand as the policy takes it, and checked on its own; a record (a sparse matrix the
/// call is bound to) is used as it is. Nothing when the object is refused and the function
/// answers NotImplemented.
template <class Policy, class Source>
auto taken(const OperandWords& words, const Source& source) {
    if constexpr (std::is_same_v<Source, nb::handle>) {
        std::optional<Operand> operand = Policy::take(source);
        if (!operand) {
            if (words.expected_arrays) throw nb::type_error(words.expected_arrays);
            return operand;
        }
        const FwnArray& a = operand->get();
        if (Policy::refuses_bool_first && a.code() == DTypeCode::Bool)
            throw nb::type_error(words.no_bool);
        if (words.requires_matrix && ndim_of(a) != 2) throw nb::type_error(words.requires_matrix);
        return operand;
    } else {
        return std::optional<const Source*>(&source);
    }
}

inline const FwnArray& record_of(const Operand& operand) { return operand.get(); }
template <class Record>
const Record& record_of(const Record* record) {
    return *record;
}

}  // namespace detail

/// Returns `f(x, y)` for the values held by `left` and `right`, of one numeric element type.
/// Each side is a Python object, taken by `Policy`, or a record used as it is; sides are taken
/// left first.
/// \throws TypeError `words.expected_arrays` for an object the policy refuses (without it the
///         result is NotImplemented), `words.no_bool` for bool operands, `words.requires_matrix`
///         for a taken operand that is not 2-D, `words.matching_dtypes` when the element types
///         differ; the order of these checks is set by the policy (see `refuses_bool_first`).
template <class Policy, class Left, class Right, class F>
nb::object operands(const OperandWords& words, const Left& left, const Right& right, F&& f) {
    const auto a = detail::taken<Policy>(words, left);
    if (!a) return nb::not_implemented();
    const auto b = detail::taken<Policy>(words, right);
    if (!b) return nb::not_implemented();
    const auto& first = detail::record_of(*a);
    const auto& second = detail::record_of(*b);
    if (first.code() != second.code()) throw nb::type_error(words.matching_dtypes);
    return std::visit(
        [&](const auto& x) -> nb::object {
            using T = element_of<decltype(x)>;
            if constexpr (is_numeric<T>)
                return f(x, detail::held<T>(second));
            else
                throw nb::type_error(words.no_bool);
        },
        first.value);
}

/// Runs `f` on the array held by `a`; a bool array raises TypeError with `bool_message`.
template <class F>
nb::object visit_numeric(const FwnArray& a, const char* bool_message, F&& f) {
    return std::visit(
        [&](const auto& arr) -> nb::object {
            if constexpr (is_numeric<element_of<decltype(arr)>>)
                return f(arr);
            else
                throw nb::type_error(bool_message);
        },
        a.value);
}

/// Runs `f` on the array held by `a` when it is f32 or f64; any other element type raises
/// TypeError with `message`.
template <class F>
nb::object visit_floating(const FwnArray& a, const char* message, F&& f) {
    return std::visit(
        [&](const auto& arr) -> nb::object {
            if constexpr (is_floating<element_of<decltype(arr)>>)
                return f(arr);
            else
                throw nb::type_error(message);
        },
        a.value);
}

/// True once the interpreter has begun to finalize.
inline bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

/// Returns `f()`, a call that may run Python code (an object's __index__ or __int__, a buffer
/// exporter). Every place where a binding calls back into Python goes through here.
///
/// While the interpreter finalizes, CPython ends a daemon thread that waits to take the GIL back
/// with pthread_exit. Its forced unwind would run our destructors, which release Python objects,
/// without the GIL, then reach a noexcept frame or nanobind's catch-all around every bound
/// function, and either aborts the process. Such a thread stops here for good instead, as
/// CPython 3.14 stops these threads itself; the process exits around it. Any other forced unwind
/// (a cancellation) passes on.
template <class F>
decltype(auto) calling_python(F&& f) {
#if defined(__GLIBCXX__)
    try {
        return std::forward<F>(f)();
    } catch (abi::__forced_unwind&) {
        if (!interpreter_finalizing()) throw;
        for (;;) pause();
    }
#else
    return std::forward<F>(f)();
#endif
}

// Numeric work without the interpreter lock.

/// Element count of the operands from which a call releases the interpreter lock around its
/// numeric work: 2^16 elements (a 256 x 256 matrix) take tens of microseconds just to read, far
/// more than releasing the lock costs, while smaller calls keep it and never wait to get it
/// back from another thread.
inline constexpr std::uint64_t release_threshold = std::uint64_t(1) << 16;

namespace detail {

/// Least time between two polls for a pending signal. A poll takes the interpreter lock, which
/// a thread running Python code hands over only at its switch interval (5 ms by default): twenty
/// polls a second keep that wait a small share of the work and an interrupt prompt.
inline constexpr std::chrono::milliseconds interrupt_poll_interval{50};

/// The state of a call that released the lock on the current thread.
struct ReleasedCall {
    PyThreadState* state = nullptr;                   ///< saved thread state, none outside
    std::chrono::steady_clock::time_point next_poll;  ///< when the hook polls next
};

inline ReleasedCall& released_call() noexcept {
    thread_local ReleasedCall call;
    return call;
}

/// The interrupt hook of calls that released the lock: at most once per interval, takes the lock
/// back with the thread's saved state and runs the signal handlers. True when one raised
/// (KeyboardInterrupt for SIGINT); its exception stays pending, and the module raises it when
/// `Interrupted` reaches the translator. A thread that the finalizing interpreter stops while it
/// takes the lock parks in `calling_python`.
inline bool python_signal_raised() noexcept {
    ReleasedCall& call = released_call();
    const auto now = std::chrono::steady_clock::now();
    if (!call.state || now < call.next_poll) return false;
    return calling_python([&] {
        PyEval_RestoreThread(call.state);
        const bool raised = PyErr_CheckSignals() != 0;
        call.state = PyEval_SaveThread();
        call.next_poll = std::chrono::steady_clock::now() + interrupt_poll_interval;
        return raised;
    });
}

/// Releases the interpreter lock for its lifetime, with the interrupt hook installed. The lock
/// is taken back through `calling_python`, as in the hook.
class ReleasedLock {
    ReleasedCall m_outer = released_call();  // a signal handler may run a released call inside
    InterruptScope m_polling{python_signal_raised};

public:
    ReleasedLock() {
        released_call() = {PyEval_SaveThread(),
                           std::chrono::steady_clock::now() + interrupt_poll_interval};
    }
    ~ReleasedLock() {
        calling_python([] { PyEval_RestoreThread(released_call().state); });
        released_call() = m_outer;
    }
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;
};

}  // namespace detail

/// Returns `f()`, numeric work that touches no Python object, with the interpreter lock released
/// when `elements` reaches `release_threshold`, so that other Python threads run meanwhile. The
/// long routines inside then poll for a pending KeyboardInterrupt and stop with `Interrupted`,
/// their arguments unchanged. The caller keeps the operands alive (they are its arguments);
/// another thread may still write their elements meanwhile, which leaves the result unspecified
/// but cannot move or resize their storage.
template <class F>
decltype(auto) without_python(std::uint64_t elements, F&& f) {
    if (elements < release_threshold) return std::forward<F>(f)();
    const detail::ReleasedLock released;
    return std::forward<F>(f)();
}

/// An integer argument of type T, converted as nanobind converts T (an int, else in the second
/// pass anything `int()` takes except a float) but with the conversion's Python code run through
/// `calling_python`; signatures show it as `int`.
template <class T>
struct IntArgument {
    T value;
};

// Python scalars, and numbers of other types by their kind, to element values. A value that cannot
// be converted raises RuntimeError, the error of a failed conversion.
std::int64_t int_value(nb::handle obj);
double float_value(nb::handle obj);
bool bool_value(nb::handle obj);

/// What a Python float does where an integer element is expected.
enum class FloatToInteger : std::uint8_t {
    Refuse,    ///< fails the conversion, as any non-integer does (RuntimeError)
    Integral,  ///< accepted when integral (TypeError otherwise) and within range (OverflowError)
};

/// How a caller converts Python scalars into elements.
struct ScalarRules {
    FloatToInteger float_to_integer;
    /// Integer targets read every value as a double first, so that an int too large for a double
    /// fails as a float would.
    bool integer_reads_double;
    /// TypeError text for a non-integral float; none names the element type instead
    /// ("cannot convert non-integral float to i32").
    const char* fraction_message;
};

/// Item assignment: an integer element takes ints and bools only.
inline constexpr ScalarRules assignment_rules{FloatToInteger::Refuse, false, nullptr};
/// Leaves of nested sequences: integral floats fill integer elements.
inline constexpr ScalarRules sequence_rules{FloatToInteger::Integral, false,
                                            "cannot convert non-integral float to integer dtype"};
/// Fill values: as sequence leaves, but read as a double first and named by element type.
inline constexpr ScalarRules fill_rules{FloatToInteger::Integral, true, nullptr};

/// A bool, int or float, Python's or another number's (the caller has checked `scalar_kind`), as
/// an element of T.
/// A bool element takes exactly True or False; floating elements take any of the three; integer
/// elements take bools, ints within their range (OverflowError "2147483648 out of range for i32"
/// otherwise) and floats as `rules` says.
template <class T>
T scalar_to_element(nb::handle obj, const ScalarRules& rules) {
    if constexpr (std::is_same_v<T, bool>) {
        return bool_value(obj);
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(float_value(obj));
    } else {
        const bool is_float = scalar_kind(obj) == ScalarKind::Float;
        if (rules.integer_reads_double ||
            (is_float && rules.float_to_integer == FloatToInteger::Integral)) {
            const double v = float_value(obj);
            if (!(v == std::trunc(v))) {
                if (rules.fraction_message) throw nb::type_error(rules.fraction_message);
                throw nb::type_error(
                    (std::string("cannot convert non-integral float to ") + ElementTraits<T>::name)
                        .c_str());
            }
            if (is_float) {
                if (!ferrowyn::detail::in_integer_range<T>(v))
                    throw std::overflow_error("float out of range for integer dtype");
                return static_cast<T>(v);
            }
        }
        const std::int64_t v = int_value(obj);
        if (static_cast<T>(v) != v)
            throw std::overflow_error(std::to_string(v) + " out of range for " +
                                      ElementTraits<T>::name);
        return static_cast<T>(v);
    }
}

/// New reference to a Python float, int or bool holding `x`; null with the Python error set
/// when the interpreter is out of memory.
template <class T>
PyObject* new_python_scalar(T x) noexcept {
    if constexpr (std::is_same_v<T, bool>)
        return PyBool_FromLong(x);
    else if constexpr (std::is_integral_v<T>)
        return PyLong_FromLongLong(x);
    else
        return PyFloat_FromDouble(static_cast<double>(x));
}

/// Python float, int or bool holding `x`.
template <class T>
nb::object value_to_python(T x) {
    PyObject* obj = new_python_scalar(x);
    if (!obj) throw nb::python_error();
    return nb::steal(obj);
}

/// Python scalar for element p of `a`: float, int or bool.
/// \throws std::out_of_range "Array index out of bounds" when p is not below the size.
template <class T>
nb::object element_to_python(const Array<T>& a, std::uint64_t p) {
    if (p >= a.size) throw std::out_of_range("Array index out of bounds");
    return value_to_python(Array<T>::load(a.data() + p));
}

// Conversion of Python data (convert.cpp).
FwnArray array_from_object(nb::handle obj, std::optional<DTypeCode> code);
/// An int or a list or tuple of positive ints as a shape.
Shape parse_shape(nb::handle obj);

// Buffer export (buffer.cpp), installed in the `Array` type's buffer slots.
int array_getbuffer(PyObject* exporter, Py_buffer* view, int flags);
void array_releasebuffer(PyObject* exporter, Py_buffer* view);

// Products (products.cpp).

/// `left @ right`: NotImplemented when either operand is neither an array nor a Python scalar
/// (converted left first); shared by `matmul` and the operators of Array.
nb::object matmul_dispatch(nb::handle left, nb::handle right);

/// Docstring of `matmul` and of the `@` operators of Array, which share `matmul_dispatch`.
inline constexpr const char* matmul_doc =
    "Matrix product `A @ B`, also as `matmul(A, B)`. Two 1-D operands give their inner\n"
    "product as a Python scalar; otherwise the product of the last two dimensions, with the\n"
    "batch dimensions before them broadcast, as a new array.\n"
    "\n"
    "Operands are Arrays or Python scalars (one-element 1-D arrays). No promotion: both must\n"
    "have the same element type (TypeError \"matmul requires matching dtypes\"), and bool is\n"
    "refused (\"matmul does not support bool arrays\"). f32 and f64 give floats, i32 and i64\n"
    "wrap in their type. Any other operand makes the operator answer NotImplemented (so that\n"
    "a sparse matrix on the right takes over) and the function raise TypeError \"matmul\n"
    "expected arrays\". A 1-D operand with a matrix raises ValueError \"matmul requires >=2-D\"\n"
    "(use matvec), mismatched inner dimensions a ValueError.\n"
    "\n"
    ">>> A = fw.array([[1.0, 2.0], [3.0, 4.0]])\n"
    ">>> A @ fw.array([[1.0], [1.0]])\n"
    "array([[3.0], [7.0]], dtype=f64)\n"
    ">>> fw.matmul(fw.array([1.0, 2.0]), fw.array([3.0, 4.0]))\n"
    "11.0";

// Indexing (indexing.cpp).
nb::object array_getitem(const FwnArray& self, nb::handle key);
/// Routes `a[key]` of the `Array` type straight to the element read for keys of one int per
/// dimension, and to the registered `__getitem__` for every other key.
void install_fast_subscript(nb::handle array_type);
void array_setitem(FwnArray& self, nb::handle key, nb::handle value);

// Docstrings. nanobind prints a member's signature first and then its docstring: one paragraph
// on what it does, one on the element types it accepts and returns and the errors it raises,
// and a short example that runs with `import ferrowyn as fw`.

/// Prose columns of a docstring: 88, Black's line length for Python, so that a line still fits
/// 100 columns behind the eight that help() indents a method's text by.
inline constexpr std::size_t docstring_width = 88;

/// Docstring made of `paragraphs`, separated by blank lines. Prose is word-wrapped at
/// `docstring_width`; an example paragraph (one that starts with ">>> ") is kept line for line.
/// Used where a family of members shares most of its text.
inline std::string docstring(std::initializer_list<std::string_view> paragraphs) {
    std::string out;
    for (std::string_view paragraph : paragraphs) {
        if (!out.empty()) out += "\n\n";
        if (paragraph.substr(0, 4) == ">>> ") {
            out += paragraph;
            continue;
        }
        std::size_t column = 0;
        for (std::size_t start = paragraph.find_first_not_of(' '); start != std::string_view::npos;
             start = paragraph.find_first_not_of(' ', start)) {
            const std::size_t end = std::min(paragraph.find(' ', start), paragraph.size());
            const std::size_t length = end - start;
            if (column != 0 && column + 1 + length > docstring_width) {
                out += '\n';
                column = 0;
            } else if (column != 0) {
                out += ' ';
                ++column;
            }
            out.append(paragraph, start, length);
            column += length;
            start = end;
        }
    }
    return out;
}

// Registration of each area, called by the module initialisation in order.
void bind_dtype(nb::module_& m);
void bind_array(nb::class_<FwnArray>& cls);
void bind_reductions(nb::class_<FwnArray>& cls);
void bind_operators(nb::class_<FwnArray>& cls);
void bind_convert(nb::module_& m);
/// zeros, ones, empty, full, arange (creation.cpp).
void bind_creation(nb::module_& m);
/// The classes `CsrMatrix` and `CscMatrix` (sparse.cpp).
void bind_sparse_classes(nb::module_& m);
/// matmul, matvec, dot, norm, diagonal, diag (products.cpp).
void bind_products(nb::module_& m);
/// lu, solve, inv, inverse, det, determinant, rank, qr, cholesky, eig, svd (decompositions.cpp).
void bind_decompositions(nb::module_& m);
/// sort, argsort, unique, nonzero, where, concat, stack (sorting.cpp).
void bind_sorting(nb::module_& m);
/// cg_solve (sparse.cpp).
void bind_sparse_solver(nb::module_& m);
/// The module attributes f32, f64, i32, i64 and bool (dtype.cpp).
void add_dtype_objects(nb::module_& m);
/// `__repr__` and `__str__` of Array (printing.cpp).
void bind_printing(nb::class_<FwnArray>& cls);
/// set_printoptions and get_printoptions, after the thread functions (printing.cpp).
void bind_print_options(nb::module_& m);
/// `__int__`, `__float__` and `__complex__` of Array, after its specified members
/// (array_methods.cpp).
void bind_scalar_conversions(nb::class_<FwnArray>& cls);
/// The property T of Array, after the other properties (shapes.cpp).
void bind_shape_properties(nb::class_<FwnArray>& cls);
/// reshape, transpose, squeeze, expand_dims, ravel and flatten of Array (shapes.cpp).
void bind_shapes(nb::class_<FwnArray>& cls);
/// An int axis (anything with `__index__` but a float) of an array of `ndim` dimensions, counted
/// from the end when negative. \throws TypeError `type_message` for a non-integer or one beyond 64
/// bits; ValueError "axis 2 is out of bounds for array of dimension 2" (reductions.cpp).
std::uint64_t axis_index(nb::handle item, std::uint64_t ndim, const char* type_message);

/// sqrt, floor, isnan, ... and the other element-wise functions, last (math.cpp).
void bind_math(nb::module_& m);

/// block_cache_limit and set_block_cache_limit, after the specified functions (memory.cpp).
void bind_memory(nb::module_& m);
/// _rebuild, from_dlpack, and the pickle, copy and DLPack members of Array (exchange.cpp).
void bind_exchange(nb::module_& m, nb::class_<FwnArray>& cls);
/// get_num_threads, set_num_threads and the private _environment_warnings, after the memory
/// functions (threads.cpp).
void bind_threads(nb::module_& m);

}  // namespace ferrowyn::bindings

namespace nanobind::detail {

template <class T>
struct type_caster<ferrowyn::bindings::IntArgument<T>> {
    NB_TYPE_CASTER(ferrowyn::bindings::IntArgument<T>, const_name("int"))

    bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) {
        make_caster<T> exact;
        if (PyLong_CheckExact(src.ptr())) {
            if (!exact.from_python(src, 0, cleanup)) return false;
        } else {
            if (!(flags & static_cast<uint8_t>(cast_flags::convert)) || PyFloat_Check(src.ptr()))
                return false;
            const object number =
                steal(ferrowyn::bindings::calling_python([&] { return PyNumber_Long(src.ptr()); }));
            if (!number.is_valid()) {
                PyErr_Clear();
                return false;
            }
            if (!exact.from_python(number, 0, cleanup)) return false;
        }
        value.value = exact.value;
        return true;
    }
};

}  // namespace nanobind::detail
