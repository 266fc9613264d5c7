#pragma once
// Whether the test is built with a sanitizer that brings an allocator of its
// own (address or thread): such an allocator keeps and hands back freed
// memory its own way, so tests of what glibc's heap keeps skip there. gcc
// says so with __SANITIZE_*__, clang only through __has_feature.

namespace zarvtest {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedAllocator = true;
#else
constexpr bool kSanitizedAllocator = false;
#endif
#else
constexpr bool kSanitizedAllocator = false;
#endif

}  // namespace zarvtest
