// LargeBlock: every byte asked for is there, large blocks start on a 2 MiB
// boundary (so that the kernel can back them with huge pages), and moving a
// block hands over its memory exactly once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/large_block.hpp"

namespace kalu_test {
namespace {

struct BlockCase {
  const char* what;
  std::size_t bytes;
  bool on_huge_page_boundary;
};

TEST(LargeBlock, HoldsEveryByteAskedFor) {
  const BlockCase cases[] = {
      {"small, from the heap", 100, false},
      {"just under a megabyte, from the heap", (std::size_t{1} << 20) - 8, false},
      {"a megabyte, mapped", std::size_t{1} << 20, true},
      {"more than one huge page, mapped", (std::size_t{5} << 20) + 24, true},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    LargeBlock block(c.bytes);
    ASSERT_NE(block.data(), nullptr);
    const auto address = reinterpret_cast<std::uintptr_t>(block.data());
    EXPECT_EQ(address % alignof(std::max_align_t), 0u);
    if (c.on_huge_page_boundary) {
      EXPECT_EQ(address % (std::size_t{2} << 20), 0u);
    }
    auto* bytes = static_cast<unsigned char*>(block.data());
    std::memset(bytes, 0xa5, c.bytes);
    EXPECT_EQ(bytes[0], 0xa5);
    EXPECT_EQ(bytes[c.bytes - 1], 0xa5);
  }
}

TEST(LargeBlock, MovingHandsTheMemoryOver) {
  for (std::size_t bytes : {std::size_t{64}, std::size_t{3} << 20}) {
    SCOPED_TRACE(bytes);
    LargeBlock first(bytes);
    void* memory = first.data();
    LargeBlock second(std::move(first));
    EXPECT_EQ(first.data(), nullptr);
    EXPECT_EQ(second.data(), memory);
    LargeBlock third(16);
    third = std::move(second);  // frees third's own block first
    EXPECT_EQ(second.data(), nullptr);
    EXPECT_EQ(third.data(), memory);
    static_cast<unsigned char*>(third.data())[bytes - 1] = 1;
  }
  EXPECT_EQ(LargeBlock(0).data(), nullptr);
}

}  // namespace
}  // namespace kalu_test
