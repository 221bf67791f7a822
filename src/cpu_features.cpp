// The one-time CPUID probe behind the GEMM dispatch.

#include <ferrowyn/gemm.hpp>

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#endif

namespace ferrowyn {

namespace {

#if defined(__x86_64__) || defined(_M_X64)

struct Registers {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Registers cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0) {
    Registers r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

bool bit(std::uint32_t value, int index) { return (value >> index) & 1u; }

/// Extended control register 0: which register states the operating system saves on a context
/// switch. Read only when CPUID reports OSXSAVE.
std::uint64_t xcr0() {
    std::uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t(edx) << 32) | eax;
}

// XCR0 masks: SSE and AVX (YMM upper halves) state; opmask, ZMM upper halves and ZMM16-31.
constexpr std::uint64_t ymm_state = 0x6;
constexpr std::uint64_t zmm_state = 0xE0 | ymm_state;

/// Brand text of the extended leaves 0x80000002..4: 48 bytes in a zeroed 49-byte buffer, read to
/// the first NUL, then stripped of leading and trailing spaces (0x20 only).
std::string brand_string() {
    if (cpuid(0x80000000u).eax < 0x80000004u) return {};
    char buffer[49] = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const Registers r = cpuid(0x80000002u + i);
        const std::uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
        std::memcpy(buffer + 16 * i, words, sizeof(words));
    }
    std::string text(buffer);
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

CpuFeatures probe() {
    CpuFeatures f;
    const std::uint32_t max_leaf = cpuid(0).eax;
    const Registers leaf1 = cpuid(1);
    const Registers leaf7 = max_leaf >= 7 ? cpuid(7, 0) : Registers{};
    const bool osxsave = bit(leaf1.ecx, 27);
    const std::uint64_t os_state = osxsave ? xcr0() : 0;
    const bool ymm = (os_state & ymm_state) == ymm_state;
    const bool zmm = (os_state & zmm_state) == zmm_state;

    f.sse2 = bit(leaf1.edx, 26);
    f.sse41 = bit(leaf1.ecx, 19);
    f.avx = bit(leaf1.ecx, 28) && ymm;
    f.avx2 = bit(leaf7.ebx, 5) && ymm;
    f.avx512f = bit(leaf7.ebx, 16) && zmm;
    f.avx512dq = bit(leaf7.ebx, 17) && zmm;
    f.avx512vl = bit(leaf7.ebx, 31) && zmm;
    f.avx512bw = bit(leaf7.ebx, 30) && zmm;
    f.fma = bit(leaf1.ecx, 12) && ymm;
    f.brand = brand_string();
    return f;
}

#else

CpuFeatures probe() { return {}; }

#endif

}  // namespace

const CpuFeatures& cpu_features() {
    static const CpuFeatures features = probe();
    return features;
}

}  // namespace ferrowyn
