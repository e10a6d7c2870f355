#pragma once

#include <string>
#include <vector>

namespace olv::shell {

// This process's command line, argv[0] included, as the kernel holds it.
std::vector<std::string> own_arguments();

// The working folder; empty when it cannot be read.
std::string current_folder();

}  // namespace olv::shell
