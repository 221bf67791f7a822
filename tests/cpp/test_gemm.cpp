// Tests of the GEMM: CPU probe, backend choice, thread heuristic and bit-identical products.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ferrowyn/gemm.hpp>
#include <ferrowyn/thread_pool.hpp>

#include "test_util.hpp"

using ferrowyn::CpuFeatures;
using ferrowyn::GemmBackend;
using ferrowyn::SimdLevel;

namespace {

/// C += A B by the definition: ascending p, a rounding after each multiply and each add; a NaN
/// result is the canonical quiet NaN (which of two NaN operands the hardware returns depends on
/// the operand order the compiler chose).
template <class T>
void naive_gemm(const std::vector<T>& a, const std::vector<T>& b, std::vector<T>& c,
                std::uint64_t m, std::uint64_t k, std::uint64_t n) {
    // A is m x k, B is k x n and C is m x n, all dense and row-major, so element (i, j) of C is at
    // i * n + j. The library kernels are checked against this loop bit for bit.
    for (std::uint64_t i = 0; i < m; ++i)
        for (std::uint64_t j = 0; j < n; ++j) {
            for (std::uint64_t p = 0; p < k; ++p) {
                // Each product is added straight into the current C element. C's starting value
                // therefore takes part in the first rounding, and ascending p fixes the order of
                // the additions.
                const T product = a[i * k + p] * b[p * n + j];
                c[i * n + j] = product + c[i * n + j];
            }
            // Any NaN is replaced after the p loop, which also covers a NaN already in C when k is
            // zero. The bitwise comparisons then hold every library path to this one quiet NaN.
            if (std::isnan(c[i * n + j])) c[i * n + j] = std::numeric_limits<T>::quiet_NaN();
        }
}

/// Values of mixed signs and magnitudes with, sparsely, signed zeros, subnormals, infinities
/// and NaN.
template <class T>
std::vector<T> special_values(std::uint64_t count, std::uint32_t seed) {
    // A fixed seed makes every buffer reproducible, so a failing element can be traced with the
    // same data on a rerun.
    std::mt19937 engine(seed);
    // r in 0..199 chooses the kind of value. NaN, +inf and -inf each come up once in 200 draws, +0
    // five times, -0 six times and subnormals four times.
    std::uniform_int_distribution<int> pick(0, 199);
    // Only the final branch draws from these two, so most values are plus or minus a fraction
    // below 1 scaled by 2^-20 to 2^20.
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-20, 20);
    // The subnormal branch gives 14 to 17 times denorm_min, because r is 14..17 there.
    const T tiny = std::numeric_limits<T>::denorm_min();
    std::vector<T> v(count);
    for (T& x : v) {
        const int r = pick(engine);
        // The remaining 182 of 200 draws (r from 18 up) give ordinary finite values.
        if (r == 0)
            x = std::numeric_limits<T>::quiet_NaN();
        else if (r == 1)
            x = std::numeric_limits<T>::infinity();
        else if (r == 2)
            x = -std::numeric_limits<T>::infinity();
        else if (r < 8)
            x = T(0);
        else if (r < 14)
            x = -T(0);
        else if (r < 18)
            x = tiny * T(r);
        else
            x = static_cast<T>(std::ldexp(mantissa(engine), exponent(engine)));
    }
    return v;
}

/// Levels this CPU can run: None and everything up to the automatic level.
std::vector<SimdLevel> reachable_levels() {
    // None is always included, so the portable kernel is tested on every machine.
    std::vector<SimdLevel> levels{SimdLevel::None};
    // This relies on SimdLevel being ordered None < Avx2 < Avx512. An AVX-512 machine yields all
    // three levels, an AVX2 machine two, and any other machine only None.
    const SimdLevel top = ferrowyn::automatic_simd_level(ferrowyn::cpu_features());
    if (top >= SimdLevel::Avx2) levels.push_back(SimdLevel::Avx2);
    if (top >= SimdLevel::Avx512) levels.push_back(SimdLevel::Avx512);
    return levels;
}

// The comparison stops at the first element whose bits differ and reports its index and both
// values. actual must hold at least expected.size() elements.
template <class T>
::testing::AssertionResult same_bytes(const std::vector<T>& actual,
                                      const std::vector<T>& expected) {
    for (std::uint64_t i = 0; i < expected.size(); ++i)
        if (!same_bits(actual[i], expected[i]))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << actual[i] << " instead of " << expected[i];
    return ::testing::AssertionSuccess();
}

// A is m x k, B is k x n and C is m x n.
struct Size {
    std::uint64_t m, k, n;
};

// For example, {2, 3, 4} prints as "2x3 by 3x4".
std::string describe(const Size& s) {
    return std::to_string(s.m) + "x" + std::to_string(s.k) + " by " + std::to_string(s.k) + "x" +
           std::to_string(s.n);
}

