// Conversion of Python data (arrays, buffer exporters, nested lists and tuples) into arrays, and
// of shapes.
//
// Both imports write straight into an uninitialised typed array: buffers in one pass (a memcpy
// when the element types match), sequences in two passes over borrowed items. No Python code
// can run while a sequence is walked (scalars are read with the type-checked accessors, which
// never call back into Python), so the borrowed items stay alive throughout.

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

using namespace nb::literals;

// ---------------------------------------------------------------------------------------------
// Buffer import
// ---------------------------------------------------------------------------------------------

/// A view of an exporter's data, released when the import leaves by any path: a C-contiguous
/// one, or, from an exporter that declines that request with BufferError or ValueError (a
/// strided memoryview; a NumPy slice, transpose or Fortran-order array), a read-only strided one.
class BufferView {
    Py_buffer m_view{};
    bool m_strided = false;

    int request(PyObject* exporter, int flags) {
        return calling_python([&] { return PyObject_GetBuffer(exporter, &m_view, flags); });
    }

public:
    /// \throws the exporter's own Python error when it refuses both views.
    explicit BufferView(PyObject* exporter) {
        if (request(exporter, PyBUF_FORMAT | PyBUF_ND) == 0) return;
        if (!PyErr_ExceptionMatches(PyExc_BufferError) && !PyErr_ExceptionMatches(PyExc_ValueError))
            throw nb::python_error();
        PyErr_Clear();
        if (request(exporter, PyBUF_RECORDS_RO) != 0) throw nb::python_error();
        m_strided = true;
    }
    ~BufferView() {
        calling_python([this] { PyBuffer_Release(&m_view); });
    }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;

    /// Whether the view came from the strided request, so that its strides describe the layout.
    bool strided() const { return m_strided; }
    const Py_buffer& operator*() const { return m_view; }
    const Py_buffer* operator->() const { return &m_view; }
};

/// An IEEE binary16 element ('e').
struct Half {
    std::uint16_t bits;
};
/// A '?' element: one byte, true when non-zero.
struct BoolByte {
    std::uint8_t byte;
};
static_assert(sizeof(Half) == 2 && sizeof(BoolByte) == 1, "source elements must be packed");

enum class SourceKind : std::uint8_t { Signed, Unsigned, Float, Bool };

template <class S>
struct SourceTraits {
    static constexpr SourceKind kind = std::is_floating_point_v<S> ? SourceKind::Float
                                       : std::is_signed_v<S>       ? SourceKind::Signed
                                                                   : SourceKind::Unsigned;
};
template <>
struct SourceTraits<Half> {
    static constexpr SourceKind kind = SourceKind::Float;
};
template <>
struct SourceTraits<BoolByte> {
    static constexpr SourceKind kind = SourceKind::Bool;
};

/// Every element the decoder reads exactly: a kind and an item size select one of them.
using SourceTypes =
    TypeList<std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t,
             std::int64_t, std::uint64_t, Half, float, double, BoolByte>;

