/*
 * Hands each write straight to write_all and returns its status unchanged.
 */
#include "platform/byte_sink.hpp"

#include "platform/log_file.hpp"

namespace kalu_test {

IoStatus FdSink::write(std::string_view bytes) { return write_all(fd_, bytes); }

}  // namespace kalu_test
