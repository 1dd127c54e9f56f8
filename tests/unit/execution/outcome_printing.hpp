// Readable test failures: how GoogleTest prints outcomes.
#pragma once

#include <ostream>

#include "execution/outcome.hpp"

namespace kalu_test::outcome {

// GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the outcome types.
inline void PrintTo(const Passed&, std::ostream* os) { *os << "Passed"; }
inline void PrintTo(const Failed&, std::ostream* os) { *os << "Failed"; }
// The message is written as it is, so its own quotes and line breaks are not escaped.
inline void PrintTo(const FailedWithMessage& o, std::ostream* os) {
  *os << "FailedWithMessage(\"" << o.message << "\")";
}
inline void PrintTo(const Ignored&, std::ostream* os) { *os << "Ignored"; }
inline void PrintTo(const Benchmarked&, std::ostream* os) { *os << "Benchmarked"; }
inline void PrintTo(const TimeLimitExceeded&, std::ostream* os) { *os << "TimeLimitExceeded"; }

}  // namespace kalu_test::outcome
