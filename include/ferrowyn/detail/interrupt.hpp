#pragma once
// Cooperative interruption of long routines: a hook that the calling thread polls between blocks.

#include <exception>
#include <utility>

namespace ferrowyn {

/// Thrown out of a long routine whose interrupt hook asked it to stop. The routine's arguments
/// are unchanged and its partial results are discarded; whoever installed the hook knows why it
/// stopped (a Python binding, for one, has the pending KeyboardInterrupt).
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

/// Asked between blocks of a long routine whether to stop it; true stops it. It runs on the
/// thread that called the routine, never on a worker of the pool, and must not throw.
using InterruptHook = bool (*)() noexcept;

namespace detail {

/// The hook of the current thread; none on threads that installed nothing (the pool's workers
/// among them), so that only a calling thread ever polls.
inline InterruptHook& interrupt_hook() noexcept {
    thread_local InterruptHook hook = nullptr;
    return hook;
}

/// Polls the current thread's hook; called by long routines between blocks of work, at points
/// where stopping leaves every argument unchanged.
/// \throws Interrupted when the hook asks to stop.
inline void check_interrupt() {
    if (const InterruptHook hook = interrupt_hook(); hook && hook()) throw Interrupted{};
}

}  // namespace detail

/// Installs `hook` on the current thread for the lifetime of the scope, and restores the hook
/// that was there before.
class InterruptScope {
    InterruptHook m_previous;

public:
    explicit InterruptScope(InterruptHook hook) noexcept
        : m_previous(std::exchange(detail::interrupt_hook(), hook)) {}
    ~InterruptScope() { detail::interrupt_hook() = m_previous; }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

}  // namespace ferrowyn
