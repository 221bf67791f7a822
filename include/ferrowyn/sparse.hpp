#pragma once
// Compressed sparse matrices (CSR and CSC), their assembly and products.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <ferrowyn/array.hpp>
#include <ferrowyn/detail/aligned_buffer.hpp>
#include <ferrowyn/thread_pool.hpp>

namespace ferrowyn {

/// The index by which a compressed matrix groups its entries. The grouping index is the major
/// one (rows for CSR, columns for CSC); the other is the minor one.
enum class Orientation : std::uint8_t { Row = 0, Col = 1 };

template <class T, Orientation O>
class CompressedMatrix;

/// Compressed sparse row matrix: fields `rows`, `cols`, `row_ptr`, `col_ind`, `values`.
template <class T>
using CsrMatrix = CompressedMatrix<T, Orientation::Row>;

/// Compressed sparse column matrix: fields `rows`, `cols`, `col_ptr`, `row_ind`, `values`.
template <class T>
using CscMatrix = CompressedMatrix<T, Orientation::Col>;

/// Growable array of the sparse matrices: a standard vector over the library's storage blocks.
template <class T>
using SparseVector = std::vector<T, detail::BlockAllocator<T>>;
/// Pointer and index arrays: unsigned 64-bit whatever the element type.
using IndexVector = SparseVector<std::uint64_t>;

namespace detail {

constexpr Orientation flipped(Orientation o) noexcept {
    return o == Orientation::Row ? Orientation::Col : Orientation::Row;
}

/// The fields of each orientation under their own names, and the generic view of them: `ptr`
/// (one offset per major run, plus the end), `ind` (minor index of each entry), `majors` and
/// `minors` (the extents along the two).
template <class T, Orientation O>
struct CompressedFields;

template <class T>
struct CompressedFields<T, Orientation::Row> {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    IndexVector row_ptr;
    IndexVector col_ind;
    SparseVector<T> values;

    IndexVector& ptr() noexcept { return row_ptr; }
    const IndexVector& ptr() const noexcept { return row_ptr; }
    IndexVector& ind() noexcept { return col_ind; }
    const IndexVector& ind() const noexcept { return col_ind; }
    std::uint64_t majors() const noexcept { return rows; }
    std::uint64_t minors() const noexcept { return cols; }
};

template <class T>
struct CompressedFields<T, Orientation::Col> {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    IndexVector col_ptr;
    IndexVector row_ind;
    SparseVector<T> values;

