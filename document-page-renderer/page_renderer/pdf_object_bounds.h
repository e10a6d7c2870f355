#pragma once

// A PDF reader sizes its cross-reference table from numbers the file states
// before it reads the objects: the trailer's /Size, a cross-reference
// stream's /Size and /Index, the subsection headers of a table it reads in
// full, and, when it rebuilds a damaged file's table, the numbers of the
// "N G obj" lines. A small file stating twenty million objects costs the
// better part of a gigabyte per load. Those numbers, and only those, are
// checked against what a file of its length can hold first: a byte count in
// an attachment's parameters, page text quoting an object header, or a
// damaged header that the reader gives up on and rebuilds from the objects
// is no reason to refuse a file.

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
