#pragma once
// ThreadSanitizer sees the locks of our own code and of the C library, but
// not those inside Qt, which is not built with it: Qt's queued calls, its
// semaphores and QThread::wait() wait on futexes. Where our code relies on
// one of those to order the work of two threads, a pair of marks says so:
// OrderBefore(x) where the first thread's part is done, OrderAfter(x) where
// the second thread's part begins, both on the same object x. They do nothing
// in any other build.

#include <QObject>
#include <QThread>
#include <utility>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELTAR_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VELTAR_THREAD_SANITIZER 1
#endif

#ifdef VELTAR_THREAD_SANITIZER
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace veltar {

inline void OrderBefore([[maybe_unused]] const void *x)
{
#ifdef VELTAR_THREAD_SANITIZER
    __tsan_release(const_cast<void *>(x));
#endif
}

inline void OrderAfter([[maybe_unused]] const void *x)
{
#ifdef VELTAR_THREAD_SANITIZER
    __tsan_acquire(const_cast<void *>(x));
#endif
}

// Everything `thread` does up to its finished signal is ordered before what
// follows OrderAfter(thread) on the thread that saw it end (wait() returned,
// or the finished signal arrived). Called once, before start().
inline void OrderAtFinish([[maybe_unused]] QThread *thread)
{
#ifdef VELTAR_THREAD_SANITIZER
    QObject::connect(thread, &QThread::finished, thread, [thread] { OrderBefore(thread); }, Qt::DirectConnection);
#endif
}

// What a lambda that Qt runs on another thread (a queued or blocking-queued
// call) takes along, as its only capture: every copy, the one Qt makes
// included, is ordered before OrderAfter(x) on the thread that runs it, and
// its end, on whichever thread Qt destroys the lambda, after OrderBefore(x)
// there. x must be known to both threads without the lambda (the target
// object of the call).
template <typename T>
class Ordered {
public:
    Ordered(T value, const void *x) : m_value(std::move(value)), m_x(x) { OrderBefore(m_x); }
    Ordered(const Ordered &other) : m_value(other.m_value), m_x(other.m_x) { OrderBefore(m_x); }
    Ordered &operator=(const Ordered &) = delete;
    ~Ordered() { OrderAfter(m_x); }
    const T &operator*() const { return m_value; }
    const T *operator->() const { return &m_value; }

private:
    T m_value;
    const void *m_x;
};

} // namespace veltar
