#pragma once
// 64-byte aligned element storage, the size checks made before allocating it, the process-wide
// cache of freed mapped blocks, and the standard allocator over those blocks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#endif

#include <ferrowyn/detail/environment.hpp>

namespace ferrowyn::detail {

/// Alignment of every storage block: one cache line, and enough for any vector load.
inline constexpr std::size_t storage_alignment = 64;

/// Blocks of at least this size are mapped on their own and kept in the block cache when freed;
/// smaller ones come from the C heap. glibc maps blocks from 128 KiB up (its default mmap
/// threshold) and gives them back on free, and trims the top of its heap once 128 KiB lie free
/// there: results from about 64 KiB up then faulted in all their pages again on every call.
inline constexpr std::size_t mapped_block_threshold = std::size_t(64) << 10;

/// Mapped blocks of at least this size are rounded to huge pages, aligned to them and advised for
/// transparent huge pages. The value is NumPy's huge-page threshold: below it a huge page rarely
/// fills.
inline constexpr std::size_t large_block_threshold = std::size_t(4) << 20;

/// Size of an ordinary page on x86-64 and most Linux targets; mapped blocks below
/// large_block_threshold come in whole multiples of it (the kernel rounds to larger pages itself).
inline constexpr std::size_t page_size = std::size_t(4) << 10;

/// Size and alignment of an x86-64 transparent huge page (one page-middle-directory entry).
/// Large blocks are mapped in whole multiples of it, so cached blocks come in few sizes.
inline constexpr std::size_t huge_page_size = std::size_t(2) << 20;

/// A cached block serves a request only when at most 1/8 of it would stay unused: the waste is
/// address space, and a block that much larger is better kept for a request of its own size.
inline constexpr std::size_t cache_waste_divisor = 8;

/// Default limit of the block cache: 256 MiB holds three results of 10^7 doubles (78 MiB each
/// once rounded to huge pages), the working set of a loop of large element-wise operations,
/// while the memory kept idle stays small next to what such a loop touches anyway.
inline constexpr std::uint64_t default_block_cache_bytes = std::uint64_t(256) << 20;

/// Environment variable that sets the cache limit in bytes (decimal digits only), read once.
inline constexpr const char* block_cache_variable = "FWN_BLOCK_CACHE_BYTES";

/// Largest element count whose byte size, rounded up to the alignment, is representable.
template <class T>
constexpr std::uint64_t max_element_count() {
    return (std::uint64_t(PTRDIFF_MAX) - storage_alignment) / sizeof(T);
}

[[noreturn]] inline void throw_shape_too_large() {
    throw std::length_error("Array: shape too large");
}

/// Product of any extents (the empty product is 1, a zero extent makes it 0), refusing shapes
/// whose non-zero extents multiply to an unrepresentable size, as NumPy does, so that the dense
/// strides of any accepted shape are representable too.
template <class T>
std::uint64_t checked_product(const std::vector<std::uint64_t>& shape) {
    std::uint64_t n = 1;
    bool overflow = false, empty = false;
    for (std::uint64_t extent : shape) {
        if (extent == 0)
            empty = true;
        else
            overflow |= __builtin_mul_overflow(n, extent, &n);
    }
    if (overflow || n > max_element_count<T>()) throw_shape_too_large();
    return empty ? 0 : n;
}

template <class T>
std::uint64_t checked_length(std::uint64_t n) {
    if (n > max_element_count<T>()) throw_shape_too_large();
    return n;
}

/// `value` rounded up to a multiple of `multiple` (> 0), for byte counts here and for element
/// counts in the GEMM's packing; the caller rules out overflow.
constexpr std::size_t round_up(std::size_t value, std::size_t multiple) noexcept {
    return (value + multiple - 1) / multiple * multiple;
}

/// Whether blocks of `length` bytes (already rounded to the alignment) are mapped on their own.
/// Only Linux maps them: elsewhere every block comes from the heap and nothing is cached.
constexpr bool is_mapped_length(std::size_t length) noexcept {
#if defined(__linux__)
    return length >= mapped_block_threshold;
#else
    (void)length;
    return false;
#endif
}

/// Length of the mapping that holds `rounded` bytes: whole huge pages for large blocks, whole
/// pages below. Precondition: is_mapped_length(rounded).
constexpr std::size_t mapped_length(std::size_t rounded) noexcept {
    return round_up(rounded, rounded >= large_block_threshold ? huge_page_size : page_size);
}

/// Limit in bytes from the text of the environment variable, or the default when the text is
/// absent or not a plain decimal number of bytes that fits in 64 bits.
inline std::uint64_t parse_block_cache_limit(const char* text) noexcept {
    if (text == nullptr || *text == '\0') return default_block_cache_bytes;
    return parse_decimal(text).value_or(default_block_cache_bytes);
}

/// The limit that FWN_BLOCK_CACHE_BYTES sets; an invalid value is recorded as refused.
inline std::uint64_t block_cache_limit_from_environment() {
    const std::optional<std::string> text = environment_value(block_cache_variable);
    const std::uint64_t limit = parse_block_cache_limit(text ? text->c_str() : nullptr);
    if (text && !parse_decimal(*text))
        environment_complaints().add(block_cache_variable, *text, "a number of bytes in decimal",
                                     std::to_string(limit));
    return limit;
}

#if defined(__linux__)

/// Maps `length` bytes (a multiple of the huge page size) at a huge-page boundary, or returns
/// nullptr when the kernel refuses. The advice comes only here, on a mapping of our own that
/// huge pages fill exactly. Given to heap blocks, it made each regrowth of the heap fault in
/// fresh huge pages plus small pages at the unaligned ends, and the heap regrew whenever a
/// freed block came back shifted by another allocation: a large result then cost 20 times its
/// arithmetic.
inline void* map_huge_block(std::size_t length) noexcept {
    const std::size_t span = length + huge_page_size;  // room to slide to a boundary
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = round_up(start, huge_page_size);
    const std::size_t head = aligned - start;
    if (head != 0) munmap(raw, head);
    munmap(reinterpret_cast<void*>(aligned + length), span - head - length);
    void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    madvise(block, length, MADV_HUGEPAGE);  // only advice: failure leaves ordinary pages
#endif
    return block;
}

/// Maps `length` bytes (a multiple of the page size, or of the huge page size from
/// large_block_threshold up), or returns nullptr when the kernel refuses.
inline void* map_block(std::size_t length) noexcept {
    if (length >= large_block_threshold) return map_huge_block(length);
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

inline void unmap_block(void* block, std::size_t length) noexcept { munmap(block, length); }

#endif

/// Freed mapped blocks kept for reuse, keyed by length. Thread-safe: one mutex guards the tables
/// and the limit; blocks are unmapped outside it.
///
/// Invariant: the lengths of the cached blocks add up to at most the limit. A block is handed
/// to the request of the smallest fitting length (the most recently freed among equals), and
/// the least recently freed blocks go first when room is needed.
class BlockCache {
public:
    explicit BlockCache(std::uint64_t limit) noexcept : m_limit(limit) {}
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    /// A cached block of at least `length` bytes that wastes at most 1/cache_waste_divisor of
    /// itself, removed from the cache, with its length; {nullptr, 0} when none fits.
    std::pair<void*, std::size_t> take(std::size_t length) noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto fit = m_blocks.lower_bound(length);
        if (fit == m_blocks.end() || fit->first - length > fit->first / cache_waste_divisor)
            return {nullptr, 0};
        fit = std::prev(m_blocks.upper_bound(fit->first));  // the newest of that length
        std::pair<void*, std::size_t> block{fit->second.base, fit->first};
        m_bytes -= fit->first;
        m_by_age.erase(fit->second.age);
        m_blocks.erase(fit);
        return block;
    }

    /// Keeps a freed block if it fits under the limit, evicting the oldest blocks to make
    /// room; otherwise (or when the table cannot grow) it is unmapped.
    void keep(void* base, std::size_t length) noexcept {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (length <= m_limit && m_bytes + length > m_limit) evict_oldest(lock);
        if (length <= m_limit) {
            try {
                const std::uint64_t age = ++m_clock;
                const auto entry = m_blocks.emplace(length, Entry{base, age});
                try {
                    m_by_age.emplace(age, entry);
                } catch (const std::bad_alloc&) {
                    m_blocks.erase(entry);
                    throw;
                }
                m_bytes += length;
                return;
            } catch (const std::bad_alloc&) {
                // no room for a table entry: the block goes back to the kernel below
            }
        }
        lock.unlock();
        unmap(base, length);
    }

    /// Sets the limit, evicts the oldest blocks until the cache fits under it, and returns the
    /// previous limit.
    std::uint64_t set_limit(std::uint64_t limit) noexcept {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::uint64_t previous = std::exchange(m_limit, limit);
        while (m_bytes > m_limit) evict_oldest(lock);
        return previous;
    }

    /// Gives every cached block back to the kernel; the limit stays.
    void clear() noexcept {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_blocks.empty()) evict_oldest(lock);
    }

