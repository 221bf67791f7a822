// The AVX-512 plane-rotation body. Only the entry function carries the instruction set, so
// nothing else compiled here can leak AVX-512 code into callers on other CPUs.

#include <cstddef>
#include <cstdint>

#include "plane_rotations_body.hpp"

namespace ferrowyn::detail {

#if defined(__x86_64__) || defined(_M_X64)

namespace {

__attribute__((target("avx512f,avx512dq,avx512vl"))) void avx512_rows(
    double* rows, std::uint64_t stride, std::uint64_t width, const PlaneRotation* rotations,
    std::size_t count) {
    rotate_rows_in_blocks<64>(rows, stride, width, rotations, count);
}

}  // namespace

RotateRows avx512_rotate_rows() noexcept { return &avx512_rows; }

#endif

}  // namespace ferrowyn::detail
