// How the front shows values: a PrintTo(const T&, std::ostream*) that
// argument-dependent lookup finds beside the type wins, then the type's
// operator<<, then the runner's own value printing (kalu_test::value_text),
// which also shows standard types, containers, optionals and tuples.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "kalu_test/value_text.hpp"

// The lookup of a user's PrintTo happens here, away from namespace testing:
// the deleted declaration stops unqualified lookup, so only the overloads
// beside the argument's type (found by argument-dependent lookup) take part.
namespace kalu_test_gtest_print_lookup {

void PrintTo() = delete;

template <class T>
concept HasPrintTo = requires(const T& value, std::ostream* os) { PrintTo(value, os); };

template <class T>
void print_with_print_to(const T& value, std::ostream* os) {
  PrintTo(value, os);
}

}  // namespace kalu_test_gtest_print_lookup

namespace testing {

namespace internal {

template <class T>
void print_value(const T& value, std::ostream& os) {
  if constexpr (kalu_test_gtest_print_lookup::HasPrintTo<T>) {
    kalu_test_gtest_print_lookup::print_with_print_to(value, &os);
  } else {
    os << ::kalu_test::value_text(value);
  }
}

}  // namespace internal

// The text a failure message shows for `value`.
template <class T>
std::string PrintToString(const T& value) {
  std::ostringstream os;
  internal::print_value(value, os);
  return os.str();
}

namespace internal {

// Writes `value` as failure messages show it (the front's universal printer).
template <class T>
void UniversalPrint(const T& value, std::ostream* os) {
  print_value(value, *os);
}

}  // namespace internal

}  // namespace testing