    std::uint64_t limit() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_limit;
    }
    /// Total length of the cached blocks.
    std::uint64_t bytes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }

    // Fork handlers: holding the mutex across fork() keeps the table consistent in the child,
    // whose copy of the mutex would otherwise stay locked forever if another thread held it.
    // The child keeps the cached blocks: its mappings are private copies of the parent's.
    void lock_for_fork() noexcept { m_mutex.lock(); }
    void unlock_after_fork() noexcept { m_mutex.unlock(); }

private:
    struct Entry {
        void* base;
        std::uint64_t age;  ///< release order: larger is newer
    };
    using ByLength = std::multimap<std::size_t, Entry>;

    /// Removes the least recently freed block and unmaps it with the mutex released, since
    /// giving pages back takes long. Precondition: `lock` holds the mutex, the tables are not
    /// empty.
    void evict_oldest(std::unique_lock<std::mutex>& lock) noexcept {
        const auto oldest = m_by_age.begin();
        auto victim = m_blocks.extract(oldest->second);
        m_by_age.erase(oldest);
        m_bytes -= victim.key();
        lock.unlock();
        unmap(victim.mapped().base, victim.key());
        lock.lock();
    }

    static void unmap(void* base, std::size_t length) noexcept {
#if defined(__linux__)
        unmap_block(base, length);
#else
        (void)base, (void)length;  // nothing is ever cached without mapped blocks
#endif
    }

    std::mutex m_mutex;
    ByLength m_blocks;                                  ///< equal lengths in release order
    std::map<std::uint64_t, ByLength::iterator> m_by_age;  ///< the same blocks, oldest first
    std::uint64_t m_bytes = 0;
    std::uint64_t m_limit;
    std::uint64_t m_clock = 0;
};

