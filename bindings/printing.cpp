// Text forms of an array: repr, str and the print options that summarise large arrays.

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fwn_core.hpp"

namespace ferrowyn::bindings {

namespace {

using namespace nb::literals;

/// Element count above which arrays print summarised (NumPy's default threshold).
constexpr std::uint64_t default_threshold = 1000;
/// Items shown at each end of a summarised axis (NumPy's default edgeitems).
constexpr std::uint64_t default_edgeitems = 3;
/// Fractional digits of floats in str() when no precision is set (NumPy's default precision).
constexpr int default_str_precision = 8;
/// Columns of a printed line (NumPy's default linewidth).
constexpr std::size_t line_width = 75;
/// Largest precision taken: far beyond the 17 digits that tell doubles apart, and small enough
/// for the fixed text buffers below.
constexpr std::int64_t max_precision = 100;

struct PrintOptions {
    std::uint64_t threshold = default_threshold;
    std::uint64_t edgeitems = default_edgeitems;
    std::optional<int> precision;  ///< none: repr keeps the shortest digits that read back
};

/// The process-wide options; only read and written with the interpreter lock held.
PrintOptions& print_options() {
    static PrintOptions options;
    return options;
}

// ---------------------------------------------------------------------------------------------
// Decimal digits of floats
// ---------------------------------------------------------------------------------------------

/// Decimal digits in a fixed buffer: the shortest digits of a double number 17 at most, and
/// rounded ones at most max_precision + 1. No allocation, as repr writes millions of them.
class Digits {
    char m_data[112];
    std::size_t m_size = 0;

public:
    void push_back(char c) { m_data[m_size++] = c; }
    void pop_back() { --m_size; }
    char back() const { return m_data[m_size - 1]; }
    char operator[](std::size_t i) const { return m_data[i]; }
    std::size_t size() const { return m_size; }
    std::string_view view() const { return {m_data, m_size}; }
};

/// A finite float in scientific notation: sign, digits d0 d1 d2 ... (no trailing zeros beyond
/// the first) and the power of ten of d0.
struct Scientific {
    bool negative = false;
    Digits digits;
    int exponent = 0;
};

/// Parses the text of std::to_chars in scientific form, dropping trailing zero digits.
Scientific parse_scientific(const char* first, const char* last) {
    Scientific s;
    const char* p = first;
    if (*p == '-') {
        s.negative = true;
        ++p;
    }
    for (; *p != 'e'; ++p)
        if (*p != '.') s.digits.push_back(*p);
    if (*++p == '+') ++p;
    std::from_chars(p, last, s.exponent);
    while (s.digits.size() > 1 && s.digits.back() == '0') s.digits.pop_back();
    return s;
}

/// Shortest digits that read back as `x` in its own type (float digits for an f32 element).
template <class T>
Scientific shortest(T x) {
    char text[48];
    const char* end = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific).ptr;
    return parse_scientific(text, end);
}

/// `x` correctly rounded to `fraction_digits` digits after the first one.
template <class T>
Scientific rounded_scientific(T x, int fraction_digits) {
    char text[160];  // a sign, max_precision + 2 digits and point, and an exponent
    const char* end =
        std::to_chars(text, text + sizeof text, x, std::chars_format::scientific, fraction_digits)
            .ptr;
    return parse_scientific(text, end);
}

/// Integer and fractional digits of `x` in positional notation with at most `precision`
/// fractional digits: the shortest digits when they fit, else `x` correctly rounded and its
/// trailing zeros dropped. The integer part carries the sign.
struct Positional {
    std::string integer;
    std::string fraction;
};

template <class T>
Positional positional(T x, std::optional<int> precision) {
    const Scientific s = shortest(x);
    const int n = static_cast<int>(s.digits.size());
    Positional out;
    if (s.negative) out.integer += '-';
    if (precision && n - 1 - s.exponent > *precision) {
        char text[512];  // a sign, 309 integer digits, a point and at most max_precision
        const char* end =
            std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, *precision).ptr;
        std::string_view fixed(text, static_cast<std::size_t>(end - text));
        const std::size_t point = fixed.find('.');
        out.integer = std::string(fixed.substr(0, point));
        if (point != std::string_view::npos) out.fraction = std::string(fixed.substr(point + 1));
        while (!out.fraction.empty() && out.fraction.back() == '0') out.fraction.pop_back();
        return out;
    }
    if (s.exponent < 0) {
        out.integer += '0';
        out.fraction.assign(static_cast<std::size_t>(-s.exponent - 1), '0');
        out.fraction += s.digits.view();
    } else {
        const auto integer_digits = static_cast<std::size_t>(s.exponent) + 1;
        out.integer += s.digits.view().substr(0, integer_digits);
        if (integer_digits > s.digits.size())
            out.integer.append(integer_digits - s.digits.size(), '0');
        else
            out.fraction = s.digits.view().substr(integer_digits);
    }
    return out;
}

