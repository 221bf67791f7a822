#pragma once
// The dense N-dimensional array of the core: element types, storage, conversion, shape operations.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <ferrowyn/detail/aligned_buffer.hpp>
#include <ferrowyn/detail/element_types.hpp>
#include <ferrowyn/detail/strided_walk.hpp>

namespace ferrowyn {

/// Memory order. Every array the library creates is `RowMajor`; any non-zero value reads as
/// column-major. Operations read either order through the strides (or one row-major gather,
/// `detail::row_major`) and see the same elements.
enum class Layout : std::uint8_t { RowMajor = 0, ColMajor = 1 };

using Shape = std::vector<std::uint64_t>;

namespace detail {

/// Calls `f(k, stride)` for every axis k of a dense array of `shape` stored in `order`: the
/// stride is the product of the extents of the axes that vary faster (those after k in row-major
/// order, before k in column-major order).
template <class F>
void for_each_dense_stride(const Shape& shape, Layout order, F&& f) {
    std::uint64_t running = 1;
    const std::size_t n = shape.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = order == Layout::RowMajor ? n - 1 - i : i;
        f(k, running);
        running *= shape[k];
    }
}

}  // namespace detail

/// Tag selecting the constructor that leaves elements indeterminate, for results whose every
/// element the caller writes before the array is read.
struct Uninitialized {};
inline constexpr Uninitialized uninitialized{};

template <class U, class T>
U convert_element(T x) noexcept;

/// Element type of a sum along an axis: bool elements are counted in i64 (NumPy's rule), the
/// numeric types sum in themselves.
template <class T>
using sum_element_t = std::conditional_t<std::is_same_v<T, bool>, std::int64_t, T>;

namespace detail {

/// Whether the floating value x truncates to a value of the integer type U (false for NaN and
/// the infinities). 2^digits is exact in floating arithmetic and bounds U's range from above;
/// its negation is U's minimum.
template <class U, class T>
constexpr bool in_integer_range(T x) noexcept {
    constexpr T limit = T(std::uint64_t(1) << std::numeric_limits<U>::digits);
    return x >= -limit && x < limit;
}

}  // namespace detail

/// Owning, contiguous, N-dimensional array of one of the five element types.
///
/// Values are plain: copies are deep, and every operation returns a new array except `reshape`.
/// Storage is one 64-byte aligned block. Element-wise members are defined in
/// <ferrowyn/elementwise.hpp> and reductions in <ferrowyn/reduce.hpp>; include those (or
/// <ferrowyn/ferrowyn.hpp>) to use them.
template <class T>
class Array {
    detail::AlignedBuffer<T> m_storage;

public:
    using value_type = T;

    std::uint64_t size = 0;
    std::uint64_t ndim = 0;
    Shape shape;
    Shape strides;
    DTypeCode dtype = ElementTraits<T>::code;
    Layout layout = Layout::RowMajor;

    /// Array of `shape`, every element zero. Any extent may be 0 (an array without elements); the
    /// empty shape makes a zero-dimensional array of one element.
    /// \throws std::length_error "Array: shape too large" when the byte size is not representable.
    explicit Array(Shape shape_, Layout layout_ = Layout::RowMajor)
        : Array(std::move(shape_), layout_, uninitialized) {
        m_storage.zero();
    }

    /// Array of `shape` whose elements the caller must all write before reading.
    Array(Shape shape_, Layout layout_, Uninitialized) : shape(std::move(shape_)), layout(layout_) {
        size = detail::checked_product<T>(shape);
        ndim = shape.size();
        m_storage = detail::AlignedBuffer<T>(size);
        compute_strides();
    }
    Array(Shape shape_, Uninitialized tag) : Array(std::move(shape_), Layout::RowMajor, tag) {}

    /// One-dimensional array of length n (n = 0 allowed), every element zero.
    explicit Array(std::uint64_t n, Layout layout_ = Layout::RowMajor)
        : m_storage(detail::checked_length<T>(n)), size(n), ndim(1), shape{n}, layout(layout_) {
        m_storage.zero();
        compute_strides();
    }

