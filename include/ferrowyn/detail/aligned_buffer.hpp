#pragma once
// 64-byte aligned element storage and the size checks made before allocating it.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ferrowyn::detail {

/// Alignment of every storage block: one cache line, and enough for any vector load.
inline constexpr std::size_t storage_alignment = 64;

/// Blocks of at least this size ask the kernel for transparent huge pages, which makes the
/// first touch of large results several times cheaper (the same threshold as NumPy's).
inline constexpr std::size_t huge_page_threshold = std::size_t(4) << 20;

/// Largest element count whose byte size, rounded up to the alignment, is representable.
template <class T>
constexpr std::uint64_t max_element_count() {
    return (std::uint64_t(PTRDIFF_MAX) - storage_alignment) / sizeof(T);
}

[[noreturn]] inline void throw_shape_too_large() {
    throw std::length_error("Array: shape too large");
}

/// Product of the extents of `shape`, refusing an empty shape, a zero extent, and a product
/// whose byte size is not representable (before anything is allocated).
template <class T>
std::uint64_t checked_element_count(const std::vector<std::uint64_t>& shape) {
    if (shape.empty()) throw std::invalid_argument("Array: shape cannot be empty");
    std::uint64_t n = 1;
    bool overflow = false;
    for (std::uint64_t extent : shape) {
        if (extent == 0) throw std::invalid_argument("Array: dimension cannot be 0");
        overflow |= __builtin_mul_overflow(n, extent, &n);
    }
    if (overflow || n > max_element_count<T>()) throw_shape_too_large();
    return n;
}

/// Product of any extents (the empty product is 1), refusing only unrepresentable sizes.
template <class T>
std::uint64_t checked_product(const std::vector<std::uint64_t>& shape) {
    std::uint64_t n = 1;
    bool overflow = false;
    for (std::uint64_t extent : shape) overflow |= __builtin_mul_overflow(n, extent, &n);
    if (overflow || n > max_element_count<T>()) throw_shape_too_large();
    return n;
}

template <class T>
std::uint64_t checked_length(std::uint64_t n) {
    if (n > max_element_count<T>()) throw_shape_too_large();
    return n;
}

/// Allocates `bytes` rounded up to a multiple of the alignment; nothing for zero bytes.
inline void* aligned_allocate(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    std::size_t rounded = (bytes + storage_alignment - 1) / storage_alignment * storage_alignment;
    void* p = std::aligned_alloc(storage_alignment, rounded);
    if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (rounded >= huge_page_threshold) {
        constexpr std::uintptr_t page = 4096;
        std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
        std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(p) + rounded) & ~(page - 1);
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    return p;
}

/// Owning block of `count` trivially copyable elements. Elements start indeterminate; `zero`
/// clears them.
template <class T>
class AlignedBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "AlignedBuffer holds plain numbers only");

    struct Release {
        void operator()(T* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<T, Release> m_data;
    std::uint64_t m_count = 0;

public:
    AlignedBuffer() noexcept = default;
    explicit AlignedBuffer(std::uint64_t count)
        : m_data(static_cast<T*>(aligned_allocate(count * sizeof(T)))), m_count(count) {}
    AlignedBuffer(const AlignedBuffer& other) : AlignedBuffer(other.m_count) {
        if (m_count != 0) std::memcpy(m_data.get(), other.m_data.get(), m_count * sizeof(T));
    }
    AlignedBuffer(AlignedBuffer&& other) noexcept
        : m_data(std::move(other.m_data)), m_count(std::exchange(other.m_count, 0)) {}
    AlignedBuffer& operator=(const AlignedBuffer& other) {
        if (this != &other) *this = AlignedBuffer(other);
        return *this;
    }
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
        m_data = std::move(other.m_data);
        m_count = std::exchange(other.m_count, 0);
        return *this;
    }

    T* data() noexcept { return m_data.get(); }
    const T* data() const noexcept { return m_data.get(); }
    std::uint64_t count() const noexcept { return m_count; }
    void zero() noexcept {
        if (m_count != 0) std::memset(static_cast<void*>(m_data.get()), 0, m_count * sizeof(T));
    }
};

}  // namespace ferrowyn::detail
