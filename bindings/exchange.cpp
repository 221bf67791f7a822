// Arrays leaving the process and the library: pickling (protocol 5 buffers without a copy),
// copy.copy and copy.deepcopy, and DLPack capsules in both directions.
//
// Storage that another object owns (a pickle buffer, a DLPack producer's tensor) becomes an
// array's storage in place through `AlignedBuffer::borrowed`; its release runs when the array
// goes, and takes the interpreter lock, since it drops Python references.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dlpack.hpp"
#include "fwn_core.hpp"

namespace ferrowyn::bindings {

using namespace nb::literals;

namespace {

/// Runs `f()` holding the interpreter lock, whichever thread releases borrowed storage, and says
/// whether it ran. A thread that holds the lock runs it at once, the main thread included while
/// the interpreter finalizes (arrays in module globals go then); another thread takes the lock
/// first, except while the interpreter finalizes or once it is gone, when taking it could stop
/// the thread: the memory then stays with the process.
template <class F>
bool with_python(F&& f) noexcept {
    const bool held = PyGILState_Check() != 0;
    if (!held && (!Py_IsInitialized() || interpreter_finalizing())) return false;
    const PyGILState_STATE state = PyGILState_Ensure();
    {
        const nb::error_scope pending;  // a release must not clobber a pending error
        f();
    }
    PyGILState_Release(state);
    return true;
}

/// Whether `p` may hold elements of T in place.
template <class T>
bool aligned_for(const void* p) noexcept {
    return reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0;
}

/// The record's array in row-major order: itself, or a gathered copy kept in `gathered`.
template <class T>
const Array<T>& row_major(const Array<T>& a, std::optional<Array<T>>& gathered) {
    if (a.is_dense(Layout::RowMajor)) return a;
    gathered = a.template astype<T>();
    return *gathered;
}

nb::tuple shape_tuple(const Shape& shape) {
    nb::list out;
    for (std::uint64_t extent : shape) out.append(extent);
    return nb::tuple(out);
}

// --- pickling ----------------------------------------------------------------------------------

/// A Py_buffer that a rebuilt array's storage borrows; released when the array goes.
struct PickledData {
    Py_buffer view{};