/// Exact value of a binary16 number (subnormals, infinities and NaN included).
float half_to_float(std::uint16_t h) {
    const bool negative = (h & 0x8000u) != 0;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    const std::uint32_t mantissa = h & 0x3ffu;
    if (exponent == 0) {
        // Zero or subnormal: mantissa * 2^-24, exact in binary32.
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return negative ? -magnitude : magnitude;
    }
    // Rebias the exponent from 15 to 127; all ones stays all ones (infinity, NaN payload kept).
    const std::uint32_t biased = exponent == 0x1fu ? 0xffu : exponent + 112u;
    const std::uint32_t bits = (negative ? 0x80000000u : 0u) | (biased << 23) | (mantissa << 13);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

/// Value of the source element at `p`, which need not be aligned.
template <class S>
auto decode(const unsigned char* p) {
    S s;
    std::memcpy(&s, p, sizeof s);
    if constexpr (std::is_same_v<S, Half>)
        return half_to_float(s.bits);
    else if constexpr (std::is_same_v<S, BoolByte>)
        return s.byte != 0;
    else
        return s;
}

/// Value of the source element at `p` stored in the opposite byte order.
template <class S>
auto decode_swapped(const unsigned char* p) {
    unsigned char bytes[sizeof(S)];
    std::reverse_copy(p, p + sizeof(S), bytes);
    return decode<S>(bytes);
}

/// Converts `n` packed source elements into `dst`, in one pass.
template <class S, class T>
void convert_elements(const unsigned char* src, T* dst, std::uint64_t n) {
    if constexpr (std::is_same_v<S, T>) {
        if (n != 0) std::memcpy(dst, src, n * sizeof(T));
    } else {
        for (std::uint64_t i = 0; i < n; ++i)
            dst[i] = convert_element<T>(decode<S>(src + i * sizeof(S)));
    }
}

/// Converts the elements of a view of `shape` with `byte_strides` (negative ones included, as
/// two's complement) into `dst` in row-major order, byte-swapping each when `swapped`.
template <class S, class T>
void convert_strided(const unsigned char* src, const Shape& shape, const Shape& byte_strides,
                     bool swapped, T* dst) {
    const auto run = [&](std::int64_t offset, std::int64_t step, std::uint64_t n) {
        const unsigned char* p = src + offset;
        for (std::uint64_t i = 0; i < n; ++i, p += step)
            *dst++ = convert_element<T>(swapped ? decode_swapped<S>(p) : decode<S>(p));
    };
    ferrowyn::detail::for_each_row_major_run(shape, byte_strides, run);
}

/// Calls `f(TypeTag<S>{})` for the source type of this kind and item size; false when none fits.
template <class F, class... Ss>
bool visit_source_in(SourceKind kind, Py_ssize_t itemsize, F& f, TypeList<Ss...>) {
    return ((SourceTraits<Ss>::kind == kind && static_cast<Py_ssize_t>(sizeof(Ss)) == itemsize &&
             (f(TypeTag<Ss>{}), true)) ||
            ...);
}
template <class F>
bool visit_source(SourceKind kind, Py_ssize_t itemsize, F&& f) {
    return visit_source_in(kind, itemsize, f, SourceTypes{});
}

bool decodable(SourceKind kind, Py_ssize_t itemsize) {
    return visit_source(kind, itemsize, [](auto) {});
}

[[noreturn]] void throw_unsupported_format() { throw nb::type_error("unsupported buffer format"); }

/// Element type implied by the first format character; nothing when none is.
std::optional<DTypeCode> inferred_code(char c, Py_ssize_t itemsize) {
    switch (c) {
        case '?': return DTypeCode::Bool;
        case 'b':
        case 'B':
        case 'h':
        case 'H': return DTypeCode::Int32;
        case 'I':  // unsigned 32-bit values need the wider type
        case 'q':
        case 'Q':
        case 'L':
        case 'N': return DTypeCode::Int64;
        case 'i':
        case 'l':
        case 'n': return itemsize < 8 ? DTypeCode::Int32 : DTypeCode::Int64;
        case 'e':
        case 'f': return DTypeCode::Float32;
        case 'd': return DTypeCode::Float64;
        case '\0':  // no format at all means unsigned bytes
            if (itemsize == 1) return DTypeCode::Int32;
            return std::nullopt;
        default: return std::nullopt;
    }
}

/// How a format character is read; characters outside the table read as signed integers.
SourceKind char_kind(char c) {
    switch (c) {
        case '?': return SourceKind::Bool;
        case 'B':
        case 'H':
        case 'I':
        case 'L':
        case 'N':
        case 'Q':
        case '\0': return SourceKind::Unsigned;
        case 'e':
        case 'f':
        case 'd': return SourceKind::Float;
        default: return SourceKind::Signed;
    }
}

bool is_byte_order_prefix(char c) {
    return c == '@' || c == '=' || c == '<' || c == '>' || c == '!';
}

/// True when the prefix names the host's byte order ('@' and '=' always do).
bool names_host_order(char c) {
    constexpr bool little_endian_host = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    if (c == '<') return little_endian_host;
    if (c == '>' || c == '!') return !little_endian_host;
    return true;
}

/// The item character of a format and whether its elements are stored in the opposite byte
/// order to the host's.
struct ItemFormat {
    char c;
    bool swapped;
};

/// The item character of `format`: its only character, after an optional byte-order prefix;
/// '\0' for an empty format. Anything longer (repeat counts, structures, several items) cannot
/// be read.
ItemFormat item_format(const char* format) {
    bool swapped = false;
    if (is_byte_order_prefix(format[0])) {
        if (format[1] == '\0') throw_unsupported_format();
        swapped = !names_host_order(format[0]);
        ++format;
    }
    if (format[0] != '\0' && format[1] != '\0') throw_unsupported_format();
    return {format[0], swapped};
}

/// Extents of the view: none for a zero-dimensional view (one element); an exporter that leaves
/// out the shape describes a flat run of items.
Shape view_shape(const Py_buffer& view) {
    if (view.ndim < 0) throw std::logic_error("buffer size mismatch");
    if (view.ndim == 0) return Shape{};
    if (!view.shape) return Shape{static_cast<std::uint64_t>(view.len / view.itemsize)};
    Shape shape(static_cast<std::size_t>(view.ndim));
    for (std::size_t k = 0; k < shape.size(); ++k)
        shape[k] = static_cast<std::uint64_t>(view.shape[k]);
    return shape;
}

/// Byte steps along each axis of a view of `shape`: the strides a strided view gives, otherwise
/// the packed row-major ones.
Shape view_byte_strides(const BufferView& view, const Shape& shape) {
    Shape strides(shape.size());
    if (view.strided() && view->strides) {
        for (std::size_t k = 0; k < shape.size(); ++k)
            strides[k] = static_cast<std::uint64_t>(view->strides[k]);
        return strides;
    }
    ferrowyn::detail::for_each_dense_stride(shape, Layout::RowMajor,
                                            [&](std::size_t k, std::uint64_t stride) {
                                                strides[k] = stride *
                                                             static_cast<std::uint64_t>(view->itemsize);
                                            });
    return strides;
}

/// Copy of a buffer exporter's data in row-major order, whatever the view's layout and byte
/// order, element by element converted to `code` (or to the type its format implies). A packed
/// view in the host's order is read in one pass (a memcpy when the types match).
/// \throws TypeError "unsupported buffer format"; RuntimeError "buffer size mismatch" for a view
///         whose length disagrees with its shape; BufferError "buffer is not C-contiguous" for an
///         answer to the C-contiguous request that describes another layout; the exporter's
///         error when it refuses both views.
FwnArray import_buffer(nb::handle obj, std::optional<DTypeCode> code) {
    BufferView view(obj.ptr());
    // An exporter that answers the C-contiguous request with another layout must not be read
    // as if it were packed, nor through strides it was not asked for.
    if (!view.strided() && !PyBuffer_IsContiguous(&*view, 'C'))
        throw nb::buffer_error("buffer is not C-contiguous");
    if (view.strided() && view->suboffsets) throw_unsupported_format();
    const ItemFormat format = item_format(view->format ? view->format : "");
    const Py_ssize_t itemsize = view->itemsize;

    const std::optional<DTypeCode> target = code ? code : inferred_code(format.c, itemsize);
    if (!target) throw_unsupported_format();
    const SourceKind kind = char_kind(format.c);
    if (!decodable(kind, itemsize)) throw_unsupported_format();

    Shape shape = view_shape(*view);
    const Shape byte_strides = view_byte_strides(view, shape);
    const bool packed = !format.swapped && PyBuffer_IsContiguous(&*view, 'C');

    return visit_dtype(*target, [&](auto tag) {
        using T = typename decltype(tag)::type;
        Array<T> a(std::move(shape), uninitialized);
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(a.size, static_cast<std::uint64_t>(itemsize), &bytes) ||
            view->len < 0 || bytes != static_cast<std::uint64_t>(view->len))
            throw std::logic_error("buffer size mismatch");
        const auto* src = static_cast<const unsigned char*>(view->buf);
        visit_source(kind, itemsize, [&](auto source_tag) {
            using S = typename decltype(source_tag)::type;
            if (packed)
                convert_elements<S>(src, a.data(), a.size);
            else
                convert_strided<S>(src, a.shape, byte_strides, format.swapped, a.data());
        });
        return FwnArray{std::move(a)};
    });
}