/// Scientific digits with at most `precision` digits after the first.
template <class T>
Scientific limited_scientific(T x, int precision) {
    Scientific s = shortest(x);
    if (static_cast<int>(s.digits.size()) - 1 > precision) s = rounded_scientific(x, precision);
    return s;
}

void append_exponent(std::string& out, int exponent, std::size_t min_digits) {
    out += exponent < 0 ? "e-" : "e+";
    char digits[8];
    const char* end = std::to_chars(digits, digits + sizeof digits, std::abs(exponent)).ptr;
    const auto n = static_cast<std::size_t>(end - digits);
    if (n < min_digits) out.append(min_digits - n, '0');
    out.append(digits, n);
}

// ---------------------------------------------------------------------------------------------
// repr: Python's repr of each element
// ---------------------------------------------------------------------------------------------

/// Python's repr of a float, without creating the float. The digits are the shortest that read
/// back as `x` (in T), the closest to `x` among those: the rule of both float.__repr__ and
/// std::to_chars.
/// Python writes them in exponent form when the decimal point falls more than 16 places right or
/// 4 or more places left of the first digit, and keeps ".0" on integral values. With a precision
/// the digits after the point are cut to that many, correctly rounded.
template <class T>
void append_float_repr(std::string& out, T x, std::optional<int> precision) {
    if (std::isnan(x)) {
        out += "nan";  // Python drops the sign of a NaN
        return;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
        return;
    }
    const Scientific s = shortest(x);
    const int point = s.exponent + 1;  // decimal point position, counted from the first digit
    if (point <= -4 || point > 16) {
        const Scientific cut = precision ? limited_scientific(x, *precision) : s;
        if (cut.negative) out += '-';
        out += cut.digits[0];
        if (cut.digits.size() > 1) {
            out += '.';
            out += cut.digits.view().substr(1);
        }
        append_exponent(out, cut.exponent, 2);
        return;
    }
    if (precision) {
        const Positional p = positional(x, precision);
        out += p.integer;
        out += '.';
        out += p.fraction.empty() ? "0" : p.fraction;
        return;
    }
    if (s.negative) out += '-';
    const std::string_view digits = s.digits.view();
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
}

/// Appends the text of Python's repr of the scalar for `x`, a float element as the double
/// that tolist() gives.
template <class T>
void append_repr(std::string& out, T x, std::optional<int> precision) {
    if constexpr (std::is_same_v<T, bool>) {
        out += x ? "True" : "False";
    } else if constexpr (std::is_integral_v<T>) {
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, x).ptr);
    } else {
        append_float_repr(out, static_cast<double>(x), precision);
    }
}

/// Text of a 0-d array in str(): a float with its own type's shortest digits, as NumPy's
/// scalars print.
template <class T>
void append_scalar_str(std::string& out, T x) {
    if constexpr (std::is_floating_point_v<T>)
        append_float_repr(out, x, std::nullopt);
    else
        append_repr(out, x, std::nullopt);
}

/// Words of repr: each element as Python writes it, unpadded.
template <class T>
struct ReprFormat {
    std::optional<int> precision;

    void operator()(std::string& out, T x) const { append_repr(out, x, precision); }
};

// ---------------------------------------------------------------------------------------------
// str: NumPy's element formats, every element padded to one width
// ---------------------------------------------------------------------------------------------