    static void release(void* context) noexcept {
        std::unique_ptr<PickledData> data(static_cast<PickledData*>(context));
        if (!with_python([&] { PyBuffer_Release(&data->view); })) data.release();
    }
};

/// Element type named by `name` ("f32", ...). \throws ValueError for any other name.
DTypeCode dtype_from_name(const std::string& name) {
    std::optional<DTypeCode> found;
    for_each_type(ElementTypes{}, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if (name == ElementTraits<T>::name) found = ElementTraits<T>::code;
    });
    if (!found) throw nb::value_error(("_rebuild: unknown dtype name '" + name + "'").c_str());
    return *found;
}

/// Shape from a pickled tuple of non-negative ints.
Shape pickled_shape(nb::handle shape) {
    if (!PyTuple_Check(shape.ptr()))
        throw nb::type_error("_rebuild: shape must be a tuple of ints");
    Shape out;
    for (nb::handle item : nb::borrow<nb::tuple>(shape)) {
        if (!PyLong_Check(item.ptr()))
            throw nb::type_error("_rebuild: shape must be a tuple of ints");
        int overflow = 0;
        const long long extent = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
        if (overflow > 0) throw nb::value_error("_rebuild: extent too large");
        if (overflow < 0 || extent < 0) throw nb::value_error("_rebuild: negative extent");
        out.push_back(static_cast<std::uint64_t>(extent));
    }
    return out;
}

/// Array of `shape` over the pickled bytes in `data`: in place when the buffer is writable,
/// aligned for T and not empty, else copied.
template <class T>
nb::object rebuild_as(Shape shape, nb::handle data) {
    const std::uint64_t count = ferrowyn::detail::checked_product<T>(shape);
    auto pickled = std::make_unique<PickledData>();
    bool writable = true;
    if (calling_python(
            [&] { return PyObject_GetBuffer(data.ptr(), &pickled->view, PyBUF_WRITABLE); })) {
        PyErr_Clear();  // a read-only exporter: any error it has, it raises again below
        writable = false;
        if (calling_python(
                [&] { return PyObject_GetBuffer(data.ptr(), &pickled->view, PyBUF_SIMPLE); }))
            throw nb::python_error();
    }
    std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> held(&pickled->view, PyBuffer_Release);
    const std::uint64_t bytes = count * sizeof(T);
    if (pickled->view.len < 0 || static_cast<std::uint64_t>(pickled->view.len) != bytes)
        throw nb::value_error(("_rebuild: data holds " + std::to_string(pickled->view.len) +
                               " bytes, the shape needs " + std::to_string(bytes))
                                  .c_str());
    if (!writable || count == 0 || !aligned_for<T>(pickled->view.buf)) {
        Array<T> out = Array<T>::with_shape(std::move(shape));
        if (bytes != 0) std::memcpy(static_cast<void*>(out.data()), pickled->view.buf, bytes);
        return wrap_array(FwnArray{std::move(out)});
    }
    held.release();
    auto* buf = static_cast<T*>(pickled->view.buf);
    Array<T> out =
        Array<T>::over(std::move(shape), ferrowyn::detail::AlignedBuffer<T>::borrowed(
                                             buf, count, PickledData::release, pickled.release()));
    return wrap_array(FwnArray{std::move(out)});
}

nb::object rebuild(nb::handle dtype, nb::handle shape, nb::handle data) {
    if (!PyUnicode_Check(dtype.ptr())) throw nb::type_error("_rebuild: dtype name must be a str");
    const DTypeCode code = dtype_from_name(nb::borrow<nb::str>(dtype).c_str());
    Shape extents = pickled_shape(shape);
    if (!PyObject_CheckBuffer(data.ptr()))
        throw nb::type_error("_rebuild: data must be a bytes-like object");
    return visit_dtype(code, [&](auto tag) {
        return rebuild_as<typename decltype(tag)::type>(std::move(extents), data);
    });
}

/// Sets the Python error for the exception in flight, as nanobind's own functions translate it
/// (the table in module.cpp).
void raise_current_exception() noexcept {
    try {
        throw;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const nb::builtin_exception& e) {
        PyObject* type = e.type() == nb::exception_type::type_error    ? PyExc_TypeError
                         : e.type() == nb::exception_type::value_error ? PyExc_ValueError
                                                                       : PyExc_RuntimeError;
        PyErr_SetString(type, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const std::logic_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
}

/// Entry of `_rebuild`. It is a plain builtin function, not a nanobind one, because pickle
/// stores a builtin by its module and name, while a nanobind function cannot be pickled.
PyObject* rebuild_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    if (nargs != 3) {
        PyErr_SetString(PyExc_TypeError, "_rebuild takes exactly 3 arguments");
        return nullptr;
    }
    try {
        return rebuild(args[0], args[1], args[2]).release().ptr();
    } catch (...) {
        raise_current_exception();
        return nullptr;
    }
}

/// `(_rebuild, (dtype name, shape, data))`: data is a PickleBuffer over the array's storage from
/// protocol 5 on (no copy; pickle copies it only when it writes the buffer in-band), else bytes.
nb::object reduce_ex(const FwnArray& record, int protocol) {
    return std::visit(
        [&](const auto& a) -> nb::object {
            using T = element_of<decltype(a)>;
            std::optional<Array<T>> gathered;
            const Array<T>& ordered = row_major(a, gathered);
            nb::object data;
            if (protocol >= 5) {
                nb::object owner =
                    gathered ? wrap_array(FwnArray{std::move(*gathered)}) : nb::find(&record);
                data = nb::steal(PyPickleBuffer_FromObject(owner.ptr()));
            } else {
                data = nb::steal(
                    PyBytes_FromStringAndSize(reinterpret_cast<const char*>(ordered.data()),
                                              static_cast<Py_ssize_t>(ordered.size * sizeof(T))));
            }
            if (!data.is_valid()) throw nb::python_error();
            nb::object rebuild_fn = nb::module_::import_(qualified_module_name).attr("_rebuild");
            return nb::make_tuple(
                rebuild_fn, nb::make_tuple(ElementTraits<T>::name, shape_tuple(a.shape), data));
        },
        record.value);
}

// --- DLPack export -----------------------------------------------------------------------------

/// A capsule's tensor with what it points into: the owning Array and the extents.
template <class Managed>
struct Export {
    Managed managed{};
    nb::object owner;
    std::vector<std::int64_t> shape, strides;

    static void deleter(Managed* self) {
        std::unique_ptr<Export> held(static_cast<Export*>(self->manager_ctx));
        if (!with_python([&] { held.reset(); })) held.release();
    }
};

template <class Managed>
constexpr const char* capsule_name() {
    return std::is_same_v<Managed, dlpack::ManagedTensor> ? dlpack::tensor_name
                                                          : dlpack::versioned_name;
}

/// Destructor of an exported capsule: frees the tensor unless a consumer renamed (took) it.
template <class Managed>
void free_unconsumed(PyObject* capsule) noexcept {
    if (!PyCapsule_IsValid(capsule, capsule_name<Managed>())) return;
    auto* managed = static_cast<Managed*>(PyCapsule_GetPointer(capsule, capsule_name<Managed>()));
    managed->deleter(managed);
}

template <class Managed, class T>
nb::object export_capsule(nb::object owner, const Array<T>& a, bool copied) {
    auto held = std::make_unique<Export<Managed>>();
    held->owner = std::move(owner);
    held->shape.assign(a.shape.begin(), a.shape.end());
    held->strides.assign(a.strides.begin(), a.strides.end());
    dlpack::Tensor& t = held->managed.dl_tensor;
    t.data = const_cast<T*>(a.data());
    t.device = {dlpack::cpu_device, 0};
    t.ndim = static_cast<std::int32_t>(a.ndim);
    t.dtype = dlpack::data_type<T>();
    t.shape = held->shape.data();
    t.strides = held->strides.data();
    t.byte_offset = 0;
    held->managed.deleter = Export<Managed>::deleter;
    if constexpr (std::is_same_v<Managed, dlpack::ManagedTensorVersioned>) {
        held->managed.version = {dlpack::major_version, dlpack::minor_version};
        held->managed.flags = copied ? dlpack::flag_is_copied : 0;
    }
    held->managed.manager_ctx = held.get();
    PyObject* capsule =
        PyCapsule_New(&held->managed, capsule_name<Managed>(), free_unconsumed<Managed>);
    if (!capsule) throw nb::python_error();
    held.release();
    return nb::steal(capsule);
}

/// None, or a tuple of two ints; TypeError `message` otherwise.
std::optional<std::pair<long long, long long>> int_pair(nb::handle obj, const char* message) {
    if (obj.is_none()) return std::nullopt;
    if (!PyTuple_Check(obj.ptr()) || PyTuple_GET_SIZE(obj.ptr()) != 2 ||
        !PyLong_Check(PyTuple_GET_ITEM(obj.ptr(), 0)) ||
        !PyLong_Check(PyTuple_GET_ITEM(obj.ptr(), 1)))
        throw nb::type_error(message);
    const long long first = PyLong_AsLongLong(PyTuple_GET_ITEM(obj.ptr(), 0));
    const long long second = PyLong_AsLongLong(PyTuple_GET_ITEM(obj.ptr(), 1));
    if (PyErr_Occurred()) throw nb::python_error();
    return std::pair{first, second};
}

/// True, False or None as a copy request; TypeError otherwise.
std::optional<bool> copy_request(nb::handle obj, const char* message) {
    if (obj.is_none()) return std::nullopt;
    if (!PyBool_Check(obj.ptr())) throw nb::type_error(message);
    return obj.ptr() == Py_True;
}

/// Refuses a device other than the CPU's (1, 0).
void check_cpu_device(nb::handle device, const char* type_message, const char* message) {
    const auto pair = int_pair(device, type_message);
    if (pair && *pair != std::pair<long long, long long>{dlpack::cpu_device, 0})
        throw nb::buffer_error(message);
}

nb::object dlpack_export(const FwnArray& record, nb::handle stream, nb::handle max_version,
                         nb::handle dl_device, nb::handle copy) {
    if (!stream.is_none()) throw nb::value_error("__dlpack__: stream must be None on the CPU");
    const auto version =
        int_pair(max_version, "__dlpack__: max_version must be None or a pair of ints");
    check_cpu_device(dl_device, "__dlpack__: dl_device must be None or a pair of ints",
                     "__dlpack__: only the CPU device (1, 0) is supported");
    const bool copied =
        copy_request(copy, "__dlpack__: copy must be True, False or None").value_or(false);
    const bool versioned = version && version->first >= 1;
    return std::visit(
        [&](const auto& a) -> nb::object {
            using T = element_of<decltype(a)>;
            nb::object owner =
                copied ? wrap_array(FwnArray{a.template astype<T>()}) : nb::find(&record);
            const auto& exported = std::get<Array<T>>(array_record(owner).value);
            if (versioned)
                return export_capsule<dlpack::ManagedTensorVersioned>(owner, exported, copied);
            return export_capsule<dlpack::ManagedTensor>(owner, exported, copied);
        },
        record.value);
}

// --- DLPack import -----------------------------------------------------------------------------

/// The producer's tensor, taken over from its capsule: its deleter runs once, when this goes
/// (after a copy) or when the array that borrows its memory goes.
template <class Managed>
struct Imported {
    Managed* managed;

    static void release(void* context) noexcept {
        auto* managed = static_cast<Managed*>(context);
        if (managed->deleter) with_python([&] { managed->deleter(managed); });
    }
};

constexpr const char* unsupported_dtype_message =
    "from_dlpack supports int32, int64, float32, float64 and bool tensors only";

/// The element type of a DLPack type. \throws TypeError for the others.
DTypeCode code_of(const dlpack::DataType& type) {
    std::optional<DTypeCode> found;
    for_each_type(ElementTypes{}, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const dlpack::DataType own = dlpack::data_type<T>();
        if (own.code == type.code && own.bits == type.bits && type.lanes == 1)
            found = ElementTraits<T>::code;
    });
    if (!found) throw nb::type_error(unsupported_dtype_message);
    return *found;
}

/// Whether the strides (null: row-major) describe the row-major layout; axes of extent 1 may
/// carry any stride.
bool row_major_strides(const dlpack::Tensor& t) {
    if (!t.strides) return true;
    std::int64_t expected = 1;
    for (std::int32_t k = t.ndim; k-- > 0;) {
        if (t.shape[k] != 1 && t.strides[k] != expected) return false;
        expected *= t.shape[k];
    }
    return true;
}

/// Row-major copy of a tensor read through its strides.
/// The element at `p`, which need not be aligned for T (a bool is any non-zero byte).
template <class T>
T load_unaligned(const unsigned char* p) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return *p != 0;
    } else {
        T value;
        std::memcpy(&value, p, sizeof(T));
        return value;
    }
}

