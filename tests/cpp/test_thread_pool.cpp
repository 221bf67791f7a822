#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <ferrowyn/detail/float_mode.hpp>
#include <ferrowyn/reduce.hpp>
#include <ferrowyn/thread_pool.hpp>

#include "test_util.hpp"

using ferrowyn::Array;
using ferrowyn::Shape;
using ferrowyn::ThreadPool;

namespace {

/// Runs `body` in a forked child and returns its exit code, or -1 when it died by a signal or
/// did not finish within `limit` (it is then killed). The child ends through `body`'s own exit
/// call or, if `body` returns, through std::exit (running the process's exit handlers).
int run_in_child(const std::function<int()>& body,
                 std::chrono::seconds limit = std::chrono::seconds(60)) {
    const pid_t pid = fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        alarm(static_cast<unsigned>(limit.count()) + 5);  // a hung child dies by SIGALRM
        std::exit(body());
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// An array whose whole-array sum runs on the pool, and the sum's exact value.
Array<std::int64_t> large_array() {
    Array<std::int64_t> a(Shape{300007});
    for (std::uint64_t p = 0; p < a.size; ++p) a.data()[p] = static_cast<std::int64_t>(p % 1000);
    return a;
}
std::int64_t large_array_sum() {
    std::int64_t s = 0;
    for (std::uint64_t p = 0; p < 300007; ++p) s += static_cast<std::int64_t>(p % 1000);
    return s;
}

std::uint64_t threads_in_process() {
    std::uint64_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

}  // namespace

TEST(ThreadPool, ThreadCount) {
    EXPECT_EQ(ThreadPool(4).thread_count(), 4u);
    EXPECT_EQ(ThreadPool(1).thread_count(), 1u);
    EXPECT_EQ(ThreadPool(0).thread_count(), 2u);
    const unsigned hw = std::thread::hardware_concurrency();
    EXPECT_EQ(ferrowyn::global_pool().thread_count(), hw == 0 ? 2u : hw);
    EXPECT_EQ(&ferrowyn::global_pool(), &ferrowyn::global_pool());
}

TEST(ThreadPool, EveryTaskRunsExactlyOnce) {
    for (std::uint64_t workers : Sizes{0, 1, 4}) {
        SCOPED_TRACE(workers);
        ThreadPool pool(workers);
        constexpr int tasks = 2000;
        std::vector<std::atomic<int>> runs(tasks);
        std::vector<std::future<void>> futures;
        for (int i = 0; i < tasks; ++i)
            futures.push_back(pool.enqueue([&runs, i] { runs[static_cast<std::size_t>(i)]++; }));
        for (auto& f : futures) f.get();
        for (int i = 0; i < tasks; ++i) EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1);
    }
}

TEST(ThreadPool, FuturesCarryResultsAndExceptions) {
    for (std::uint64_t workers : Sizes{0, 4}) {
        SCOPED_TRACE(workers);
        ThreadPool pool(workers);
        std::atomic<int> completed{0};
        std::vector<std::future<int>> futures;
        for (int i = 0; i < 40; ++i) {
            futures.push_back(pool.enqueue([i, &completed]() -> int {
                if (i % 5 == 0) throw std::runtime_error("task failed");
                completed++;
                return i * i;
            }));
        }
        for (int i = 0; i < 40; ++i) {
            if (i % 5 == 0)
                expect_throw_message<std::runtime_error>(
                    [&] { futures[static_cast<std::size_t>(i)].get(); }, "task failed");
            else
                EXPECT_EQ(futures[static_cast<std::size_t>(i)].get(), i * i);
        }
        EXPECT_EQ(completed.load(), 32);
        // The workers survived the exceptions.
        EXPECT_EQ(pool.enqueue([] { return 7; }).get(), 7);
    }
}

TEST(ThreadPool, DestructionDrainsTheQueue) {
    std::atomic<int> done{0};
    std::vector<std::future<void>> futures;
    {
        ThreadPool pool(2);
        for (int i = 0; i < 300; ++i) {
            futures.push_back(pool.enqueue([&done] {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                done++;
            }));
        }
        EXPECT_LT(done.load(), 300);  // most tasks are still queued when destruction begins
    }
    EXPECT_EQ(done.load(), 300);
    for (auto& f : futures)
        EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST(ThreadPool, WorkersThatStayReadyRunEveryTaskAndYieldToForkAndStop) {
    // Workers that would poll for an hour: a fork hold and the destruction must each end their
    // polling. A watchdog ends the run after 60 s if either does not.
    std::promise<void> finished;
    std::thread watchdog([done = finished.get_future()] {
        if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
            std::fprintf(stderr, "the pool's workers kept polling\n");
            std::_Exit(1);
        }
    });
    {
        ThreadPool pool(2, std::chrono::hours(1));
        std::atomic<int> runs{0};
        for (int burst = 0; burst < 20; ++burst) {
            std::vector<std::future<void>> futures;
            for (int i = 0; i < 10; ++i) futures.push_back(pool.enqueue([&runs] { runs++; }));
            for (auto& f : futures) f.get();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the workers now poll
        }
        EXPECT_EQ(runs.load(), 200);
        pool.hold_for_fork();
        pool.resume_after_fork();
        EXPECT_EQ(pool.enqueue([] { return 2; }).get(), 2);
    }
    finished.set_value();
    watchdog.join();
}

TEST(ThreadPool, TasksAfterShutdownRunInTheCaller) {
    ThreadPool pool(3);
    pool.shutdown();
    pool.shutdown();  // idempotent
    const std::thread::id caller = std::this_thread::get_id();
    auto f = pool.enqueue([] { return std::this_thread::get_id(); });
    EXPECT_EQ(f.get(), caller);
}

TEST(ThreadPool, ConcurrentEnqueueFromSeveralThreads) {
    ThreadPool pool(4);
    std::atomic<std::int64_t> total{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&pool, &total, t] {
            std::vector<std::future<void>> futures;
            for (int i = 0; i < 500; ++i)
                futures.push_back(pool.enqueue([&total, t, i] { total += t * 1000 + i; }));
            for (auto& f : futures) f.get();
        });
    }
    for (auto& c : callers) c.join();
    std::int64_t expected = 0;
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 500; ++i) expected += t * 1000 + i;
    EXPECT_EQ(total.load(), expected);
}

