#pragma once
// The worker pool behind the parallel products and reductions, its one process-wide instance and
// the number of workers that instance has.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <ferrowyn/detail/aligned_buffer.hpp>
#include <ferrowyn/detail/environment.hpp>
#include <ferrowyn/detail/float_mode.hpp>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace ferrowyn {

/// Fixed set of worker threads fed from one first-in, first-out queue of tasks.
///
/// Each task's result, or the exception it threw, comes back through the future that `enqueue`
/// returns. The pool is neither copyable nor movable. Tasks must not wait for other tasks of the
/// same pool (the pool never grows, so that would deadlock); nothing in the library does.
///
/// Every task runs under the IEEE default floating-point mode (round-to-nearest, no flush-to-zero,
/// no denormals-are-zero; see `detail::IeeeDefaultMode`), whatever mode the thread that started
/// the pool had: the library's callers put their own share of a split under the same mode, so
/// the result of a call does not depend on which thread computed which part.
///
/// Lifecycle: running -> stopping (`shutdown` or the destructor: the stop flag is set and the
/// workers drain every queued task) -> stopped (all workers joined), and from there running again
/// with `restart`. A task enqueued once the stop flag is set runs at once in the calling thread,
/// so a caller that races with process exit or a restart still completes instead of waiting for
/// workers that are gone.
///
/// A worker that finds the queue empty keeps polling it for `ready_time` before it sleeps,
/// yielding its processor to any other thread that wants it meanwhile. Waking a sleeping thread
/// costs tens of microseconds, and on a virtual machine a processor left idle can run slower for
/// a while after it wakes, so a worker that stays ready takes its share of the next split in
/// time when calls come in quick succession.
class ThreadPool {
public:
    /// Starts `n` workers (n = 0 starts 2) that stay ready for `ready_time` after each task.
    /// \throws std::system_error when a thread cannot be started; the workers already started
    ///         are stopped and joined first.
    explicit ThreadPool(std::uint64_t n,
                        std::chrono::microseconds ready_time = std::chrono::microseconds(0))
        : m_thread_count(n == 0 ? 2 : n), m_ready_time(ready_time) {
        m_workers.reserve(thread_count());
        try {
            for (std::uint64_t i = 0; i < thread_count(); ++i)
                m_workers.emplace_back([this] { worker_loop(); });
        } catch (...) {
            shutdown();
            throw;
        }
    }

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ThreadPool(ThreadPool&&) = delete;
    ThreadPool& operator=(ThreadPool&&) = delete;

    /// Runs every queued task, then stops and joins the workers.
    ~ThreadPool() { shutdown(); }