    IndexVector& ptr() noexcept { return col_ptr; }
    const IndexVector& ptr() const noexcept { return col_ptr; }
    IndexVector& ind() noexcept { return row_ind; }
    const IndexVector& ind() const noexcept { return row_ind; }
    std::uint64_t majors() const noexcept { return cols; }
    std::uint64_t minors() const noexcept { return rows; }
};

/// Messages that name the class.
template <Orientation O>
struct CompressedMessages;
template <>
struct CompressedMessages<Orientation::Row> {
    static constexpr const char* at_out_of_bounds = "CsrMatrix::at OOB";
    static constexpr const char* coo_out_of_bounds = "CsrMatrix::from_coo index out of bounds";
};
template <>
struct CompressedMessages<Orientation::Col> {
    static constexpr const char* at_out_of_bounds = "CscMatrix::at OOB";
    static constexpr const char* coo_out_of_bounds = "CscMatrix::from_coo index out of bounds";
};

/// The zero test of assembly and products: +0 and -0 are zero, NaN is not.
template <class T>
constexpr bool is_zero(T v) noexcept {
    return v == T(0);
}

/// Length of the pointer array over `majors` runs.
/// \throws std::invalid_argument "sparse: shape too large" when majors + 1 is not representable;
///         std::bad_alloc when the array exceeds what a vector can hold.
inline std::uint64_t pointer_count(std::uint64_t majors) {
    if (majors == std::numeric_limits<std::uint64_t>::max())
        throw std::invalid_argument("sparse: shape too large");
    if (majors >= IndexVector().max_size()) throw std::bad_alloc();
    return majors + 1;
}

/// `n` itself, refusing with std::bad_alloc a scratch array of n elements that a vector cannot
/// hold (the vector's own refusal would be a std::length_error).
template <class T>
std::uint64_t workspace_count(std::uint64_t n) {
    if (n > std::vector<T>().max_size()) throw std::bad_alloc();
    return n;
}

/// Turns per-run counts stored at ptr[m + 1] into run starts: ptr[m] = first slot of run m.
inline void running_sum(IndexVector& ptr) noexcept {
    for (std::size_t m = 1; m < ptr.size(); ++m) ptr[m] += ptr[m - 1];
}

/// After a scatter that advanced ptr[m] from the start to the end of run m, shifts the ends back
/// into starts (the end of run m is the start of run m + 1).
inline void restore_starts(IndexVector& ptr) noexcept {
    for (std::size_t m = ptr.size() - 1; m > 0; --m) ptr[m] = ptr[m - 1];
    ptr[0] = 0;
}

/// Entries from which a format conversion shares its scatter with the pool: 2^17, where the pass
/// takes some 100 us, well above the cost of waking the workers.
inline constexpr std::uint64_t flip_parallel_entries = std::uint64_t(1) << 17;

/// Counting sort of the entries of runs `ptr`/`ind`/`values` by their index: writes the run
/// starts `optr` (one per index value, plus the end) and the entries `oind` (each entry's run)
/// and `ovalues`, whose lengths the caller sets. The scatter of a large matrix is shared: each
/// part fills a contiguous range of result runs holding about nnz / parts entries, reading every
/// source entry and keeping those of its range, so parts write disjoint stretches of the result.
/// Either way each result run receives its entries in the order of the source runs.
template <class T>
void flip_entries(const IndexVector& ptr, const IndexVector& ind, const SparseVector<T>& values,
                  IndexVector& optr, IndexVector& oind, SparseVector<T>& ovalues) {
    const std::uint64_t majors = ptr.size() - 1, minors = optr.size() - 1, nnz = ind.size();
    // pass 1: count the entries of each result run
    std::fill(optr.begin(), optr.end(), std::uint64_t{0});
    for (std::uint64_t c : ind) ++optr[c + 1];
    running_sum(optr);
    const std::uint64_t parts = nnz < flip_parallel_entries ? 1 : global_pool().thread_count();
    IndexVector first(parts + 1);  // part p fills result runs [first[p], first[p + 1])
    for (std::uint64_t p = 0; p < parts; ++p)
        first[p] = std::uint64_t(std::lower_bound(optr.begin(), optr.end() - 1, nnz / parts * p) -
                                 optr.begin());
    first[parts] = minors;
    // pass 2: scatter, advancing optr[c] from the start to the end of result run c
    auto scatter = [&](std::uint64_t p, std::uint64_t) {
        const std::uint64_t low = first[p], width = first[p + 1] - low;
        for (std::uint64_t m = 0; m < majors; ++m) {
            for (std::uint64_t k = ptr[m]; k < ptr[m + 1]; ++k) {
                const std::uint64_t c = ind[k];
                if (c - low >= width) continue;  // a run of another part
                const std::uint64_t q = optr[c]++;
                oind[q] = m;
                ovalues[q] = values[k];
            }
        }
    };
    run_shared(parts, parts - 1, scatter);
    restore_starts(optr);
}

/// Runs up to this length are put in order by insertion, which beats a merge sort on the few
/// entries per row or column typical of assembled matrices.
inline constexpr std::uint64_t insertion_sort_limit = 32;

/// Puts positions [begin, end) of the parallel arrays in ascending `ind` order, keeping the input
/// order of equal indices. `scratch` is reused between calls.
template <class T>
void stable_sort_run(IndexVector& ind, SparseVector<T>& values, std::uint64_t begin,
                     std::uint64_t end, std::vector<std::pair<std::uint64_t, T>>& scratch) {
    if (std::is_sorted(ind.begin() + std::ptrdiff_t(begin), ind.begin() + std::ptrdiff_t(end)))
        return;
    if (end - begin <= insertion_sort_limit) {
        for (std::uint64_t k = begin + 1; k < end; ++k) {
            const std::uint64_t c = ind[k];
            const T v = values[k];
            std::uint64_t j = k;
            for (; j > begin && ind[j - 1] > c; --j) {
                ind[j] = ind[j - 1];
                values[j] = values[j - 1];
            }
            ind[j] = c;
            values[j] = v;
        }
        return;
    }
    scratch.clear();
    for (std::uint64_t k = begin; k < end; ++k) scratch.emplace_back(ind[k], values[k]);
    std::stable_sort(scratch.begin(), scratch.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::uint64_t k = begin; k < end; ++k) {
        ind[k] = scratch[k - begin].first;
        values[k] = scratch[k - begin].second;
    }
}

/// Orders triplets by (major, minor), stably, and returns the run starts: on return `minor` and
/// `values` hold the entries of run m at positions ptr[m] up to ptr[m + 1].
/// Cost O(n + majors) for the grouping (a counting sort) plus the sorting of unsorted runs.
template <class T>
IndexVector group_by_major(std::uint64_t majors, const IndexVector& major, IndexVector& minor,
                           SparseVector<T>& values) {
    const std::uint64_t n = major.size();
    IndexVector ptr(pointer_count(majors), 0);
    // pass 1: count the entries of each run
    for (std::uint64_t k = 0; k < n; ++k) ++ptr[major[k] + 1];
    running_sum(ptr);
    // pass 2: stable scatter into runs, unless the input already comes run by run
    if (!std::is_sorted(major.begin(), major.end())) {
        IndexVector grouped_minor(n);
        SparseVector<T> grouped_values(n);
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint64_t p = ptr[major[k]]++;
            grouped_minor[p] = minor[k];
            grouped_values[p] = values[k];
        }
        restore_starts(ptr);
        minor = std::move(grouped_minor);
        values = std::move(grouped_values);
    }
    // pass 3: order each run by minor index
    std::vector<std::pair<std::uint64_t, T>> scratch;
    for (std::uint64_t m = 0; m < majors; ++m)
        stable_sort_run(minor, values, ptr[m], ptr[m + 1], scratch);
    return ptr;
}

/// Merges repeated positions of ordered runs in place: repeats are summed in input order, and
/// with `drop_zeros` zero values are not kept and an entry whose sum becomes zero is removed (a
/// later repeat then starts a new entry). Rewrites `ptr` to the merged runs and shrinks `ind` and
/// `values` to the kept entries.
template <class T>
void merge_runs(IndexVector& ptr, IndexVector& ind, SparseVector<T>& values, bool drop_zeros) {
    const std::uint64_t majors = ptr.size() - 1;
    std::uint64_t out = 0;
    std::uint64_t begin = 0;
    for (std::uint64_t m = 0; m < majors; ++m) {
        const std::uint64_t end = ptr[m + 1];
        const std::uint64_t run_start = out;
        ptr[m] = run_start;
        for (std::uint64_t k = begin; k < end; ++k) {
            const std::uint64_t c = ind[k];
            const T v = values[k];
            if (out > run_start && ind[out - 1] == c) {
                values[out - 1] = wrapping_add(values[out - 1], v);
                if (drop_zeros && is_zero(values[out - 1])) --out;
            } else if (!drop_zeros || !is_zero(v)) {
                ind[out] = c;
                values[out] = v;
                ++out;
            }
        }
        begin = end;
    }
    ptr[majors] = out;
    ind.resize(out);
    values.resize(out);
}

}  // namespace detail

