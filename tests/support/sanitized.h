#pragma once
// ZEV_SANITIZED is defined in a build with the address sanitizer, which keeps freed memory
// of its own: memory bounds are measured in the plain build.
#if defined(__SANITIZE_ADDRESS__)
#define ZEV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEV_SANITIZED 1
#endif
#endif

// ZEV_THREAD_SANITIZED: a build with the thread sanitizer, which cannot see the
// synchronisation inside Qt's own threads (the network layer's among them).
#if defined(__SANITIZE_THREAD__)
#define ZEV_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEV_THREAD_SANITIZED 1
#endif
#endif