template <class T>
Array<T> gather(const dlpack::Tensor& t, const unsigned char* base, Shape shape) {
    Array<T> out = Array<T>::with_shape(shape);
    const auto ndim = static_cast<std::size_t>(t.ndim);
    std::vector<std::int64_t> stride(ndim);
    std::int64_t dense = 1;
    for (std::size_t k = ndim; k-- > 0;) {
        stride[k] = t.strides ? t.strides[k] : dense;
        dense *= t.shape[k];
    }
    std::vector<std::uint64_t> index(ndim, 0);
    T* dst = out.data();
    for (std::uint64_t p = 0; p < out.size; ++p) {
        std::int64_t offset = 0;
        for (std::size_t k = 0; k < ndim; ++k)
            offset += static_cast<std::int64_t>(index[k]) * stride[k];
        dst[p] = load_unaligned<T>(base + offset * static_cast<std::int64_t>(sizeof(T)));
        for (std::size_t k = ndim; k-- > 0;) {
            if (++index[k] < shape[k]) break;
            index[k] = 0;
        }
    }
    return out;
}

/// An array from a capsule's tensor, which the capsule has handed over: shared when row-major,
/// writable, aligned and not asked to be copied; copied otherwise, or refused under copy=False.
template <class Managed>
nb::object import_tensor(Managed* managed, bool read_only, std::optional<bool> copy) {
    std::unique_ptr<Managed, void (*)(Managed*)> owned(
        managed, [](Managed* m) { Imported<Managed>::release(m); });
    const dlpack::Tensor& t = managed->dl_tensor;
    Shape shape(static_cast<std::size_t>(t.ndim));
    for (std::size_t k = 0; k < shape.size(); ++k)
        shape[k] = static_cast<std::uint64_t>(t.shape[k]);
    return visit_dtype(code_of(t.dtype), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const std::uint64_t count = ferrowyn::detail::checked_product<T>(shape);
        auto* base = static_cast<unsigned char*>(t.data) + t.byte_offset;
        if (count == 0) return wrap_array(FwnArray{gather<T>(t, base, shape)});  // nothing to share
        const bool contiguous = row_major_strides(t);
        const bool shareable = contiguous && !read_only && aligned_for<T>(base);
        if (copy == false && !shareable) {
            if (read_only) throw nb::buffer_error("from_dlpack: a read-only tensor needs a copy");
            if (!contiguous) throw nb::buffer_error("from_dlpack: a strided tensor needs a copy");
            throw nb::buffer_error("from_dlpack: a misaligned tensor needs a copy");
        }
        if (!shareable || copy == true) return wrap_array(FwnArray{gather<T>(t, base, shape)});
        Array<T> out = Array<T>::over(
            std::move(shape),
            ferrowyn::detail::AlignedBuffer<T>::borrowed(reinterpret_cast<T*>(base), count,
                                                         Imported<Managed>::release,
                                                         owned.release()));
        return wrap_array(FwnArray{std::move(out)});
    });
}

