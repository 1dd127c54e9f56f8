// How checks show values in their failure messages.
//
// value_text(v) renders any value: numbers, characters and strings (quoted
// and escaped), pointers, std::optional, std::variant, pairs and tuples,
// every range (maps as key: value), nested to any depth, and user types
// through their debug_string or operator<<. A type it cannot show becomes
// a placeholder naming the type instead of a compile error, a rendering
// that throws becomes a sentence saying so, and a very long one is cut.
//
// Checks call it only after they have failed: a passing check does no
// string work.
#pragma once

#include <concepts>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>

#if defined(__cpp_rtti) || defined(__GXX_RTTI)
#define KALU_TEST_RTTI 1
#else
#define KALU_TEST_RTTI 0
#endif

namespace kalu_test {

namespace detail {

// The signature of this function names T as the compiler spells it:
// "... [with T = ns::Type]" (g++) or "... [T = ns::Type]" (clang++).
template <class T>
constexpr const char* signature_naming() noexcept {
  return __PRETTY_FUNCTION__;
}

}  // namespace detail

// T's name taken from the compiler's function signature, which needs no
// run-time type information.
template <class T>
constexpr std::string_view type_name() noexcept {
  const std::string_view signature = detail::signature_naming<T>();
  const std::size_t begin = signature.find("T = ") + 4;
  return signature.substr(begin, signature.rfind(']') - begin);
}

// A rendering longer than this many bytes is cut, with a note of how much
// was left out: one huge mismatch must not flood a report.
inline constexpr std::size_t value_text_limit = 4096;

namespace detail {

// Collects a rendering up to value_text_limit; past it, only counts what
// it leaves out.
class ValueSink {
 public:
  void append(std::string_view piece);
  void append(char c) { append(std::string_view(&c, 1)); }
  bool full() const noexcept { return full_; }
  // Elements of a range that were not rendered at all: `count` of them, or
  // an unknown number.
  void skip_elements(std::optional<std::size_t> count);
  // The text, with the note when something was cut.
  std::string finish() &&;

