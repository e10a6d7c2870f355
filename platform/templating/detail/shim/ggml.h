#pragma once

// The engine's JSON wrapper takes only GGML_ASSERT from ggml, to hand it to
// nlohmann as JSON_ASSERT. Mapping it to assert() keeps nlohmann's inline code
// identical to what every other file of the program compiles.
#include <cassert>

#define GGML_ASSERT(x) assert(x)
