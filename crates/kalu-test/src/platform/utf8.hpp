// UTF-8 checks and lossy decoding of captured output and other bytes.
//
// Reports show test output as text: every ill-formed sequence becomes one
// U+FFFD per maximal invalid subpart, the way well-known decoders do it.
#pragma once

#include <string>
#include <string_view>

namespace kalu_test {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kalu_test
