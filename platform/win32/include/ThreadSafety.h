// Clang's thread-safety attributes, so that the members a lock guards say so
// and clang's -Wthread-safety can check every access. Other compilers see
// nothing.
#pragma once

#if defined(__clang__)
#define QN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QN_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define QN_CAPABILITY(name) QN_THREAD_ANNOTATION(capability(name))
// A type whose object holds a lock for its lifetime.
#define QN_SCOPED_CAPABILITY QN_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the lock held.
#define QN_GUARDED_BY(lock) QN_THREAD_ANNOTATION(guarded_by(lock))
// A pointer member whose pointee is used only with the lock held.
#define QN_PT_GUARDED_BY(lock) QN_THREAD_ANNOTATION(pt_guarded_by(lock))
// A lock taken only after the ones named (documents and checks the order).
#define QN_ACQUIRED_AFTER(...) QN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// A function its callers call with the lock held.
#define QN_REQUIRES(...) QN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function its callers call without the lock (it takes it itself).
#define QN_EXCLUDES(...) QN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the lock and returns holding it.
#define QN_ACQUIRE(...) QN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that releases a lock its caller held.
#define QN_RELEASE(...) QN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that takes the lock when it returns `result`.
#define QN_TRY_ACQUIRE(result, ...) QN_THREAD_ANNOTATION(try_acquire_capability(result __VA_OPT__(, ) __VA_ARGS__))
// The same for a lock held for reading, shared with other readers.
#define QN_ACQUIRE_SHARED(...) QN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define QN_RELEASE_SHARED(...) QN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// A function that answers the lock named (an accessor of a private lock).
#define QN_RETURN_CAPABILITY(x) QN_THREAD_ANNOTATION(lock_returned(x))
// A function the analysis cannot follow (say why where it is used).
#define QN_NO_THREAD_SAFETY_ANALYSIS QN_THREAD_ANNOTATION(no_thread_safety_analysis)
