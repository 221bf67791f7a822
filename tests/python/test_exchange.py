"""Arrays leaving the process and the library: pickle (in-band and protocol 5 out-of-band buffers),
copy.copy and copy.deepcopy, multiprocessing queues, and DLPack capsules in both directions, with
the lifetimes of the memory they share."""

import copy
import ctypes
import gc
import multiprocessing
import pickle
import sys

import pytest

import ferrowyn as fw
from checks import raises, run_script

rebuild = fw._ferrowyn_nb._rebuild

DTYPES = [fw.f32, fw.f64, fw.i32, fw.i64, fw.bool]
SHAPES = [(5,), (2, 3), (2, 1, 3), ()]


def sample(dtype, shape):
    """An array of `shape` and `dtype` whose elements differ (the bool ones alternate)."""
    count = 1
    for extent in shape:
        count *= extent
    values = fw.arange(count)
    if dtype is fw.bool:
        values = fw.array([i % 2 == 0 for i in range(count)])
    return values.astype(dtype).reshape(shape)


def same(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tolist() == b.tolist()


def flip_first(a):
    """Changes a's first element (of an array with at least one dimension) and returns it."""
    index = (0,) * a.ndim
    a[index] = (not a[index]) if a.dtype == fw.bool else a[index] + 7
    return a[index]


# --- pickle and copy --------------------------------------------------------------------------------


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
@pytest.mark.parametrize("shape", SHAPES, ids=str)
@pytest.mark.parametrize("protocol", [2, 3, 4, 5])
def test_pickle_round_trip_gives_a_new_equal_array(dtype, shape, protocol):
    a = sample(dtype, shape)
    b = pickle.loads(pickle.dumps(a, protocol=protocol))
    assert type(b) is fw.Array and b is not a and same(a, b)


def test_pickle_names_the_rebuild_function_and_payload():
    a = fw.array([[1.5, 2.5]], dtype=fw.f32)
    fn, (name, shape, data) = a.__reduce_ex__(4)
    assert fn is rebuild and fn.__module__ == "ferrowyn._ferrowyn_nb"
    assert (name, shape, data) == ("f32", (1, 2), memoryview(a).tobytes())
    assert isinstance(a.__reduce_ex__(5)[1][2], pickle.PickleBuffer)


def test_protocol_5_out_of_band_copies_nothing_and_loads_in_place():
    a = fw.arange(100_000).astype(fw.f64)
    buffers = []
    data = pickle.dumps(a, protocol=5, buffer_callback=buffers.append)
    assert len(data) < 200 and len(buffers) == 1
    view = buffers[0].raw()
    assert view.obj is a and view.nbytes == 800_000
    b = pickle.loads(data, buffers=buffers)
    b[7] = -1.0  # the writable, aligned buffer became b's storage
    assert a[7] == -1.0
    del a, view, buffers
    gc.collect()
    assert b[7] == -1.0 and b[99_999] == 99_999.0


def test_protocol_5_in_band_and_read_only_buffers_give_independent_copies():
    a = fw.arange(6)
    b = pickle.loads(pickle.dumps(a, protocol=5))
    source = bytes(memoryview(a))
    c = rebuild("i64", (6,), source)
    b[0] = c[1] = 9
    assert a[0] == 0 and a[1] == 1 and source == bytes(memoryview(a))


def test_misaligned_writable_buffer_is_copied():
    raw = bytearray(8 * 4 + 1)
    view = memoryview(raw)[1:]
    view[8:16] = (5).to_bytes(8, sys.byteorder)
    b = rebuild("i64", (4,), view)
    raw[9] = 7
    assert b.tolist() == [0, 5, 0, 0]


def test_pickled_arrays_keep_their_buffer_alive():
    raw = bytearray((3).to_bytes(8, sys.byteorder) * 4)
    b = rebuild("i64", (2, 2), raw)
    b[1, 1] = 4
    assert raw[24] == 4
    del raw
    gc.collect()
    assert b.tolist() == [[3, 3], [3, 4]]


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((1, (2,), bytes(16)), TypeError, "_rebuild: dtype name must be a str"),
        (("float16", (2,), bytes(4)), ValueError, "_rebuild: unknown dtype name 'float16'"),
        (("f64", [2], bytes(16)), TypeError, "_rebuild: shape must be a tuple of ints"),
        (("f64", (2.0,), bytes(16)), TypeError, "_rebuild: shape must be a tuple of ints"),
        (("f64", (-1,), b""), ValueError, "_rebuild: negative extent"),
        (("f64", (-2**70,), b""), ValueError, "_rebuild: negative extent"),
        (("f64", (2**70,), b""), ValueError, "_rebuild: extent too large"),
        (("f64", (2**62, 2**62), b""), ValueError, "Array: shape too large"),
        (("f64", (3,), bytes(16)), ValueError, "_rebuild: data holds 16 bytes, the shape needs 24"),
        (("i32", (2, 2), bytes(17)), ValueError, "_rebuild: data holds 17 bytes, the shape needs 16"),
        (("f32", (), b""), ValueError, "_rebuild: data holds 0 bytes, the shape needs 4"),
        (("f64", (2,), "x" * 16), TypeError, "_rebuild: data must be a bytes-like object"),
        (("f64", (2,), [0.0, 0.0]), TypeError, "_rebuild: data must be a bytes-like object"),
        (("f64", (2,)), TypeError, "_rebuild takes exactly 3 arguments"),
    ],
)
def test_corrupt_payloads_are_refused(args, error, message):
    raises(error, message, rebuild, *args)


