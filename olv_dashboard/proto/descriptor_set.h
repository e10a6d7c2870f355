// The compiled protocol definition: a FileDescriptorSet holding
// olv_dashboard.proto with its source information (comments included), as
// server reflection publishes it.
#pragma once

#include <cstdint>
#include <span>

namespace olv_dashboard {

std::span<const std::uint8_t> file_descriptor_set();

}  // namespace olv_dashboard