    /// Queues `f` (a callable taking no arguments, moved into the task) and returns the future of
    /// its result. Safe to call from any thread except the pool's own workers.
    template <class F>
    std::future<std::invoke_result_t<std::decay_t<F>>> enqueue(F&& f) {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> result = task->get_future();
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            stopping = m_stop;
            if (!stopping) {
                m_tasks.emplace_back([task] { (*task)(); });
                m_queued.fetch_add(1, std::memory_order_release);
            }
        }
        if (stopping)
            (*task)();  // no worker will take it any more
        else
            m_condition.notify_one();
        return result;
    }

    /// Number of workers started; changes only through `restart`.
    std::uint64_t thread_count() const noexcept {
        return m_thread_count.load(std::memory_order_relaxed);
    }

    /// Sets the stop flag, lets the workers drain the queue, and joins them in start order.
    /// Idempotent. Called from one of the pool's own workers, that worker is detached instead of
    /// joined (joining itself would fail).
    void shutdown() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_condition.notify_all();
        for (std::thread& worker : m_workers) {
            if (!worker.joinable()) continue;
            if (worker.get_id() == std::this_thread::get_id())
                worker.detach();
            else
                worker.join();
        }
    }

    /// Fork support: waits until the queue is empty and every worker sleeps, then returns with
    /// the queue's mutex held, so that no worker is inside the allocator or any other library
    /// code at the moment of fork() (a child would inherit that code's locks held by a thread
    /// it does not have). `resume_after_fork` releases the mutex in the parent. A stopping pool
    /// is not waited for, nor is the pool's own worker when a task forks.
    void hold_for_fork() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_holding = true;  // ends the workers' polling
        if (!on_worker_thread())
            m_all_asleep.wait(lock, [this] {
                return m_stop || (m_tasks.empty() && m_asleep == m_thread_count);
            });
        lock.release();
    }
    void resume_after_fork() {
        m_holding = false;
        m_mutex.unlock();
    }

    /// Starts `n` fresh workers (n = 0 starts 2) in a pool that `shutdown` stopped. Callers
    /// must not run `restart` and `shutdown` at the same time, nor on one of the pool's workers.
    /// \throws std::system_error when a thread cannot be started; the pool then stays stopped.
    void restart(std::uint64_t n) {
        // The stop flag stays set until every worker has started: until then no task is queued
        // (each runs in its caller), so a failure leaves no task without a worker.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_workers.clear();
        m_thread_count.store(n == 0 ? 2 : n, std::memory_order_relaxed);
        try {
            m_workers.reserve(thread_count());
            for (std::uint64_t i = 0; i < thread_count(); ++i)
                m_workers.emplace_back([this] { worker_loop(); });
        } catch (...) {
            lock.unlock();
            shutdown();
            throw;
        }
        m_stop = false;
    }

    /// Whether the calling thread is one of the pool's workers.
    bool on_worker_thread() const {
        for (const std::thread& worker : m_workers)
            if (worker.get_id() == std::this_thread::get_id()) return true;
        return false;
    }

private:
    /// Polls for up to `m_ready_time` until a task is queued, the pool stops or a fork waits.
    void stay_ready() const {
        if (m_ready_time.count() == 0) return;
        const auto deadline = std::chrono::steady_clock::now() + m_ready_time;
        while (m_queued.load(std::memory_order_acquire) == 0 && !m_stop && !m_holding &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    void worker_loop() {
        for (;;) {
            stay_ready();
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (++m_asleep == m_thread_count && m_tasks.empty()) m_all_asleep.notify_all();
                m_condition.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
                --m_asleep;
                // The exit test needs an empty queue: tasks queued before or during shutdown
                // still run.
                if (m_tasks.empty()) return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
                m_queued.fetch_sub(1, std::memory_order_relaxed);
            }
            const detail::IeeeDefaultMode mode;
            task();  // the packaged task captures any exception in the future
        }
    }

    std::atomic<std::uint64_t> m_thread_count;
    std::vector<std::thread> m_workers;
    const std::chrono::microseconds m_ready_time;
    std::deque<std::function<void()>> m_tasks;
    std::atomic<std::uint64_t> m_queued{0};  ///< size of `m_tasks`, read without the lock
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::condition_variable m_all_asleep;  ///< signalled when the last worker goes to sleep
    std::uint64_t m_asleep = 0;            ///< workers waiting for a task
    // Written under the lock, also read without it.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_holding{false};  ///< a fork waits for the workers to sleep
};

/// Largest number of workers accepted: CPU_SETSIZE, the number of processors that a Linux process
/// can address in one CPU set, hence more than any machine it could bind its threads to.
inline constexpr std::uint64_t max_num_threads = 1024;

/// Environment variable that sets the number of workers of the process-wide pool, read once.
inline constexpr const char* num_threads_variable = "FWN_NUM_THREADS";