/// Compressed sparse matrix of one of the four numeric element types, written once for both
/// orientations: `CsrMatrix<T>` groups its entries by row, `CscMatrix<T>` by column.
///
/// Invariants of every matrix the library builds: the pointer array has majors + 1 entries,
/// starts at 0, never decreases and ends at nnz; the index and value arrays have nnz entries;
/// every index is below the minor extent; indices ascend strictly within each run. A stored value
/// may be zero only when `from_coo` was asked to keep zeros. The container does not re-check
/// these. Matrices are plain values: copies are deep, and every operation returns a new matrix.
template <class T, Orientation O>
class CompressedMatrix : public detail::CompressedFields<T, O> {
    static_assert(is_numeric<T>, "sparse matrices hold f32, f64, i32 or i64 elements");

    using Messages = detail::CompressedMessages<O>;

    template <class, Orientation>
    friend class CompressedMatrix;

public:
    using value_type = T;
    static constexpr Orientation orientation = O;
    /// The same matrix type in the other orientation.
    using Flipped = CompressedMatrix<T, detail::flipped(O)>;

    /// Empty 0 x 0 matrix.
    CompressedMatrix() : CompressedMatrix(0, 0) {}

    /// Matrix of the given shape with no stored entries.
    /// \throws std::invalid_argument "sparse: shape too large" when the pointer array cannot
    ///         exist (majors + 1 overflows); std::bad_alloc when it cannot be allocated.
    CompressedMatrix(std::uint64_t rows_, std::uint64_t cols_) {
        this->rows = rows_;
        this->cols = cols_;
        this->ptr().assign(detail::pointer_count(this->majors()), 0);
    }

    /// Number of stored entries, explicit zeros included.
    std::uint64_t nnz() const noexcept { return this->values.size(); }

    /// Value at (i, j), zero where nothing is stored. Binary search in the run: O(log run).
    /// \throws std::out_of_range "CsrMatrix::at OOB" / "CscMatrix::at OOB" outside the shape.
    T at(std::uint64_t i, std::uint64_t j) const;

    /// Row-major dense copy. O(rows x cols + nnz).
    /// \throws std::invalid_argument "Array: dimension cannot be 0" for an extent of 0;
    ///         std::length_error "Array: shape too large" when the element count overflows.
    Array<T> to_dense() const;

    /// The same matrix in CSC form (CSR only). Counting sort: O(rows + cols + nnz).
    template <Orientation P = O, std::enable_if_t<P == Orientation::Row, int> = 0>
    Flipped to_csc() const {
        return flipped_copy();
    }

    /// The same matrix in CSR form (CSC only). Counting sort: O(rows + cols + nnz).
    template <Orientation P = O, std::enable_if_t<P == Orientation::Col, int> = 0>
    Flipped to_csr() const {
        return flipped_copy();
    }

    /// The transposed matrix in the other orientation: its arrays are copies of this matrix's.
    Flipped transpose() const {
        return Flipped(this->cols, this->rows, this->ptr(), this->ind(), this->values);
    }

    /// Assembles a matrix from triplets (values[k] at (row_ind[k], col_ind[k])) in any order.
    /// Repeated positions are summed in input order; with `drop_zeros`, zero values and zero sums
    /// are not stored (a repeat after a zero sum starts a new entry). NaN is never dropped.
    /// Cost O(n + majors) plus the ordering of runs whose minor indices come unsorted.
    /// \throws std::invalid_argument "COO triplets must have equal length";
    ///         std::out_of_range "CsrMatrix::from_coo index out of bounds" (CscMatrix::... for
    ///         CSC) for an index outside the shape; the constructor's exceptions.
    static CompressedMatrix from_coo(std::uint64_t rows, std::uint64_t cols, IndexVector row_ind,
                                     IndexVector col_ind, SparseVector<T> values, bool drop_zeros);

    /// The non-zero elements of a 2-D array (NaN counts as non-zero), read through its strides;
    /// either extent may be 0.
    /// \throws std::invalid_argument "from_dense requires 2-D" unless a.ndim == 2.
    static CompressedMatrix from_dense(const Array<T>& a);

    /// y = A x for a CSR matrix, each row summed in T in stored order.
    /// \throws std::invalid_argument "CsrMatrix::matvec: x must have length cols" unless x is
    ///         1-D of length cols.
    template <Orientation P = O, std::enable_if_t<P == Orientation::Row, int> = 0>
    Array<T> matvec(const Array<T>& x) const;