// ---------------------------------------------------------------------------------------------
// Sequence import
// ---------------------------------------------------------------------------------------------

bool is_sequence(PyObject* o) { return PyList_Check(o) || PyTuple_Check(o); }

/// Guards the C stack against deep or self-containing nesting (RecursionError).
class RecursionGuard {
public:
    RecursionGuard() {
        if (Py_EnterRecursiveCall(" while converting a nested sequence")) throw nb::python_error();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

[[noreturn]] void throw_ragged() { throw nb::value_error("ragged nested sequence"); }

/// What the items at one nesting depth are; a depth holding both sequences and scalars is
/// ragged.
enum class DepthItems : std::uint8_t { Unknown, Sequences, Scalars };

/// Pass 1 over nested lists and tuples: the shape, the kinds of leaf seen, and every structural
/// error, raised in visiting order.
class SequenceScan {
public:
    Shape shape;
    std::uint64_t leaves = 0;
    bool saw_float = false;
    bool saw_int = false;

    void walk(PyObject* seq, std::size_t depth) {
        RecursionGuard guard;
        const auto n = static_cast<std::uint64_t>(PySequence_Fast_GET_SIZE(seq));
        if (depth == shape.size()) {
            shape.push_back(n);
            m_items.push_back(DepthItems::Unknown);
        } else if (shape[depth] != n) {
            throw_ragged();
        }
        PyObject** items = PySequence_Fast_ITEMS(seq);
        for (std::uint64_t i = 0; i < n; ++i) {
            PyObject* item = items[i];
            if (is_sequence(item)) {
                expect(depth, DepthItems::Sequences);
                walk(item, depth + 1);
            } else {
                record_leaf(item, depth);
            }
        }
    }

    /// f64 when any leaf is a float or there is no leaf at all (NumPy's default), else i64 when
    /// any is an int, else bool.
    DTypeCode inferred_code() const {
        if (saw_float || leaves == 0) return DTypeCode::Float64;
        if (saw_int) return DTypeCode::Int64;
        return DTypeCode::Bool;
    }

private:
    std::vector<DepthItems> m_items;

    void expect(std::size_t depth, DepthItems kind) {
        if (m_items[depth] != DepthItems::Unknown && m_items[depth] != kind) throw_ragged();
        m_items[depth] = kind;
    }

    void record_leaf(PyObject* item, std::size_t depth) {
        const ScalarKind kind = scalar_kind(item);
        if (kind == ScalarKind::NotScalar)
            throw nb::type_error("ferrowyn arrays only support bool, int and float elements");
        expect(depth, DepthItems::Scalars);
        saw_float |= kind == ScalarKind::Float;
        saw_int |= kind == ScalarKind::Int;
        ++leaves;
    }
};

/// Pass 2: writes the leaves of a nesting that pass 1 found regular, in row-major order.
template <class T>
void store_leaves(PyObject* seq, std::size_t depth, std::size_t leaf_depth, T*& out) {
    PyObject** items = PySequence_Fast_ITEMS(seq);
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    if (depth == leaf_depth) {
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* leaf = items[i];
            if constexpr (std::is_same_v<T, double>) {
                if (PyFloat_CheckExact(leaf)) {  // the common case, without the general dispatch
                    *out++ = PyFloat_AS_DOUBLE(leaf);
                    continue;
                }
            }
            *out++ = scalar_to_element<T>(leaf, sequence_rules);
        }
    } else {
        for (Py_ssize_t i = 0; i < n; ++i) store_leaves(items[i], depth + 1, leaf_depth, out);
    }
}

/// Array of the numbers in nested lists and tuples, of type `code` or the type the leaves imply
/// (f64 if any float, else i64 if any int, else bool).
/// Empty sequences give arrays without elements (f64 unless `code` says otherwise).
/// \throws TypeError, ValueError for ragged nesting, OverflowError, RuntimeError for numbers the
///         target cannot hold, RecursionError for too deep nesting.
FwnArray import_sequence(nb::handle obj, std::optional<DTypeCode> code) {
    PyObject* seq = obj.ptr();
    if (!is_sequence(seq)) throw nb::type_error("expected list or tuple of numbers");
    SequenceScan scan;
    scan.walk(seq, 0);

    return visit_dtype(code.value_or(scan.inferred_code()), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const std::size_t leaf_depth = scan.shape.size() - 1;
        Array<T> a(std::move(scan.shape), uninitialized);
        T* out = a.data();
        store_leaves(seq, 0, leaf_depth, out);
        return FwnArray{std::move(a)};
    });
}