/// The process-wide cache, created on first use with the limit from FWN_BLOCK_CACHE_BYTES.
/// Never destroyed, so that arrays freed late in process exit (by other static destructors or
/// by threads still running) find it alive; the kernel takes the cached blocks back at exit.
inline BlockCache& block_cache() {
    static BlockCache& cache = []() -> BlockCache& {
        auto& created = *new BlockCache(block_cache_limit_from_environment());
#if defined(__linux__)
        pthread_atfork([] { block_cache().lock_for_fork(); },
                       [] { block_cache().unlock_after_fork(); },
                       [] { block_cache().unlock_after_fork(); });
#endif
        return created;
    }();
    return cache;
}

/// A block of `rounded` bytes from the C heap, 64-byte aligned, or nullptr. It comes from malloc
/// with room to slide to the alignment; the address malloc gave sits just below the block.
/// aligned_alloc split an oversized chunk and freed its ends, which merged into the top of the
/// heap and made glibc trim it, so the next result of the same size faulted its pages in again;
/// it also bypassed malloc's per-thread cache of small chunks.
inline void* heap_allocate(std::size_t rounded) noexcept {
    void* raw = std::malloc(rounded + storage_alignment);  // malloc aligns to at least 8 bytes
    if (!raw) return nullptr;
    const std::size_t aligned =
        round_up(reinterpret_cast<std::uintptr_t>(raw) + sizeof raw, storage_alignment);
    void* block = reinterpret_cast<void*>(aligned);
    std::memcpy(static_cast<char*>(block) - sizeof raw, &raw, sizeof raw);
    return block;
}