void pad_to(std::string& out, std::size_t start, std::size_t width) {
    const std::size_t length = out.size() - start;
    if (length < width) out.insert(start, width - length, ' ');
}

/// Integers right-aligned to the widest shown value.
template <class T>
struct IntegerFormat {
    std::size_t width = 0;

    explicit IntegerFormat(const std::vector<T>& shown) {
        std::string text;
        for (T x : shown) {
            text.clear();
            append_repr(text, x, std::nullopt);
            width = std::max(width, text.size());
        }
    }
    void operator()(std::string& out, T x) const {
        const std::size_t start = out.size();
        append_repr(out, x, std::nullopt);
        pad_to(out, start, width);
    }
};

/// " True" and "False": one width whatever the values.
struct BoolFormat {
    void operator()(std::string& out, bool x) const { out += x ? " True" : "False"; }
};

/// NumPy's float format: positional, or scientific when the shown magnitudes lie far apart,
/// with the shortest unique digits cut to `precision` after the point, the integer parts
/// right-aligned and the fractions left-aligned (scientific mantissas all given as many digits
/// as the longest needs).
template <class T>
struct FloatFormat {
    int precision;
    bool scientific = false;
    std::size_t pad_left = 0;
    std::size_t pad_right = 0;
    std::size_t exponent_digits = 0;

    FloatFormat(const std::vector<T>& shown, int precision_) : precision(precision_) {
        // Thresholds of NumPy's choice of scientific notation, compared in the element type.
        T largest = 0, smallest = std::numeric_limits<T>::infinity();
        bool any_finite = false, negative_infinity = false, non_finite = false;
        for (T x : shown) {
            if (!std::isfinite(x)) {
                non_finite = true;
                negative_infinity |= std::isinf(x) && x < 0;
                continue;
            }
            any_finite = true;
            if (x == 0) continue;
            largest = std::max(largest, std::abs(x));
            smallest = std::min(smallest, std::abs(x));
        }
        if (largest != 0)
            scientific = largest >= T(1e8) || smallest < T(0.0001) || largest / smallest > T(1000);
        if (any_finite) measure(shown);
        if (non_finite) {
            const std::size_t point_and_fraction = pad_right + 1;
            const std::size_t widest = negative_infinity ? 4 : 3;  // "-inf", "nan" or "inf"
            if (widest > point_and_fraction)
                pad_left = std::max(pad_left, widest - point_and_fraction);
        }
    }

    void measure(const std::vector<T>& shown) {
        int fraction_digits = 0;
        for (T x : shown) {
            if (!std::isfinite(x)) continue;
            if (scientific) {
                const Scientific s = limited_scientific(x, precision);
                fraction_digits = std::max(fraction_digits, static_cast<int>(s.digits.size()) - 1);
                pad_left = std::max<std::size_t>(pad_left, s.negative ? 2 : 1);
                char digits[8];
                exponent_digits = std::max<std::size_t>(
                    {exponent_digits, 2,
                     static_cast<std::size_t>(
                         std::to_chars(digits, digits + sizeof digits, std::abs(s.exponent)).ptr -
                         digits)});
            } else {
                const Positional p = positional(x, precision);
                pad_left = std::max(pad_left, p.integer.size());
                pad_right = std::max(pad_right, p.fraction.size());
            }
        }
        if (scientific) {
            precision = fraction_digits;
            pad_right = exponent_digits + 2 + static_cast<std::size_t>(precision);
        }
    }

    void operator()(std::string& out, T x) const {
        const std::size_t start = out.size();
        if (!std::isfinite(x)) {
            out += std::isnan(x) ? "nan" : x < 0 ? "-inf" : "inf";
            pad_to(out, start, pad_left + pad_right + 1);
            return;
        }
        if (scientific) {
            // Digits past the shortest ones continue the exact value, as NumPy's do.
            const Scientific s = rounded_scientific(x, precision);
            if (s.negative) out += '-';
            out += s.digits[0];
            pad_to(out, start, pad_left);
            out += '.';
            out += s.digits.view().substr(1);
            out.append(static_cast<std::size_t>(precision) + 1 - s.digits.size(), '0');
            append_exponent(out, s.exponent, exponent_digits);
            return;
        }
        const Positional p = positional(x, precision);
        out += p.integer;
        pad_to(out, start, pad_left);
        out += '.';
        out += p.fraction;
        out.append(pad_right - p.fraction.size(), ' ');
    }
};

