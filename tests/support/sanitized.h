// Whether this test binary is built with AddressSanitizer, whose checks make
// every call several times slower: time limits that measure the code under
// test are widened, or a load is made smaller, when it is.
#pragma once

namespace lxtest {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

}  // namespace lxtest
