// Memory for a large array that is written once at start-up: the sorted
// list of a program's self-registered tests and the scratch of its sort.
//
// On virtual machines a page fault can cost 10 to 20 microseconds, so the
// 400 fresh pages of the arrays for 100,000 tests cost more than sorting
// them. A block of a megabyte or more is therefore asked for as whole,
// aligned 2 MiB pages (transparent huge pages, where the kernel offers
// them: one fault each); smaller blocks, and any block the kernel will not
// map, come from the heap. The contents start out unspecified.
#pragma once

#include <cstddef>

namespace kalu_test {

class LargeBlock {
 public:
  LargeBlock() noexcept = default;
  // Throws std::bad_alloc when no memory is left, as operator new does.
  explicit LargeBlock(std::size_t bytes);
  LargeBlock(LargeBlock&& other) noexcept;
  LargeBlock& operator=(LargeBlock&& other) noexcept;
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  ~LargeBlock();

  // Suitably aligned for any object; null for an empty block.
  void* data() const noexcept { return data_; }

 private:
  void release() noexcept;

  void* data_ = nullptr;
  // The mapping, when the block was mapped rather than taken from the heap.
  void* mapping_ = nullptr;
  std::size_t mapped_bytes_ = 0;
};

}  // namespace kalu_test