    /// Uninitialised array of any shape a result can have, the empty shape of a zero-dimensional
    /// array (one element) included.
    static Array with_shape(Shape s) { return Array(std::move(s), uninitialized); }

    /// Row-major array of `s` (the empty shape of a zero-dimensional array included) over
    /// `storage`, which must hold exactly its element count; borrowed storage is used in place.
    /// \throws std::invalid_argument "Array: storage does not match shape";
    ///         std::length_error "Array: shape too large".
    static Array over(Shape s, detail::AlignedBuffer<T> storage) {
        const std::uint64_t n = detail::checked_product<T>(s);
        if (storage.count() != n)
            throw std::invalid_argument("Array: storage does not match shape");
        Array a;
        a.m_storage = std::move(storage);
        a.size = n;
        a.shape = std::move(s);
        a.ndim = a.shape.size();
        a.compute_strides();
        return a;
    }

    static Array zeros(Shape s) { return Array(std::move(s)); }
    static Array ones(Shape s) {
        Array a(std::move(s), uninitialized);
        a.fill(T(1));
        return a;
    }

    T* data() noexcept { return m_storage.data(); }
    const T* data() const noexcept { return m_storage.data(); }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + size; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size; }

    /// Element at storage position p.
    /// \throws std::out_of_range "Array index out of bounds" when p >= size.
    T& operator[](std::uint64_t p) {
        if (p >= size) throw std::out_of_range("Array index out of bounds");
        return data()[p];
    }
    const T& operator[](std::uint64_t p) const {
        if (p >= size) throw std::out_of_range("Array index out of bounds");
        return data()[p];
    }

    /// Element (i, j) of a matrix.
    /// \throws std::logic_error unless ndim == 2; std::out_of_range outside the extents.
    T& at(std::uint64_t i, std::uint64_t j) { return data()[matrix_offset(i, j)]; }
    const T& at(std::uint64_t i, std::uint64_t j) const { return data()[matrix_offset(i, j)]; }

    void fill(T value) noexcept { std::fill(begin(), end(), value); }

    /// Dense strides of `shape` under `layout`, counted in elements.
    void compute_strides() {
        strides.resize(ndim);
        detail::for_each_dense_stride(
            shape, layout, [&](std::size_t k, std::uint64_t stride) { strides[k] = stride; });
    }

    /// Whether `strides` are the dense strides of `shape` under `order`.
    bool is_dense(Layout order) const noexcept {
        bool dense = strides.size() == shape.size();
        if (dense)
            detail::for_each_dense_stride(shape, order, [&](std::size_t k, std::uint64_t stride) {
                dense &= strides[k] == stride;
            });
        return dense;
    }

    /// Row-major copy with every element converted to U (see `convert_element`), read through
    /// the strides whatever the layout.
    template <class U>
    Array<U> astype() const {
        Array<U> out = Array<U>::with_shape(shape);
        const T* src = data();
        U* dst = out.data();
        if constexpr (std::is_same_v<T, U> && !std::is_same_v<T, bool>) {
            if (is_dense(Layout::RowMajor)) {
                if (size != 0) std::memcpy(dst, src, size * sizeof(T));
                return out;
            }
        }
        detail::map_row_major(src, shape, strides, dst,
                              [](const T* p) { return convert_element<U>(load(p)); });
        return out;
    }

    /// Gives the array a new shape in place, keeping the row-major order of its elements; the
    /// result is row-major (an array stored in another order is first gathered). A different
    /// element count keeps the leading elements and pads with zeros; an empty shape makes a
    /// zero-dimensional array of one element. On allocation failure the array is unchanged.
    void reshape(Shape new_shape) {
        std::uint64_t n = detail::checked_product<T>(new_shape);
        if (!is_dense(Layout::RowMajor)) {
            Array gathered = astype<T>();
            gathered.reshape(std::move(new_shape));
            *this = std::move(gathered);
            return;
        }
        if (n != size) {
            detail::AlignedBuffer<T> grown(n);
            std::uint64_t kept = std::min(n, size);
            if (kept != 0) std::memcpy(grown.data(), data(), kept * sizeof(T));
            std::fill(grown.data() + kept, grown.data() + n, T{});
            m_storage = std::move(grown);
            size = n;
        }
        shape = std::move(new_shape);
        ndim = shape.size();
        layout = Layout::RowMajor;
        compute_strides();
    }

    /// Row-major transposed copy of a matrix.
    /// \throws std::logic_error "transpose requires 2-D" unless ndim == 2.
    Array transpose() const;

    // Element-wise members, defined in <ferrowyn/elementwise.hpp>. T must be numeric.
    Array add(const Array& rhs) const;
    Array subtract(const Array& rhs) const;
    Array multiply(const Array& rhs) const;
    Array divide(const Array& rhs) const;
    Array scale(T s) const;

    // Reductions, defined in <ferrowyn/reduce.hpp>. The whole-array ones need a numeric T.
    T sum() const;
    T min() const;
    T max() const;
    double mean() const;
    template <class F>
    Array reduce_axis(std::uint64_t axis, F f, T init) const;
    Array<sum_element_t<T>> sum_axis(std::uint64_t axis) const;
    Array minmax_axis(std::uint64_t axis, bool is_min) const;
    Array<double> mean_axis(std::uint64_t axis) const;

    /// Reads an element; a bool is read as its byte so that foreign writes through the buffer
    /// export (any non-zero byte) still read as true.
    static T load(const T* p) noexcept {
        if constexpr (std::is_same_v<T, bool>) {
            unsigned char byte;
            std::memcpy(&byte, p, 1);
            return byte != 0;
        } else {
            return *p;
        }
    }

