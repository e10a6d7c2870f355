#pragma once

#include "src/command_bindings/table.h"

namespace olv::high_level_objects {

// Puts the views' type metadata on the command table.
void describe_types(command_bindings::Table& t);

}  // namespace olv::high_level_objects