def test_pickle_of_another_dtype_is_refused_not_misread():
    data = pickle.dumps(fw.arange(3), protocol=4)
    forged = data.replace(b"i64", b"f32")
    raises(ValueError, "_rebuild: data holds 24 bytes, the shape needs 12", pickle.loads, forged)


@pytest.mark.parametrize("make_copy", [copy.copy, copy.deepcopy, lambda a: copy.deepcopy([a])[0]])
@pytest.mark.parametrize("dtype", DTYPES, ids=str)
def test_copies_are_new_arrays(make_copy, dtype):
    a = sample(dtype, (2, 3))
    b = make_copy(a)
    assert b is not a and same(a, b)
    b[0, 0] = not b[0, 0] if dtype is fw.bool else 42
    assert a[0, 0] == sample(dtype, (2, 3))[0, 0]


def test_deepcopy_keeps_shared_references_shared():
    a = fw.arange(3)
    pair = copy.deepcopy([a, a])
    assert pair[0] is pair[1] and pair[0] is not a


def echo_doubled(inbox, outbox):
    a = inbox.get(timeout=120)
    outbox.put(a + a)


def test_arrays_travel_through_multiprocessing_queues():
    # spawn: the child is a fresh interpreter that loads the pickles by the rebuild function's name
    context = multiprocessing.get_context("spawn")
    inbox, outbox = context.Queue(), context.Queue()
    child = context.Process(target=echo_doubled, args=(inbox, outbox))
    child.start()
    inbox.put(fw.array([[1.5, -2.0], [3.0, 4.0]], dtype=fw.f32))
    doubled = outbox.get(timeout=300)
    child.join(300)
    assert child.exitcode == 0
    assert same(doubled, fw.array([[3.0, -4.0], [6.0, 8.0]], dtype=fw.f32))


# --- DLPack: the ABI as a consumer or producer written in C sees it ---------------------------------


class DLDevice(ctypes.Structure):
    _fields_ = [("device_type", ctypes.c_int32), ("device_id", ctypes.c_int32)]


class DLDataType(ctypes.Structure):
    _fields_ = [("code", ctypes.c_uint8), ("bits", ctypes.c_uint8), ("lanes", ctypes.c_uint16)]


class DLTensor(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("device", DLDevice), ("ndim", ctypes.c_int32),
                ("dtype", DLDataType), ("shape", ctypes.POINTER(ctypes.c_int64)),
                ("strides", ctypes.POINTER(ctypes.c_int64)), ("byte_offset", ctypes.c_uint64)]


