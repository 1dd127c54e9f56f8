// Tests defined where they live: KALU_TEST, KALU_BENCH and KALU_TEST_TABLE.
//
// Each definition contributes one node of constant data and a small entry
// (its name and where the node is) in a section of the program of its own,
// which the linker gathers from every object file into one array. Nothing
// runs before main for it: no static initialisation, no allocation, nothing
// that can throw or depend on another static object, and no page of the
// program written at start-up.
// The entry (run_registered_tests, or run_static_tests next to a constant
// array) sorts the entries by name once and refuses duplicate names.
//
// The macros work at namespace scope only, like the functions they define.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kalu_test/descriptor.hpp"

namespace kalu_test {

namespace detail {

// A modifier of a registration: a constant value that changes a copy of a
// descriptor. One non-template type for all of them, so that the macros
// instantiate no template per test: g++ pays for every template it meets at
// namespace scope with a walk over all names declared there so far, which
// made a file of thousands of tests take quadratic time to compile.
struct Modifier {
  enum class Change : std::uint8_t {
    ShouldFail,
    ShouldFailWith,
    Ignored,
    IgnoredBecause,
    Kind,
    Tags
  };
  Change change;
  std::string_view text{};
  TestKind test_kind = TestKind::Unit;

  constexpr TestDescriptor apply(const TestDescriptor& d) const {
    switch (change) {
      case Change::ShouldFail: return d.should_fail();
      case Change::ShouldFailWith: return d.should_fail(text);
      case Change::Ignored: return d.ignored();
      case Change::IgnoredBecause: return d.ignored(text);
      case Change::Kind: return d.kind(test_kind);
      case Change::Tags: return d.tagged(text);
    }
    return d;
  }
};

struct ShouldFail {
  constexpr Modifier operator()(std::string_view expected) const {
    return {Modifier::Change::ShouldFailWith, expected};
  }
  constexpr operator Modifier() const { return {Modifier::Change::ShouldFail}; }
};
struct Ignored {
  constexpr Modifier operator()(std::string_view reason) const {
    return {Modifier::Change::IgnoredBecause, reason};
  }
  constexpr operator Modifier() const { return {Modifier::Change::Ignored}; }
};

constexpr TestDescriptor with(TestDescriptor d, std::initializer_list<Modifier> modifiers) {
  for (const Modifier& modifier : modifiers) d = modifier.apply(d);
  return d;
}

}  // namespace detail

// Modifiers, given after the name:
//   KALU_TEST("codec::rejects_garbage", kalu_test::should_fail("bad header")) { ... }
// should_fail: passes only if the test fails; should_fail(text): only if its
// message contains text.
inline constexpr detail::ShouldFail should_fail{};
// ignored, ignored(reason): not run unless ignored tests are asked for.
inline constexpr detail::Ignored ignored{};
// kind(k): the test's kind, which picks its time limits (Unit by default).
constexpr detail::Modifier kind(TestKind test_kind) {
  return {detail::Modifier::Change::Kind, {}, test_kind};
}
// tags("slow,db"): labels to select tests by (KALU_TEST_TAGS) and that
// kalu_test_discover_tests gives CTest. Names of letters, digits, '_', '-'
// and '.', separated by commas; any other list stops the build.
constexpr detail::Modifier tags(std::string_view list) {
  if (!detail::valid_tag_list(list)) {
    detail::tags_must_be_names_of_letters_digits_underscores_dashes_and_dots_separated_by_commas();
  }
  return {detail::Modifier::Change::Tags, list};
}

// Ends the running test at once as ignored, with `reason` shown wherever
// ignored tests are reported: for a test that finds what it needs missing
// (a device, a service, a file). A skipped test is never a pass, also
// when it must fail. Call it on the test's own thread, from the test or
// from a set-up it needs.
[[noreturn]] void skip(std::string_view reason);

namespace detail {

// The rows of a table made when the program starts.
struct GeneratedRows {
  std::size_t (*make)();  // makes the rows on the first call; their number
  RowBody body;
};

// One self-registered definition: a test, a benchmark, or a table that
// stands for one test per row. Constant data.
struct Registration {
  // For a table the name is the base that row names are appended to.
  TestDescriptor descriptor;
  // A table: the number of rows and each row's body (rows == 0: no table).
  std::size_t rows = 0;
  const TestBody* row_bodies = nullptr;
  // The name of row i, or null when rows are named by their index.
  std::string_view (*row_name)(std::size_t) = nullptr;
  // Rows made when the program starts (rows == 0): how many there are
  // (making them on the first call) and the body of each row.
  const GeneratedRows* generated = nullptr;
  // Whether `generated` is set: known while compiling even where taking
  // the address of a variable template is not a constant comparison (the
  // undefined-behaviour sanitizer).
  bool has_generated_rows = false;
  // Row names are the rows' whole test names, not appended to the base name
  // with "::" (for fronts whose tests are named otherwise).
  bool whole_row_names = false;
  // Changes row i's descriptor after it was copied from the base (a set-up
  // or an ignore of the row's own); null when rows are all alike.
  void (*adjust_row)(std::size_t, TestDescriptor&) = nullptr;
};

// What start-up reads of a definition: enough to sort the program's tests
// by name, refuse duplicates and size the benchmark column, without
// touching the nodes (only the tests a run selects are read in full).
struct RegistryEntry {
  enum Flags : std::uint32_t { Benchmark = 1, Table = 2 };
  const char* name;
  std::uint32_t name_size;
  std::uint32_t flags;
  const TestDescriptor* test;
  const Registration* node;  // the table, for a table; else null
};

constexpr RegistryEntry registry_entry(const Registration& node) {
  const TestDescriptor& test = node.descriptor;
  return {test.name.data(), static_cast<std::uint32_t>(test.name.size()),
          (test.function.is_benchmark() ? RegistryEntry::Benchmark : 0u) |
              (node.rows != 0 || node.has_generated_rows ? RegistryEntry::Table : 0u),
          &test, node.rows != 0 || node.has_generated_rows ? &node : nullptr};
}

// Every entry of the program, in the order the linker laid them out (file
// by file; within a file as the compiler emitted them).
std::span<const RegistryEntry> registrations() noexcept;

// The bounds of the registry section of the executable or shared library
// being linked (see KALU_TEST_NODE_), null without definitions there.
extern const RegistryEntry object_registry_begin[] __asm__("__start_kalu_test_registry")
    __attribute__((weak, visibility("hidden")));
extern const RegistryEntry object_registry_end[] __asm__("__stop_kalu_test_registry")
    __attribute__((weak, visibility("hidden")));

struct RegistrySection {
  const RegistryEntry* begin;
  const RegistryEntry* end;
};

// Each shared library (and executable) that holds definitions exports its
// own section's bounds under this one name, which the runner looks up in
// every object loaded at start-up: the bounds symbols above are the
// linker's, private to each object. One copy per object, in read-only data,
// written by no code. Weak, so that every file including this header may
// define it; not an inline variable, which g++ would make one object for
// the whole process (a "unique" symbol), hiding every library's but one.
extern const RegistrySection object_registry __asm__("kalu_test_registry_section")
    __attribute__((weak, visibility("default")));
const RegistrySection object_registry = {object_registry_begin, object_registry_end};

// Names are checked when the program is compiled where they are literals,
// and at start-up where they are not (table rows).
constexpr bool name_is_empty(std::string_view name) { return name.empty(); }
constexpr bool name_has_line_feed(std::string_view name) {
  return name.find('\n') != std::string_view::npos;
}

template <class Table>
using RowOf = std::remove_cvref_t<decltype(std::declval<Table&>()[0])>;

template <class Table>
constexpr std::size_t table_size() {
  using T = std::remove_cvref_t<Table>;
  if constexpr (std::is_array_v<T>) {
    return std::extent_v<T>;
  } else {
    return std::tuple_size<T>::value;
  }
}

template <class Row>
concept NamedRow = requires(const Row& row) {
  { std::string_view(row.name) } -> std::same_as<std::string_view>;
};

template <auto& Table, auto Body, std::size_t I>
void run_row() {
  Body(Table[I]);
}

template <auto& Table, auto Body, std::size_t... I>
constexpr std::array<TestBody, sizeof...(I)> make_row_bodies(std::index_sequence<I...>) {
  return {&run_row<Table, Body, I>...};
}

template <auto& Table, auto Body>
inline constexpr auto row_bodies =
    make_row_bodies<Table, Body>(std::make_index_sequence<table_size<decltype(Table)>()>());

template <auto& Table>
std::string_view row_name(std::size_t index) {
  return std::string_view(Table[index].name);
}

// The node of a table: the base descriptor (its function is unused) and
// the rows.
template <auto& Table, auto Body>
constexpr Registration table_registration(const TestDescriptor& base) {
  Registration node{base};
  node.rows = table_size<decltype(Table)>();
  node.row_bodies = row_bodies<Table, Body>.data();
  if constexpr (NamedRow<RowOf<decltype(Table)>>) node.row_name = &row_name<Table>;
  return node;
}

inline void unused_body() {}

// Typed tests: one body instantiated for each type of a list. The holder is
// the type that a KALU_TEST_TYPED definition declares: its member template
// run<T> is the body, and type_names the list as the user wrote it.
template <class... Types>
struct TypeList {};

// The n-th entry of a list of types as written, split at the commas that
// are not inside brackets, without surrounding spaces.
constexpr std::string_view nth_type_name(std::string_view list, std::size_t n) {
  std::size_t depth = 0;
  std::size_t begin = 0;
  std::size_t index = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ',';
    if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
    if ((c == '>' || c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    if (c != ',' || (depth != 0 && i < list.size())) continue;
    if (index++ == n) {
      std::string_view name = list.substr(begin, i - begin);
      while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      return name;
    }
    begin = i + 1;
  }
  return {};
}

template <class Holder>
std::string_view typed_row_name(std::size_t index) {
  return nth_type_name(Holder::type_names, index);
}

template <class Holder, class... Types>
inline constexpr TestBody typed_bodies[] = {&Holder::template run<Types>...};

template <class Holder, class... Types>
constexpr Registration typed_registration(const TestDescriptor& base, TypeList<Types...>) {
  Registration node{base};
  node.rows = sizeof...(Types);
  node.row_bodies = typed_bodies<Holder, Types...>;
  node.row_name = &typed_row_name<Holder>;
  return node;
}

// Rows made when the program starts: `Make()` returns a container of rows
// (a std::vector, say), called once, the first time the rows are counted,
// and kept until the process ends.
template <auto Make>
auto& made_rows() {
  static auto rows = Make();
  return rows;
}

template <auto Make>
std::size_t count_made_rows() {
  return made_rows<Make>().size();
}

template <auto Make, auto Body>
void run_made_row(std::size_t index) {
  Body(made_rows<Make>()[index]);
}

template <auto Make>
std::string_view made_row_name(std::size_t index) {
  return std::string_view(made_rows<Make>()[index].name);
}

template <auto Make, auto Body>
inline constexpr GeneratedRows generated_rows{&count_made_rows<Make>, &run_made_row<Make, Body>};

template <auto Make>
using MadeRowOf = std::remove_cvref_t<decltype(Make()[0])>;

template <auto Make, auto Body>
constexpr Registration generated_registration(const TestDescriptor& base) {
  Registration node{base};
  node.generated = &generated_rows<Make, Body>;
  node.has_generated_rows = true;
  if constexpr (NamedRow<MadeRowOf<Make>>) node.row_name = &made_row_name<Make>;
  return node;
}

}  // namespace detail

}  // namespace kalu_test

#define KALU_TEST_CAT_(a, b) a##b
#define KALU_TEST_UNPAREN_(...) __VA_ARGS__
#define KALU_TEST_STRING_(...) #__VA_ARGS__
#define KALU_TEST_ID_(prefix, id) KALU_TEST_CAT_(prefix, id)

// A namespace definition is the one declaration that is valid at namespace
// scope and nowhere else, so a macro used inside a function or a class
// stops the build right here, with this name in the message.
#define KALU_TEST_AT_NAMESPACE_SCOPE_ namespace kalu_test_macros_belong_at_namespace_scope {}

#define KALU_TEST_CHECK_NAME_(name)                                               \
  static_assert(!::kalu_test::detail::name_is_empty(name),                        \
                "a test name must not be empty");                                 \
  static_assert(!::kalu_test::detail::name_has_line_feed(name),                   \
                "a test name must not contain a line feed")

// The descriptor of a definition, built by non-template functions only
// (see Modifier); the position is that of the macro's use.
#define KALU_TEST_DESCRIPTOR_(name, body, ...)                                    \
  ::kalu_test::detail::with(::kalu_test::detail::make_descriptor(                  \
                                name, body, ::kalu_test::SourcePosition::current()), \
                            {__VA_ARGS__})

// The node, and its entry in the section "kalu_test_registry". The linker
// concatenates that section of every object file into one array and marks
// its bounds with __start_/__stop_ symbols, which the runner reads. `used`
// keeps the compiler from dropping the entry, which nothing names; `retain`
// keeps the linker from dropping it under --gc-sections; `aligned` keeps
// the compiler from raising its alignment, which would leave gaps in the
// array.
#if defined(__has_attribute)
#if __has_attribute(retain)
#define KALU_TEST_RETAIN_ __attribute__((retain))
#endif
#endif
#ifndef KALU_TEST_RETAIN_
#define KALU_TEST_RETAIN_
#endif
#define KALU_TEST_NODE_(id, descriptor)                                           \
  static constexpr ::kalu_test::detail::Registration KALU_TEST_ID_(kalu_test_node_, id){ \
      descriptor};                                                                \
  __attribute__((used, aligned(8), section("kalu_test_registry"))) KALU_TEST_RETAIN_ \
  static constexpr ::kalu_test::detail::RegistryEntry KALU_TEST_ID_(kalu_test_link_, id) = \
      ::kalu_test::detail::registry_entry(KALU_TEST_ID_(kalu_test_node_, id))

// KALU_TEST("module::name", modifiers...) { body }
//
// Defines and registers a unit test. The modifiers are kalu_test::should_fail,
// kalu_test::ignored and kalu_test::kind (see above).
#define KALU_TEST(...) KALU_TEST_DEFINE_(__COUNTER__, __VA_ARGS__)
#define KALU_TEST_DEFINE_(id, name, ...)                                           \
  KALU_TEST_AT_NAMESPACE_SCOPE_                                                   \
  KALU_TEST_CHECK_NAME_(name);                                                    \
  static void KALU_TEST_ID_(kalu_test_body_, id)();                               \
  KALU_TEST_NODE_(id, KALU_TEST_DESCRIPTOR_(name, &KALU_TEST_ID_(kalu_test_body_, id), \
                                            __VA_ARGS__));                        \
  static void KALU_TEST_ID_(kalu_test_body_, id)()

// KALU_BENCH("module::name", bencher, modifiers...) { body using bencher }
//
// Defines and registers a benchmark; `bencher` names its kalu_test::Bencher&
// parameter (include kalu_test/bench.hpp to use it).
#define KALU_BENCH(...) KALU_BENCH_DEFINE_(__COUNTER__, __VA_ARGS__)
#define KALU_BENCH_DEFINE_(id, name, bencher, ...)                                 \
  KALU_TEST_AT_NAMESPACE_SCOPE_                                                   \
  KALU_TEST_CHECK_NAME_(name);                                                    \
  static void KALU_TEST_ID_(kalu_test_body_, id)(::kalu_test::Bencher&);          \
  KALU_TEST_NODE_(id, KALU_TEST_DESCRIPTOR_(name, &KALU_TEST_ID_(kalu_test_body_, id), \
                                            __VA_ARGS__));                        \
  static void KALU_TEST_ID_(kalu_test_body_, id)(::kalu_test::Bencher & bencher)

// KALU_TEST_TABLE("module::name", table, row, modifiers...) { body using row }
//
// One test per row of `table`, a C array or std::array with static storage
// (a namespace-scope constexpr array, say). The body gets each row as
// `const Row& row`. A row type with a member `name` (anything that converts
// to std::string_view) names its tests "module::name::<row name>"; other
// rows are numbered from 0, zero-padded to the width of the last index.
// Modifiers apply to every row.
#define KALU_TEST_TABLE(...) KALU_TEST_TABLE_DEFINE_(__COUNTER__, __VA_ARGS__)
#define KALU_TEST_TABLE_DEFINE_(id, name, table, row, ...)                         \
  KALU_TEST_AT_NAMESPACE_SCOPE_                                                   \
  KALU_TEST_CHECK_NAME_(name);                                                    \
  static_assert(::kalu_test::detail::table_size<decltype(table)>() > 0,           \
                "a test table needs at least one row");                           \
  static void KALU_TEST_ID_(kalu_test_body_, id)(                                 \
      const ::kalu_test::detail::RowOf<decltype(table)>&);                        \
  KALU_TEST_NODE_(id, (::kalu_test::detail::table_registration<                    \
                          table, &KALU_TEST_ID_(kalu_test_body_, id)>(            \
                          KALU_TEST_DESCRIPTOR_(name, &::kalu_test::detail::unused_body, \
                                                __VA_ARGS__))));                  \
  static void KALU_TEST_ID_(kalu_test_body_, id)(                                 \
      const ::kalu_test::detail::RowOf<decltype(table)>& row)

// KALU_TEST_TYPED("module::name", T, (type, ...), modifiers...) { body using T }
//
// One test per type of the parenthesised list, the body a function template
// of the type parameter named by the second argument. Each test is named
// "module::name::<type>", the type as the list spells it.
#define KALU_TEST_TYPED(...) KALU_TEST_TYPED_DEFINE_(__COUNTER__, __VA_ARGS__)
#define KALU_TEST_TYPED_DEFINE_(id, name, type_parameter, types, ...)              \
  KALU_TEST_AT_NAMESPACE_SCOPE_                                                   \
  KALU_TEST_CHECK_NAME_(name);                                                    \
  struct KALU_TEST_ID_(kalu_test_typed_, id) {                                    \
    static constexpr ::std::string_view type_names = KALU_TEST_STRING_ types;     \
    template <class type_parameter>                                               \
    static void run();                                                            \
  };                                                                              \
  KALU_TEST_NODE_(id, (::kalu_test::detail::typed_registration<                    \
                          KALU_TEST_ID_(kalu_test_typed_, id)>(                   \
                          KALU_TEST_DESCRIPTOR_(name, &::kalu_test::detail::unused_body, \
                                                __VA_ARGS__),                     \
                          ::kalu_test::detail::TypeList<KALU_TEST_UNPAREN_ types>{}))); \
  template <class type_parameter>                                                 \
  void KALU_TEST_ID_(kalu_test_typed_, id)::run()

// KALU_TEST_GENERATED("module::name", make_rows, row, modifiers...) { body using row }
//
// A table whose rows are made when the program starts: `make_rows` names a
// function that returns a container of rows, a std::vector say. It is called once, before any test is selected or
// listed, and its rows live until the process ends. Rows are named as a
// KALU_TEST_TABLE's are; a name given twice stops the run as any other.
#define KALU_TEST_GENERATED(...) KALU_TEST_GENERATED_DEFINE_(__COUNTER__, __VA_ARGS__)
#define KALU_TEST_GENERATED_DEFINE_(id, name, make_rows, row, ...)                \
  KALU_TEST_AT_NAMESPACE_SCOPE_                                                   \
  KALU_TEST_CHECK_NAME_(name);                                                    \
  static void KALU_TEST_ID_(kalu_test_body_, id)(                                 \
      const ::kalu_test::detail::MadeRowOf<make_rows>&);                          \
  KALU_TEST_NODE_(id, (::kalu_test::detail::generated_registration<               \
                          make_rows, &KALU_TEST_ID_(kalu_test_body_, id)>(        \
                          KALU_TEST_DESCRIPTOR_(name, &::kalu_test::detail::unused_body, \
                                                __VA_ARGS__))));                  \
  static void KALU_TEST_ID_(kalu_test_body_, id)(                                 \
      const ::kalu_test::detail::MadeRowOf<make_rows>& row)