    /// Sparse product of two CSR matrices, accumulated in T per output row in the order of this
    /// row's entries and then of B's; positions whose sum is zero are not stored.
    /// Cost O(contributions + rows) and O(B.cols) scratch memory.
    /// \throws std::invalid_argument "CsrMatrix::matmul: inner dims mismatch" unless
    ///         B.rows == cols.
    template <Orientation P = O, std::enable_if_t<P == Orientation::Row, int> = 0>
    CompressedMatrix matmul(const CompressedMatrix& b) const;

private:
    CompressedMatrix(std::uint64_t rows_, std::uint64_t cols_, IndexVector ptr_, IndexVector ind_,
                     SparseVector<T> values_) {
        this->rows = rows_;
        this->cols = cols_;
        this->ptr() = std::move(ptr_);
        this->ind() = std::move(ind_);
        this->values = std::move(values_);
    }

    /// (major, minor) of position (i, j).
    static std::pair<std::uint64_t, std::uint64_t> major_minor(std::uint64_t i,
                                                               std::uint64_t j) noexcept {
        if constexpr (O == Orientation::Row)
            return {i, j};
        else
            return {j, i};
    }

    Flipped flipped_copy() const;
};

/// The CSR form of a sparse matrix: the matrix itself, or the conversion of a CSC matrix.
template <class T, Orientation O>
decltype(auto) csr_form(const CompressedMatrix<T, O>& s) {
    if constexpr (O == Orientation::Row)
        return (s);
    else
        return s.to_csr();
}

/// Sparse matrix times dense vector, read in the matrix's own orientation: CSR gathers each row,
/// CSC scatters each column into the rows it touches. Either way element i is summed in T from
/// +0, adding A(i, j) x[j] in ascending j (zeros of x take part), so both orientations give the
/// same bits. Cost O(rows + cols + nnz).
/// \throws std::invalid_argument "CsrMatrix::matvec: x must have length cols" unless x is 1-D
///         of length cols; then those of the result array.
template <class T, Orientation O>
Array<T> matvec(const CompressedMatrix<T, O>& s, const Array<T>& x);

/// Sparse times sparse: the CSR forms (left first) multiplied with `CsrMatrix::matmul`. The
/// row-by-row product reads rows of both operands, so a CSC operand is converted first; that
/// costs O(nnz) against the product's O(contributions).
template <class T, Orientation O, Orientation P>
CsrMatrix<T> matmul(const CompressedMatrix<T, O>& a, const CompressedMatrix<T, P>& b) {
    const auto& left = csr_form(a);
    const auto& right = csr_form(b);
    return left.matmul(right);
}

/// Sparse times dense matrix: the dense form of S x from_dense(D), computed without building
/// either intermediate, CSR by rows and CSC by scattering its columns. Zeros of D take no part
/// (so inf x 0 never enters a sum), each element adds its contributions in ascending order of
/// S's column index, and sums of zero come out as +0.
/// \throws the exceptions of `from_dense(d)`, then std::invalid_argument
///         "CsrMatrix::matmul: inner dims mismatch" unless d has s.cols rows, then those of the
///         result array.
template <class T, Orientation O>
Array<T> matmul(const CompressedMatrix<T, O>& s, const Array<T>& d);

/// Dense matrix times sparse: the dense form of from_dense(D) x S, computed without building
/// either intermediate (CSR scatters its rows, CSC gathers each column), with the same rules as
/// the sparse x dense product: contributions in ascending order of S's row index.
/// \throws as `matmul(s, d)`; the inner dimension is d's column count against s.rows.
template <class T, Orientation O>
Array<T> matmul(const Array<T>& d, const CompressedMatrix<T, O>& s);

// ------------------------------------------------------------------------------------------------
// Implementation
// ------------------------------------------------------------------------------------------------

namespace detail {

/// Checks a dense operand of a product as `from_dense` would.
template <class T>
void check_dense_operand(const Array<T>& d) {
    if (d.ndim != 2) throw std::invalid_argument("from_dense requires 2-D");
}

[[noreturn]] inline void throw_inner_mismatch() {
    throw std::invalid_argument("CsrMatrix::matmul: inner dims mismatch");
}

/// y = A x over raw storage; each row sums in T from zero, in stored order.
template <class T>
void csr_multiply(const CsrMatrix<T>& a, const T* x, T* y) noexcept {
    const std::uint64_t* ptr = a.row_ptr.data();
    const std::uint64_t* ind = a.col_ind.data();
    const T* val = a.values.data();
    for (std::uint64_t i = 0; i < a.rows; ++i) {
        T sum{};
        for (std::uint64_t k = ptr[i]; k < ptr[i + 1]; ++k)
            sum = wrapping_add(sum, wrapping_mul(val[k], x[ind[k]]));
        y[i] = sum;
    }
}

/// y = A x over raw storage, scattered column by column: each y[i] starts at +0 and takes its
/// products in ascending column order, the same sums in the same order as `csr_multiply` on the
/// CSR form. Serial on purpose: splitting the columns over threads would split each sum.
template <class T>
void csc_multiply(const CscMatrix<T>& a, const T* x, T* y) noexcept {
    const std::uint64_t* ptr = a.col_ptr.data();
    const std::uint64_t* ind = a.row_ind.data();
    const T* val = a.values.data();
    std::fill(y, y + a.rows, T{});
    for (std::uint64_t j = 0; j < a.cols; ++j) {
        const T xj = x[j];
        for (std::uint64_t k = ptr[j]; k < ptr[j + 1]; ++k)
            y[ind[k]] = wrapping_add(y[ind[k]], wrapping_mul(val[k], xj));
    }
}

/// Scratch state of one sparse product: the accumulator row, and the set of columns the current
/// output row touched, kept either as a two-level bitmap (column bits, and one summary bit per
/// word of them) or as a plain list that is sorted at the end of the row.
template <class T>
class RowAccumulator {
    SparseVector<T> m_acc;
    std::vector<std::uint64_t> m_bits;
    std::vector<std::uint64_t> m_summary;
    std::vector<std::uint64_t> m_list;

