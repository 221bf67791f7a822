// The limit of the cache of freed large blocks, readable and settable from Python.

#include <nanobind/nanobind.h>

#include <cstdint>

#include <ferrowyn/detail/aligned_buffer.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

using namespace nb::literals;

namespace {

/// The byte count of a Python integer (any object with __index__, as `range` takes).
/// \throws TypeError for other objects; ValueError when negative; OverflowError past 2^64 - 1.
std::uint64_t limit_value(nb::handle nbytes) {
    // PyNumber_Index returns a new reference to an int for any object with __index__, or null with
    // TypeError set. steal takes ownership of that reference, so it is released on every exit,
    // including the throws below.
    nb::object index = nb::steal(calling_python([&] { return PyNumber_Index(nbytes.ptr()); }));
    if (!index.is_valid()) throw nb::python_error();
    int overflow = 0;
    // A value that fits a long long comes back with overflow 0. Beyond that range, overflow is -1
    // (too small) or +1 (too large), and the returned value is not used.
    const long long small = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // A negative value either fits (-5 gives small -5) or overflows downward (-2**70 gives
    // overflow -1); both are refused here.
    if (overflow < 0 || (overflow == 0 && small < 0))
        throw nb::value_error("block cache limit cannot be negative");
    if (overflow == 0) return static_cast<std::uint64_t>(small);
    // Only overflow +1 reaches this point, that is values from 2**63 up: 2**63 gives
    // 9223372036854775808, while 2**64 sets OverflowError.
    const unsigned long long large = PyLong_AsUnsignedLongLong(index.ptr());
    // -1 cast to unsigned is also the valid result for 2**64 - 1, so only a pending Python error
    // marks a failure.
    if (large == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw nb::python_error();
    return large;
}

constexpr const char* block_cache_limit_doc =
    "Limit in bytes of the process-wide cache of freed blocks of 64 KiB and more, which\n"
    "later results of those sizes reuse: 256 MiB unless the environment variable\n"
    "FWN_BLOCK_CACHE_BYTES, read once at first use, gives another; 0 means off.\n"
    "\n"
    "Blocks are kept by length and serve arrays of every element type alike; the cache\n"
    "changes speed only, never a result.\n"
    "\n"
    ">>> fw.block_cache_limit() >= 0\n"
    "True";

constexpr const char* set_block_cache_limit_doc =
    "Sets the limit in bytes of the cache of freed blocks, giving the blocks beyond it\n"
    "back at once, and returns the previous limit; 0 turns the cache off.\n"
    "\n"
    "`nbytes` is a non-negative int (or any object with __index__): TypeError otherwise,\n"
    "ValueError \"block cache limit cannot be negative\", OverflowError beyond 2**64 - 1.\n"
    "\n"
    ">>> previous = fw.set_block_cache_limit(0)\n"
    ">>> fw.block_cache_limit()\n"
    "0\n"
    ">>> fw.set_block_cache_limit(previous)\n"
    "0";

}  // namespace

void bind_memory(nb::module_& m) {
    m.def(
        "block_cache_limit", [] { return ferrowyn::block_cache_limit(); },
        nb::sig("def block_cache_limit() -> int"), block_cache_limit_doc);
    // .none() lets None reach limit_value, where PyNumber_Index turns it into the documented
    // TypeError.
    m.def(
        "set_block_cache_limit",
        [](nb::handle nbytes) { return ferrowyn::set_block_cache_limit(limit_value(nbytes)); },
        "nbytes"_a.none(), nb::sig("def set_block_cache_limit(nbytes: int) -> int"),
        set_block_cache_limit_doc);
}

}  // namespace ferrowyn::bindings