/// 0-d array holding a Python bool, int or float, typed as a one-element list of it would be.
FwnArray import_scalar(nb::handle obj, ScalarKind kind, std::optional<DTypeCode> code) {
    const DTypeCode inferred = kind == ScalarKind::Float ? DTypeCode::Float64
                               : kind == ScalarKind::Int ? DTypeCode::Int64
                                                         : DTypeCode::Bool;
    return visit_dtype(code.value_or(inferred), [&](auto tag) {
        using T = typename decltype(tag)::type;
        Array<T> a(Shape{}, uninitialized);
        a.data()[0] = scalar_to_element<T>(obj, sequence_rules);
        return FwnArray{std::move(a)};
    });
}

// ---------------------------------------------------------------------------------------------
// Shapes, and the array and asarray entry points
// ---------------------------------------------------------------------------------------------

std::uint64_t nonnegative_extent(nb::handle obj) {
    const std::int64_t extent = int_value(obj);
    if (extent < 0) throw nb::value_error("negative dimensions are not allowed");
    return static_cast<std::uint64_t>(extent);
}

/// What `array` makes of `data`: as an operand, or a 0-d array for a Python scalar.
FwnArray new_array(nb::handle data, std::optional<DTypeCode> code) {
    // A NumPy scalar exports a 0-d buffer, which keeps its element type (np.int32 gives i32).
    if (PyObject_CheckBuffer(data.ptr())) return array_from_object(data, code);
    if (const ScalarKind kind = scalar_kind(data); kind != ScalarKind::NotScalar)
        return import_scalar(data, kind, code);
    return array_from_object(data, code);
}