// ---------------------------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------------------------

/// The items of one axis that are printed: all of them, or `edge` at each end around "...".
struct AxisItems {
    std::uint64_t extent;
    std::uint64_t edge;
    bool summarised;

    std::uint64_t count() const { return summarised ? 2 * edge : extent; }
    std::uint64_t index(std::uint64_t item) const {
        return summarised && item >= edge ? extent - 2 * edge + item : item;
    }
    /// True when "..." stands before `item`.
    bool gap_before(std::uint64_t item) const { return summarised && item == edge; }
};

std::vector<AxisItems> shown_items(const Shape& shape, bool summarise, std::uint64_t edge) {
    std::vector<AxisItems> axes;
    axes.reserve(shape.size());
    for (std::uint64_t extent : shape)
        axes.push_back({extent, edge, summarise && 2 * edge < extent});
    return axes;
}

/// The printed elements in row-major order.
template <class T>
std::vector<T> shown_values(const Array<T>& a, const std::vector<AxisItems>& axes) {
    std::vector<T> values;
    const std::size_t ndim = axes.size();
    std::vector<std::uint64_t> item(ndim, 0);
    for (;;) {
        std::uint64_t offset = 0;
        for (std::size_t d = 0; d < ndim; ++d)
            offset = offset * axes[d].extent + axes[d].index(item[d]);
        values.push_back(Array<T>::load(a.data() + offset));
        std::size_t d = ndim;
        while (d > 0 && ++item[d - 1] == axes[d - 1].count()) item[--d] = 0;
        if (d == 0) return values;
    }
}

/// Text of a printed array body, written as NumPy lays it out: rows wrapped at the line width
/// under a hanging indent, blocks of higher axes separated by as many line breaks as they have
/// axes below them. Without wrapping, everything stands on one line separated by ", ".
struct Layout {
    std::string& out;
    std::string_view separator;
    std::size_t indent;  ///< column of the first element inside the outermost bracket
    std::size_t width;   ///< columns available before the closing brackets
    bool wrap;
    std::size_t line_start;  ///< offset in `out` of the current line

    void new_line(std::size_t breaks, std::size_t hanging) {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out.append(breaks, '\n');
        line_start = out.size();
        out.append(hanging, ' ');
    }

    /// Appends one word of an innermost row at axis `d`, wrapping first when it would not fit.
    template <class Word>
    void word(std::size_t d, Word&& write) {
        const std::size_t hanging = indent + d;
        const std::size_t before = out.size();
        write();
        if (!wrap) return;
        // Each nesting level keeps one more column free for its closing bracket; with more
        // levels than columns every word that can move to a new line does.
        const std::size_t row_width = width > d + 1 ? width - d - 1 : 0;
        const std::size_t column = before - line_start;
        if (column + out.size() - before > row_width && column > hanging) {
            std::string text = out.substr(before);
            out.resize(before);
            new_line(1, hanging);
            out += text;
        }
    }

    /// The separator between two blocks of axis d (which has `below` axes under it).
    void block_break(std::size_t d, std::size_t below) {
        if (!wrap) {
            out += ", ";
            return;
        }
        out += separator.substr(0, separator.find_last_not_of(' ') + 1);  // "," or nothing
        new_line(below, indent + d);
    }

    template <class Format, class T>
    void body(const std::vector<AxisItems>& axes, const std::vector<T>& values,
              const Format& format) {
        const std::size_t last = axes.size() - 1;
        std::vector<std::uint64_t> item(axes.size(), 0);
        auto next = values.begin();
        out.append(axes.size(), '[');
        for (;;) {
            const AxisItems& row = axes[last];
            for (std::uint64_t i = 0; i < row.count(); ++i) {
                if (row.gap_before(i)) {
                    word(last, [&] { out += "..."; });
                    out += separator;
                }
                word(last, [&] { format(out, *next++); });
                if (i + 1 != row.count()) out += separator;
            }
            out += ']';
            std::size_t d = last;
            while (d > 0 && ++item[d - 1] == axes[d - 1].count()) {
                item[--d] = 0;
                out += ']';
            }
            if (d == 0) return;
            --d;
            block_break(d, last - d);
            if (axes[d].gap_before(item[d])) {
                out += "...";
                block_break(d, last - d);
            }
            out.append(last - d, '[');
        }
    }
};

