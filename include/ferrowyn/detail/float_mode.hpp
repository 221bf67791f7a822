#pragma once
// The floating-point mode under which every thread of a pooled computation runs.

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#include <xmmintrin.h>
#else
#include <cfenv>
#endif

namespace ferrowyn::detail {

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)

/// MXCSR with every exception masked, round-to-nearest, and neither flush-to-zero (bit 15) nor
/// denormals-are-zero (bit 6): the value at process start (Intel SDM vol. 1, section 10.2.3).
inline constexpr unsigned int ieee_default_mxcsr = 0x1F80;

/// The sticky exception flags of MXCSR (bits 0-5), which a computation may raise.
inline constexpr unsigned int mxcsr_exception_flags = 0x3F;

/// Puts the calling thread under the IEEE default floating-point mode for its lifetime and
/// gives the thread its own mode back at the end.
///
/// A library built with fast-math options sets flush-to-zero and denormals-are-zero on the thread
/// that loads it, and a pool's workers inherit the mode of the thread that started them; without
/// this guard the rows or chunks of one call would round subnormals differently depending on
/// which thread computed them. The exception flags raised meanwhile stay set.
class IeeeDefaultMode {
public:
    IeeeDefaultMode() noexcept : m_saved(_mm_getcsr()) {
        if ((m_saved & ~mxcsr_exception_flags) != ieee_default_mxcsr)
            _mm_setcsr(ieee_default_mxcsr | (m_saved & mxcsr_exception_flags));
    }
    ~IeeeDefaultMode() {
        if ((m_saved & ~mxcsr_exception_flags) != ieee_default_mxcsr)
            _mm_setcsr((m_saved & ~mxcsr_exception_flags) | (_mm_getcsr() & mxcsr_exception_flags));
    }

    IeeeDefaultMode(const IeeeDefaultMode&) = delete;
    IeeeDefaultMode& operator=(const IeeeDefaultMode&) = delete;

private:
    unsigned int m_saved;
};

#else

/// Puts the calling thread under the default floating-point environment (round-to-nearest, and
/// flush-to-zero off where the FPU has it) for its lifetime, then restores the thread's own.
class IeeeDefaultMode {
public:
    IeeeDefaultMode() noexcept {
        std::fegetenv(&m_saved);
        std::fesetenv(FE_DFL_ENV);
    }
    ~IeeeDefaultMode() { std::fesetenv(&m_saved); }

    IeeeDefaultMode(const IeeeDefaultMode&) = delete;
    IeeeDefaultMode& operator=(const IeeeDefaultMode&) = delete;

private:
    std::fenv_t m_saved;
};

#endif

}  // namespace ferrowyn::detail