class DLManagedTensor(ctypes.Structure):
    pass


DELETER = ctypes.CFUNCTYPE(None, ctypes.POINTER(DLManagedTensor))
DLManagedTensor._fields_ = [("dl_tensor", DLTensor), ("manager_ctx", ctypes.c_void_p),
                            ("deleter", DELETER)]


class DLManagedTensorVersioned(ctypes.Structure):
    pass


VERSIONED_DELETER = ctypes.CFUNCTYPE(None, ctypes.POINTER(DLManagedTensorVersioned))
DLManagedTensorVersioned._fields_ = [
    ("version", ctypes.c_uint32 * 2), ("manager_ctx", ctypes.c_void_p),
    ("deleter", VERSIONED_DELETER), ("flags", ctypes.c_uint64), ("dl_tensor", DLTensor)]

capsule_name = ctypes.pythonapi.PyCapsule_GetName
capsule_name.restype, capsule_name.argtypes = ctypes.c_char_p, [ctypes.py_object]
capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
capsule_pointer.restype, capsule_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object,
                                                                      ctypes.c_char_p]
capsule_new = ctypes.pythonapi.PyCapsule_New
capsule_new.restype, capsule_new.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_char_p,
                                                               ctypes.c_void_p]


def read_capsule(capsule):
    """(name, managed struct) of an exported capsule."""
    name = capsule_name(capsule)
    kind = DLManagedTensorVersioned if name == b"dltensor_versioned" else DLManagedTensor
    return name, kind.from_address(capsule_pointer(capsule, name))


class Producer:
    """A producer written by hand: one tensor over its own memory, whose deleter counts calls.
    A refused capsule stays unconsumed and its capsule frees it (no destructor here: the test
    calls the deleter of an unconsumed capsule itself)."""

    def __init__(self, values, *, device=1, code=2, bits=64, ndim=None, shape=None, strides=None,
                 versioned=True, flags=0, offset=0, major=1):
        self.memory = (ctypes.c_double * len(values))(*values)
        self.shape = (ctypes.c_int64 * 1)(len(values) if shape is None else shape)
        self.strides = None if strides is None else (ctypes.c_int64 * 1)(strides)
        self.deleted = 0
        kind = DLManagedTensorVersioned if versioned else DLManagedTensor
        self.deleter = (VERSIONED_DELETER if versioned else DELETER)(self.delete)
        self.managed = kind(deleter=self.deleter)
        if versioned:
            self.managed.version[0], self.managed.flags = major, flags
        t = self.managed.dl_tensor
        t.data = ctypes.addressof(self.memory)
        t.device = DLDevice(device, 0)
        t.ndim = 1 if ndim is None else ndim
        t.dtype = DLDataType(code, bits, 1)
        t.shape = self.shape
        t.strides = self.strides
        t.byte_offset = offset
        self.name = b"dltensor_versioned" if versioned else b"dltensor"
        self.capsule = None

    def delete(self, _):
        self.deleted += 1

    def __dlpack__(self, max_version=None):
        self.capsule = capsule_new(ctypes.addressof(self.managed), self.name, None)
        return self.capsule


class OldProducer(Producer):
    """Refuses the max_version keyword, as NumPy before 2.0 does."""

    def __dlpack__(self):
        return super().__dlpack__()


def test_dlpack_device_is_the_cpu():
    assert fw.zeros((2, 2)).__dlpack_device__() == (1, 0)


@pytest.mark.parametrize(
    "kwargs, name",
    [({}, b"dltensor"), ({"max_version": (0, 8)}, b"dltensor"),
     ({"max_version": (1, 0)}, b"dltensor_versioned"),
     ({"max_version": (2, 3)}, b"dltensor_versioned")],
)
def test_capsule_kind_follows_max_version(kwargs, name):
    assert capsule_name(fw.arange(3).__dlpack__(**kwargs)) == name


