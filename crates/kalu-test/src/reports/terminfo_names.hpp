// The short names of the predefined terminfo capabilities, in the order in
// which compiled entries store them (booleans, numbers, strings).
//
// A compiled entry carries values only; the position of a value in its
// section says which capability it is. Positions past the end of these
// tables belong to capabilities we do not know and are ignored.
#pragma once

#include <span>
#include <string_view>

namespace kalu_test::terminfo {

std::span<const std::string_view> boolean_names();
std::span<const std::string_view> number_names();
std::span<const std::string_view> string_names();

}  // namespace kalu_test::terminfo