/// Every m, k, n in 1..9, then mixed combinations of sizes around the register tiles.
std::vector<Size> odd_sizes() {
    // The result holds 729 small cases plus 500 edge cases, 1229 sizes in all.
    std::vector<Size> sizes;
    // All 9^3 = 729 combinations of m, k and n from 1 to 9.
    for (std::uint64_t m = 1; m <= 9; ++m)
        for (std::uint64_t k = 1; k <= 9; ++k)
            for (std::uint64_t n = 1; n <= 9; ++n) sizes.push_back({m, k, n});
    // The edges pair each multiple of 16 with its neighbours. With five depths this gives 10 * 10
    // * 5 = 500 more sizes.
    const std::uint64_t edges[] = {1, 15, 16, 17, 31, 33, 63, 65, 127, 257};
    const std::uint64_t depths[] = {1, 9, 17, 63, 257};
    for (std::uint64_t m : edges)
        for (std::uint64_t n : edges)
            for (std::uint64_t k : depths) sizes.push_back({m, k, n});
    return sizes;
}

// This builds a synthetic CPU for the selection functions. SSE2 is always set, and the avx512
// argument sets the three AVX-512 flags together, so one flag can be cleared afterwards to test a
// partial set.
CpuFeatures features(bool avx2, bool avx512) {
    CpuFeatures f;
    f.sse2 = true;
    f.avx2 = avx2;
    f.avx512f = f.avx512dq = f.avx512vl = avx512;
    return f;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// CPU probe and backend choice
// ------------------------------------------------------------------------------------------------

TEST(CpuFeaturesTest, ProbedOnceWithTrimmedBrand) {
    // The probe is expected to run once: two calls must return the same object.
    const CpuFeatures& f = ferrowyn::cpu_features();
    EXPECT_EQ(&f, &ferrowyn::cpu_features());
    // An empty brand is allowed. A non-empty one must be trimmed at both ends and must carry no
    // embedded NUL.
    if (!f.brand.empty()) {
        EXPECT_NE(f.brand.front(), ' ');
        EXPECT_NE(f.brand.back(), ' ');
        EXPECT_EQ(f.brand.find('\0'), std::string::npos);
    }
#if defined(__x86_64__)
    EXPECT_TRUE(f.sse2);  // part of x86-64 itself
#endif
}

TEST(GemmChoice, AutomaticLevelNeedsAvx2AndThreeAvx512Flags) {
    // AVX-512 counts only together with AVX2 and all three of F, DQ and VL.
    EXPECT_EQ(ferrowyn::automatic_simd_level(features(true, true)), SimdLevel::Avx512);
    EXPECT_EQ(ferrowyn::automatic_simd_level(features(true, false)), SimdLevel::Avx2);
    EXPECT_EQ(ferrowyn::automatic_simd_level(features(false, false)), SimdLevel::None);
    CpuFeatures no_dq = features(true, true);
    no_dq.avx512dq = false;
    // Lacking DQ alone drops the level to Avx2, not to None.
    EXPECT_EQ(ferrowyn::automatic_simd_level(no_dq), SimdLevel::Avx2);
    CpuFeatures no_avx2 = features(false, true);
    // AVX-512 flags without AVX2 give None, so Avx512 is never reached without Avx2.
    EXPECT_EQ(ferrowyn::automatic_simd_level(no_avx2), SimdLevel::None);
}

// Each name is tried on three CPUs. "scalar" forces the scalar backend everywhere. "avx512" and
// "avx2" request SIMD but are capped at what the CPU has, so on a CPU without AVX2 they give Simd
// at level None. Every other string, including "blas", the upper-case "AVX2", the empty string and
// "scalar " with a trailing space, gets the default: SIMD at the automatic level, or Scalar when
// the CPU lacks AVX2.
TEST(GemmChoice, NameTableOverEveryKindOfCpu) {
    struct Case {
        const char* name;
        GemmBackend backend[3];  // CPU with AVX-512, with AVX2 only, without AVX2
        SimdLevel level[3];
    };
    // Short aliases keep the table rows on one line.
    const auto S = GemmBackend::Scalar, V = GemmBackend::Simd;
    const auto N = SimdLevel::None, A2 = SimdLevel::Avx2, A5 = SimdLevel::Avx512;
    const Case cases[] = {
        {"scalar", {S, S, S}, {N, N, N}},    {"avx512", {V, V, V}, {A5, A2, N}},
        {"avx2", {V, V, V}, {A2, A2, N}},    {"blas", {V, V, S}, {A5, A2, N}},
        {"AVX2", {V, V, S}, {A5, A2, N}},    {"", {V, V, S}, {A5, A2, N}},
        {"scalar ", {V, V, S}, {A5, A2, N}},
    };
    // The indices follow the column order of the table: 0 is AVX-512, 1 is AVX2 only, 2 has
    // neither.
    const CpuFeatures cpus[3] = {features(true, true), features(true, false),
                                 features(false, false)};
    for (const Case& c : cases) {
        for (int cpu = 0; cpu < 3; ++cpu) {
            SCOPED_TRACE(std::string("\"") + c.name + "\" on CPU " + std::to_string(cpu));
            // gemm_choice_for decides from the features passed in, not from the machine running
            // the test, so all three rows are checkable anywhere.
            const ferrowyn::GemmChoice choice = ferrowyn::gemm_choice_for(cpus[cpu], c.name);
            EXPECT_EQ(choice.backend, c.backend[cpu]);
            EXPECT_EQ(choice.level, c.level[cpu]);
        }
    }
}

// select_gemm_backend fixes its answer once per process. Changing FWN_GEMM_BACKEND afterwards must
// not change what it returns.
TEST(GemmChoice, ProcessChoiceFollowsTheEnvironmentOfTheFirstCall) {
    const ferrowyn::GemmChoice first = ferrowyn::select_gemm_backend();
    // The variable is read here, unchanged since the process started, so the first call and
    // gemm_choice_for see the same name.
    const char* env = std::getenv("FWN_GEMM_BACKEND");
    const ferrowyn::GemmChoice expected =
        ferrowyn::gemm_choice_for(ferrowyn::cpu_features(), env ? env : "");
    EXPECT_EQ(first.backend, expected.backend);
    EXPECT_EQ(first.level, expected.level);
    ::setenv("FWN_GEMM_BACKEND", env && std::string(env) == "scalar" ? "avx2" : "scalar", 1);
    const ferrowyn::GemmChoice later = ferrowyn::select_gemm_backend();
    EXPECT_EQ(later.backend, first.backend);
    EXPECT_EQ(later.level, first.level);
    // The original environment is restored so that later tests in this process see what the first
    // call saw.
    if (env)
        ::setenv("FWN_GEMM_BACKEND", env, 1);
    else
        ::unsetenv("FWN_GEMM_BACKEND");
}

TEST(GemmChoice, BlasHooksAnswerFalseAndLeaveCUntouched) {
    // This build has no BLAS. The hook reports failure and must leave C unchanged: 5 stays 5
    // instead of becoming 5 + 1*3 + 2*4.
    EXPECT_FALSE(ferrowyn::blas_available());
    const std::vector<double> a{1, 2}, b{3, 4};
    std::vector<double> c{5};
    EXPECT_FALSE(ferrowyn::blas_gemm(a.data(), b.data(), c.data(), 1, 2, 1));
    EXPECT_EQ(c[0], 5.0);
}

TEST(GemmThreads, OneThreadBelowTheThresholdElseOnePer256Rows) {
    // 33554431 is 2^25 - 1 multiply-adds, one below the threshold, so one thread is used whatever
    // the row count.
    EXPECT_EQ(ferrowyn::gemm_thread_count(33554431, 1, 1), 1u);
    EXPECT_EQ(ferrowyn::gemm_thread_count(1, 1, 1), 1u);
    const std::uint64_t pool = ferrowyn::global_pool().thread_count();
    // 300 * 1024 * 110 = 33,792,000 exceeds 2^25 = 33,554,432. The 300 rows make ceil(300 / 256) =
    // 2 blocks, capped at the pool size.
    EXPECT_EQ(ferrowyn::gemm_thread_count(300, 1024, 110), std::min<std::uint64_t>(2, pool));
    EXPECT_EQ(ferrowyn::gemm_thread_count(256, 512, 256), 1u);  // exactly 2^25, one block
    // One more row than the case above gives 2^25 + 2^17 multiply-adds and two blocks of rows.
    EXPECT_EQ(ferrowyn::gemm_thread_count(257, 512, 256), std::min<std::uint64_t>(2, pool));
    // (2^20)^3 = 2^60 still fits in 64 bits. 2^20 / 256 = 4096 blocks, capped at the pool.
    EXPECT_EQ(ferrowyn::gemm_thread_count(1u << 20, 1u << 20, 1u << 20),
              std::min<std::uint64_t>(4096, pool));
    // A product whose multiply-add count overflows 64 bits is large, not small.
    EXPECT_EQ(ferrowyn::gemm_thread_count(1u << 30, 1ull << 40, 1ull << 40), pool);
}

// ------------------------------------------------------------------------------------------------
// Products
// ------------------------------------------------------------------------------------------------

template <class T>
class GemmTyped : public ::testing::Test {};
// Every typed test below runs once for each type in FloatTypes.
TYPED_TEST_SUITE(GemmTyped, FloatTypes);

TYPED_TEST(GemmTyped, ZeroSizesLeaveCUntouched) {
    using T = TypeParam;
    // Sixteen elements exceed the 3 x 3 = 9 any of these operands would need if the product were
    // not empty.
    const std::vector<T> a(16, T(1)), b(16, T(1));
    // Each case empties one dimension. When k is 0 there are no products, so C must keep its
    // starting value exactly.
    for (const Size s : {Size{0, 3, 3}, Size{3, 0, 3}, Size{3, 3, 0}}) {
        SCOPED_TRACE(describe(s));
        std::vector<T> c(9, T(7));
        // gemm and every reachable kernel level run on the same C, so a write by any one of them
        // shows in the final check.
        ferrowyn::gemm(a.data(), b.data(), c.data(), s.m, s.k, s.n);
        for (SimdLevel level : reachable_levels())
            ferrowyn::gemm_kernel(a.data(), b.data(), c.data(), s.m, s.k, s.n, 2, level);
        EXPECT_EQ(c, std::vector<T>(9, T(7)));
    }
}

TYPED_TEST(GemmTyped, AddsIntoC) {
    using T = TypeParam;
    // A tiny size and a larger one, so that both the small-size path and the larger path are
    // checked.
    for (const Size s : {Size{2, 3, 2}, Size{40, 50, 70}}) {
        SCOPED_TRACE(describe(s));
        ValueSource<T> source(3);
        std::vector<T> a(s.m * s.k), b(s.k * s.n), once(s.m * s.n, T(0));
        for (T& x : a) x = source.next();
        for (T& x : b) x = source.next();
        naive_gemm(a, b, once, s.m, s.k, s.n);
        std::vector<T> c(s.m * s.n, T(0));
        // C starts at zero and gemm runs twice, so each element must hold twice the single
        // product. That shows gemm adds into C instead of overwriting it.
        ferrowyn::gemm(a.data(), b.data(), c.data(), s.m, s.k, s.n);
        ferrowyn::gemm(a.data(), b.data(), c.data(), s.m, s.k, s.n);
        for (std::uint64_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i], T(2) * once[i]);
    }
}