@pytest.mark.parametrize("dtype, code, bits", [(fw.f32, 2, 32), (fw.f64, 2, 64), (fw.i32, 0, 32),
                                               (fw.i64, 0, 64), (fw.bool, 6, 8)], ids=str)
@pytest.mark.parametrize("max_version", [None, (1, 0)])
def test_exported_tensor_describes_the_array(dtype, code, bits, max_version):
    a = sample(dtype, (2, 3))
    capsule = a.__dlpack__(max_version=max_version)
    name, managed = read_capsule(capsule)
    t = managed.dl_tensor
    assert (t.device.device_type, t.device.device_id, t.ndim) == (1, 0, 2)
    assert (t.dtype.code, t.dtype.bits, t.dtype.lanes, t.byte_offset) == (code, bits, 1, 0)
    assert (t.shape[0], t.shape[1], t.strides[0], t.strides[1]) == (2, 3, 3, 1)
    assert t.data == ctypes.addressof(ctypes.c_char.from_buffer(memoryview(a).cast("B")))
    if max_version:
        assert (list(managed.version), managed.flags) == ([1, 0], 0)


def assert_held_then_released(owner, make, count):
    """`make()` gives objects that hold `count` references to `owner`; dropping them gives every
    reference back."""
    baseline = sys.getrefcount(owner)
    held = make()
    assert sys.getrefcount(owner) == baseline + count
    del held
    gc.collect()
    assert sys.getrefcount(owner) == baseline


def test_capsule_keeps_the_array_alive_and_an_unconsumed_one_is_freed():
    a = fw.arange(4)
    assert_held_then_released(a, lambda: [a.__dlpack__(), a.__dlpack__(max_version=(1, 0))], 2)


def test_copy_true_exports_a_copy():
    a = fw.arange(3)
    copied, shared = a.__dlpack__(max_version=(1, 0), copy=True), a.__dlpack__()
    _, managed = read_capsule(copied)
    assert managed.flags == 2
    assert ctypes.c_int64.from_address(managed.dl_tensor.data + 8).value == 1
    assert managed.dl_tensor.data != read_capsule(shared)[1].dl_tensor.data


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"stream": 0}, ValueError, "__dlpack__: stream must be None on the CPU"),
        ({"stream": -1}, ValueError, "__dlpack__: stream must be None on the CPU"),
        ({"max_version": 1}, TypeError, "__dlpack__: max_version must be None or a pair of ints"),
        ({"max_version": (1, 0, 0)}, TypeError,
         "__dlpack__: max_version must be None or a pair of ints"),
        ({"dl_device": (2, 0)}, BufferError, "__dlpack__: only the CPU device (1, 0) is supported"),
        ({"dl_device": (1, 1)}, BufferError, "__dlpack__: only the CPU device (1, 0) is supported"),
        ({"dl_device": "cpu"}, TypeError, "__dlpack__: dl_device must be None or a pair of ints"),
        ({"copy": 1}, TypeError, "__dlpack__: copy must be True, False or None"),
    ],
)
def test_export_arguments_are_checked(kwargs, error, message):
    raises(error, message, fw.arange(3).__dlpack__, **kwargs)


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
@pytest.mark.parametrize("shape", SHAPES, ids=str)
def test_ferrowyn_to_ferrowyn_shares_memory(dtype, shape):
    a = sample(dtype, shape)
    b = fw.from_dlpack(a)
    assert b is not a and same(a, b)
    c = fw.from_dlpack(a, copy=True)
    if a.ndim:
        value = flip_first(b)
        assert a[(0,) * a.ndim] == value
        assert flip_first(c) == value  # c still held the old value


def test_imported_array_keeps_the_producer_alive():
    a = fw.arange(5)
    baseline = sys.getrefcount(a)
    b = fw.from_dlpack(a)
    assert sys.getrefcount(a) == baseline + 1
    del a
    gc.collect()
    b[4] = 40
    assert b.tolist() == [0, 1, 2, 3, 40] and b.sum() == 46