/// Checks what can be checked before the capsule is taken over: a refused capsule stays the
/// producer's, and its own destructor frees it.
void check_tensor(const dlpack::Tensor& t) {
    if (t.device.device_type != dlpack::cpu_device)
        throw nb::buffer_error("from_dlpack: only CPU tensors can be imported");
    if (t.ndim < 0 || (t.ndim > 0 && !t.shape))
        throw nb::value_error("from_dlpack: bad tensor shape");
    for (std::int32_t k = 0; k < t.ndim; ++k)
        if (t.shape[k] < 0) throw nb::value_error("from_dlpack: bad tensor shape");
    code_of(t.dtype);
    bool empty = false;
    for (std::int32_t k = 0; k < t.ndim; ++k) empty |= t.shape[k] == 0;
    if (!t.data && !empty) throw nb::value_error("from_dlpack: tensor has no data");
}

template <class Managed>
nb::object take_capsule(nb::handle capsule, const char* name, const char* used_name,
                        std::optional<bool> copy) {
    auto* managed = static_cast<Managed*>(PyCapsule_GetPointer(capsule.ptr(), name));
    if (!managed) throw nb::python_error();
    bool read_only = false;
    if constexpr (std::is_same_v<Managed, dlpack::ManagedTensorVersioned>) {
        if (managed->version.major != dlpack::major_version)
            throw nb::buffer_error("from_dlpack: unsupported DLPack version");
        read_only = (managed->flags & dlpack::flag_read_only) != 0;
    }
    check_tensor(managed->dl_tensor);
    if (PyCapsule_SetName(capsule.ptr(), used_name)) throw nb::python_error();
    return import_tensor(managed, read_only, copy);
}