TYPED_TEST(GemmTyped, ColumnTailsOfTheScalarLoop) {
    using T = TypeParam;
    // Small column counts, each with 2 rows and a depth of 5, leave columns over after any wider
    // inner loop. The special values check those leftover columns bit for bit.
    for (std::uint64_t n : {1, 2, 3, 4, 7}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const std::vector<T> a = special_values<T>(2 * 5, 11), b = special_values<T>(5 * n, 12);
        std::vector<T> expected(2 * n, T(0)), c(2 * n, T(0));
        naive_gemm(a, b, expected, 2, 5, n);
        ferrowyn::gemm(a.data(), b.data(), c.data(), 2, 5, n);
        EXPECT_TRUE(same_bytes(c, expected));
    }
}

/// The accumulator is C itself: its first value takes part in the first rounding.
TYPED_TEST(GemmTyped, AccumulatesFromTheCurrentC) {
    using T = TypeParam;
    // 2^digits: adding 1 to it is a tie that rounds back to it.
    const T big = T(2) / std::numeric_limits<T>::epsilon();
    // For 1 x 2 x 1 this is big + 1, a tie that rounds to big, then big - big = 0. For 64 x 300 x
    // 64 there are 299 lost ones before the subtraction.
    for (const Size s : {Size{1, 2, 1}, Size{64, 300, 64}}) {
        SCOPED_TRACE(describe(s));
        // C starts at 2^digits; the products are k - 1 ones, then -2^digits. Added into C, every
        // one is lost and the result is 0; summed apart and added to C last, it is k - 1.
        std::vector<T> a(s.m * s.k, T(1)), b(s.k * s.n, T(1)), c(s.m * s.n, big);
        // The last row of B is set to -big, so the final product of every column is -big.
        for (std::uint64_t j = 0; j < s.n; ++j) b[(s.k - 1) * s.n + j] = -big;
        std::vector<T> expected = c;
        naive_gemm(a, b, expected, s.m, s.k, s.n);
        for (SimdLevel level : reachable_levels()) {
            std::vector<T> out = c;
            // Two threads are used so that the split run must also start from C's stored value.
            ferrowyn::gemm_kernel(a.data(), b.data(), out.data(), s.m, s.k, s.n, 2, level);
            EXPECT_TRUE(same_bytes(out, expected));
            // Pinning the value to 0 keeps the kernel and the reference from agreeing on a
            // different result.
            EXPECT_EQ(out[0], T(0));
        }
    }
}

