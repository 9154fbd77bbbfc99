// Which sanitizer a build runs under: VX_ASAN is 1 with AddressSanitizer, VX_TSAN with
// ThreadSanitizer, else 0. GCC says so with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__;
// clang (before version 17) only through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_ASAN 1
#endif
#endif
#ifndef VX_ASAN
#define VX_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__)
#define VX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_TSAN 1
#endif
#endif
#ifndef VX_TSAN
#define VX_TSAN 0
#endif