/// `x.__dlpack__(max_version=(1, 0))`, or `x.__dlpack__()` from a producer that refuses the
/// keyword with TypeError.
nb::object producer_capsule(nb::handle x) {
    nb::object method = nb::steal(PyObject_GetAttrString(x.ptr(), "__dlpack__"));
    if (!method.is_valid()) {
        PyErr_Clear();
        throw nb::type_error("from_dlpack expected an object with __dlpack__");
    }
    nb::dict kwargs;
    kwargs["max_version"] = nb::make_tuple(dlpack::major_version, dlpack::minor_version);
    nb::object args = nb::tuple();
    PyObject* capsule =
        calling_python([&] { return PyObject_Call(method.ptr(), args.ptr(), kwargs.ptr()); });
    if (!capsule && PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        // An empty tuple, not PyObject_CallNoArgs: nanobind's bound methods copy the argument
        // array even when it is empty, and a null one is undefined behaviour there.
        capsule = calling_python([&] { return PyObject_Call(method.ptr(), args.ptr(), nullptr); });
    }
    if (!capsule) throw nb::python_error();
    return nb::steal(capsule);
}

nb::object from_dlpack(nb::handle x, nb::handle device, nb::handle copy) {
    check_cpu_device(device, "from_dlpack: device must be None or a pair of ints",
                     "from_dlpack: only the CPU device (1, 0) is supported");
    const std::optional<bool> requested =
        copy_request(copy, "from_dlpack: copy must be True, False or None");
    nb::object capsule = producer_capsule(x);
    if (PyCapsule_IsValid(capsule.ptr(), dlpack::versioned_name))
        return take_capsule<dlpack::ManagedTensorVersioned>(capsule, dlpack::versioned_name,
                                                            dlpack::used_versioned_name, requested);
    if (PyCapsule_IsValid(capsule.ptr(), dlpack::tensor_name))
        return take_capsule<dlpack::ManagedTensor>(capsule, dlpack::tensor_name,
                                                   dlpack::used_tensor_name, requested);
    throw nb::type_error("from_dlpack: __dlpack__ did not return an unused DLPack capsule");
}