/// Returns a block from `heap_allocate`.
inline void heap_release(void* block) noexcept {
    void* raw;
    std::memcpy(&raw, static_cast<char*>(block) - sizeof raw, sizeof raw);
    std::free(raw);
}

/// A block handed out by `allocate_block`.
struct Block {
    void* data = nullptr;
    std::size_t length = 0;  ///< what `release_block` needs back; at least the bytes asked for
    bool zeroed = false;     ///< fresh from the kernel, hence all zero
};

/// Allocates at least `bytes` bytes, 64-byte aligned; nothing for zero bytes. Blocks from
/// mapped_block_threshold up come from the cache when one fits, else from a mapping of their own
/// (rounded to pages, large ones to huge pages); a failed mapping empties the cache and tries once
/// more. Smaller blocks come from the C heap.
/// \throws std::bad_alloc when the memory cannot be had, or for more than PTRDIFF_MAX bytes.
inline Block allocate_block(std::size_t bytes) {
    if (bytes == 0) return {};
    if (bytes > std::size_t(PTRDIFF_MAX)) throw std::bad_alloc();  // no rounding overflows below
    const std::size_t rounded = round_up(bytes, storage_alignment);
#if defined(__linux__)
    if (is_mapped_length(rounded)) {
        const std::size_t length = mapped_length(rounded);
        BlockCache& cache = block_cache();
        if (auto [base, cached_length] = cache.take(length); base) return {base, cached_length};
        void* block = map_block(length);
        if (!block) {
            cache.clear();
            block = map_block(length);
        }
        if (!block) throw std::bad_alloc();
        return {block, length, true};
    }
#endif
    void* p = heap_allocate(rounded);
    if (!p) throw std::bad_alloc();
    return {p, rounded};
}

/// Returns a block from `allocate_block` (a mapped one goes to the cache or back to the kernel).
inline void release_block(void* data, std::size_t length) noexcept {
    if (!data) return;
#if defined(__linux__)
    if (is_mapped_length(length)) {
        block_cache().keep(data, length);
        return;
    }
#endif
    heap_release(data);
}

/// Owning block of `count` trivially copyable elements. Elements start indeterminate; `zero`
/// clears them (skipping the write when the pages are known to be fresh from the kernel).
template <class T>
class AlignedBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "AlignedBuffer holds plain numbers only");

    /// Gives a block back to the library, or hands memory it never allocated back to its owner.
    struct Release {
        std::size_t length = 0;
        void (*foreign)(void*) noexcept = nullptr;  ///< set for borrowed memory only
        void* context = nullptr;
        void operator()(T* p) const noexcept {
            if (foreign)
                foreign(context);
            else
                release_block(p, length);
        }
    };
    std::unique_ptr<T, Release> m_data;
    std::uint64_t m_count = 0;
    bool m_known_zero = false;  ///< all zero and not yet handed out for writing

    explicit AlignedBuffer(std::uint64_t count, Block block) noexcept
        : m_data(static_cast<T*>(block.data), Release{block.length}),
          m_count(count),
          m_known_zero(block.zeroed) {}

