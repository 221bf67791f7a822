#pragma once
// Row-major views and copies of matrices of any layout, shared by the dense linear algebra.

#include <cstdint>
#include <optional>
#include <vector>

#include <ferrowyn/array.hpp>

namespace ferrowyn {

namespace detail {

/// Whether the raw storage of a matrix is its row-major element sequence.
template <class T>
bool is_row_major_matrix(const Array<T>& A) noexcept {
    return A.ndim == 2 && A.layout == Layout::RowMajor && A.strides[1] == 1 &&
           A.strides[0] == A.shape[1];
}

/// Writes the elements of the matrix A, read through its strides, to dst in row-major order.
template <class T>
void gather_row_major(const Array<T>& A, T* dst) {
    const std::uint64_t rows = A.shape[0], cols = A.shape[1];
    for (std::uint64_t i = 0; i < rows; ++i)
        for (std::uint64_t j = 0; j < cols; ++j) dst[i * cols + j] = A.at(i, j);
}

/// Row-major copy of a matrix.
template <class T>
Array<T> row_major_copy(const Array<T>& A) {
    if (is_row_major_matrix(A)) return A;
    Array<T> out(Shape{A.shape[0], A.shape[1]}, uninitialized);
    gather_row_major(A, out.data());
    return out;
}

/// Row-major elements of a matrix in a plain vector (working storage that is never a result).
template <class T>
std::vector<T> row_major_elements(const Array<T>& A) {
    if (is_row_major_matrix(A)) return std::vector<T>(A.begin(), A.end());
    std::vector<T> out(A.size);
    gather_row_major(A, out.data());
    return out;
}

/// Row-major elements of a matrix, or of a vector: the array's own storage when it already is
/// that sequence, else a copy kept in `scratch`.
template <class T>
const T* row_major_data(const Array<T>& A, std::optional<Array<T>>& scratch) {
    if (A.ndim == 1 || is_row_major_matrix(A)) return A.data();
    scratch.emplace(row_major_copy(A));
    return scratch->data();
}

}  // namespace detail

}  // namespace ferrowyn