constexpr const char* rebuild_doc =
    "_rebuild(dtype, shape, data)\n"
    "--\n"
    "\n"
    "Rebuilds a pickled array from its element-type name, shape and data (the arguments that\n"
    "Array.__reduce_ex__ gives); pickle calls it, and its name stays for pickles to load.\n"
    "\n"
    "`data` is a bytes-like object of exactly the bytes of the shape; a writable, aligned\n"
    "buffer (protocol 5 out-of-band) becomes the array's storage in place, any other is\n"
    "copied. TypeError for a non-str name, a non-tuple shape or non-buffer data; ValueError\n"
    "for an unknown name, a negative extent or a length that does not match.\n"
    "\n"
    ">>> fw._ferrowyn_nb._rebuild('i32', (2,), bytes(8))\n"
    "array([0, 0], dtype=i32)";

constexpr const char* reduce_ex_doc =
    "Pickle support: `(_rebuild, (dtype name, shape, data))`. From protocol 5 on, data is a\n"
    "pickle.PickleBuffer over the elements themselves, so `buffer_callback` receives them\n"
    "without a copy; protocols 2 to 4 carry a bytes copy.\n"
    "\n"
    ">>> import pickle\n"
    ">>> pickle.loads(pickle.dumps(fw.array([1.5, 2.5])))\n"
    "array([1.5, 2.5], dtype=f64)";

constexpr const char* copy_doc =
    "copy.copy support: a new array with the same elements.\n"
    "\n"
    ">>> import copy\n"
    ">>> copy.copy(fw.arange(3))\n"
    "array([0, 1, 2], dtype=i64)";

constexpr const char* deepcopy_doc =
    "copy.deepcopy support: a new array with the same elements (arrays hold no objects).\n"
    "\n"
    ">>> import copy\n"
    ">>> copy.deepcopy([fw.arange(2)])\n"
    "[array([0, 1], dtype=i64)]";

