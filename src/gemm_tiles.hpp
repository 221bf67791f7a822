#pragma once
// Private to the GEMM library: the register-blocked block product that each instruction set
// compiles, and the table through which the dispatch reaches it.

#include <cstdint>
#include <cstring>
#include <limits>

namespace ferrowyn::detail {

/// C (mc x nc, row stride ldc) += Ap Bp over kc products, from packed panels (see `GemmKernel`).
/// `last` marks the final pass over k, after which every NaN of C is made the canonical one.
template <class T>
using BlockProduct = void (*)(const T* a_packed, const T* b_packed, T* c, std::uint64_t ldc,
                              std::uint64_t mc, std::uint64_t nc, std::uint64_t kc, bool last);

/// Packs `rows` rows of kc values of A (row stride rs, column stride cs) as the panels of
/// `GemmKernel`, each value multiplied by `sign` (1 or -1, which is exact).
template <class T>
using PackA = void (*)(const T* a, std::uint64_t rs, std::uint64_t cs, T sign, std::uint64_t rows,
                       std::uint64_t kc, T* out);

/// One compiled kernel with its register tile (mr x nr), cache blocks and packing of A.
///
/// Packed A holds an mc x kc block as panels of mr rows (the last one padded with zeros), panel
/// after panel; inside a panel, the mr values of one k index are adjacent. Packed B holds a
/// kc x nc block as panels of nr columns (padded likewise); inside a panel, the nr values of one
/// k index are adjacent. Padding is multiplied but never stored.
template <class T>
struct GemmKernel {
    BlockProduct<T> run;
    PackA<T> pack_a;
    std::uint64_t mr, nr;  ///< register tile
    std::uint64_t kc;      ///< depth of one pass: an A panel (mr x kc) stays in L1
    std::uint64_t mc;      ///< rows of packed A per block
    std::uint64_t nc;      ///< columns of packed B per block: kc x nc stays in L2
};

// The kernels of each instruction set (defined in gemm_avx2.cpp and gemm_avx512.cpp, and the
// portable one in gemm.cpp). Only call one on a CPU that has its instructions.
template <class T>
GemmKernel<T> avx2_kernel() noexcept;
template <class T>
GemmKernel<T> avx512_kernel() noexcept;
template <class T>
GemmKernel<T> portable_kernel() noexcept;

/// Depth of one pass over k. With 4 to 8 byte elements an A panel of up to 12 rows stays within
/// a 32 KiB L1 data cache, the smallest among the x86-64 cores of the last decade.
inline constexpr std::uint64_t gemm_depth = 256;
/// Bytes of packed B per block: half of a 1 MiB L2 (AMD Zen 4 and later, recent Intel server
/// cores), leaving the rest to the A panel, C tiles and prefetches.
inline constexpr std::uint64_t gemm_b_block_bytes = std::uint64_t(512) << 10;
/// Bytes of packed A per block: 2 MiB, a share of the last-level cache of one core on current
/// x86-64 server parts (AMD Zen 4 and 5 have 4 MiB per core, recent Intel 1.5 to 2 MiB) that B
/// blocks leave alone.
inline constexpr std::uint64_t gemm_a_block_bytes = std::uint64_t(2) << 20;

/// Table entry of a kernel whose register tile is mr rows of nv vectors of `bytes` bytes.
template <class T, std::uint64_t mr, std::uint64_t nv, std::uint64_t bytes>
constexpr GemmKernel<T> make_kernel(BlockProduct<T> run, PackA<T> pack_a) noexcept {
    constexpr std::uint64_t nr = nv * (bytes / sizeof(T));
    constexpr std::uint64_t nc = gemm_b_block_bytes / (gemm_depth * sizeof(T)) / nr * nr;
    constexpr std::uint64_t mc = gemm_a_block_bytes / (gemm_depth * sizeof(T)) / mr * mr;
    return GemmKernel<T>{run, pack_a, mr, nr, gemm_depth, mc, nc};
}

/// Body of every `PackA`, inlined into each kernel's entry function like `block_product`. A full
/// panel of rows with unit column stride is written in order, one k index's mr values at a time;
/// the last panel, when short, is padded with zeros.
template <class T, std::uint64_t mr>
[[gnu::always_inline]] inline void pack_a_panels(const T* a, std::uint64_t rs, std::uint64_t cs,
                                                 T sign, std::uint64_t rows, std::uint64_t kc,
                                                 T* out) {
    for (std::uint64_t ir = 0; ir < rows; ir += mr, out += mr * kc) {
        const T* panel = a + ir * rs;
        const std::uint64_t panel_rows = rows - ir < mr ? rows - ir : mr;
        if (panel_rows == mr && cs == 1) {
            for (std::uint64_t p = 0; p < kc; ++p)
#pragma GCC unroll 16
                for (std::uint64_t r = 0; r < mr; ++r) out[p * mr + r] = sign * panel[r * rs + p];
            continue;
        }
        for (std::uint64_t p = 0; p < kc; ++p) {
            for (std::uint64_t r = 0; r < panel_rows; ++r)
                out[p * mr + r] = sign * panel[r * rs + p * cs];
            for (std::uint64_t r = panel_rows; r < mr; ++r) out[p * mr + r] = T(0);
        }
    }
}

/// Body of every block product, instantiated inside each kernel's entry function (which carries
/// the instruction set) and always inlined there, so that no copy of it is compiled for any other
/// instruction set. `bytes` is the vector width; a tile is mr rows of nv vectors.
///
/// Each tile of C is loaded into registers, receives its kc products in ascending k order, one
/// vector multiply then one vector add per step, and is stored back: the same roundings, in the
/// same order, as the scalar loop. Edge tiles run on a zero-padded copy of C.
///
/// Which NaN an operation returns when both operands are NaN depends on which operand the
/// compiler placed first, so every path of the GEMM replaces NaN results by the canonical quiet
/// NaN: this pass does it in registers before the final store.
template <class T, std::uint64_t mr, std::uint64_t nv, std::uint64_t bytes>
[[gnu::always_inline]] inline void block_product(const T* ap, const T* bp, T* c, std::uint64_t ldc,
                                                 std::uint64_t mc, std::uint64_t nc,
                                                 std::uint64_t kc, bool last) {
    typedef T Vec __attribute__((vector_size(bytes)));
    constexpr std::uint64_t lanes = bytes / sizeof(T);
    constexpr std::uint64_t nr = nv * lanes;

    for (std::uint64_t ir = 0; ir < mc; ir += mr) {
        const T* a_panel = ap + ir * kc;
        const std::uint64_t rows = mc - ir < mr ? mc - ir : mr;
        for (std::uint64_t jr = 0; jr < nc; jr += nr) {
            const T* b_panel = bp + jr * kc;
            const std::uint64_t cols = nc - jr < nr ? nc - jr : nr;
            const bool edge = rows < mr || cols < nr;

            alignas(64) T padded[mr * nr];
            T* tile = c + ir * ldc + jr;
            std::uint64_t ld = ldc;
            if (edge) {
                std::memset(padded, 0, sizeof(padded));
                for (std::uint64_t r = 0; r < rows; ++r)
                    std::memcpy(padded + r * nr, tile + r * ldc, cols * sizeof(T));
                tile = padded;
                ld = nr;
            }

            Vec acc[mr][nv];
#pragma GCC unroll 16
            for (std::uint64_t r = 0; r < mr; ++r)
#pragma GCC unroll 8
                for (std::uint64_t v = 0; v < nv; ++v)
                    std::memcpy(&acc[r][v], tile + r * ld + v * lanes, sizeof(Vec));

            for (std::uint64_t p = 0; p < kc; ++p) {
                Vec b[nv];
#pragma GCC unroll 8
                for (std::uint64_t v = 0; v < nv; ++v)
                    std::memcpy(&b[v], b_panel + p * nr + v * lanes, sizeof(Vec));
#pragma GCC unroll 16
                for (std::uint64_t r = 0; r < mr; ++r) {
                    const T a = a_panel[p * mr + r];
#pragma GCC unroll 8
                    for (std::uint64_t v = 0; v < nv; ++v) {
                        const Vec product = a * b[v];
                        acc[r][v] = product + acc[r][v];
                    }
                }
            }

            if (last) {
                const Vec nan = Vec{} + std::numeric_limits<T>::quiet_NaN();
#pragma GCC unroll 16
                for (std::uint64_t r = 0; r < mr; ++r)
#pragma GCC unroll 8
                    for (std::uint64_t v = 0; v < nv; ++v)
                        acc[r][v] = acc[r][v] == acc[r][v] ? acc[r][v] : nan;
            }

#pragma GCC unroll 16
            for (std::uint64_t r = 0; r < mr; ++r)
#pragma GCC unroll 8
                for (std::uint64_t v = 0; v < nv; ++v)
                    std::memcpy(tile + r * ld + v * lanes, &acc[r][v], sizeof(Vec));

            if (edge) {
                for (std::uint64_t r = 0; r < rows; ++r)
                    std::memcpy(c + (ir + r) * ldc + jr, padded + r * nr, cols * sizeof(T));
            }
        }
    }
}

}  // namespace ferrowyn::detail