namespace detail {

/// Where the process-wide pool lives. The slot itself is never destroyed (see `global_pool`).
struct GlobalPoolSlot {
    std::mutex creation;  ///< guards `owner`, `exited` and the registration flag; orders changes
    std::unique_ptr<ThreadPool> owner;          ///< the pool of this process, once created
    std::atomic<ThreadPool*> current{nullptr};  ///< `owner` while it runs `count` workers
    std::atomic<std::uint64_t> count{0};        ///< workers wanted; 0 until first asked for
    bool exit_hook_registered = false;
    bool exited = false;  ///< the exit hook has stopped the pool for good
};

inline GlobalPoolSlot& global_pool_slot() {
    // Deliberately never destroyed: a thread that is still reducing while the process exits
    // (a Python daemon thread, a detached std::thread) must find the pool object alive. The
    // exit hook below stops and joins the workers instead.
    static GlobalPoolSlot& slot = *new GlobalPoolSlot;
    return slot;
}

[[noreturn]] inline void throw_bad_num_threads(std::string_view got) {
    throw std::invalid_argument("number of threads must be between 1 and " +
                                std::to_string(max_num_threads) + ", got " + std::string(got));
}

/// A worker count from the text of an environment variable: decimal digits only, from 1 to
/// max_num_threads; nullopt otherwise.
inline std::optional<std::uint64_t> parse_num_threads(std::string_view text) noexcept {
    const std::optional<std::uint64_t> n = parse_decimal(text);
    if (!n || *n == 0 || *n > max_num_threads) return std::nullopt;
    return n;
}

/// The default number of workers from the texts of FWN_NUM_THREADS and OMP_NUM_THREADS (nullopt
/// when unset) and the number of logical processors (`hardware`, taken as 2 when reported as
/// 0). A valid FWN_NUM_THREADS wins; otherwise one worker per logical processor, at most the
/// first entry of OMP_NUM_THREADS ("4,2" bounds it by 4), as OpenBLAS and the other BLAS
/// libraries read it. An invalid FWN_NUM_THREADS is recorded as refused; an invalid
/// OMP_NUM_THREADS is ignored, as it belongs to other libraries.
inline std::uint64_t default_num_threads(const std::optional<std::string>& fwn,
                                         const std::optional<std::string>& omp,
                                         std::uint64_t hardware) {
    std::uint64_t n = hardware == 0 ? 2 : hardware;
    if (omp)
        if (const auto bound = parse_num_threads(std::string_view(*omp).substr(0, omp->find(','))))
            n = std::min(n, *bound);
    if (!fwn) return n;
    if (const std::optional<std::uint64_t> wanted = parse_num_threads(*fwn)) return *wanted;
    environment_complaints().add(num_threads_variable, *fwn,
                                 "a whole number from 1 to " + std::to_string(max_num_threads),
                                 std::to_string(n));
    return n;
}

/// How long the workers of the process-wide pool stay ready after a task (see `ThreadPool`), from
/// the text of OMP_WAIT_POLICY (nullopt when unset): not at all when it is PASSIVE, in any case,
/// as OpenMP runtimes read it; otherwise 20 ms, which spans the Python code and the other
/// libraries' calls between the parallel calls of a loop.
inline std::chrono::microseconds worker_ready_time(const std::optional<std::string>& wait_policy) {
    std::string policy = wait_policy.value_or("");
    std::transform(policy.begin(), policy.end(), policy.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::chrono::microseconds(policy == "passive" ? 0 : 20000);
}

/// The count of workers wanted, reading the environment on the first call.
/// Precondition: the caller holds `slot.creation`.
inline std::uint64_t resolve_num_threads(GlobalPoolSlot& slot) {
    if (const std::uint64_t n = slot.count.load(std::memory_order_relaxed)) return n;
    const std::uint64_t n = default_num_threads(environment_value(num_threads_variable),
                                                environment_value("OMP_NUM_THREADS"),
                                                std::thread::hardware_concurrency());
    slot.count.store(n, std::memory_order_release);
    return n;
}

/// Registered with std::atexit on first creation: drains and joins the workers of this
/// process's pool for good. Later reductions still work: their tasks run in the calling thread.
inline void shut_down_global_pool() {
    GlobalPoolSlot& slot = global_pool_slot();
    std::lock_guard<std::mutex> lock(slot.creation);
    slot.exited = true;
    if (slot.owner) slot.owner->shutdown();
}

#if defined(__unix__) || defined(__APPLE__)
// A forked child has only the thread that called fork(): the workers of the parent's pool do not
// exist there. Before the fork the pool is held asleep (see `ThreadPool::hold_for_fork`), so no
// lock a worker could have taken is copied in a held state; the child then forgets that pool
// without touching it (leaked on purpose, never joined or destroyed) and creates a fresh one, of
// the parent's worker count, on first use. Holding `creation` across fork() keeps the slot
// consistent when another thread is creating or resizing the pool at that moment.
inline void global_pool_prepare_fork() {
    GlobalPoolSlot& slot = global_pool_slot();
    slot.creation.lock();
    if (slot.owner) slot.owner->hold_for_fork();
}
inline void global_pool_parent_after_fork() {
    GlobalPoolSlot& slot = global_pool_slot();
    if (slot.owner) slot.owner->resume_after_fork();
    slot.creation.unlock();
}
inline void global_pool_child_after_fork() {
    GlobalPoolSlot& slot = global_pool_slot();
    slot.current.store(nullptr, std::memory_order_relaxed);
    (void)slot.owner.release();
    slot.creation.unlock();
}
#endif

}  // namespace detail

/// Number of workers of the process-wide pool, which is also the number of chunks of the
/// parallel whole-array reductions. Unless `set_num_threads` changed it: FWN_NUM_THREADS (a whole
/// number from 1 to max_num_threads) when set, else one per logical processor (2 when the
/// hardware concurrency is reported as 0), at most OMP_NUM_THREADS when that is set. The
/// variables are read once, on the first call of this function, `set_num_threads` or
/// `global_pool`; an invalid FWN_NUM_THREADS is recorded in `detail::environment_complaints`.
/// Starts no thread.
inline std::uint64_t num_threads() {
    detail::GlobalPoolSlot& slot = detail::global_pool_slot();
    if (const std::uint64_t n = slot.count.load(std::memory_order_acquire)) return n;
    std::lock_guard<std::mutex> lock(slot.creation);
    return detail::resolve_num_threads(slot);
}

/// Sets the number of workers of the process-wide pool and returns the previous number.
///
/// Calls already running are not affected: each has cut its work for the count it started with,
/// and the current workers finish every task already queued before they are joined (until then
/// this call waits). Parallel calls that start meanwhile run their parts on their own thread;
/// the next one starts the new workers. A forked child keeps the count.
/// \throws std::invalid_argument "number of threads must be between 1 and 1024, got <n>" when n is
///         0 or above max_num_threads; std::logic_error when called by a task on one of the pool's
///         own workers (it would have to join itself). Nothing changes then.
inline std::uint64_t set_num_threads(std::uint64_t n) {
    if (n == 0 || n > max_num_threads) detail::throw_bad_num_threads(std::to_string(n));
    detail::GlobalPoolSlot& slot = detail::global_pool_slot();
    std::lock_guard<std::mutex> lock(slot.creation);
    if (slot.owner && slot.owner->on_worker_thread())
        throw std::logic_error("set_num_threads called by a worker of the pool");
    const std::uint64_t previous = detail::resolve_num_threads(slot);
    slot.count.store(n, std::memory_order_release);
    if (slot.owner && !slot.exited && slot.owner->thread_count() != n) {
        // Joined first, then forgotten: a task on a worker that asks for the pool meanwhile
        // still finds it (stopping, so the task's helpers run inline) without taking the lock.
        slot.owner->shutdown();
        slot.current.store(nullptr, std::memory_order_release);
    }
    return previous;
}

/// The process-wide pool, with `num_threads()` workers, started on first use. Concurrent first
/// callers get the same pool, whose workers start once; after `set_num_threads` the same pool
/// object restarts with the new count on its next use, so a reference obtained earlier stays
/// valid. A process forked after the pool exists gets a fresh pool on its first call. At process
/// exit the pool drains its queue and joins its workers for good.
/// \throws std::system_error when the workers cannot be started (a later call tries again).
inline ThreadPool& global_pool() {
    detail::GlobalPoolSlot& slot = detail::global_pool_slot();
    if (ThreadPool* pool = slot.current.load(std::memory_order_acquire)) return *pool;

    std::lock_guard<std::mutex> lock(slot.creation);
    if (ThreadPool* pool = slot.current.load(std::memory_order_relaxed)) return *pool;
    if (!slot.exit_hook_registered) {
#if defined(__unix__) || defined(__APPLE__)
        // Fork handlers run their prepare steps in reverse order of registration: the block
        // cache registers first, so the pool is asleep before the cache's lock is taken (a task
        // may be allocating a large block).
        (void)detail::block_cache();
        pthread_atfork(detail::global_pool_prepare_fork, detail::global_pool_parent_after_fork,
                       detail::global_pool_child_after_fork);
#endif
        std::atexit(detail::shut_down_global_pool);
        slot.exit_hook_registered = true;
    }
    const std::uint64_t n = detail::resolve_num_threads(slot);
    if (!slot.owner)
        slot.owner = std::make_unique<ThreadPool>(
            n, detail::worker_ready_time(detail::environment_value("OMP_WAIT_POLICY")));
    else if (!slot.exited)
        slot.owner->restart(n);  // stopped by set_num_threads
    slot.current.store(slot.owner.get(), std::memory_order_release);
    return *slot.owner;
}

namespace detail {

/// Parts of one split, claimed one at a time by the calling thread and its helpers on the pool.
struct SharedParts {
    explicit SharedParts(std::uint64_t parts) : count(parts) {}

