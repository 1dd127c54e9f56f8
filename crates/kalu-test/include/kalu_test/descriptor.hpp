// Registration records of tests and benchmarks.
//
// A test program keeps its tests as a constexpr array of TestDescriptor,
// sorted by name, and hands it to kalu_test::run_static_tests. Everything
// here is constant data: nothing runs, allocates or registers itself at
// start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kalu_test/source_position.hpp"

namespace kalu_test {

class Bencher;

// What a test must do to pass.
enum class ExpectationKind : std::uint8_t {
  MustPass,      // passes only if it does not fail
  MustFail,      // passes only if it fails
  MustFailWith,  // passes only if it fails with a message containing `expected`
};

struct Expectation {
  ExpectationKind kind = ExpectationKind::MustPass;
  std::string_view expected{};  // only meaningful for MustFailWith

  friend constexpr bool operator==(const Expectation&, const Expectation&) = default;
};

// Picks the time thresholds that apply to a test.
enum class TestKind : std::uint8_t { Unit, Integration, DocTest, Unspecified };

// A test body either returns nothing or a status code, where 0 is success.
using TestBody = void (*)();
using StatusTestBody = int (*)();
// A benchmark body receives the timer and hands it the code to time.
using BenchBody = void (*)(Bencher&);
// The body of a row made when the program starts, given the row's index.
using RowBody = void (*)(std::size_t);

// State that several tests share, made once per process before the first
// test that needs it runs and destroyed after the last one has ended (see
// KALU_TEST_FIXTURE). One constant per type; tests point at it.
struct SharedState {
  std::string_view name;        // the type, for the report of a failed set-up
  void* (*create)();            // the set-up: a new object
  void (*destroy)(void*);       // the tear-down: deletes what create made
};

// The code behind a registration: a test or a benchmark.
class TestFunction {
 public:
  enum class Kind : std::uint8_t {
    Test,
    Benchmark,
    // A benchmark that runs its body once as a plain test, its timing
    // discarded (what a normal run does with benchmarks).
    BenchmarkAsTest,
  };

  constexpr TestFunction() noexcept : kind_(Kind::Test), form_(Form::Plain), test_(&empty_body) {}
  constexpr TestFunction(TestBody body) noexcept
      : kind_(Kind::Test), form_(Form::Plain), test_(body) {}
  constexpr TestFunction(StatusTestBody body) noexcept
      : kind_(Kind::Test), form_(Form::Status), status_(body) {}
  constexpr TestFunction(BenchBody body) noexcept
      : kind_(Kind::Benchmark), form_(Form::Bench), bench_(body) {}
  constexpr TestFunction(RowBody body, std::uint32_t row) noexcept
      : kind_(Kind::Test), form_(Form::Row), row_index_(row), row_(body) {}

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr bool is_benchmark() const noexcept { return kind_ == Kind::Benchmark; }

  // The same benchmark, to be run once as a test.
  constexpr TestFunction as_test() const noexcept {
    TestFunction copy = *this;
    if (copy.kind_ == Kind::Benchmark) copy.kind_ = Kind::BenchmarkAsTest;
    return copy;
  }

  // Exactly one of these is non-null: test_body, status_body or row_body for
  // Kind::Test, bench_body for the two benchmark kinds.
  constexpr TestBody test_body() const noexcept { return form_ == Form::Plain ? test_ : nullptr; }
  constexpr StatusTestBody status_body() const noexcept {
    return form_ == Form::Status ? status_ : nullptr;
  }
  constexpr BenchBody bench_body() const noexcept { return form_ == Form::Bench ? bench_ : nullptr; }
  constexpr RowBody row_body() const noexcept { return form_ == Form::Row ? row_ : nullptr; }
  // The index that row_body is called with.
  constexpr std::size_t row_index() const noexcept { return row_index_; }

 private:
  static void empty_body() {}

  // Which of the pointers the union holds. One pointer instead of four
  // keeps a registration 24 bytes smaller, which a list of a hundred
  // thousand tests carries in its file and its memory. The row index fills
  // bytes that the alignment of the pointer leaves free.
  enum class Form : std::uint8_t { Plain, Status, Bench, Row };

  Kind kind_;
  Form form_;
  std::uint32_t row_index_ = 0;
  union {
    TestBody test_;
    StatusTestBody status_;
    BenchBody bench_;
    RowBody row_;
  };
};

// The registration record of one test or benchmark.
struct TestDescriptor {
  std::string_view name;  // module path and function name joined by "::"
  bool ignore = false;
  std::optional<std::string_view> ignore_message{};
  std::string_view source_path{};
  // Position of the test function's name; lines and start column count
  // from 1, end_col is the column just after the name.
  std::size_t start_line = 0;
  std::size_t start_col = 0;
  std::size_t end_line = 0;
  std::size_t end_col = 0;
  Expectation expectation{};
  bool expect_compile_failure = false;
  bool compile_only = false;
  TestKind test_kind = TestKind::Unspecified;
  TestFunction function{};
  // Labels for selection (KALU_TEST_TAGS) and for CTest: names separated by
  // commas, each made of letters, digits, '_', '-' and '.'.
  std::string_view tags{};
  // The one-time set-up the test needs besides the program's, if any.
  const SharedState* shared = nullptr;