    static constexpr std::uint64_t word_bits = 64;
    /// A row scans the whole summary when that costs at most this many words per contribution;
    /// sparser rows sort their list of columns instead (about log2 of its length per entry).
    static constexpr std::uint64_t summary_words_per_contribution = 4;

public:
    explicit RowAccumulator(std::uint64_t columns)
        : m_acc(workspace_count<T>(columns), T{}),
          m_bits((columns + word_bits - 1) / word_bits),
          m_summary((m_bits.size() + word_bits - 1) / word_bits) {}

    /// Whether a row with this many contributions is cheaper to order through the bitmap.
    bool use_bitmap(std::uint64_t contributions) const noexcept {
        return m_summary.size() <= contributions * summary_words_per_contribution;
    }

    T* acc() noexcept { return m_acc.data(); }

    /// Records column c as touched in bitmap mode.
    void mark(std::uint64_t c) noexcept {
        const std::uint64_t w = c / word_bits;
        m_bits[w] |= std::uint64_t(1) << (c % word_bits);
        m_summary[w / word_bits] |= std::uint64_t(1) << (w % word_bits);
    }

    /// Records column c as touched in list mode (repeats allowed).
    void list(std::uint64_t c) { m_list.push_back(c); }

    /// Calls `emit(c, value)` for every touched column in ascending order and clears the row.
    template <class F>
    void drain_bitmap(F&& emit) {
        for (std::uint64_t s = 0; s < m_summary.size(); ++s) {
            std::uint64_t summary = m_summary[s];
            if (summary == 0) continue;
            m_summary[s] = 0;
            while (summary != 0) {
                const std::uint64_t w = s * word_bits + std::uint64_t(__builtin_ctzll(summary));
                summary &= summary - 1;
                std::uint64_t bits = m_bits[w];
                m_bits[w] = 0;
                while (bits != 0) {
                    const std::uint64_t c = w * word_bits + std::uint64_t(__builtin_ctzll(bits));
                    bits &= bits - 1;
                    emit(c, std::exchange(m_acc[c], T{}));
                }
            }
        }
    }

    template <class F>
    void drain_list(F&& emit) {
        std::sort(m_list.begin(), m_list.end());
        const auto last = std::unique(m_list.begin(), m_list.end());
        for (auto it = m_list.begin(); it != last; ++it) emit(*it, std::exchange(m_acc[*it], T{}));
        m_list.clear();
    }
};

/// Columns of a sparse x dense product summed together in registers: one cache line of f64.
inline constexpr std::uint64_t dense_column_block = 8;

/// Multiply-adds (nnz x columns of D) from which a CSR x dense product spreads its rows over the
/// pool: 2^20, as for the dense `matvec`, where the random reads of D's rows are well past one
/// core's cache and a second core adds bandwidth.
inline constexpr std::uint64_t dense_product_parallel_work = std::uint64_t(1) << 20;
/// Runs of rows per thread of a split sparse x dense product.
inline constexpr std::uint64_t dense_product_parts_per_thread = 4;

/// Output arrays of a product start with room for its possible entries (the contributions, at
/// most rows x cols), capped at this many (1 GiB of f64 entries) and at least twice the left
/// operand's nnz; beyond that they grow on demand.
inline constexpr std::uint64_t product_reserve_cap = std::uint64_t(1) << 26;

}  // namespace detail

template <class T, Orientation O>
T CompressedMatrix<T, O>::at(std::uint64_t i, std::uint64_t j) const {
    if (i >= this->rows || j >= this->cols) throw std::out_of_range(Messages::at_out_of_bounds);
    const auto [major, minor] = major_minor(i, j);
    const auto& ind = this->ind();
    const auto first = ind.begin() + std::ptrdiff_t(this->ptr()[major]);
    const auto last = ind.begin() + std::ptrdiff_t(this->ptr()[major + 1]);
    const auto pos = std::lower_bound(first, last, minor);
    if (pos == last || *pos != minor) return T{};
    return this->values[std::uint64_t(pos - ind.begin())];
}

template <class T, Orientation O>
Array<T> CompressedMatrix<T, O>::to_dense() const {
    Array<T> out(Shape{this->rows, this->cols});
    T* d = out.data();
    const auto& ptr = this->ptr();
    const auto& ind = this->ind();
    for (std::uint64_t m = 0; m < this->majors(); ++m) {
        for (std::uint64_t k = ptr[m]; k < ptr[m + 1]; ++k) {
            const auto [i, j] = major_minor(m, ind[k]);
            d[i * this->cols + j] = this->values[k];
        }
    }
    return out;
}

template <class T, Orientation O>
auto CompressedMatrix<T, O>::flipped_copy() const -> Flipped {
    IndexVector optr(detail::pointer_count(this->minors()));
    IndexVector oind(nnz());
    SparseVector<T> ovalues(nnz());
    detail::flip_entries(this->ptr(), this->ind(), this->values, optr, oind, ovalues);
    return Flipped(this->rows, this->cols, std::move(optr), std::move(oind), std::move(ovalues));
}

