// The help text of the test executable: the options rendered from the
// runner's option table, then fixed paragraphs on filters, threads, order and
// capture, then how tests are declared.
#pragma once

#include <string>
#include <string_view>

namespace kalu_test {

// `program_name` is shown as given (ill-formed UTF-8 shown as U+FFFD, since
// the help is text).
std::string render_help(std::string_view program_name);

}  // namespace kalu_test