/// A zero C plus a product of -0 is +0; a kernel that starts from the first product keeps -0.
TYPED_TEST(GemmTyped, NegativeZeroProductOnZeroCGivesPositiveZero) {
    using T = TypeParam;
    // Each size runs a single element and a larger tiled product. Every product is -0 * 3 = -0.
    for (const Size s : {Size{1, 1, 1}, Size{70, 40, 90}}) {
        SCOPED_TRACE(describe(s));
        std::vector<T> a(s.m * s.k, -T(0)), b(s.k * s.n, T(3));
        for (SimdLevel level : reachable_levels()) {
            // Under round to nearest, +0 + (-0) = +0, and each further -0 product keeps it +0.
            std::vector<T> c(s.m * s.n, T(0));
            ferrowyn::gemm_kernel(a.data(), b.data(), c.data(), s.m, s.k, s.n, 1, level);
            for (T x : c) EXPECT_FALSE(std::signbit(x));
            // -0 + (-0) = -0, so C stays negative zero only if every product is added.
            std::vector<T> negative(s.m * s.n, -T(0));
            ferrowyn::gemm_kernel(a.data(), b.data(), negative.data(), s.m, s.k, s.n, 1, level);
            for (T x : negative) EXPECT_TRUE(std::signbit(x));
        }
    }
}

/// Products that underflow into the subnormal range round there; flush-to-zero would give 0.
TYPED_TEST(GemmTyped, SubnormalProductsAreKept) {
    using T = TypeParam;
    // small is 2^-6 times the square root of the smallest normal, so small^2 is that smallest
    // normal divided by 4096, nonzero but subnormal.
    const T small = std::sqrt(std::numeric_limits<T>::min()) / T(64);  // small^2 is subnormal
    for (const Size s : {Size{1, 1, 1}, Size{33, 20, 65}}) {
        SCOPED_TRACE(describe(s));
        std::vector<T> a(s.m * s.k, small), b(s.k * s.n, small), expected(s.m * s.n, T(0));
        naive_gemm(a, b, expected, s.m, s.k, s.n);
        // These two guards confirm the reference really lands in the subnormal range before any
        // kernel is judged by it.
        ASSERT_NE(expected[0], T(0));
        ASSERT_LT(expected[0], std::numeric_limits<T>::min());
        for (SimdLevel level : reachable_levels()) {
            std::vector<T> c(s.m * s.n, T(0));
            ferrowyn::gemm_kernel(a.data(), b.data(), c.data(), s.m, s.k, s.n, 1, level);
            EXPECT_TRUE(same_bytes(c, expected));
        }
    }
}