template <class T, Orientation O>
CompressedMatrix<T, O> CompressedMatrix<T, O>::from_coo(std::uint64_t rows, std::uint64_t cols,
                                                        IndexVector row_ind, IndexVector col_ind,
                                                        SparseVector<T> values, bool drop_zeros) {
    const std::uint64_t n = row_ind.size();
    if (col_ind.size() != n || values.size() != n)
        throw std::invalid_argument("COO triplets must have equal length");
    unsigned outside = 0;  // one pass without branches: only whether any index is outside counts
    for (std::uint64_t k = 0; k < n; ++k)
        outside |= unsigned(row_ind[k] >= rows) | unsigned(col_ind[k] >= cols);
    if (outside != 0) throw std::out_of_range(Messages::coo_out_of_bounds);

    IndexVector& major = O == Orientation::Row ? row_ind : col_ind;
    IndexVector& minor = O == Orientation::Row ? col_ind : row_ind;
    const std::uint64_t majors = O == Orientation::Row ? rows : cols;
    IndexVector ptr = detail::group_by_major(majors, major, minor, values);
    major = IndexVector();
    detail::merge_runs(ptr, minor, values, drop_zeros);
    return CompressedMatrix(rows, cols, std::move(ptr), std::move(minor), std::move(values));
}

template <class T, Orientation O>
CompressedMatrix<T, O> CompressedMatrix<T, O>::from_dense(const Array<T>& a) {
    detail::check_dense_operand(a);
    const std::uint64_t r = a.shape[0], c = a.shape[1];
    const std::uint64_t s0 = a.strides[0], s1 = a.strides[1];
    const T* d = a.data();
    CompressedMatrix out(r, c);
    auto& ptr = out.ptr();
    // pass 1: count the non-zero elements of each run
    for (std::uint64_t i = 0; i < r; ++i)
        for (std::uint64_t j = 0; j < c; ++j)
            if (!detail::is_zero(d[i * s0 + j * s1])) ++ptr[major_minor(i, j).first + 1];
    detail::running_sum(ptr);
    // pass 2: scatter in row-major order, so that the row indices of each column ascend
    auto& ind = out.ind();
    ind.resize(ptr.back());
    out.values.resize(ptr.back());
    for (std::uint64_t i = 0; i < r; ++i) {
        for (std::uint64_t j = 0; j < c; ++j) {
            const T v = d[i * s0 + j * s1];
            if (detail::is_zero(v)) continue;
            const auto [major, minor] = major_minor(i, j);
            const std::uint64_t p = ptr[major]++;
            ind[p] = minor;
            out.values[p] = v;
        }
    }
    detail::restore_starts(ptr);
    return out;
}

template <class T, Orientation O>
template <Orientation P, std::enable_if_t<P == Orientation::Row, int>>
Array<T> CompressedMatrix<T, O>::matvec(const Array<T>& x) const {
    return ferrowyn::matvec(*this, x);
}

template <class T, Orientation O>
Array<T> matvec(const CompressedMatrix<T, O>& s, const Array<T>& x) {
    if (x.ndim != 1 || x.size != s.cols)
        throw std::invalid_argument("CsrMatrix::matvec: x must have length cols");
    // Every element is written below; only an empty result needs the length constructor.
    Array<T> y = s.rows == 0 ? Array<T>(std::uint64_t{0}) : Array<T>(Shape{s.rows}, uninitialized);
    if constexpr (O == Orientation::Row)
        detail::csr_multiply(s, x.data(), y.data());
    else
        detail::csc_multiply(s, x.data(), y.data());
    return y;
}

template <class T, Orientation O>
template <Orientation P, std::enable_if_t<P == Orientation::Row, int>>
CompressedMatrix<T, O> CompressedMatrix<T, O>::matmul(const CompressedMatrix& b) const {
    if (b.rows != this->cols) detail::throw_inner_mismatch();
    const std::uint64_t n = this->rows, m = b.cols;
    const std::uint64_t* aptr = this->row_ptr.data();
    const std::uint64_t* aind = this->col_ind.data();
    const T* aval = this->values.data();
    const std::uint64_t* bptr = b.row_ptr.data();
    const std::uint64_t* bind = b.col_ind.data();
    const T* bval = b.values.data();

    std::uint64_t contributions = 0;
    for (std::uint64_t k = 0; k < nnz(); ++k) contributions += bptr[aind[k] + 1] - bptr[aind[k]];
    std::uint64_t possible = contributions;
    if (m != 0 && n <= std::numeric_limits<std::uint64_t>::max() / m)
        possible = std::min(possible, n * m);
    const std::uint64_t reserve =
        std::max(std::min(possible, detail::product_reserve_cap), 2 * nnz());

    IndexVector ptr(detail::pointer_count(n), 0);
    IndexVector ind;
    SparseVector<T> val;
    ind.reserve(reserve);
    val.reserve(reserve);
    detail::RowAccumulator<T> row(m);
    T* acc = row.acc();
    const auto emit = [&](std::uint64_t c, T v) {
        if (detail::is_zero(v)) return;
        ind.push_back(c);
        val.push_back(v);
    };
    // Each touched column is summed from zero: the first contribution then differs from the
    // plain product only in the sign of a zero, and zeros are never stored.
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t row_contributions = 0;
        for (std::uint64_t k = aptr[i]; k < aptr[i + 1]; ++k)
            row_contributions += bptr[aind[k] + 1] - bptr[aind[k]];
        if (row.use_bitmap(row_contributions)) {
            for (std::uint64_t k = aptr[i]; k < aptr[i + 1]; ++k) {
                const T a = aval[k];
                for (std::uint64_t t = bptr[aind[k]]; t < bptr[aind[k] + 1]; ++t) {
                    const std::uint64_t c = bind[t];
                    acc[c] = detail::wrapping_add(detail::wrapping_mul(a, bval[t]), acc[c]);
                    row.mark(c);
                }
            }
            row.drain_bitmap(emit);
        } else {
            for (std::uint64_t k = aptr[i]; k < aptr[i + 1]; ++k) {
                const T a = aval[k];
                for (std::uint64_t t = bptr[aind[k]]; t < bptr[aind[k] + 1]; ++t) {
                    const std::uint64_t c = bind[t];
                    acc[c] = detail::wrapping_add(detail::wrapping_mul(a, bval[t]), acc[c]);
                    row.list(c);
                }
            }
            row.drain_list(emit);
        }
        ptr[i + 1] = ind.size();
    }
    return CompressedMatrix(n, m, std::move(ptr), std::move(ind), std::move(val));
}