constexpr const char* dlpack_doc =
    "Exports the array as a DLPack capsule sharing its elements: a versioned capsule\n"
    "(\"dltensor_versioned\", DLPack 1.0) when `max_version` is at least (1, 0), else the\n"
    "original \"dltensor\" one. The capsule keeps the array alive until the consumer's\n"
    "tensor is released; bool arrays export as 8-bit kDLBool.\n"
    "\n"
    "`stream` must be None (ValueError otherwise: the CPU has no streams); `dl_device`\n"
    "None or (1, 0) (BufferError for another device); `copy=True` exports a copy,\n"
    "False or None the array itself.\n"
    "\n"
    ">>> type(fw.arange(3).__dlpack__()).__name__\n"
    "'PyCapsule'";

constexpr const char* dlpack_device_doc =
    "The DLPack device of the array: always (1, 0), the CPU.\n"
    "\n"
    ">>> fw.zeros(2).__dlpack_device__()\n"
    "(1, 0)";

constexpr const char* from_dlpack_doc =
    "Array from any DLPack producer (an object with __dlpack__: NumPy arrays, ferrowyn\n"
    "arrays, ...), sharing its memory: writes through either side show in the other, and\n"
    "the producer's memory is kept until the array goes. The producer is asked for a\n"
    "DLPack 1.0 capsule and, if it refuses the keyword, for the original kind.\n"
    "\n"
    "Tensors of int32, int64, float32, float64 and bool are taken (TypeError for other\n"
    "types), on the CPU only (BufferError). A strided, read-only or misaligned tensor, or\n"
    "`copy=True`, gives a row-major copy; `copy=False` refuses to copy (BufferError).\n"
    "`device` is None or (1, 0).\n"
    "\n"
    ">>> a = fw.arange(3)\n"
    ">>> b = fw.from_dlpack(a)\n"
    ">>> b[0] = 7\n"
    ">>> a\n"
    "array([7, 1, 2], dtype=i64)";

}  // namespace

void bind_exchange(nb::module_& m, nb::class_<FwnArray>& cls) {
    static PyMethodDef rebuild_def = {
        "_rebuild", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(rebuild_entry)),
        METH_FASTCALL, rebuild_doc};
    nb::object rebuild_fn =
        nb::steal(PyCFunction_NewEx(&rebuild_def, m.ptr(), nb::str(qualified_module_name).ptr()));
    if (!rebuild_fn.is_valid()) throw nb::python_error();
    m.attr("_rebuild") = rebuild_fn;
    m.def("from_dlpack", &from_dlpack, "x"_a.none(), nb::kw_only(), "device"_a.none() = nb::none(),
          "copy"_a.none() = nb::none(),
          nb::sig("def from_dlpack(x: object, *, device: tuple[int, int] | None = None, "
                  "copy: builtins.bool | None = None) -> ferrowyn._ferrowyn_nb.Array"),
          from_dlpack_doc);
    cls.def("__reduce_ex__", &reduce_ex, "protocol"_a,
            nb::sig("def __reduce_ex__(self, protocol: typing.SupportsIndex) -> tuple[object, "
                    "tuple[str, "
                    "tuple[int, ...], object]]"),
            reduce_ex_doc)
        .def(
            "__copy__", [](const FwnArray& self) { return self; }, copy_doc)
        .def(
            "__deepcopy__", [](const FwnArray& self, nb::handle) { return self; }, "memo"_a.none(),
            nb::sig("def __deepcopy__(self, memo: object) -> ferrowyn._ferrowyn_nb.Array"),
            deepcopy_doc)
        .def("__dlpack__", &dlpack_export, nb::kw_only(), "stream"_a.none() = nb::none(),
             "max_version"_a.none() = nb::none(), "dl_device"_a.none() = nb::none(),
             "copy"_a.none() = nb::none(),
             nb::sig("def __dlpack__(self, *, stream: None = None, max_version: tuple[int, int] | "
                     "None = None, dl_device: tuple[int, int] | None = None, copy: builtins.bool "
                     "| None = None) -> typing.Any"),
             dlpack_doc)
        .def(
            "__dlpack_device__",
            [](const FwnArray&) { return nb::make_tuple(dlpack::cpu_device, 0); },
            nb::sig("def __dlpack_device__(self) -> tuple[int, int]"), dlpack_device_doc);
}

}  // namespace ferrowyn::bindings
