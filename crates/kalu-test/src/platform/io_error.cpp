/*
 * Builds an IoError from an errno value or a plain message and renders it as text. The two
 * factories set `invalid_input`, and debug_string chooses its format by that flag alone, never by
 * testing `code` for 0.
 */
#include "platform/io_error.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kalu_test {
namespace {

// Codes outside this list read "Other"; debug_string prints the number beside the name, so they
// can still be told apart.
std::string_view errno_name(int code) {
  switch (code) {
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case EINTR: return "EINTR";
    case EIO: return "EIO";
    case EBADF: return "EBADF";
    case EAGAIN: return "EAGAIN";
    case ENOMEM: return "ENOMEM";
    case EACCES: return "EACCES";
    case EEXIST: return "EEXIST";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case EINVAL: return "EINVAL";
    case EMFILE: return "EMFILE";
    case ENOSPC: return "ENOSPC";
    case EROFS: return "EROFS";
    case EPIPE: return "EPIPE";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case ELOOP: return "ELOOP";
    case EDQUOT: return "EDQUOT";
    default: return "Other";
  }
}

// Quotes and backslashes gain a leading backslash, so the closing quote stays recognisable: a"b
// comes out as "a\"b".
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

IoError IoError::from_errno(int err) {
  char buffer[256];
  // The GNU strerror_r returns the message, possibly not in `buffer`.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  // The text is copied into the `message` string here, before `buffer` goes out of scope.
  return IoError{err, false, text};
}

IoError IoError::invalid(std::string message) { return IoError{0, true, std::move(message)}; }

std::string IoError::debug_string() const {
  std::string out = "IoError { ";
  if (invalid_input) {
    out += "kind: InvalidInput, message: ";
  } else {
    out += "code: " + std::to_string(code) + ", kind: ";
    out += errno_name(code);
    out += ", message: ";
  }
  append_quoted(out, message);
  out += " }";
  return out;
}

std::string IoError::display() const { return message; }

}  // namespace kalu_test