/// The body of `a` (ndim >= 1, not empty) laid out after `prefix`, with the words of the format
/// that `make_format` makes from the printed values; `suffix_width` columns stay free behind the
/// last bracket.
template <class T, class MakeFormat>
void append_body(std::string& out, const Array<T>& a, std::string_view prefix,
                 std::string_view separator, std::size_t suffix_width, bool wrap, bool summarise,
                 MakeFormat&& make_format) {
    const std::vector<AxisItems> axes = shown_items(a.shape, summarise, print_options().edgeitems);
    const std::vector<T> values = shown_values(a, axes);
    const auto format = make_format(values);
    const std::size_t line_start = out.size();
    out += prefix;
    Layout layout{out, separator, prefix.size() + 1, line_width - suffix_width, wrap, line_start};
    layout.body(axes, values, format);
}

/// str's format of the printed values of element type T.
template <class T>
auto numpy_format(const std::vector<T>& shown) {
    if constexpr (std::is_same_v<T, bool>)
        return BoolFormat{};
    else if constexpr (std::is_floating_point_v<T>)
        return FloatFormat<T>(shown, print_options().precision.value_or(default_str_precision));
    else
        return IntegerFormat<T>(shown);
}

template <class T>
auto repr_format(const std::vector<T>&) {
    return ReprFormat<T>{print_options().precision};
}

bool summarised(std::uint64_t size) { return size > print_options().threshold; }

std::string shape_text(const Shape& shape) {
    std::string out = "(";
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (d != 0) out += ", ";
        out += std::to_string(shape[d]);
    }
    if (shape.size() == 1) out += ',';
    return out + ")";
}

std::string array_repr(const FwnArray& self) {
    return std::visit(
        [&](const auto& a) {
            using T = element_of<decltype(a)>;
            const std::string dtype = std::string("dtype=") + dtype_name(self.code()) + ")";
            std::string out;
            if (a.ndim == 0) {
                out = "array(";
                append_repr(out, Array<T>::load(a.data()), print_options().precision);
            } else if (a.size == 0) {
                out = a.ndim > 1 ? "array([], shape=" + shape_text(a.shape) : "array([]";
            } else if (!summarised(a.size)) {
                append_body(out, a, "array(", ", ", 0, false, false, repr_format<T>);
            } else {
                append_body(out, a, "array(", ", ", 1, true, true, repr_format<T>);
                out += ',';
                // As NumPy: the dtype goes on a line of its own when it would pass the width.
                const std::size_t last_line = out.size() - (out.rfind('\n') + 1);
                out += last_line + dtype.size() + 1 > line_width ? "\n      " : " ";
                return out + dtype;
            }
            return out + ", " + dtype;
        },
        self.value);
}

std::string array_str(const FwnArray& self) {
    return std::visit(
        [](const auto& a) {
            using T = element_of<decltype(a)>;
            std::string out;
            if (a.ndim == 0)
                append_scalar_str(out, Array<T>::load(a.data()));
            else if (a.size == 0)
                out = "[]";
            else
                append_body(out, a, "", " ", 0, true, summarised(a.size), numpy_format<T>);
            return out;
        },
        self.value);
}

/// A non-negative option value; None leaves the option as it is.
std::optional<std::int64_t> option_value(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    if (scalar_kind(value) != ScalarKind::Int)
        throw nb::type_error((std::string(name) + " must be an int or None").c_str());
    const std::int64_t v = int_value(value);
    if (v < 0) throw nb::value_error((std::string(name) + " must be non-negative").c_str());
    return v;
}