// This is the widest bitwise check: the 1229 sizes, with special values in A, B and the starting
// C, on the automatic path and then on every reachable level with 1, 2 and 3 threads.
TYPED_TEST(GemmTyped, EveryLevelAndThreadCountMatchesTheDefinitionBitForBit) {
    using T = TypeParam;
    // The seed advances three times per size, so every size gets fresh data.
    std::uint32_t seed = 1;
    for (const Size& s : odd_sizes()) {
        SCOPED_TRACE(describe(s));
        const std::vector<T> a = special_values<T>(s.m * s.k, seed++);
        const std::vector<T> b = special_values<T>(s.k * s.n, seed++);
        const std::vector<T> c0 = special_values<T>(s.m * s.n, seed++);
        std::vector<T> expected = c0;
        naive_gemm(a, b, expected, s.m, s.k, s.n);
        std::vector<T> c = c0;
        ferrowyn::gemm(a.data(), b.data(), c.data(), s.m, s.k, s.n);
        // ASSERT stops this instance at the first mismatch instead of reporting every later size.
        ASSERT_TRUE(same_bytes(c, expected));
        for (SimdLevel level : reachable_levels()) {
            for (std::uint64_t threads : {1, 2, 3}) {
                SCOPED_TRACE("level " + std::to_string(int(level)) + ", " +
                             std::to_string(threads) + " threads");
                // C is restored to its starting values before each run, because the kernel
                // accumulates into it.
                c = c0;
                ferrowyn::gemm_kernel(a.data(), b.data(), c.data(), s.m, s.k, s.n, threads, level);
                ASSERT_TRUE(same_bytes(c, expected));
            }
        }
    }
}

TYPED_TEST(GemmTyped, ProductAboveTheThreadingThreshold) {
    using T = TypeParam;
    // 300 * 330 * 340 = 33,660,000 exceeds 2^25 = 33,554,432, and the 300 rows make two blocks of
    // 256.
    const Size s{300, 330, 340};  // 33,660,000 multiply-adds: split over the pool
    // The guard keeps the sizes above the threshold if they are changed.
    ASSERT_GE(s.m * s.k * s.n, std::uint64_t(1) << 25);
    const std::vector<T> a = special_values<T>(s.m * s.k, 101);
    const std::vector<T> b = special_values<T>(s.k * s.n, 102);
    // Few specials here, so that most results stay finite.
    std::vector<T> expected(s.m * s.n, T(0));
    naive_gemm(a, b, expected, s.m, s.k, s.n);
    std::vector<T> c(s.m * s.n, T(0));
    ferrowyn::gemm(a.data(), b.data(), c.data(), s.m, s.k, s.n);
    EXPECT_TRUE(same_bytes(c, expected));
    for (SimdLevel level : reachable_levels()) {
        SCOPED_TRACE("level " + std::to_string(int(level)));
        // C is reset to zero for each level, because the kernel adds into it.
        c.assign(c.size(), T(0));
        // The thread count from the heuristic is used, so each kernel level runs split the way
        // gemm would split it.
        ferrowyn::gemm_kernel(a.data(), b.data(), c.data(), s.m, s.k, s.n,
                              ferrowyn::gemm_thread_count(s.m, s.k, s.n), level);
        EXPECT_TRUE(same_bytes(c, expected));
    }
}