nb::object asarray(nb::handle data, nb::handle dtype) {
    const std::optional<DTypeCode> code = parse_dtype(dtype);
    if (is_array(data)) {
        const FwnArray& record = array_record(data);
        if (code && *code != record.code()) return wrap_array(convert_to(record, *code));
        return nb::borrow(data);
    }
    return wrap_array(new_array(data, code));
}

constexpr const char* array_doc =
    "New array holding a copy of `data`: an Array, any object exporting the PEP 3118 buffer\n"
    "protocol (bytes, array.array, memoryview, NumPy arrays, ...; any layout and byte order,\n"
    "read once and copied in row-major order), nested lists and tuples of bool, int and\n"
    "float (NumPy's scalars count as the Python numbers they stand for), or one such scalar\n"
    "(a 0-d array). Empty sequences and buffers give arrays without elements. The result\n"
    "never shares memory with `data`.\n"
    "\n"
    "Element type: `dtype` (a DType, float, int or bool, a NumPy dtype or scalar type, or a\n"
    "name such as 'float32') when given, the elements converted to it; otherwise an\n"
    "Array keeps its own, nested sequences give f64 if any leaf is a float or there is no\n"
    "leaf, else i64 if any is an int, else bool (a scalar as a one-element list of it), and\n"
    "buffers follow their format: 'e' and 'f' give f32, 'd' f64, '?' bool, signed integers\n"
    "up to 32 bits and unsigned ones up to 16 bits i32, wider integers i64. Integer dtypes\n"
    "take only integral floats and ints within their range (OverflowError \"2147483648 out\n"
    "of range for i32\"). TypeError \"expected a sequence, buffer, or ferrowyn Array\",\n"
    "\"ferrowyn arrays only support bool, int and float elements\", \"unsupported buffer\n"
    "format\" or \"cannot convert non-integral float to integer dtype\"; ValueError \"ragged\n"
    "nested sequence\".\n"
    "\n"
    ">>> fw.array([[1, 2], [3, 4]])\n"
    "array([[1, 2], [3, 4]], dtype=i64)\n"
    ">>> fw.array([1, 2.5], dtype=fw.f32)\n"
    "array([1.0, 2.5], dtype=f32)\n"
    ">>> import array\n"
    ">>> fw.array(array.array('d', [0.5, 1.5]))\n"
    "array([0.5, 1.5], dtype=f64)\n"
    ">>> fw.array(3.0), fw.array([[], []]).shape\n"
    "(array(3.0, dtype=f64), (2, 0))";