@pytest.mark.parametrize("versioned", [True, False])
@pytest.mark.parametrize("producer", [Producer, OldProducer])
def test_consumed_capsule_is_renamed_and_deleted_once(versioned, producer):
    p = producer([1.0, 2.0, 3.0], versioned=versioned)
    b = fw.from_dlpack(p)
    assert capsule_name(p.capsule) == b"used_" + p.name and p.deleted == 0
    b[0] = 5.0
    assert p.memory[0] == 5.0
    del b
    gc.collect()
    assert p.deleted == 1
    p.capsule = None
    gc.collect()
    assert p.deleted == 1


@pytest.mark.parametrize(
    "options, result",
    [
        ({"strides": 2, "shape": 2}, [1.0, 3.0]),
        ({"strides": -1, "shape": 3, "offset": 16}, [3.0, 2.0, 1.0]),
        ({"flags": 1}, [1.0, 2.0, 3.0, 4.0]),
        ({"offset": 2, "shape": 2, "code": 0, "bits": 32}, None),
    ],
    ids=["strided", "negative stride", "read-only", "misaligned"],
)
def test_tensors_that_cannot_be_shared_are_copied_or_refused(options, result):
    values = [1.0, 2.0, 3.0, 4.0]
    p = Producer(values, **options)
    b = fw.from_dlpack(p)
    assert p.deleted == 1  # copied, and given back at once
    if result is not None:
        assert b.tolist() == result
        p.memory[0] = p.memory[2] = -1.0
        assert b.tolist() == result
    p2 = Producer(values, **options)
    with pytest.raises(BufferError) as exc:
        fw.from_dlpack(p2, copy=False)
    assert str(exc.value).startswith("from_dlpack: a ") and p2.deleted == 1


@pytest.mark.parametrize(
    "options, error, message",
    [
        ({"device": 2}, BufferError, "from_dlpack: only CPU tensors can be imported"),
        ({"code": 2, "bits": 16}, TypeError,
         "from_dlpack supports int32, int64, float32, float64 and bool tensors only"),
        ({"code": 1, "bits": 8}, TypeError,
         "from_dlpack supports int32, int64, float32, float64 and bool tensors only"),
        ({"ndim": -1}, ValueError, "from_dlpack: bad tensor shape"),
        ({"shape": -3}, ValueError, "from_dlpack: bad tensor shape"),
        ({"major": 2}, BufferError, "from_dlpack: unsupported DLPack version"),
    ],
)
def test_refused_tensors_stay_with_their_capsule(options, error, message):
    p = Producer([1.0, 2.0], **options)
    raises(error, message, fw.from_dlpack, p)
    assert capsule_name(p.capsule) == p.name and p.deleted == 0


@pytest.mark.parametrize(
    "x, kwargs, error, message",
    [
        ([1.0], {}, TypeError, "from_dlpack expected an object with __dlpack__"),
        (type("NotCapsule", (), {"__dlpack__": lambda self, **k: 5})(), {}, TypeError,
         "from_dlpack: __dlpack__ did not return an unused DLPack capsule"),
        (fw.arange(2), {"device": (2, 0)}, BufferError,
         "from_dlpack: only the CPU device (1, 0) is supported"),
        (fw.arange(2), {"device": "cpu"}, TypeError,
         "from_dlpack: device must be None or a pair of ints"),
        (fw.arange(2), {"copy": "yes"}, TypeError, "from_dlpack: copy must be True, False or None"),
    ],
)
def test_from_dlpack_arguments_are_checked(x, kwargs, error, message):
    raises(error, message, fw.from_dlpack, x, **kwargs)


def test_used_capsule_is_refused():
    p = Producer([1.0])
    fw.from_dlpack(p)
    used = p.capsule
    p.__dlpack__ = lambda **kwargs: used
    raises(TypeError, "from_dlpack: __dlpack__ did not return an unused DLPack capsule",
           fw.from_dlpack, p)


def test_producer_errors_pass_through():
    class Failing:
        def __dlpack__(self, **kwargs):
            raise BufferError("cannot export")

    raises(BufferError, "cannot export", fw.from_dlpack, Failing())