public:
    AlignedBuffer() noexcept = default;
    explicit AlignedBuffer(std::uint64_t count)
        : AlignedBuffer(count, allocate_block(count * sizeof(T))) {}
    AlignedBuffer(const AlignedBuffer& other) : AlignedBuffer(other.m_count) {
        if (m_count != 0) std::memcpy(m_data.get(), other.m_data.get(), m_count * sizeof(T));
        m_known_zero = false;
    }
    AlignedBuffer(AlignedBuffer&& other) noexcept
        : m_data(std::move(other.m_data)),
          m_count(std::exchange(other.m_count, 0)),
          m_known_zero(std::exchange(other.m_known_zero, false)) {}
    AlignedBuffer& operator=(const AlignedBuffer& other) {
        if (this != &other) *this = AlignedBuffer(other);
        return *this;
    }
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
        m_data = std::move(other.m_data);
        m_count = std::exchange(other.m_count, 0);
        m_known_zero = std::exchange(other.m_known_zero, false);
        return *this;
    }

    /// Buffer over `count` elements at `data` that the library did not allocate: the storage is
    /// never resized in place, and `release(context)` runs once when it goes. The caller keeps
    /// the memory valid until then and knows `data` (non-null) is aligned for T.
    static AlignedBuffer borrowed(T* data, std::uint64_t count, void (*release)(void*) noexcept,
                                  void* context) noexcept {
        AlignedBuffer out;
        out.m_data = std::unique_ptr<T, Release>(data, Release{0, release, context});
        out.m_count = count;
        return out;
    }

    /// Writable elements; from here on the buffer no longer counts as known zero.
    T* data() noexcept {
        m_known_zero = false;
        return m_data.get();
    }
    const T* data() const noexcept { return m_data.get(); }
    std::uint64_t count() const noexcept { return m_count; }
    void zero() noexcept {
        if (m_count != 0 && !m_known_zero)
            std::memset(static_cast<void*>(m_data.get()), 0, m_count * sizeof(T));
        m_known_zero = true;
    }
};

/// Standard allocator over the library's storage blocks, so that large sparse arrays come from
/// huge pages and the cache of freed blocks as array storage does. Each block starts with one
/// aligned header holding its length, which the release needs back. Elements constructed
/// without a value are left indeterminate: sizing an array does not write it before the caller
/// does.
template <class T>
struct BlockAllocator {
    using value_type = T;

    BlockAllocator() noexcept = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > (std::size_t(PTRDIFF_MAX) / 2 - header) / sizeof(T)) throw std::bad_alloc();
        const Block block = allocate_block(header + n * sizeof(T));
        std::memcpy(block.data, &block.length, sizeof block.length);
        return reinterpret_cast<T*>(static_cast<char*>(block.data) + header);
    }
    void deallocate(T* p, std::size_t) noexcept {
        char* base = reinterpret_cast<char*>(p) - header;
        std::size_t length;
        std::memcpy(&length, base, sizeof length);
        release_block(base, length);
    }

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const BlockAllocator&, const BlockAllocator&) noexcept { return true; }
    friend bool operator!=(const BlockAllocator&, const BlockAllocator&) noexcept { return false; }

private:
    static constexpr std::size_t header = storage_alignment;
};

}  // namespace ferrowyn::detail

namespace ferrowyn {

/// Limit in bytes of the process-wide cache of freed blocks of at least 64 KiB.
/// Defaults to 256 MiB; the environment variable FWN_BLOCK_CACHE_BYTES, read once at first use,
/// sets another (0 turns the cache off).
inline std::uint64_t block_cache_limit() { return detail::block_cache().limit(); }

/// Sets the limit of the block cache, giving the blocks beyond it back to the kernel at once,
/// and returns the previous limit. 0 turns the cache off and empties it.
inline std::uint64_t set_block_cache_limit(std::uint64_t bytes) {
    return detail::block_cache().set_limit(bytes);
}

/// Total length of the blocks the cache holds now (always at most the limit).
inline std::uint64_t block_cache_bytes() { return detail::block_cache().bytes(); }

}  // namespace ferrowyn
