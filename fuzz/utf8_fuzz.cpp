// UTF-8 checks and lossy decoding, against a reference written here: the
// validity check against a decoder that computes each code point and rejects
// overlong forms, surrogates and values above U+10FFFF; the lossy decoding
// against the "maximal subpart" practice of the Unicode standard (one U+FFFD
// for each maximal prefix of a well-formed sequence, or for a lone byte).
//
// Input: the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "platform/utf8.hpp"

namespace {

using kalu_fuzz::require;

// How many bytes from `at` form the longest prefix of some well-formed
// sequence (at least 1). A prefix of a lead and k continuation bytes covers
// a range of code points: filling the missing bytes with 0x80 gives its
// smallest, with 0xBF its largest. That range is aligned to its own size
// (64 code points per missing byte for three-byte sequences; 64 or 4096 for
// four-byte ones), and so are the bounds of the invalid ranges that matter
// for its length (0x800, 0xD800 and 0xE000 for three bytes; 0x10000 and
// 0x110000 for four). So the range lies wholly inside or wholly outside each
// invalid range, and one of its ends decodes exactly when some completion
// does.
std::size_t maximal_prefix(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  const std::size_t full = (lead & 0xE0) == 0xC0   ? 2
                           : (lead & 0xF0) == 0xE0 ? 3
                           : (lead & 0xF8) == 0xF0 ? 4
                                                   : 0;
  std::size_t best = 1;
  for (std::size_t length = 2; length <= full && at + length <= bytes.size(); ++length) {
    std::string low(bytes.substr(at, length));
    std::string high = low;
    low.resize(full, '\x80');
    high.resize(full, '\xBF');
    if (!kalu_fuzz::decode_utf8(low) && !kalu_fuzz::decode_utf8(high)) break;
    best = length;
  }
  return best;
}

std::string reference_lossy(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t prefix = maximal_prefix(bytes, i);
    const std::string_view piece = bytes.substr(i, prefix);
    if (kalu_fuzz::decode_utf8(piece)) {
      out.append(piece);
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += prefix;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kalu_fuzz::as_text(data, size);
  const bool valid = kalu_test::is_valid_utf8(bytes);
  require(valid == kalu_fuzz::decode_utf8(bytes).has_value(), "validity agrees with the reference");

  const std::string lossy = kalu_test::utf8_lossy(bytes);
  require(kalu_test::is_valid_utf8(lossy), "lossy decoding gives valid UTF-8");
  if (valid) require(lossy == bytes, "valid input passes unchanged");
  require(kalu_test::utf8_lossy(lossy) == lossy, "lossy decoding is idempotent");
  require(lossy == reference_lossy(bytes), "one U+FFFD per maximal ill-formed subpart");
  return 0;
}