TYPED_TEST(GemmTyped, BatchMatchesOneProductPerEntry) {
    using T = TypeParam;
    // Entries of two batch dimensions, A broadcast over the first: few small ones (one thread),
    // and enough to be spread over the pool (at least 2^21 multiply-adds in all), of the plain
    // loop and packed.
    struct Case {
        // Entry shape of every product in the batch.
        Size size;
        // Number of products: count / 2 by 2 over the two batch dimensions.
        std::uint64_t count;
    };
    // These give 2,400, 34,560,000 and 41,943,040 multiply-adds. The 12-cubed and 64-cubed cases
    // differ in the size of each entry.
    for (const Case& cs :
         {Case{{3, 4, 5}, 40}, Case{{12, 12, 12}, 20000}, Case{{64, 64, 64}, 160}}) {
        const Size s = cs.size;
        const std::uint64_t count = cs.count;
        SCOPED_TRACE(describe(s) + ", " + std::to_string(count) + " entries");
        const std::vector<T> a = special_values<T>(2 * s.m * s.k, 7);
        const std::vector<T> b = special_values<T>(count * s.k * s.n, 8);
        // The dimensions are {count / 2, 2}. A's stride is 0 over the first dimension, so entry
        // (u, v) uses A block v. B and C advance one block per entry in t = 2u + v order.
        const ferrowyn::GemmBatch batch{{count / 2, 2},
                                        {0, s.m * s.k},
                                        {2 * s.k * s.n, s.k * s.n},
                                        {2 * s.m * s.n, s.m * s.n}};
        std::vector<T> c(count * s.m * s.n, T(0));
        // gemm_batch takes m, n, k in that order. Each operand is {pointer, row stride, column
        // stride}, so {p, k, 1} is a dense row-major m x k block.
        ferrowyn::gemm_batch<T>(batch, s.m, s.n, s.k, {a.data(), s.k, 1}, {b.data(), s.n, 1},
                                {c.data(), s.n, 1});
        for (std::uint64_t t = 0; t < count; ++t) {
            // This mirrors the batch strides. For t = 5, A starts at block 1 (m * k), B at 5 * k *
            // n and C at 5 * m * n.
            const std::uint64_t ao = (t % 2) * s.m * s.k, bo = t * s.k * s.n, co = t * s.m * s.n;
            std::vector<T> at(a.begin() + ao, a.begin() + ao + s.m * s.k);
            std::vector<T> bt(b.begin() + bo, b.begin() + bo + s.k * s.n);
            std::vector<T> expected(s.m * s.n, T(0));
            naive_gemm(at, bt, expected, s.m, s.k, s.n);
            std::vector<T> got(c.begin() + co, c.begin() + co + s.m * s.n);
            EXPECT_TRUE(same_bytes(got, expected)) << "entry " << t;
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Strided operands
// ------------------------------------------------------------------------------------------------

namespace {

/// Where a matrix operand lies: rows with a gap, columns with a gap, or neither stride 1.
enum class Layout { RowMajor, ColMajor, Scattered };

// Gives a readable label for the scoped traces.
const char* layout_name(Layout layout) {
    return layout == Layout::RowMajor ? "row-major" : layout == Layout::ColMajor ? "col-major"
                                                                               : "scattered";
}

/// A rows x cols matrix stored with `layout` in a buffer filled with `fill` between its elements.
template <class T>
struct Stored {
    // Holds the elements at i * rs + j * cs, with fill in every other slot.
    std::vector<T> buffer;
    std::uint64_t rs, cs;

    Stored(const std::vector<T>& dense, std::uint64_t rows, std::uint64_t cols, Layout layout,
           T fill) {
        // Row-major leaves 3 fill slots after each row. Column-major leaves 2 after each column.
        // Scattered has no stride of 1 on either axis, with its rows interleaved between the
        // column steps.
        rs = layout == Layout::RowMajor ? cols + 3 : layout == Layout::ColMajor ? 1 : 2;
        cs = layout == Layout::RowMajor ? 1 : layout == Layout::ColMajor ? rows + 2 : 2 * rows + 1;
        // The last element is at (rows - 1) * rs + (cols - 1) * cs, and 4 more fill slots follow
        // it. A 2 x 3 row-major matrix has rs 6, so 13 slots. rows and cols must be at least 1.
        buffer.assign((rows - 1) * rs + (cols - 1) * cs + 5, fill);
        // The dense source is row-major, rows x cols.
        for (std::uint64_t i = 0; i < rows; ++i)
            for (std::uint64_t j = 0; j < cols; ++j) buffer[i * rs + j * cs] = dense[i * cols + j];
    }
    // Reads the elements back into dense row-major order, ignoring the fill.
    std::vector<T> dense(std::uint64_t rows, std::uint64_t cols) const {
        std::vector<T> out(rows * cols);
        for (std::uint64_t i = 0; i < rows; ++i)
            for (std::uint64_t j = 0; j < cols; ++j) out[i * cols + j] = buffer[i * rs + j * cs];
        return out;
    }
    // The same buffer and strides are viewed as a read-only operand for A or B.
    ferrowyn::GemmOperand<const T> in() const { return {buffer.data(), rs, cs}; }
    // The writable view, for C.
    ferrowyn::GemmOperand<T> out() { return {buffer.data(), rs, cs}; }
};

}  // namespace

/// Every layout of each operand, added or subtracted, on every path, gives the bits of the dense
/// product (of -A when subtracting) and leaves the gaps between C's elements alone.
TYPED_TEST(GemmTyped, StridedOperandsMatchTheDenseProductBitForBit) {
    using T = TypeParam;
    // Four sizes, two updates and 27 layout combinations make 216 cases. Each runs gemm, then
    // every level with 1 and 3 threads.
    const Layout layouts[] = {Layout::RowMajor, Layout::ColMajor, Layout::Scattered};
    // The distinct fill value makes any stray read or write in the gaps show up.
    const T fill = T(123);
    std::uint32_t seed = 200;
    for (const Size s : {Size{1, 5, 7}, Size{7, 3, 1}, Size{13, 17, 19}, Size{70, 40, 90}}) {
        const std::vector<T> a = special_values<T>(s.m * s.k, seed++);
        const std::vector<T> b = special_values<T>(s.k * s.n, seed++);
        const std::vector<T> c0 = special_values<T>(s.m * s.n, seed++);
        for (const auto update : {ferrowyn::GemmUpdate::Add, ferrowyn::GemmUpdate::Subtract}) {
            // Negation is exact, so C - A B is checked as C + (-A) B by the same reference loop.
            std::vector<T> minus_a = a;
            if (update == ferrowyn::GemmUpdate::Subtract)
                for (T& x : minus_a) x = -x;
            std::vector<T> expected = c0;
            naive_gemm(minus_a, b, expected, s.m, s.k, s.n);
            for (Layout la : layouts)
                for (Layout lb : layouts)
                    for (Layout lc : layouts) {
                        SCOPED_TRACE(describe(s) + (update == ferrowyn::GemmUpdate::Add ? " + " : " - ") +
                                     layout_name(la) + " " + layout_name(lb) + " into " +
                                     layout_name(lc));
                        // A is m x k, B is k x n and the starting C is m x n, each in its own
                        // layout.
                        const Stored<T> sa(a, s.m, s.k, la, fill), sb(b, s.k, s.n, lb, fill);
                        const Stored<T> sc0(c0, s.m, s.n, lc, fill);
                        Stored<T> sc = sc0;
                        // gemm here takes m, n, k followed by the operands and the update.
                        ferrowyn::gemm<T>(s.m, s.n, s.k, sa.in(), sb.in(), sc.out(), update);
                        ASSERT_TRUE(same_bytes(sc.dense(s.m, s.n), expected));
                        for (SimdLevel level : reachable_levels())
                            for (std::uint64_t threads : {1, 3}) {
                                // A fresh copy of C is needed because every run accumulates.
                                sc = sc0;
                                ferrowyn::gemm_kernel<T>(s.m, s.n, s.k, sa.in(), sb.in(), sc.out(),
                                                         update, threads, level);
                                ASSERT_TRUE(same_bytes(sc.dense(s.m, s.n), expected));
                            }
                        // Nothing is written between C's elements.
                        const Stored<T> again(expected, s.m, s.n, lc, fill);
                        // This compares whole buffers, gaps and trailing slots included. again
                        // holds the expected values in the same layout with fill everywhere else,
                        // so any write between C's elements shows as a mismatch.
                        Stored<T> last = sc0;
                        ferrowyn::gemm<T>(s.m, s.n, s.k, sa.in(), sb.in(), last.out(), update);
                        ASSERT_TRUE(same_bytes(last.buffer, again.buffer));
                    }
        }
    }
}

/// A transposed operand is the same buffer with its strides exchanged.
TYPED_TEST(GemmTyped, TransposedOperandsAreStridesExchanged) {
    using T = TypeParam;
    // The sizes are not multiples of 16 in any dimension.
    const Size s{33, 20, 65};
    const std::vector<T> a = special_values<T>(s.m * s.k, 31), b = special_values<T>(s.k * s.n, 32);
    std::vector<T> expected(s.m * s.n, T(0));
    naive_gemm(a, b, expected, s.m, s.k, s.n);
    // A^T stored row-major (k x m) and B^T stored row-major (n x k), read back transposed.
    std::vector<T> at(s.k * s.m), bt(s.n * s.k);
    // at is A^T stored as k x m, so A(i, p) sits at p * m + i.
    for (std::uint64_t i = 0; i < s.m; ++i)
        for (std::uint64_t p = 0; p < s.k; ++p) at[p * s.m + i] = a[i * s.k + p];
    // bt is B^T stored as n x k, so B(p, j) sits at j * k + p.
    for (std::uint64_t p = 0; p < s.k; ++p)
        for (std::uint64_t j = 0; j < s.n; ++j) bt[j * s.k + p] = b[p * s.n + j];
    std::vector<T> c(s.m * s.n, T(0));
    // Row stride 1 and column stride m read A(i, p) from at[i + p * m]. B's strides 1 and k do the
    // same for bt. C is dense row-major.
    ferrowyn::gemm<T>(s.m, s.n, s.k, {at.data(), 1, s.m}, {bt.data(), 1, s.k}, {c.data(), s.n, 1});
    EXPECT_TRUE(same_bytes(c, expected));
}

/// Batch strides of a column-major C, and A and B in gapped layouts, read as `gemm` reads them.
TYPED_TEST(GemmTyped, BatchOfStridedBlocksMatchesOneProductPerEntry) {
    using T = TypeParam;
    // Odd-sized entries, none of them a multiple of 16.
    const Size s{20, 30, 24};
    const std::uint64_t count = 6;
    const std::vector<T> a = special_values<T>(count * s.m * s.k, 41);
    const std::vector<T> b = special_values<T>(s.k * s.n, 42);
    // A blocks column-major, B one row-major block with gaps shared by all, C column-major.
    const std::uint64_t ldb = s.n + 5;
    std::vector<T> bg(s.k * ldb, T(0));
    for (std::uint64_t p = 0; p < s.k; ++p)
        for (std::uint64_t j = 0; j < s.n; ++j) bg[p * ldb + j] = b[p * s.n + j];
    // One batch dimension of count entries. A and C move one block per entry, and B's batch stride
    // of 0 shares one B across all of them.
    const ferrowyn::GemmBatch batch{{count}, {s.m * s.k}, {0}, {s.m * s.n}};
    std::vector<T> c(count * s.m * s.n, T(0));
    // A is column-major (row stride 1, column stride m), and so is C. The update subtracts.
    ferrowyn::gemm_batch<T>(batch, s.m, s.n, s.k, {a.data(), 1, s.m}, {bg.data(), ldb, 1},
                            {c.data(), 1, s.m}, ferrowyn::GemmUpdate::Subtract);
    for (std::uint64_t t = 0; t < count; ++t) {
        std::vector<T> at(s.m * s.k), expected(s.m * s.n, T(0)), got(s.m * s.n);
        for (std::uint64_t i = 0; i < s.m; ++i)
            for (std::uint64_t p = 0; p < s.k; ++p)
                at[i * s.k + p] = -a[t * s.m * s.k + p * s.m + i];
        naive_gemm(at, b, expected, s.m, s.k, s.n);
        // Converts the column-major block of C back to row-major for the comparison.
        for (std::uint64_t i = 0; i < s.m; ++i)
            for (std::uint64_t j = 0; j < s.n; ++j)
                got[i * s.n + j] = c[t * s.m * s.n + j * s.m + i];
        EXPECT_TRUE(same_bytes(got, expected)) << "entry " << t;
    }
}

// ------------------------------------------------------------------------------------------------
// Matrix-vector rows
// ------------------------------------------------------------------------------------------------

template <class T>
class GemvTyped : public ::testing::Test {};
// The matrix-vector tests run once for each type in FloatTypes.
TYPED_TEST_SUITE(GemvTyped, FloatTypes);

/// Same bits, or NaN on both sides: which NaN a sum of two NaN gives depends on the operand
/// order the compiler chose, on every path alike.
template <class T>
::testing::AssertionResult same_or_both_nan(const std::vector<T>& actual,
                                            const std::vector<T>& expected) {
    // Unlike same_bytes, this accepts any NaN for any NaN. The reference sums below do not
    // canonicalise their NaNs.
    for (std::uint64_t i = 0; i < expected.size(); ++i)
        if (!same_bits(actual[i], expected[i]) &&
            !(std::isnan(actual[i]) && std::isnan(expected[i])))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << actual[i] << " instead of " << expected[i];
    return ::testing::AssertionSuccess();
}

// Every combination of storage, row count and length, 4 * 14 * 14 = 784 cases, on each backend
// choice and on the automatic path.
TYPED_TEST(GemvTyped, EveryPathAndLayoutMatchesTheRowByRowSumsBitForBit) {
    using T = TypeParam;
    // Describes where the matrix elements lie.
    struct Storage {
        const char* name;
        bool row_major;
        std::uint64_t gap;  // elements skipped after each used one, along both axes
    };
    const Storage storages[] = {{"row-major", true, 0},
                                {"column-major", false, 0},
                                {"strided rows", true, 1},
                                {"strided columns", false, 2}};
    // The scalar backend is always tried, then the SIMD backend at every level this CPU can run,
    // None included.
    std::vector<ferrowyn::GemmChoice> choices{{GemmBackend::Scalar, SimdLevel::None}};
    for (SimdLevel level : reachable_levels()) choices.push_back({GemmBackend::Simd, level});
    const std::uint64_t extents[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 40, 65};
    std::uint32_t seed = 1;
    for (const Storage& layout : storages) {
        for (std::uint64_t m : extents) {
            for (std::uint64_t k : extents) {
                SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(m) + "x" +
                             std::to_string(k));
                // With gap g, each used element is followed by g unused ones, so indices advance
                // in steps of g + 1.
                const std::uint64_t step = layout.gap + 1;
                // Strides are in elements. For strided rows with k = 3, step is 2, so cs is 2 and
                // rs is 12, and element (i, j) is at 12i + 2j. The buffer of m * k * step^2
                // elements covers the last index.
                const std::uint64_t rs = layout.row_major ? k * step * step : step;
                const std::uint64_t cs = layout.row_major ? step : m * step * step;
                const std::vector<T> a = special_values<T>(m * k * step * step, seed++);
                // x is read with stride 2, so only its even positions are used.
                const std::vector<T> x = special_values<T>(2 * k, seed++);
                // y is written with stride 2, so the odd positions must keep the 7 they start
                // with.
                std::vector<T> expected(2 * m, T(7));
                for (std::uint64_t i = 0; i < m; ++i) {
                    // The sum starts at +0, not at y. The rows are overwritten, not added into.
                    T s{};
                    for (std::uint64_t j = 0; j < k; ++j) {
                        const T product = x[2 * j] * a[i * rs + j * cs];
                        s = s + product;
                    }
                    expected[2 * i] = s;
                }
                for (const ferrowyn::GemmChoice& choice : choices) {
                    SCOPED_TRACE("level " + std::to_string(int(choice.level)));
                    std::vector<T> y(2 * m, T(7));
                    // The arguments after y are y's stride, the length k, and the half-open row
                    // range 0 to m.
                    ferrowyn::gemv_rows_on(choice, a.data(), rs, cs, x.data(), 2, y.data(), 2, k, 0,
                                           m);
                    ASSERT_TRUE(same_or_both_nan(y, expected));
                }
                std::vector<T> y(2 * m, T(7));
                // gemv_rows without a choice must give the same result as the paths above.
                ferrowyn::gemv_rows(a.data(), rs, cs, x.data(), 2, y.data(), 2, k, 0, m);
                ASSERT_TRUE(same_or_both_nan(y, expected));
            }
        }
    }
}

TYPED_TEST(GemvTyped, RowRangeWritesOnlyItsRows) {
    using T = TypeParam;
    // A is row-major, 40 x 9, and x is all ones, so each written row is that row's sum.
    const std::uint64_t m = 40, k = 9;
    const std::vector<T> a = special_values<T>(m * k, 5);
    const std::vector<T> x(k, T(1));
    for (SimdLevel level : reachable_levels()) {
        std::vector<T> y(m, T(-3));
        // Only rows 3 to 36 are computed. The range is half-open, so row 37 is left alone.
        ferrowyn::gemv_rows_on({GemmBackend::Simd, level}, a.data(), k, 1, x.data(), 1, y.data(), 1,
                               k, 3, 37);
        // The rows just outside each end of the range must keep their -3.
        for (std::uint64_t i : {0, 1, 2, 37, 38, 39}) EXPECT_EQ(y[i], T(-3));
    }
}
