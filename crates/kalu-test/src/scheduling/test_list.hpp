// The registrations a run reads, borrowed: either one contiguous array (a
// constant list) or an array of pointers to registry entries, each naming
// its registration (self-registered tests, sorted without copying or even
// reading the registrations).
//
// Indexing and iteration yield `const TestDescriptor&` in both cases; the
// storage must outlive the list.
#pragma once

#include <cstddef>
#include <iterator>
#include <ranges>
#include <span>
#include <type_traits>

#include "kalu_test/descriptor.hpp"
#include "kalu_test/registration.hpp"

namespace kalu_test {

// Each constructor fills at most one of the two pointers, and entries_ being null or not tells
// operator[] which layout it reads. A default list has both null and size 0, so iterating it
// touches nothing.
class TestList {
 public:
  constexpr TestList() noexcept = default;
  constexpr TestList(std::span<const TestDescriptor> tests) noexcept
      : array_(tests.data()), size_(tests.size()) {}
  // Vectors and arrays of descriptors, as a span would take them.
  template <std::ranges::contiguous_range R>
    requires std::is_same_v<std::ranges::range_value_t<R>, TestDescriptor>
  constexpr TestList(const R& tests) noexcept
      : TestList(std::span<const TestDescriptor>(std::ranges::data(tests),
                                                 std::ranges::size(tests))) {}
  // Explicit, unlike the descriptor constructors, so an array of entry pointers becomes a list
  // only where the caller asks for it. The pointer array is borrowed too, along with the entries
  // and their descriptors.
  constexpr explicit TestList(std::span<const detail::RegistryEntry* const> tests) noexcept
      : entries_(tests.data()), size_(tests.size()) {}

  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  // There is no bounds check: i must be below size().
  constexpr const TestDescriptor& operator[](std::size_t i) const noexcept {
    return entries_ != nullptr ? *entries_[i]->test : array_[i];
  }

  // Holds a pointer to the TestList object and an index, not a pointer into the storage. The list
  // object itself must therefore outlive its iterators, even when the descriptors live longer;
  // iterators taken from a temporary list dangle.
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = TestDescriptor;
    using difference_type = std::ptrdiff_t;
    using pointer = const TestDescriptor*;
    using reference = const TestDescriptor&;

    // Without a list this can be assigned to or compared, but not dereferenced.
    constexpr iterator() noexcept = default;
    constexpr iterator(const TestList* list, std::size_t index) noexcept
        : list_(list), index_(static_cast<difference_type>(index)) {}

    // The reference leads into the list's storage, not into the iterator, so it stays valid after
    // the iterator moves or is destroyed. The subscript operator relies on this, as it
    // dereferences a temporary.
    constexpr reference operator*() const noexcept { return (*list_)[static_cast<std::size_t>(index_)]; }
    constexpr pointer operator->() const noexcept { return &**this; }
    constexpr reference operator[](difference_type n) const noexcept { return *(*this + n); }

    constexpr iterator& operator++() noexcept { return *this += 1; }
    constexpr iterator operator++(int) noexcept { iterator old = *this; ++*this; return old; }
    constexpr iterator& operator--() noexcept { return *this -= 1; }
    constexpr iterator operator--(int) noexcept { iterator old = *this; --*this; return old; }
    constexpr iterator& operator+=(difference_type n) noexcept { index_ += n; return *this; }
    constexpr iterator& operator-=(difference_type n) noexcept { index_ -= n; return *this; }
    friend constexpr iterator operator+(iterator it, difference_type n) noexcept { return it += n; }
    friend constexpr iterator operator+(difference_type n, iterator it) noexcept { return it += n; }
    friend constexpr iterator operator-(iterator it, difference_type n) noexcept { return it -= n; }
    // Distance, equality and ordering look at the index alone, so they mean something only for two
    // iterators of the same list.
    friend constexpr difference_type operator-(const iterator& a, const iterator& b) noexcept {
      return a.index_ - b.index_;
    }
    friend constexpr bool operator==(const iterator& a, const iterator& b) noexcept {
      return a.index_ == b.index_;
    }
    friend constexpr auto operator<=>(const iterator& a, const iterator& b) noexcept {
      return a.index_ <=> b.index_;
    }

   private:
    const TestList* list_ = nullptr;
    // Signed, so that negative steps and distances need no wrap-around.
    difference_type index_ = 0;
  };

  constexpr iterator begin() const noexcept { return {this, 0}; }
  constexpr iterator end() const noexcept { return {this, size_}; }

 private:
  const TestDescriptor* array_ = nullptr;
  const detail::RegistryEntry* const* entries_ = nullptr;
  std::size_t size_ = 0;
};

// The iterator is written by hand, so this catches a missing operation at compile time. Random
// access also lets std::equal_range jump through the list instead of stepping.
static_assert(std::random_access_iterator<TestList::iterator>);

}  // namespace kalu_test
