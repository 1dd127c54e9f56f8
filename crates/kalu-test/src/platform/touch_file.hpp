// Touching a file: create it empty when it is missing, otherwise leave its
// content alone and set its times to now. Build systems learn this way that
// a test program honoured their sharding settings.
#pragma once

#include <string>

#include "platform/io_error.hpp"

namespace kalu_test {

IoStatus touch_file(const std::string& path);

}  // namespace kalu_test
