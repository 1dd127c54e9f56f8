// Result<T, E>: the value-or-error return type of the target library.
// It never throws and never allocates, and it cannot be default-constructed,
// so every result is either a real value or a real error. Errors are plain
// values here; exceptions play no part.
#pragma once

#include <cassert>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace kalu_target {

template <class T, class E>
class [[nodiscard]] Result {
  // With T and E distinct, the implicit constructors below are never
  // ambiguous: `return word;` and `return error;` both read naturally.
  static_assert(!std::is_same_v<T, E>, "Result needs distinct value and error types");

 public:
  constexpr Result(T value) noexcept(std::is_nothrow_move_constructible_v<T>)
      : state_(std::in_place_index<0>, std::move(value)) {}
  constexpr Result(E error) noexcept(std::is_nothrow_move_constructible_v<E>)
      : state_(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] constexpr bool ok() const noexcept { return state_.index() == 0; }

  // Asking for the case a result does not hold is a bug in the caller: the
  // assertion names it in debug builds, and release builds still stop rather
  // than read the wrong alternative.
  [[nodiscard]] constexpr const T& value() const& noexcept {
    assert(ok() && "Result::value() called on an error");
    if (!ok()) std::abort();
    return std::get<0>(state_);
  }
  [[nodiscard]] constexpr T value() && noexcept(std::is_nothrow_move_constructible_v<T>) {
    assert(ok() && "Result::value() called on an error");
    if (!ok()) std::abort();
    return std::move(std::get<0>(state_));
  }

  [[nodiscard]] constexpr const E& error() const& noexcept {
    assert(!ok() && "Result::error() called on a value");
    if (ok()) std::abort();
    return std::get<1>(state_);
  }
  [[nodiscard]] constexpr E error() && noexcept(std::is_nothrow_move_constructible_v<E>) {
    assert(!ok() && "Result::error() called on a value");
    if (ok()) std::abort();
    return std::move(std::get<1>(state_));
  }

 private:
  std::variant<T, E> state_;
};

}  // namespace kalu_target
