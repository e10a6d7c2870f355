#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace olv::json {

// A double as a JSON number: the shortest digits that read back as the same
// double; plain notation from 0.00001 up to (excluding) 1e16 with ".0" on
// integral values (5.0, -0.0, 100.0); otherwise the first digit, the others
// after a point, "e", the exponent's sign and digits (1e+16, 1.5e-7);
// "null" for NaN and the infinities.
std::string format_f64(double value);
// A double as failures describe it: the shortest digits that read back as
// the same double, written out in full without an exponent and without a
// fraction on integral values (5, -0, 0.0000001, 18446744073709552000);
// "NaN", "inf" and "-inf" for the rest.
std::string display_f64(double value);
// The same rules as format_f64 with the shortest digits of a float (0.1f gives 0.1).
std::string format_f32(float value);
// The double whose shortest digits are those of the float, so that a float
// stored in a Value is written with its own digits.
double widen_f32(float value);

// How many characters of an argument an error quotes.
inline constexpr std::size_t kQuotedArgumentChars = 200;
// An argument as an error quotes it: whole up to kQuotedArgumentChars
// characters, longer ones cut there and marked with "…", so that a huge
// argument never comes back as a huge error.
std::string clip_argument(std::string_view text);

// Text in double quotes with backslash escapes, as failures show strings:
// \" \\ \t \r \n \0, and \u{hex} for other control, format, separator,
// unassigned and combining characters.
std::string debug_quoted(std::string_view text);

}  // namespace olv::json
