#pragma once

// The application's limit on open descriptors.

#include <cstdint>
#include <optional>

namespace olv::process {

// Raises the soft limit on open descriptors to the hard limit, once, at
// start-up, so that a local process opening many connections cannot take
// the descriptors the core needs. Programs started afterwards get the
// limits back as the application got them (a program that waits with
// select() cannot handle a descriptor past 1,024). Returns the soft limit
// now in force.
std::uint64_t raise_descriptor_limit();

// The soft limit in force.
std::uint64_t descriptor_limit();

struct DescriptorLimits {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};
// What the children start with once raise_descriptor_limit has changed the
// application's own; none before.
std::optional<DescriptorLimits> children_descriptor_limits();

}  // namespace olv::process
