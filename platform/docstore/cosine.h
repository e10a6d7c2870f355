#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace olv::docstore {

// Cosine similarity of two float32 vectors, computed in double. No value (nullopt)
// when the lengths differ, a vector is empty, or a vector has zero length.
// The SQL function olv_cosine(a, b) computes the same over a BLOB of native
// float32 values or a JSON array of numbers in each argument.
std::optional<double> cosine_similarity(std::span<const float> a, std::span<const float> b);

// Reads a JSON array of numbers ("[0.5, -1e-3]") as float32 values; nullopt when
// the text is anything else.
std::optional<std::vector<float>> parse_float_array(std::string_view json);

}  // namespace olv::docstore