# --- DLPack with NumPy ------------------------------------------------------------------------------


@pytest.mark.parametrize("dtype", [fw.f32, fw.f64, fw.i32, fw.i64], ids=str)
def test_numpy_reads_ferrowyn_without_a_copy(dtype):
    np = pytest.importorskip("numpy")
    a = sample(dtype, (2, 3))
    n = np.from_dlpack(a)
    assert n.shape == (2, 3) and n.tolist() == a.tolist()
    a[1, 2] = 100
    assert n[1, 2] == 100
    del a
    gc.collect()
    assert n[1, 2] == 100 and n.sum() == sum(sum(row) for row in n.tolist())


def test_numpy_releases_the_array_with_its_last_view():
    np = pytest.importorskip("numpy")
    a = fw.arange(4)
    assert_held_then_released(a, lambda: np.from_dlpack(a), 1)


@pytest.mark.parametrize("np_dtype, dtype", [("float32", fw.f32), ("float64", fw.f64),
                                             ("int32", fw.i32), ("int64", fw.i64)])
def test_ferrowyn_reads_numpy_without_a_copy(np_dtype, dtype):
    np = pytest.importorskip("numpy")
    n = np.arange(12, dtype=np_dtype).reshape(3, 4)
    baseline = sys.getrefcount(n)
    b = fw.from_dlpack(n)
    assert sys.getrefcount(n) == baseline + 1  # NumPy's manager holds n until b goes
    assert b.dtype == dtype and b.shape == (3, 4) and b.tolist() == n.tolist()
    b[2, 3] = 7
    assert n[2, 3] == 7
    del b
    gc.collect()
    assert sys.getrefcount(n) == baseline
    b = fw.from_dlpack(n)
    del n
    gc.collect()
    b[0, 0] = 5
    assert b.tolist() == [[5, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 7]]


def test_numpy_views_are_copied_into_row_major_order():
    np = pytest.importorskip("numpy")
    n = np.arange(12.0).reshape(3, 4)
    for view in (n[:, ::2], n.T, n[::-1]):
        b = fw.from_dlpack(view)
        assert b.tolist() == view.tolist()
        b[0, 0] = -1.0
        assert n.min() == 0.0
    raises(BufferError, "from_dlpack: a strided tensor needs a copy", fw.from_dlpack, n.T,
           copy=False)


def test_numpy_dtypes_outside_the_five_are_refused():
    np = pytest.importorskip("numpy")
    for n in (np.arange(3, dtype=np.uint8), np.ones(2, dtype=np.float16),
              np.ones(2, dtype=np.complex128)):
        raises(TypeError, "from_dlpack supports int32, int64, float32, float64 and bool tensors only",
               fw.from_dlpack, n)


def test_round_trip_through_numpy_keeps_one_memory():
    np = pytest.importorskip("numpy")
    a = fw.arange(6).astype(fw.f64)
    b = fw.from_dlpack(np.from_dlpack(a).copy())  # NumPy's own imports are read-only: copy one
    b[0] = 3.0
    assert a[0] == 0.0 and b.tolist() == [3.0, 1.0, 2.0, 3.0, 4.0, 5.0]


def test_shared_memory_alive_at_exit_is_released_cleanly(tmp_path):
    # Module globals go while the interpreter finalizes: each release still runs, once.
    script = """
        import pickle
        import ferrowyn as fw
        buffers = []
        data = pickle.dumps(fw.arange(4), protocol=5, buffer_callback=buffers.append)
        unpickled = pickle.loads(data, buffers=buffers)
        capsule = fw.arange(2).__dlpack__(max_version=(1, 0))
        imported = fw.from_dlpack(fw.ones(3))
        cycle = [imported, unpickled]
        cycle.append(cycle)
        try:
            import numpy as np
        except ImportError:
            pass
        else:
            by_numpy, from_numpy = np.from_dlpack(fw.arange(3)), fw.from_dlpack(np.arange(5.0))
        print("done")
    """
    result = run_script(script, tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (0, "done\n", "")