  // Builder-style modifiers, usable in constant expressions:
  //   kalu_test::test("math::adds", adds).should_fail("overflow")

  // Passes only if the body fails.
  constexpr TestDescriptor should_fail() const {
    TestDescriptor copy = *this;
    copy.expectation = {ExpectationKind::MustFail, {}};
    return copy;
  }
  // Passes only if the body fails with a message containing `expected`.
  constexpr TestDescriptor should_fail(std::string_view expected) const {
    TestDescriptor copy = *this;
    copy.expectation = {ExpectationKind::MustFailWith, expected};
    return copy;
  }
  // Reported as ignored instead of run, unless ignored tests are asked for.
  constexpr TestDescriptor ignored() const {
    TestDescriptor copy = *this;
    copy.ignore = true;
    copy.ignore_message.reset();
    return copy;
  }
  constexpr TestDescriptor ignored(std::string_view message) const {
    TestDescriptor copy = *this;
    copy.ignore = true;
    copy.ignore_message = message;
    return copy;
  }
  constexpr TestDescriptor kind(TestKind test_kind_) const {
    TestDescriptor copy = *this;
    copy.test_kind = test_kind_;
    return copy;
  }
  // Replaces the test's tags; a list that is not valid stops the build when
  // evaluated as a constant.
  constexpr TestDescriptor tagged(std::string_view list) const;
  // Overrides the recorded source position (the helpers below take it from
  // the call site).
  constexpr TestDescriptor at(std::string_view path, std::size_t line, std::size_t col,
                              std::size_t last_line, std::size_t last_col) const {
    TestDescriptor copy = *this;
    copy.source_path = path;
    copy.start_line = line;
    copy.start_col = col;
    copy.end_line = last_line;
    copy.end_col = last_col;
    return copy;
  }
};

namespace detail {
constexpr bool is_tag_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// Non-empty names of tag characters separated by single commas.
constexpr bool valid_tag_list(std::string_view list) {
  bool in_name = false;
  for (char c : list) {
    if (c == ',') {
      if (!in_name) return false;
      in_name = false;
    } else if (is_tag_character(c)) {
      in_name = true;
    } else {
      return false;
    }
  }
  return in_name || list.empty();
}

// Not constexpr on purpose: reaching it in a constant evaluation is the
// compile error, and its name is what the compiler shows.
inline void tags_must_be_names_of_letters_digits_underscores_dashes_and_dots_separated_by_commas() {}

// A whole registration list is one constant evaluation, and compilers cap
// the work of one (g++ counts operations, clang++ steps). So a registration
// is built in a single expression, and a literal name is measured with the
// builtin: std::string_view's own constructor walks the name a character at
// a time there, which capped a list at some ten thousand entries.
constexpr TestDescriptor make_descriptor(std::string_view name, TestFunction function,
                                         const SourcePosition& where) {
  return TestDescriptor{name,         false,        std::nullopt,  where.file,
                        where.line,   where.column, where.line,    where.column,
                        Expectation{}, false,       false,         TestKind::Unit,
                        function};
}

template <std::size_t N>
constexpr std::string_view literal_name(const char (&name)[N]) {
  return std::string_view(name, __builtin_strlen(name));
}
}  // namespace detail

constexpr TestDescriptor TestDescriptor::tagged(std::string_view list) const {
  if (!detail::valid_tag_list(list)) {
    detail::tags_must_be_names_of_letters_digits_underscores_dashes_and_dots_separated_by_commas();
  }
  TestDescriptor copy = *this;
  copy.tags = list;
  return copy;
}

// A unit test. The source position is that of the call.
constexpr TestDescriptor test(std::string_view name, TestBody body,
                              SourcePosition where = SourcePosition::current()) {
  return detail::make_descriptor(name, body, where);
}
constexpr TestDescriptor test(std::string_view name, StatusTestBody body,
                              SourcePosition where = SourcePosition::current()) {
  return detail::make_descriptor(name, body, where);
}
// A benchmark: measured with --bench, run once as a test otherwise.
constexpr TestDescriptor bench(std::string_view name, BenchBody body,
                               SourcePosition where = SourcePosition::current()) {
  return detail::make_descriptor(name, body, where);
}

// The same for a name written as a literal (or any character array: the
// name ends at its first NUL, as it would through std::string_view).
template <std::size_t N>
constexpr TestDescriptor test(const char (&name)[N], TestBody body,
                              SourcePosition where = SourcePosition::current()) {
  return detail::make_descriptor(detail::literal_name(name), body, where);
}
template <std::size_t N>
constexpr TestDescriptor test(const char (&name)[N], StatusTestBody body,
                              SourcePosition where = SourcePosition::current()) {
  return detail::make_descriptor(detail::literal_name(name), body, where);
}
template <std::size_t N>
constexpr TestDescriptor bench(const char (&name)[N], BenchBody body,
                               SourcePosition where = SourcePosition::current()) {
  return detail::make_descriptor(detail::literal_name(name), body, where);
}

}  // namespace kalu_test
