#pragma once
// Input decoding and failure reporting shared by the fuzz targets.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <ferrowyn/detail/element_types.hpp>

/// Reports a broken expectation and aborts, so that libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(cond)                                   \
    do {                                                   \
        if (!(cond)) fuzz_fail(__FILE__, __LINE__, #cond); \
    } while (0)

[[noreturn]] inline void fuzz_fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

/// Row-major multi-index of flat position p in `shape`.
inline std::vector<std::uint64_t> unravel(std::uint64_t p,
                                          const std::vector<std::uint64_t>& shape) {
    std::vector<std::uint64_t> idx(shape.size());
    for (std::size_t k = shape.size(); k-- > 0;) {
        idx[k] = p % shape[k];
        p /= shape[k];
    }
    return idx;
}

/// Runs `f`, which must throw exactly `E` with `message`.
template <class E, class F>
void expect_throw(F&& f, const char* message) {
    try {
        f();
    } catch (const E& e) {
        if (typeid(e) == typeid(E) && std::strcmp(e.what(), message) == 0) return;
        std::fprintf(stderr, "threw \"%s\", expected \"%s\"\n", e.what(), message);
        std::abort();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "threw \"%s\", expected \"%s\"\n", e.what(), message);
        std::abort();
    }
    std::fprintf(stderr, "no exception, expected \"%s\"\n", message);
    std::abort();
}

/// Equality of the bit patterns: -0.0 differs from 0.0. Any NaN equals any NaN: which operand's
/// sign and payload a NaN sum carries depends on the order the compiler gives the operands of a
/// commutative instruction, which the language leaves open.
template <class T>
bool same_bits(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        if (a != a && b != b) return true;
    }
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

/// An element value biased towards the cases that break arithmetic: signed zeros, NaN,
/// infinities, extremes and small integers (so that sums also cancel exactly), or raw bits.
template <class T>
T fuzz_value(FuzzedDataProvider& in) {
    using L = std::numeric_limits<T>;
    const std::uint8_t kind = in.ConsumeIntegral<std::uint8_t>();
    if constexpr (std::is_same_v<T, bool>) {
        return (kind & 1) != 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        switch (kind % 12) {
            case 0: return T(0);
            case 1: return -T(0);
            case 2: return L::quiet_NaN();
            case 3: return L::infinity();
            case 4: return -L::infinity();
            case 5: return L::max();
            case 6: return L::denorm_min();
            case 7: return -L::lowest() / T(2);
            case 8: return in.ConsumeFloatingPoint<T>();
            default: return T(in.ConsumeIntegralInRange<int>(-4, 4));
        }
    } else {
        switch (kind % 8) {
            case 0: return L::min();
            case 1: return L::max();
            case 2: return in.ConsumeIntegral<T>();
            default: return T(in.ConsumeIntegralInRange<int>(-4, 4));
        }
    }
}

/// The models' arithmetic: in T, integers wrapping through the unsigned type of the same width.
template <class T>
T model_add(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(U(a) + U(b)));
    } else {
        return a + b;
    }
}
template <class T>
T model_mul(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(U(a) * U(b)));
    } else {
        return a * b;
    }
}

/// Calls `f(TypeTag<T>{})` for the type of the list that the input picks (one integer below the
/// list's length).
template <class... Ts, class F>
void with_fuzzed_type(FuzzedDataProvider& in, ferrowyn::TypeList<Ts...> list, F&& f) {
    const int pick = in.ConsumeIntegralInRange<int>(0, int(sizeof...(Ts)) - 1);
    int index = 0;
    ferrowyn::for_each_type(list, [&](auto tag) {
        if (index++ == pick) f(tag);
    });
}