constexpr const char* asarray_doc =
    "`data` as an Array: an Array is returned itself, without a copy, unless `dtype` names\n"
    "another element type (then a converted copy); anything else is converted as by `array`.\n"
    "\n"
    "Element types and errors are those of `array`; an invalid `dtype` raises TypeError even\n"
    "for an Array argument.\n"
    "\n"
    ">>> a = fw.array([1, 2])\n"
    ">>> fw.asarray(a) is a\n"
    "True\n"
    ">>> fw.asarray(a, dtype=fw.f64)\n"
    "array([1.0, 2.0], dtype=f64)";

}  // namespace

FwnArray array_from_object(nb::handle obj, std::optional<DTypeCode> code) {
    if (is_array(obj)) {
        const FwnArray& record = array_record(obj);
        return code ? convert_to(record, *code) : record;
    }
    if (PyObject_CheckBuffer(obj.ptr())) return import_buffer(obj, code);
    if (is_sequence(obj.ptr())) return import_sequence(obj, code);
    throw nb::type_error("expected a sequence, buffer, or ferrowyn Array");
}

Shape parse_shape(nb::handle obj) {
    PyObject* o = obj.ptr();
    if (PyLong_Check(o) || scalar_kind(obj) == ScalarKind::Int)
        return Shape{nonnegative_extent(obj)};
    if (!is_sequence(o)) throw nb::type_error("shape must be an int or a sequence of ints");
    Shape shape;
    // An item's __index__ may run Python code that changes a list: each item is held while it
    // is converted, and the length is read again every step.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(o); ++i) {
        const nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(o, i));
        shape.push_back(nonnegative_extent(item));
    }
    return shape;
}

void bind_convert(nb::module_& m) {
    // Every argument is converted by the routines here, None included, so each accepts None;
    // the signatures name them as plain objects.
    m.def(
        "array",
        [](nb::handle data, nb::handle dtype) { return new_array(data, parse_dtype(dtype)); },
        "data"_a.none(), "dtype"_a = nb::none(),
        nb::sig(
            "def array(data: object, dtype: object | None = None) -> ferrowyn._ferrowyn_nb.Array"),
        array_doc);
    m.def("asarray", &asarray, "data"_a.none(), "dtype"_a = nb::none(),
          nb::sig("def asarray(data: object, dtype: object | None = None) -> object"),
          asarray_doc);
}

}  // namespace ferrowyn::bindings