private:
    Array() = default;  // for `over`, which sets every member

    std::uint64_t matrix_offset(std::uint64_t i, std::uint64_t j) const {
        if (ndim != 2) throw std::logic_error("at(i,j) requires ndim==2");
        if (i >= shape[0] || j >= shape[1]) throw std::out_of_range("at(i,j) out of bounds");
        return i * strides[0] + j * strides[1];
    }
};

/// Converts one element by the library's rules: integers wrap to the narrower type, floating
/// values truncate toward zero into integers (NaN and out-of-range give the most negative
/// value), and anything non-zero (NaN included) is true.
template <class U, class T>
U convert_element(T x) noexcept {
    if constexpr (std::is_same_v<U, bool>) {
        return !(x == T(0));
    } else if constexpr (std::is_floating_point_v<T> && std::is_integral_v<U>) {
        if (!detail::in_integer_range<U>(x)) return std::numeric_limits<U>::min();
        return static_cast<U>(x);
    } else {
        return static_cast<U>(x);
    }
}

template <class T>
Array<T> Array<T>::transpose() const {
    if (ndim != 2) throw std::logic_error("transpose requires 2-D");
    const std::uint64_t rows = shape[0], cols = shape[1];
    Array out(Shape{cols, rows}, uninitialized);
    const T* src = data();
    T* dst = out.data();
    // Tiles keep both the reads and the writes within a few cache lines.
    constexpr std::uint64_t tile = 32;
    for (std::uint64_t i0 = 0; i0 < rows; i0 += tile)
        for (std::uint64_t j0 = 0; j0 < cols; j0 += tile)
            for (std::uint64_t i = i0; i < std::min(i0 + tile, rows); ++i)
                for (std::uint64_t j = j0; j < std::min(j0 + tile, cols); ++j)
                    dst[j * rows + i] = load(src + i * strides[0] + j * strides[1]);
    return out;
}

namespace detail {

/// Row-major multi-index of storage position q over `shape`.
inline void unravel_index(std::uint64_t q, const Shape& shape, std::uint64_t* index) noexcept {
    for (std::uint64_t k = shape.size(); k-- > 0;) {
        index[k] = q % shape[k];
        q /= shape[k];
    }
}

}  // namespace detail
}  // namespace ferrowyn