TEST(ThreadPool, ConcurrentReductionsOnTheGlobalPool) {
    const Array<std::int64_t> a = large_array();
    const std::int64_t expected = large_array_sum();
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                if (a.sum() != expected || a.max() != 999 || a.min() != 0) wrong++;
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ------------------------------------------------------------------------------------------------
// Process-level behaviour, each case in a forked child
// ------------------------------------------------------------------------------------------------

TEST(GlobalPool, FirstCallsFromSeveralThreadsCreateOnePool) {
    // A forked child starts without a pool, whatever the parent did.
    const int code = run_in_child([] {
        std::vector<std::thread> callers;
        std::vector<ThreadPool*> seen(8, nullptr);
        for (std::size_t t = 0; t < seen.size(); ++t)
            callers.emplace_back([&seen, t] { seen[t] = &ferrowyn::global_pool(); });
        for (auto& c : callers) c.join();
        for (ThreadPool* p : seen)
            if (p != seen[0]) return 1;
        // Only the main thread and the pool's workers are left: the workers started once.
        if (threads_in_process() != 1 + seen[0]->thread_count()) return 2;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(GlobalPool, ForkedChildCompletesParallelReductions) {
    const Array<std::int64_t> a = large_array();
    const std::int64_t expected = large_array_sum();
    ASSERT_EQ(a.sum(), expected);  // the parent's pool exists and has run tasks
    ThreadPool& parent_pool = ferrowyn::global_pool();
    const int code = run_in_child([&] {
        if (a.sum() != expected) return 1;  // must not wait on the parent's workers
        if (&ferrowyn::global_pool() == &parent_pool) return 2;
        const Array<float> ones = Array<float>::ones({250000});
        if (ones.sum() != 250000.0f) return 3;
        // A grandchild as well.
        const pid_t pid = fork();
        if (pid == 0) _exit(a.sum() == expected ? 0 : 4);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 5;
        return 0;  // std::exit: the exit handler shuts down the child's own pool
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(a.sum(), expected);  // the parent's pool is untouched
}

TEST(GlobalPool, ForkWaitsUntilQueuedTasksHaveRun) {
    auto done = std::make_shared<std::atomic<bool>>(false);  // outlives the test if it fails
    ferrowyn::global_pool().enqueue([done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        *done = true;
    });
    EXPECT_EQ(run_in_child([] { return 0; }), 0);
    EXPECT_TRUE(*done);  // fork() returned only once the task had run and its worker slept
}

TEST(GlobalPool, ChildrenForkedRightAfterReductionsComplete) {
    // Each fork lands while the workers are still finishing the reduction's tasks (releasing
    // them, freeing memory): no lock they hold may reach the child.
    const Array<std::int64_t> a = large_array();
    const std::int64_t expected = large_array_sum();
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(a.sum(), expected);
        ASSERT_EQ(run_in_child([&]() -> int { _exit(a.sum() == expected ? 0 : 1); },
                               std::chrono::seconds(20)),
                  0)
            << "round " << round;
    }
}

TEST(GlobalPool, ForkedChildThatNeverReducesExitsCleanly) {
    ASSERT_EQ(large_array().sum(), large_array_sum());
    EXPECT_EQ(run_in_child([] { return 0; }), 0);
}

TEST(GlobalPool, ExitAfterReductionOnAnotherThreadDoesNotHang) {
    const int code = run_in_child([] {
        std::int64_t result = 0;
        std::thread worker([&result] { result = large_array().sum(); });  // creates the pool
        worker.join();
        return result == large_array_sum() ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST(GlobalPool, ExitWhileAnotherThreadKeepsReducing) {
    // Like a Python daemon thread that is still computing when the interpreter exits: exit must
    // neither hang nor crash, and the late reductions still complete (in their own thread).
    const int code = run_in_child([] {
        // Static: the detached thread outlives this function's frame.
        static std::atomic<int> rounds{0};
        std::thread([] {
            const Array<std::int64_t> a = large_array();
            for (;;) {
                if (a.sum() != large_array_sum()) _exit(3);
                rounds++;
            }
        }).detach();
        while (rounds.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    });
    EXPECT_EQ(code, 0);
}

// ------------------------------------------------------------------------------------------------
// The number of workers
// ------------------------------------------------------------------------------------------------

namespace {

/// Sets the worker count for the scope of the test and puts the previous one back.
class ScopedNumThreads {
public:
    explicit ScopedNumThreads(std::uint64_t n) : m_previous(ferrowyn::set_num_threads(n)) {}
    ~ScopedNumThreads() { ferrowyn::set_num_threads(m_previous); }
    ScopedNumThreads(const ScopedNumThreads&) = delete;
    ScopedNumThreads& operator=(const ScopedNumThreads&) = delete;

private:
    std::uint64_t m_previous;
};

/// The whole-array sum with `workers` workers, simulated serially: chunks of ceil(n / workers)
/// elements summed left to right, the chunk sums added to 0 in chunk order.
template <class T>
T simulated_chunk_sum(const Array<T>& a, std::uint64_t workers) {
    const std::uint64_t length = (a.size + workers - 1) / workers;
    T total = T(0);
    for (std::uint64_t begin = 0; begin < a.size; begin += length) {
        T chunk = T(0);
        for (std::uint64_t i = begin; i < std::min(a.size, begin + length); ++i)
            chunk = chunk + a[i];
        total = total + chunk;
    }
    return total;
}

}  // namespace

TEST(NumThreads, DefaultFromTheEnvironment) {
    using Text = std::optional<std::string>;
    struct Case {
        Text fwn, omp;
        std::uint64_t hardware, expected;
        std::string complaint;
    };
    const std::string expected_text = "(expected a whole number from 1 to 1024); using ";
    for (const Case& c : {
             Case{{}, {}, 8, 8, ""},
             Case{{}, {}, 0, 2, ""},
             Case{"3", {}, 8, 3, ""},
             Case{"12", {}, 8, 12, ""},
             Case{"1024", {}, 8, 1024, ""},
             Case{{}, "4", 8, 4, ""},
             Case{{}, "16", 8, 8, ""},
             Case{{}, "2,4", 8, 2, ""},
             Case{{}, "zero", 8, 8, ""},
             Case{{}, "0", 8, 8, ""},
             Case{"5", "2", 8, 5, ""},
             Case{"0", {}, 8, 8, "FWN_NUM_THREADS='0' is invalid " + expected_text + "8"},
             Case{"1025", "3", 8, 3, "FWN_NUM_THREADS='1025' is invalid " + expected_text + "3"},
             Case{"4 ", {}, 6, 6, "FWN_NUM_THREADS='4 ' is invalid " + expected_text + "6"},
             Case{"-2", {}, 6, 6, "FWN_NUM_THREADS='-2' is invalid " + expected_text + "6"},
         }) {
        SCOPED_TRACE(c.fwn.value_or("(unset)") + " / " + c.omp.value_or("(unset)"));
        (void)ferrowyn::detail::environment_complaints().take();
        EXPECT_EQ(ferrowyn::detail::default_num_threads(c.fwn, c.omp, c.hardware), c.expected);
        const std::vector<std::string> complaints =
            ferrowyn::detail::environment_complaints().take();
        EXPECT_EQ(complaints, c.complaint.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.complaint});
    }
}

TEST(NumThreads, WorkersStayReadyUnlessTheWaitPolicyIsPassive) {
    using Text = std::optional<std::string>;
    const auto ready = std::chrono::milliseconds(20);
    for (const auto& [policy, expected] : std::vector<std::pair<Text, std::chrono::microseconds>>{
             {{}, ready},
             {"ACTIVE", ready},
             {"passive", std::chrono::microseconds(0)},
             {"PASSIVE", std::chrono::microseconds(0)},
             {"Passive", std::chrono::microseconds(0)},
             {"sleepy", ready},
         }) {
        SCOPED_TRACE(policy.value_or("(unset)"));
        EXPECT_EQ(ferrowyn::detail::worker_ready_time(policy), expected);
    }
}

TEST(NumThreads, SetReturnsThePreviousCountAndRestartsThePool) {
    const std::uint64_t initial = ferrowyn::num_threads();
    ThreadPool& pool = ferrowyn::global_pool();
    EXPECT_EQ(ferrowyn::set_num_threads(3), initial);
    EXPECT_EQ(ferrowyn::num_threads(), 3u);
    EXPECT_EQ(ferrowyn::set_num_threads(5), 3u);
    // The same pool object, restarted with the new count on its next use.
    EXPECT_EQ(&ferrowyn::global_pool(), &pool);
    EXPECT_EQ(pool.thread_count(), 5u);
    EXPECT_EQ(large_array().sum(), large_array_sum());
    EXPECT_EQ(ferrowyn::set_num_threads(initial), 5u);
    EXPECT_EQ(ferrowyn::global_pool().thread_count(), initial);
}

TEST(NumThreads, BadCountsAreRefusedAndChangeNothing) {
    const ScopedNumThreads threads(3);
    for (std::uint64_t n : Sizes{0, 1025, UINT64_MAX}) {
        SCOPED_TRACE(n);
        expect_throw_message<std::invalid_argument>(
            [&] { ferrowyn::set_num_threads(n); },
            "number of threads must be between 1 and 1024, got " + std::to_string(n));
    }
    // The worker reads the message itself: an exception object shared between threads is
    // reference-counted inside libstdc++, where ThreadSanitizer cannot see the ordering.
    auto from_worker = ferrowyn::global_pool().enqueue([]() -> std::string {
        try {
            ferrowyn::set_num_threads(2);
        } catch (const std::logic_error& e) {
            return e.what();
        }
        return "no exception";
    });
    EXPECT_EQ(from_worker.get(), "set_num_threads called by a worker of the pool");
    EXPECT_EQ(ferrowyn::num_threads(), 3u);
}

TEST(NumThreads, WholeArrayReductionsHaveOneChunkPerWorker) {
    // The same count gives the same bits on every machine: the chunks are those of the count.
    ValueSource<float> floats(51);
    ValueSource<double> doubles(52);
    const Array<float> f = floats.array({250007}, true);
    const Array<double> d = doubles.array({100003}, true);
    for (std::uint64_t workers : Sizes{1, 2, 3, 7}) {
        SCOPED_TRACE(workers);
        const ScopedNumThreads threads(workers);
        EXPECT_TRUE(bits_equal(f.sum(), simulated_chunk_sum(f, workers)));
        EXPECT_TRUE(bits_equal(d.sum(), simulated_chunk_sum(d, workers)));
        EXPECT_TRUE(bits_equal(f.mean(), static_cast<double>(simulated_chunk_sum(f, workers)) /
                                             static_cast<double>(f.size)));
    }
    // Float addition is not associative here: the counts above do give different sums.
    EXPECT_FALSE(same_bits(simulated_chunk_sum(f, 2), simulated_chunk_sum(f, 7)));
}

TEST(NumThreads, CallsInFlightKeepTheCountTheyStartedWith) {
    const ScopedNumThreads threads(2);
    ValueSource<double> values(53);
    const Array<double> a = values.array({200003}, true);
    const double two = simulated_chunk_sum(a, 2), three = simulated_chunk_sum(a, 3);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            while (!stop.load()) {
                const double s = a.sum();
                if (!same_bits(s, two) && !same_bits(s, three)) wrong++;
            }
        });
    for (int round = 0; round < 40; ++round) ferrowyn::set_num_threads(round % 2 ? 2 : 3);
    stop = true;
    for (auto& c : callers) c.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(GlobalPool, ForkedChildKeepsTheThreadCount) {
    const ScopedNumThreads threads(3);
    ASSERT_EQ(large_array().sum(), large_array_sum());
    const int code = run_in_child([] {
        if (ferrowyn::num_threads() != 3) return 1;
        if (large_array().sum() != large_array_sum()) return 2;
        if (ferrowyn::global_pool().thread_count() != 3) return 3;
        if (threads_in_process() != 4) return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

#if defined(__x86_64__) || defined(__SSE2__)

namespace {

/// Flush-to-zero and denormals-are-zero, as a library built with fast-math options sets them.
constexpr unsigned int fast_math_bits = 0x8040;

/// The mode bits of MXCSR, without the sticky exception flags.
unsigned int mxcsr_mode() { return _mm_getcsr() & ~ferrowyn::detail::mxcsr_exception_flags; }

/// Puts the test's thread under flush-to-zero and denormals-are-zero until the end of the scope.
class FastMathMode {
public:
    FastMathMode() : m_saved(_mm_getcsr()) { _mm_setcsr(m_saved | fast_math_bits); }
    ~FastMathMode() { _mm_setcsr(m_saved); }
    FastMathMode(const FastMathMode&) = delete;
    FastMathMode& operator=(const FastMathMode&) = delete;

private:
    unsigned int m_saved;
};

}  // namespace

TEST(FloatMode, WorkersStartedUnderFastMathRunEveryTaskUnderIeeeDefaults) {
    const FastMathMode fast_math;
    ThreadPool pool(2);  // its workers inherit this thread's mode
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A task that changes the mode does not change it for the tasks after it.
        pool.enqueue([] { _mm_setcsr(_mm_getcsr() | fast_math_bits); }).get();
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(pool.enqueue(mxcsr_mode).get(), ferrowyn::detail::ieee_default_mxcsr);
    }
}

TEST(FloatMode, EveryPartKeepsSubnormalsAndTheCallersModeComesBack) {
    volatile double tiny = 1e-160;
    const double subnormal = tiny * tiny;  // computed under the defaults: 1e-320, not 0
    ASSERT_NE(subnormal, 0.0);
    const FastMathMode fast_math;
    const unsigned int caller_mode = mxcsr_mode();
    std::vector<double> products(64, -1.0), sums(64, -1.0);
    auto task = [&](std::uint64_t part, std::uint64_t) {
        products[part] = tiny * tiny;
        sums[part] = products[part] + 0.0;  // a subnormal input is kept, not read as zero
    };
    ferrowyn::detail::run_shared(products.size(), 1, task);
    for (std::size_t p = 0; p < products.size(); ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(products[p], subnormal);
        EXPECT_EQ(sums[p], subnormal);
    }
    EXPECT_EQ(mxcsr_mode(), caller_mode);
}

TEST(FloatMode, WholeArraySumOfSubnormalsIsTheIeeeSum) {
    Array<double> a(Shape{300007});
    for (std::uint64_t p = 0; p < a.size; ++p) a.data()[p] = 1e-320;
    double expected = 0;
    for (std::uint64_t p = 0; p < a.size; ++p) expected += 1e-320;  // exact: every sum is subnormal
    const FastMathMode fast_math;
    const unsigned int caller_mode = mxcsr_mode();
    EXPECT_EQ(a.sum(), expected);
    EXPECT_EQ(mxcsr_mode(), caller_mode);
}

#endif
