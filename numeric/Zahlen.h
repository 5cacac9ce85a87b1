#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zahlen {

// Formats value under the one-number specification w.d: w is spec truncated
// toward zero (field width before the point), d the first decimal of spec
// (nearest, halves to even, so 3.3 gives d = 3 despite its binary error).
//  - d <= 0: integer form. The value is rounded to an integer with halves to
//    even, written as a signed 64-bit integer, right-aligned in w characters.
//  - d >= 1: fixed-point form with exactly d decimals, rounded with halves
//    away from zero, a point as separator whatever the locale, the minus sign
//    taken from the value itself (-0.0004 with d = 3 is "-0.000"),
//    right-aligned in w + d + 2 characters.
// A text longer than its field is returned whole, never cut.
// Preconditions: a finite value; in the integer form its rounded magnitude
// fits a signed 64-bit integer.
std::string FormatNumber(long double value, long double spec);

// Strict decimal integer: optional leading blanks, optional + or -, one or
// more digits, nothing after them. The value must fit a signed 32-bit integer
// (-2147483648 is accepted, 2147483648 is not).
std::optional<std::int32_t> ParseInteger(std::string_view text);

// Strict decimal real: optional leading blanks, optional sign, digits with an
// optional point (either side may be empty, not both), an optional exponent
// (E or e, optional sign, one or more digits), nothing after it. Always a
// point, never a comma, whatever the locale. A value that overflows the
// extended range is refused as well.
std::optional<long double> ParseReal(std::string_view text);

// Blanks put in front of text until it is at least n characters long.
std::string PadLeft(std::string_view text, std::size_t n);

} // namespace zahlen
