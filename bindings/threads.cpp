// The number of workers of the process-wide pool, and the warnings about invalid FWN_ variables.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>

#include <ferrowyn/detail/aligned_buffer.hpp>
#include <ferrowyn/detail/environment.hpp>
#include <ferrowyn/gemm.hpp>
#include <ferrowyn/thread_pool.hpp>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

using namespace nb::literals;

namespace {

/// The worker count of a Python int (bool and every other type refused, as Python's own
/// counts refuse them).
/// \throws TypeError for anything but an int; ValueError when outside 1 to max_num_threads.
std::uint64_t thread_count_value(nb::handle n) {
    if (!PyLong_Check(n.ptr()) || PyBool_Check(n.ptr()))
        throw nb::type_error(("number of threads must be an int, not '" +
                              std::string(Py_TYPE(n.ptr())->tp_name) + "'")
                                 .c_str());
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (overflow == 0 && value >= 1) return static_cast<std::uint64_t>(value);
    nb::str text = nb::steal<nb::str>(calling_python([&] { return PyObject_Str(n.ptr()); }));
    if (!text.is_valid()) throw nb::python_error();
    ferrowyn::detail::throw_bad_num_threads(text.c_str());
}

/// The refused values of the FWN_ variables, after reading every variable that is not read yet.
nb::list environment_warnings() {
    (void)ferrowyn::block_cache_limit();
    (void)ferrowyn::select_gemm_backend();
    (void)ferrowyn::num_threads();
    nb::list messages;
    for (const std::string& message : ferrowyn::detail::environment_complaints().take()) {
        // An environment value may be any bytes: those that are not UTF-8 show as escapes.
        nb::object text = nb::steal(PyUnicode_DecodeUTF8(
            message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace"));
        if (!text.is_valid()) throw nb::python_error();
        messages.append(text);
    }
    return messages;
}

constexpr const char* get_num_threads_doc =
    "Number of worker threads of the process-wide pool that runs large products and\n"
    "reductions, which is also the number of chunks of a whole-array reduction of 100,000\n"
    "elements or more: the same count gives the same bits on every machine.\n"
    "\n"
    "Unless set_num_threads changed it: FWN_NUM_THREADS when set, else one per logical\n"
    "processor, at most OMP_NUM_THREADS when that is set (both read at import).\n"
    "\n"
    ">>> fw.get_num_threads() >= 1\n"
    "True";

constexpr const char* set_num_threads_doc =
    "Sets the number of worker threads of the process-wide pool and returns the previous\n"
    "number, so that it can be restored.\n"
    "\n"
    "Calls already running, in other threads, keep the count they started with; the current\n"
    "workers finish their queued work and are replaced on the next parallel call. `n` is an\n"
    "int from 1 to 1024: TypeError \"number of threads must be an int, not '<type>'\" for any\n"
    "other type (bool included), ValueError \"number of threads must be between 1 and 1024,\n"
    "got <n>\" otherwise.\n"
    "\n"
    ">>> previous = fw.set_num_threads(2)\n"
    ">>> fw.get_num_threads()\n"
    "2\n"
    ">>> fw.set_num_threads(previous)\n"
    "2";

}  // namespace

void bind_threads(nb::module_& m) {
    m.def(
        "get_num_threads", [] { return ferrowyn::num_threads(); },
        nb::sig("def get_num_threads() -> int"), get_num_threads_doc);
    m.def(
        "set_num_threads",
        [](nb::handle n) {
            const std::uint64_t count = thread_count_value(n);
            // Waits for the tasks already queued, which never need the interpreter.
            nb::gil_scoped_release released;
            return ferrowyn::set_num_threads(count);
        },
        "n"_a.none(), nb::sig("def set_num_threads(n: int) -> int"), set_num_threads_doc);
    m.def("_environment_warnings", &environment_warnings,
          "The messages about invalid values of FWN_ environment variables, each returned once;\n"
          "ferrowyn/__init__.py turns them into RuntimeWarnings at import.");
}

}  // namespace ferrowyn::bindings
