// The AVX2 plane-rotation body. Only the entry function carries the instruction set, so nothing
// else compiled here can leak AVX2 code into callers on other CPUs.

#include <cstddef>
#include <cstdint>

#include "plane_rotations_body.hpp"

namespace ferrowyn::detail {

#if defined(__x86_64__) || defined(_M_X64)

namespace {

__attribute__((target("avx2"))) void avx2_rows(double* rows, std::uint64_t stride,
                                               std::uint64_t width, const PlaneRotation* rotations,
                                               std::size_t count) {
    rotate_rows_in_blocks<32>(rows, stride, width, rotations, count);
}

}  // namespace

RotateRows avx2_rotate_rows() noexcept { return &avx2_rows; }

#endif

}  // namespace ferrowyn::detail