 private:
  std::string text_;
  std::size_t cut_bytes_ = 0;
  std::size_t cut_elements_ = 0;
  bool unknown_elements_ = false;
  bool full_ = false;
};

// Non-template parts, kept out of the header.
void write_quoted(ValueSink& sink, std::string_view utf8, char quote);
void write_code_point(ValueSink& sink, char32_t code_point, char quote);
void write_signed(ValueSink& sink, long long value);
void write_unsigned(ValueSink& sink, unsigned long long value);
void write_floating(ValueSink& sink, double value);
void write_floating(ValueSink& sink, float value);
void write_floating(ValueSink& sink, long double value);
void write_address(ValueSink& sink, const volatile void* address);
void write_streamed(ValueSink& sink, void (*stream)(std::ostream&, const void*), const void* value);
void write_unprintable(ValueSink& sink, const std::type_info& type);
void write_unprintable(ValueSink& sink, std::string_view type_name);
// Text in UTF-16 or UTF-32 code units, written quoted as UTF-8.
void write_quoted_units(ValueSink& sink, const char16_t* units, std::size_t size);
void write_quoted_units(ValueSink& sink, const char32_t* units, std::size_t size);

// `utf8` in double quotes and escaped as value_text does it, never cut.
std::string quoted(std::string_view utf8);

using ValueWriter = void (*)(ValueSink&, const void*);
// Runs `writer` on `value`; a writer that throws gives a sentence saying the
// value could not be printed.
std::string render_value(ValueWriter writer, const void* value);

// A user's rendering: debug_string(value), found next to the type by
// argument-dependent lookup, or the member value.debug_string(); either
// may return anything a std::string_view can be made of (std::string,
// std::string_view, const char*).
template <class T>
concept HasDebugString = requires(const T& value) {
  { debug_string(value) } -> std::convertible_to<std::string_view>;
};

template <class T>
concept HasMemberDebugString = requires(const T& value) {
  { value.debug_string() } -> std::convertible_to<std::string_view>;
};

// The near-miss that would otherwise go unnoticed: a debug_string that
// takes its argument by non-const reference cannot be called on the const
// values checks show.
template <class T>
concept HasMutatingDebugString = !HasDebugString<T> && requires(T& value) {
  { debug_string(value) } -> std::convertible_to<std::string_view>;
};

template <class T>
concept Streamable = requires(std::ostream& os, const T& value) { os << value; };

template <class T>
inline constexpr bool is_character =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_variant = false;
template <class... T>
inline constexpr bool is_variant<std::variant<T...>> = true;

template <class T>
inline constexpr bool is_tuple = false;
template <class... T>
inline constexpr bool is_tuple<std::tuple<T...>> = true;
template <class A, class B>
inline constexpr bool is_tuple<std::pair<A, B>> = true;

template <class T>
inline constexpr bool is_text = false;
template <class Char, class Traits, class Allocator>
inline constexpr bool is_text<std::basic_string<Char, Traits, Allocator>> = true;
template <class Char, class Traits>
inline constexpr bool is_text<std::basic_string_view<Char, Traits>> = true;

template <class T>
concept MapLike = requires {
  typename T::key_type;
  typename T::mapped_type;
};

template <class T>
concept SetLike = requires { typename T::key_type; } && !MapLike<T>;

// A range whose elements are ranges of the same type (a filesystem path is
// one) would render forever.
template <class T>
concept Range =
    std::ranges::input_range<const T> && !std::is_same_v<std::ranges::range_value_t<const T>, T>;

template <class Char>
void write_text(ValueSink& sink, const Char* text, std::size_t size) {
  if constexpr (std::is_same_v<Char, char> || std::is_same_v<Char, char8_t>) {
    write_quoted(sink, std::string_view(reinterpret_cast<const char*>(text), size), '"');
  } else if constexpr (std::is_same_v<Char, char16_t> ||
                       (std::is_same_v<Char, wchar_t> && sizeof(wchar_t) == 2)) {
    write_quoted_units(sink, reinterpret_cast<const char16_t*>(text), size);
  } else {
    write_quoted_units(sink, reinterpret_cast<const char32_t*>(text), size);
  }
}

template <class T>
void write_value(ValueSink& sink, const T& value);

template <class T>
void stream_erased(std::ostream& out, const void* value) {
  out << *static_cast<const T*>(value);
}

// An unscoped enumeration streams as its number through the built-in
// conversion; only a scoped one can have an operator<< worth preferring.
template <class T>
consteval bool unscoped_enum() {
  if constexpr (std::is_enum_v<T>) {
    return std::is_convertible_v<T, std::underlying_type_t<T>>;
  } else {
    return false;
  }
}
template <class T>
inline constexpr bool is_unscoped_enum = unscoped_enum<T>();

template <class Tuple, std::size_t... I>
void write_tuple(ValueSink& sink, const Tuple& tuple, std::index_sequence<I...>) {
  sink.append('(');
  ((sink.append(I == 0 ? "" : ", "), write_value(sink, std::get<I>(tuple))), ...);
  sink.append(')');
}

template <class R>
void write_range(ValueSink& sink, const R& range) {
  using Element = std::ranges::range_value_t<const R>;
  using Reference = std::ranges::range_reference_t<const R>;
  sink.append(MapLike<R> || SetLike<R> ? '{' : '[');
  bool first = true;
  std::size_t shown = 0;
  for (auto&& element : range) {
    if (sink.full()) {
      if constexpr (std::ranges::sized_range<const R>) {
        sink.skip_elements(static_cast<std::size_t>(std::ranges::size(range)) - shown);
      } else {
        sink.skip_elements(std::nullopt);
      }
      return;
    }
    if (!first) sink.append(", ");
    first = false;
    ++shown;
    if constexpr (MapLike<R> && is_tuple<Element>) {
      write_value(sink, std::get<0>(element));
      sink.append(": ");
      write_value(sink, std::get<1>(element));
    } else if constexpr (std::is_same_v<std::remove_cvref_t<Reference>, Element>) {
      write_value(sink, element);
    } else {
      // A proxy (std::vector<bool>): show the value it stands for.
      write_value(sink, static_cast<Element>(element));
    }
  }
  sink.append(MapLike<R> || SetLike<R> ? '}' : ']');
}

// The order matters: a user's own rendering wins, then the library's forms
// of standard types, then operator<<, then the generic shapes.
template <class T>
void write_value(ValueSink& sink, const T& value) {
  static_assert(!HasMutatingDebugString<T>,
                "debug_string must take its argument as const T& (or by value)");
  if constexpr (HasDebugString<T>) {
    const auto& text = debug_string(value);
    sink.append(std::string_view(text));
  } else if constexpr (HasMemberDebugString<T>) {
    const auto& text = value.debug_string();
    sink.append(std::string_view(text));
  } else if constexpr (std::is_same_v<T, bool>) {
    sink.append(value ? "true" : "false");
  } else if constexpr (is_character<T>) {
    if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char8_t>) {
      write_quoted(sink, std::string_view(reinterpret_cast<const char*>(&value), 1), '\'');
    } else {
      write_code_point(sink, static_cast<char32_t>(value), '\'');
    }
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    write_signed(sink, value);
  } else if constexpr (std::is_integral_v<T>) {
    write_unsigned(sink, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    write_floating(sink, value);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    sink.append("nullptr");
  } else if constexpr (std::is_array_v<T> && is_character<std::remove_cv_t<std::remove_extent_t<T>>>) {
    // A character buffer shows up to its first null, never past its end.
    std::size_t size = 0;
    while (size < std::extent_v<T> && value[size] != 0) ++size;
    write_text(sink, value, size);
  } else if constexpr (std::is_pointer_v<T> && is_character<std::remove_cv_t<std::remove_pointer_t<T>>>) {
    if (value == nullptr) {
      sink.append("nullptr");
    } else {
      write_text(sink, value, std::char_traits<std::remove_cv_t<std::remove_pointer_t<T>>>::length(value));
    }
  } else if constexpr (is_text<T>) {
    write_text(sink, value.data(), value.size());
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    const std::string_view text(value);
    write_text(sink, text.data(), text.size());
  } else if constexpr (std::is_pointer_v<T>) {
    if (value == nullptr) {
      sink.append("nullptr");
    } else if constexpr (std::is_function_v<std::remove_pointer_t<T>>) {
      write_address(sink, reinterpret_cast<const void*>(value));
    } else {
      write_address(sink, value);
    }
  } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
    sink.append("nullopt");
  } else if constexpr (is_optional<T>) {
    if (!value) {
      sink.append("nullopt");
    } else {
      sink.append("optional(");
      write_value(sink, *value);
      sink.append(')');
    }
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    sink.append("monostate");
  } else if constexpr (is_variant<T>) {
    if (value.valueless_by_exception()) {
      sink.append("<valueless variant>");
    } else {
      std::visit([&sink](const auto& held) { write_value(sink, held); }, value);
    }
  } else if constexpr (!std::is_array_v<T> && !is_unscoped_enum<T> && Streamable<T>) {
    write_streamed(sink, &stream_erased<T>, std::addressof(value));
  } else if constexpr (Range<T>) {
    write_range(sink, value);
  } else if constexpr (is_tuple<T>) {
    write_tuple(sink, value, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (std::is_enum_v<T>) {
    using Underlying = std::underlying_type_t<T>;
    if constexpr (std::is_signed_v<Underlying>) {
      write_signed(sink, static_cast<long long>(value));
    } else {
      write_unsigned(sink, static_cast<unsigned long long>(value));
    }
  } else {
#if KALU_TEST_RTTI
    write_unprintable(sink, typeid(T));
#else
    write_unprintable(sink, type_name<T>());
#endif
  }
}

// A volatile operand (a device register, a flag a signal handler sets) is
// read once, and that value is compared and shown; anything else is passed
// on as it is.
template <class T>
decltype(auto) read_volatile(const T& value) {
  if constexpr (std::is_volatile_v<T>) {
    return std::remove_cv_t<T>(value);
  } else {
    return (value);
  }
}

template <class T>
void write_erased(ValueSink& sink, const void* value) {
  write_value(sink, *static_cast<const T*>(value));
}

}  // namespace detail

// `value` as checks show it in their messages.
template <class T>
std::string value_text(const T& value) {
  if constexpr (std::is_volatile_v<T>) {
    return value_text(detail::read_volatile(value));
  } else {
    return detail::render_value(&detail::write_erased<T>, std::addressof(value));
  }
}

}  // namespace kalu_test
