#include "platform/large_block.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace kalu_test {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
// Below this a block is a few hundred pages at most, and the heap's own
// reuse serves it as well.
constexpr std::size_t map_from = std::size_t{1} << 20;

}  // namespace

LargeBlock::LargeBlock(std::size_t bytes) {
  if (bytes == 0) return;
  if (bytes >= map_from) {
    // Room to round the start up to a huge-page boundary.
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    const std::size_t length = rounded + huge_page;
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping != MAP_FAILED) {
      const auto start = reinterpret_cast<std::uintptr_t>(mapping);
      const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
      // Only a hint: without transparent huge pages the block is ordinary pages.
      (void)::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
      mapping_ = mapping;
      mapped_bytes_ = length;
      data_ = reinterpret_cast<void*>(aligned);
      return;
    }
  }
  data_ = ::operator new(bytes);
}

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
  }
  return *this;
}

LargeBlock::~LargeBlock() { release(); }

void LargeBlock::release() noexcept {
  if (mapping_ != nullptr) {
    ::munmap(mapping_, mapped_bytes_);
  } else if (data_ != nullptr) {
    ::operator delete(data_);
  }
  data_ = nullptr;
  mapping_ = nullptr;
  mapped_bytes_ = 0;
}

}  // namespace kalu_test
