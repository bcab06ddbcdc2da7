#pragma once

// ThreadSanitizer cannot see the order that the toolkit's and OpenCV's own
// locks keep between threads, since those libraries are not built with it.
// Where work crosses to another thread through them, the thread that hands
// over marks the key and the thread that takes over marks the same key, so
// that what the first wrote before is known to come before what the second
// does after. Outside a ThreadSanitizer build the marks are empty.

#if defined(__SANITIZE_THREAD__)
#define TANDREL_MARK_HAND_OFFS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TANDREL_MARK_HAND_OFFS 1
#endif
#endif

#ifdef TANDREL_MARK_HAND_OFFS
#include <sanitizer/tsan_interface.h>

inline void markHandOver(const void* key)
{
    __tsan_release(const_cast<void*>(key));
}

inline void markTakeOver(const void* key)
{
    __tsan_acquire(const_cast<void*>(key));
}
#else
inline void markHandOver(const void*) {}
inline void markTakeOver(const void*) {}
#endif
