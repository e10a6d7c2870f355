#pragma once

// Whether this program is built with AddressSanitizer, whose shadow memory
// alone takes terabytes of address space: no address-space limit can hold
// its programs, and its allocator keeps freed memory a while.

namespace olv::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace olv::test
