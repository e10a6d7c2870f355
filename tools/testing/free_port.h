#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace olv::test {

// A TCP port on 127.0.0.1 that was free a moment ago (the system picked it).
// Another process may still take it before the caller binds it.
std::expected<std::uint16_t, std::string> free_loopback_port();

}  // namespace olv::test
