// Lock annotations that clang's -Wthread-safety checks (empty under other
// compilers), and the mutex and scoped lock it can follow: libstdc++'s
// std::mutex and std::lock_guard carry no annotations, so a field guarded
// by one could not be checked.
//
// A field shared between threads names its lock where it is declared:
//   Mutex m_lock;
//   int m_count GUARDED_BY(m_lock) = 0;
// and a function that expects its caller to hold it says REQUIRES(m_lock).
#pragma once

#include <mutex>

#if defined(__clang__)
#define CARTOLANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CARTOLANE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) CARTOLANE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY CARTOLANE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) CARTOLANE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) CARTOLANE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) CARTOLANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) CARTOLANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CARTOLANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) CARTOLANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) CARTOLANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS CARTOLANE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace cartolane {

// std::mutex as a capability. A condition variable waits on it through
// std::condition_variable_any, which takes any lockable.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

 private:
  std::mutex m_mutex;
};

// Holds a Mutex for its scope; unlock() and lock() let go of it for a
// stretch of work (I/O, a callback) and take it back.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~MutexLock() RELEASE() {
    if (m_held) m_mutex.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    m_mutex.unlock();
    m_held = false;
  }
  void lock() ACQUIRE() {
    m_mutex.lock();
    m_held = true;
  }

 private:
  Mutex& m_mutex;
  bool m_held = true;
};

}  // namespace cartolane
