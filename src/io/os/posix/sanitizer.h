// Whether a sanitizer's runtime is built in: it starts threads of its own
// and must size and know every thread's stack itself (ThreadSanitizer
// cannot start a thread on 512 KiB), so thread stacks are then left as the
// system makes them.
#pragma once

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define BRONDEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define BRONDEL_SANITIZED 1
#endif
#endif
