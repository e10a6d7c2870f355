#pragma once

// A PDF reader sizes its cross-reference table from the numbers a file
// states (the trailer's /Size, an /Index range, a subsection header, the
// number of an "N G obj"), before it reads the objects: a small file stating
// twenty million objects costs the better part of a gigabyte per load. These
// numbers are checked against what a file of its length can hold first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace olv::page_renderer {

// The most objects a file of `length` bytes is taken to hold: generous for
// any real document (a few bytes per object), and never below a million.
std::uint64_t max_plausible_objects(std::uint64_t length);

// Why the file's stated object numbers are beyond its length, or nothing.
std::optional<std::string> implausible_object_numbers(std::string_view pdf);

}  // namespace olv::page_renderer
