#pragma once
// The one normalisation of an operand's layout: its elements in row-major order, copied only
// when its storage is not that sequence already.

#include <optional>
#include <utility>

#include <ferrowyn/array.hpp>

namespace ferrowyn::detail {

/// An array's elements as a dense row-major array: the array itself when its strides are dense
/// row-major (no copy, the common case), else a gathered copy that this object owns. The
/// referenced array must outlive the object. Its `layout` field may still read `ColMajor` for
/// shapes whose two dense orders coincide (one dimension, or every extent but one equal to 1);
/// readers go by storage order, which is row-major either way.
template <class T>
class RowMajorOperand {
public:
    explicit RowMajorOperand(const Array<T>& a) : m_source(&a) {
        if (!a.is_dense(Layout::RowMajor)) m_copy.emplace(a.template astype<T>());
    }

    const Array<T>& operator*() const noexcept { return m_copy ? *m_copy : *m_source; }
    const Array<T>* operator->() const noexcept { return &**this; }

    /// The elements as a row-major array of one's own, to modify or return: the gathered copy
    /// moved out, or a copy of the source when it already was stored in that order.
    Array<T> take() && {
        Array<T> out = m_copy ? std::move(*m_copy) : *m_source;
        out.layout = Layout::RowMajor;  // the strides are dense row-major already
        return out;
    }

private:
    const Array<T>* m_source;
    std::optional<Array<T>> m_copy;
};

/// `a` read in row-major order through one dense array (see `RowMajorOperand`); routines that
/// walk storage flat call this once at entry. Costs one gather of `a` when it is stored in
/// another order, nothing otherwise.
template <class T>
RowMajorOperand<T> row_major(const Array<T>& a) {
    return RowMajorOperand<T>(a);
}

}  // namespace ferrowyn::detail
