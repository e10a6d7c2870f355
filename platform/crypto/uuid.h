#pragma once

#include <string>

namespace olv::crypto {

// A random UUID, version 4 with the RFC 4122 variant, in lowercase 8-4-4-4-12 form.
std::string uuid_v4();

}  // namespace olv::crypto