namespace detail {

/// acc[jj] += v x drow[jj] over one block of `dense_column_block` contiguous elements, each zero
/// of D skipped. Floating types run it in 16-byte vectors (the width every x86-64 CPU has) with
/// the skip as a bit mask: GCC turns a select written per element, or over a vector wider than
/// the machine's, into a branch per element. Every lane computes the scalar expression.
template <class T>
void add_scaled_block(T* acc, const T* drow, T v) noexcept {
    constexpr std::uint64_t block = dense_column_block;
    if constexpr (std::is_floating_point_v<T>) {
        using Lane = std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>;
        typedef T Vec __attribute__((vector_size(16)));
        typedef Lane Mask __attribute__((vector_size(16)));
        constexpr std::uint64_t lanes = 16 / sizeof(T);
        for (std::uint64_t jj = 0; jj < block; jj += lanes) {
            Vec sums, row;
            std::memcpy(&sums, acc + jj, sizeof(Vec));
            std::memcpy(&row, drow + jj, sizeof(Vec));
            const Vec updated = v * row + sums;
            const Mask skip = row == Vec{};
            const Mask kept = ((Mask)sums & skip) | ((Mask)updated & ~skip);
            std::memcpy(acc + jj, &kept, sizeof(Vec));
        }
    } else {
        for (std::uint64_t jj = 0; jj < block; ++jj)
            if (!is_zero(drow[jj])) acc[jj] = wrapping_add(wrapping_mul(v, drow[jj]), acc[jj]);
    }
}

/// Whether a sparse x dense product of `nnz` entries and `columns` columns of D is shared with
/// the pool (see `dense_product_parallel_work`).
inline bool shares_dense_product(std::uint64_t nnz, std::uint64_t columns) noexcept {
    std::uint64_t work;
    return __builtin_mul_overflow(nnz, columns, &work) || work >= dense_product_parallel_work;
}

/// S x D for a CSR matrix: each output row is summed in blocks of columns held in registers,
/// skipping the zeros of D. Rows are independent, so a large product spreads runs of them over
/// the process-wide pool without changing any sum; every row is computed under the IEEE default
/// floating-point mode (see `run_shared`).
template <class T>
Array<T> gather_dense_product(const CsrMatrix<T>& a, const Array<T>& d) {
    const std::uint64_t n = d.shape[1], s0 = d.strides[0], s1 = d.strides[1];
    Array<T> out(Shape{a.rows, n}, uninitialized);
    T* const o = out.data();  // once: `data()` marks the storage written, so not from the workers
    const T* dd = d.data();
    constexpr std::uint64_t block = dense_column_block;
    auto rows = [&](std::uint64_t part, std::uint64_t parts) {
        for (std::uint64_t i = a.rows * part / parts; i < a.rows * (part + 1) / parts; ++i) {
            T* orow = o + i * n;
            const std::uint64_t first = a.row_ptr[i], last = a.row_ptr[i + 1];
            for (std::uint64_t j0 = 0; j0 < n; j0 += block) {
                const std::uint64_t width = std::min(block, n - j0);
                T acc[block] = {};
                if (width == block && s1 == 1) {
                    for (std::uint64_t k = first; k < last; ++k)
                        add_scaled_block(acc, dd + a.col_ind[k] * s0 + j0, a.values[k]);
                } else {
                    for (std::uint64_t k = first; k < last; ++k) {
                        const T v = a.values[k];
                        const T* drow = dd + a.col_ind[k] * s0 + j0 * s1;
                        for (std::uint64_t jj = 0; jj < width; ++jj) {
                            const T e = drow[jj * s1];
                            if (!is_zero(e)) acc[jj] = wrapping_add(wrapping_mul(v, e), acc[jj]);
                        }
                    }
                }
                std::copy(acc, acc + width, orow + j0);
            }
        }
    };
    const std::uint64_t threads =
        shares_dense_product(a.nnz(), n) ? global_pool().thread_count() : 1;
    // Several parts per thread: a helper that the scheduler starts late takes fewer of them.
    const std::uint64_t parts =
        std::max<std::uint64_t>(1, std::min(a.rows, threads * dense_product_parts_per_thread));
    auto part_of = [&](std::uint64_t part, std::uint64_t) { rows(part, parts); };
    run_shared(parts, threads - 1, part_of);
    return out;
}

/// orow[jj] += v x drow[jj] for the `width` elements of one row of D read with stride s1, each
/// zero of D skipped.
template <class T>
void add_scaled_row(T* orow, const T* drow, std::uint64_t s1, std::uint64_t width, T v) noexcept {
    for (std::uint64_t jj = 0; jj < width; ++jj) {
        const T e = drow[jj * s1];
        if (!is_zero(e)) orow[jj] = wrapping_add(wrapping_mul(v, e), orow[jj]);
    }
}

/// S x D for a CSC matrix: column k of S scatters row k of D, scaled, into the output rows it
/// touches. Columns in ascending order add each element's contributions in the order the CSR
/// gather sums them, from the +0 of the zeroed result. A large product splits the output rows
/// among the threads: each one zeroes its rows, then walks every column and keeps the entries
/// that fall in them, so every element still takes its contributions in the same order.
template <class T>
Array<T> scatter_dense_product(const CscMatrix<T>& a, const Array<T>& d) {
    const std::uint64_t n = d.shape[1], s0 = d.strides[0], s1 = d.strides[1];
    Array<T> out(Shape{a.rows, n}, uninitialized);
    T* const o = out.data();  // once: `data()` marks the storage written, so not from the workers
    const T* dd = d.data();
    constexpr std::uint64_t block = dense_column_block;
    const std::uint64_t parts =
        shares_dense_product(a.nnz(), n) ? std::min(a.rows, global_pool().thread_count()) : 1;
    auto rows = [&](std::uint64_t part, std::uint64_t) {
        const std::uint64_t r0 = a.rows * part / parts, r1 = a.rows * (part + 1) / parts;
        std::fill(o + r0 * n, o + r1 * n, T(0));
        for (std::uint64_t k = 0; k < a.cols; ++k) {
            const T* drow = dd + k * s0;
            for (std::uint64_t t = a.col_ptr[k]; t < a.col_ptr[k + 1]; ++t) {
                const std::uint64_t i = a.row_ind[t];
                if (i < r0 || i >= r1) continue;
                T* orow = o + i * n;
                if (n == block && s1 == 1)
                    add_scaled_block(orow, drow, a.values[t]);
                else
                    add_scaled_row(orow, drow, s1, n, a.values[t]);
            }
        }
    };
    run_shared(parts, parts - 1, rows);
    return out;
}

/// D x S for a CSR matrix: each row of D scatters row k of S, scaled by D(i, k), into its output
/// row, k ascending.
template <class T>
Array<T> scatter_product_dense(const Array<T>& d, const CsrMatrix<T>& b) {
    const std::uint64_t r = d.shape[0], inner = d.shape[1], n = b.cols;
    const std::uint64_t s0 = d.strides[0], s1 = d.strides[1];
    Array<T> out(Shape{r, n});
    const T* dd = d.data();
    for (std::uint64_t i = 0; i < r; ++i) {
        T* orow = out.data() + i * n;
        for (std::uint64_t k = 0; k < inner; ++k) {
            const T e = dd[i * s0 + k * s1];
            if (is_zero(e)) continue;
            for (std::uint64_t t = b.row_ptr[k]; t < b.row_ptr[k + 1]; ++t) {
                const std::uint64_t c = b.col_ind[t];
                orow[c] = wrapping_add(wrapping_mul(e, b.values[t]), orow[c]);
            }
        }
    }
    return out;
}

/// D x S for a CSC matrix: each output element gathers column c of S against row i of D, in
/// ascending row index of S, from +0 — the sums of the CSR scatter in the same order.
template <class T>
Array<T> gather_product_dense(const Array<T>& d, const CscMatrix<T>& b) {
    const std::uint64_t r = d.shape[0], n = b.cols;
    const std::uint64_t s0 = d.strides[0], s1 = d.strides[1];
    Array<T> out(Shape{r, n}, uninitialized);
    const T* dd = d.data();
    for (std::uint64_t i = 0; i < r; ++i) {
        const T* drow = dd + i * s0;
        T* orow = out.data() + i * n;
        for (std::uint64_t c = 0; c < n; ++c) {
            T acc{};
            for (std::uint64_t t = b.col_ptr[c]; t < b.col_ptr[c + 1]; ++t) {
                const T e = drow[b.row_ind[t] * s1];
                if (!is_zero(e)) acc = wrapping_add(wrapping_mul(e, b.values[t]), acc);
            }
            orow[c] = acc;
        }
    }
    return out;
}

}  // namespace detail

template <class T, Orientation O>
Array<T> matmul(const CompressedMatrix<T, O>& s, const Array<T>& d) {
    detail::check_dense_operand(d);
    if (d.shape[0] != s.cols) detail::throw_inner_mismatch();
    if constexpr (O == Orientation::Row)
        return detail::gather_dense_product(s, d);
    else
        return detail::scatter_dense_product(s, d);
}

template <class T, Orientation O>
Array<T> matmul(const Array<T>& d, const CompressedMatrix<T, O>& s) {
    detail::check_dense_operand(d);
    if (d.shape[1] != s.rows) detail::throw_inner_mismatch();
    if constexpr (O == Orientation::Row)
        return detail::scatter_product_dense(d, s);
    else
        return detail::gather_product_dense(d, s);
}

}  // namespace ferrowyn