    const std::uint64_t count;
    std::atomic<std::uint64_t> next{0};
    std::mutex mutex;
    std::condition_variable all_done;
    std::uint64_t finished = 0;  ///< guarded by `mutex`
};

/// Runs `task(part, slot)` once for every part in [0, parts), on the calling thread (slot 0) and
/// up to `helpers` workers of the pool (slots 1 to helpers). Parts are claimed from a counter: a
/// helper that the scheduler starts late finds less to do, or nothing, and the caller never
/// waits for a helper that has not begun. Returns once every part is done. Every part runs under
/// the IEEE default floating-point mode; the caller's own mode is restored on return.
///
/// A helper touches `task` only while it holds an unfinished part, so a helper that runs after
/// the return finds the counter spent and only drops its share of the state. `task` must not
/// throw: a part that failed on a helper would never be counted as done.
template <class F>
void run_shared(std::uint64_t parts, std::uint64_t helpers, F& task) {
    const IeeeDefaultMode mode;
    if (helpers == 0 || parts <= 1) {
        for (std::uint64_t part = 0; part < parts; ++part) task(part, std::uint64_t{0});
        return;
    }
    auto shared = std::make_shared<SharedParts>(parts);
    auto work = [shared, &task](std::uint64_t slot) {
        std::uint64_t done = 0;
        for (std::uint64_t part; (part = shared->next.fetch_add(1)) < shared->count; ++done)
            task(part, slot);
        if (done == 0) return;
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->finished += done;
        if (shared->finished == shared->count) shared->all_done.notify_all();
    };
    std::exception_ptr queue_failure;
    try {
        ThreadPool& pool = global_pool();
        for (std::uint64_t slot = 1; slot <= helpers; ++slot)
            pool.enqueue([work, slot] { work(slot); });
    } catch (...) {
        queue_failure = std::current_exception();  // the caller still finishes every part first
    }
    work(0);
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->all_done.wait(lock, [&] { return shared->finished == shared->count; });
    if (queue_failure) std::rethrow_exception(queue_failure);
}

}  // namespace detail

}  // namespace ferrowyn