void set_printoptions(nb::handle threshold, nb::handle edgeitems, nb::handle precision) {
    // Every value is checked before any is stored, so a bad one changes nothing.
    const std::optional<std::int64_t> t = option_value(threshold, "threshold");
    const std::optional<std::int64_t> e = option_value(edgeitems, "edgeitems");
    const std::optional<std::int64_t> p = option_value(precision, "precision");
    if (e && *e == 0) throw nb::value_error("edgeitems must be positive");
    if (p && *p > max_precision) throw nb::value_error("precision must be at most 100");
    PrintOptions& options = print_options();
    if (!t && !e && !p) {
        options = PrintOptions{};
        return;
    }
    if (t) options.threshold = static_cast<std::uint64_t>(*t);
    if (e) options.edgeitems = static_cast<std::uint64_t>(*e);
    if (p) options.precision = static_cast<int>(*p);
}

nb::dict get_printoptions() {
    const PrintOptions& options = print_options();
    nb::dict out;
    out["edgeitems"] = options.edgeitems;
    out["precision"] = options.precision ? nb::object(nb::int_(*options.precision)) : nb::none();
    out["threshold"] = options.threshold;
    return out;
}

constexpr const char* repr_doc =
    "Text form \"array(<nested list>, dtype=<name>)\", the elements written as Python writes\n"
    "them. Arrays of more than `threshold` elements (see set_printoptions) print summarised:\n"
    "the first and last `edgeitems` along each axis around \"...\", wrapped at 75 columns.\n"
    "\n"
    ">>> fw.array([1.5, 2.0])\n"
    "array([1.5, 2.0], dtype=f64)\n"
    ">>> fw.arange(2000)\n"
    "array([0, 1, 2, ..., 1997, 1998, 1999], dtype=i64)";

constexpr const char* str_doc =
    "NumPy's bracketed text form, without \"array(\" and the element type: elements padded to\n"
    "one width, floats with at most `precision` (8 unless set) digits after the point and in\n"
    "scientific notation when their magnitudes lie far apart, rows wrapped at 75 columns and\n"
    "large arrays summarised as in repr.\n"
    "\n"
    ">>> print(fw.array([[1.0, 2.5], [-3.0, 4.0]]))\n"
    "[[ 1.   2.5]\n"
    " [-3.   4. ]]";

constexpr const char* set_printoptions_doc =
    "Sets how arrays print, as numpy.set_printoptions: arrays of more than `threshold`\n"
    "elements (1000) print summarised, with `edgeitems` (3) items at each end of every axis;\n"
    "`precision` cuts floats to that many digits after the point (unset: repr keeps the\n"
    "shortest digits that read back, str uses 8). Arguments left at None keep their value; a\n"
    "call without any argument restores the defaults.\n"
    "\n"
    "Values are non-negative ints (TypeError \"threshold must be an int or None\", ValueError\n"
    "\"threshold must be non-negative\", and so for the others); a bad value changes nothing.\n"
    "\n"
    ">>> fw.set_printoptions(precision=3)\n"
    ">>> fw.array([1 / 3])\n"
    "array([0.333], dtype=f64)\n"
    ">>> fw.set_printoptions()";

constexpr const char* get_printoptions_doc =
    "The print options as a dict with the keys 'edgeitems', 'precision' (None when unset) and\n"
    "'threshold'.\n"
    "\n"
    ">>> fw.get_printoptions()\n"
    "{'edgeitems': 3, 'precision': None, 'threshold': 1000}";

}  // namespace

void bind_printing(nb::class_<FwnArray>& cls) {
    cls.def("__repr__", &array_repr, repr_doc).def("__str__", &array_str, str_doc);
}

void bind_print_options(nb::module_& m) {
    m.def("set_printoptions", &set_printoptions, "threshold"_a.none() = nb::none(),
          "edgeitems"_a.none() = nb::none(), "precision"_a.none() = nb::none(),
          nb::sig("def set_printoptions(threshold: int | None = None, edgeitems: int | None = "
                  "None, precision: int | None = None) -> None"),
          set_printoptions_doc);
    m.def("get_printoptions", &get_printoptions,
          nb::sig("def get_printoptions() -> dict[str, int | None]"), get_printoptions_doc);
}

}  // namespace ferrowyn::bindings
