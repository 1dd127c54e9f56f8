// The definitions of the front: TEST, TEST_F, value-parameterised tests
// (TEST_P and INSTANTIATE_TEST_SUITE_P), typed tests (TYPED_TEST and the
// TYPED_TEST_SUITE_P family), testing::Test and testing::Environment.
//
// They are registrations of the runner (kalu_test/registration.hpp) under
// the names a suite knows: a TEST is one constant registration named
// "Suite.Name"; each instantiation of a parameterised or typed suite is a
// table whose rows are made when the program starts, one per test, named
// "Prefix/Suite.Name/Param" or "Suite/0.Name" (and "Prefix/Suite/0.Name").
// A test whose suite or name begins with DISABLED_ is an ignored test: it
// runs only when ignored tests are asked for. A fixture's SetUpTestSuite and
// TearDownTestSuite are a set-up shared by the suite's tests (see
// kalu_test/fixture.hpp): once per process that runs them, before the first
// and after the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "gtest/internal/printing.h"
#include "kalu_test/descriptor.hpp"
#include "kalu_test/registration.hpp"
#include "kalu_test/temp_dir.hpp"
#include "kalu_test/value_text.hpp"

namespace testing {

class Test;

namespace internal {
class TestRunner;
}  // namespace internal

// The base of every test: the fixture's constructor and SetUp run before
// the body, TearDown and the destructor after it (also after a fatal
// failure), all on the test's thread.
class Test {
 public:
  virtual ~Test();

  // The suite's set-up and tear-down, once per process that runs its tests.
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {}
  // The older names of the same.
  static void SetUpTestCase() {}
  static void TearDownTestCase() {}

  // About the running test, as far as this thread has seen.
  static bool HasFatalFailure();
  static bool HasNonfatalFailure();
  static bool HasFailure();
  static bool IsSkipped();

 protected:
  Test();
  virtual void SetUp();
  virtual void TearDown();

 private:
  friend class internal::TestRunner;
  virtual void TestBody() = 0;
};

// Set-up and tear-down around all tests of the program: SetUp before the
// first test, TearDown after the last, in each process that runs tests.
class Environment {
 public:
  virtual ~Environment();
  virtual void SetUp() {}
  virtual void TearDown() {}
};

// Takes `environment` over (it lives until the process ends); call before
// the tests run (in main, or while static objects are made).
Environment* AddGlobalTestEnvironment(Environment* environment);

// The calling test's own directory, with a trailing slash.
std::string TempDir();

// What a name generator of a parameterised suite is given.
template <class T>
struct TestParamInfo {
  TestParamInfo(const T& a_param, std::size_t an_index) : param(a_param), index(an_index) {}
  T param;
  std::size_t index;
};

// A name generator that names each test by its parameter's printed text.
struct PrintToStringParamName {
  template <class T>
  std::string operator()(const TestParamInfo<T>& info) const {
    return PrintToString(info.param);
  }
};

namespace internal {
// The parameter of the test running on the calling thread.
const void* current_parameter() noexcept;
}  // namespace internal

// The parameter side of a value-parameterised fixture.
template <class T>
class WithParamInterface {
 public:
  using ParamType = T;
  virtual ~WithParamInterface() = default;
  static const ParamType& GetParam() {
    return *static_cast<const ParamType*>(internal::current_parameter());
  }
};

template <class T>
class TestWithParam : public Test, public WithParamInterface<T> {};

// The values of a parameterised suite, made when the program starts.
template <class T>
class ParamGenerator {
 public:
  using value_type = T;
  ParamGenerator() = default;
  explicit ParamGenerator(std::vector<T> values) : values_(std::move(values)) {}
  template <class U>
    requires(!std::is_same_v<U, T> && std::is_constructible_v<T, const U&>)
  ParamGenerator(const ParamGenerator<U>& other) {  // NOLINT: converts like the values
    for (const U& value : other) values_.push_back(T(value));
  }

  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }
  std::size_t size() const noexcept { return values_.size(); }

 private:
  std::vector<T> values_;
};

namespace internal {

// Values(a, b, ...) before it knows the suite's parameter type.
template <class... V>
class ValueList {
 public:
  explicit ValueList(V... values) : values_(std::move(values)...) {}
  template <class T>
  operator ParamGenerator<T>() const {  // NOLINT: becomes the suite's values
    std::vector<T> made;
    std::apply([&made](const auto&... value) { (made.push_back(static_cast<T>(value)), ...); },
               values_);
    return ParamGenerator<T>(std::move(made));
  }

 private:
  std::tuple<V...> values_;
};

template <class T, class Generator>
ParamGenerator<T> as_generator(const Generator& generator) {
  return generator;
}

// Combine(g1, g2, ...): every combination, the last generator varying
// fastest.
template <class... Generators>
class CartesianProduct {
 public:
  explicit CartesianProduct(Generators... generators) : generators_(std::move(generators)...) {}
  template <class... T>
  operator ParamGenerator<std::tuple<T...>>() const {  // NOLINT: becomes the suite's values
    return combine<T...>(std::index_sequence_for<T...>());
  }

 private:
  template <class... T, std::size_t... I>
  ParamGenerator<std::tuple<T...>> combine(std::index_sequence<I...>) const {
    static_assert(sizeof...(T) == sizeof...(Generators),
                  "Combine needs one generator per element of the parameter tuple");
    const std::tuple<ParamGenerator<T>...> each{as_generator<T>(std::get<I>(generators_))...};
    std::vector<std::tuple<T...>> made;
    std::vector<std::tuple<T...>> partial{std::tuple<T...>{}};
    // Built element by element: the rows so far, times the values of the
    // next generator.
    const auto extend = [&](auto index) {
      constexpr std::size_t k = decltype(index)::value;
      std::vector<std::tuple<T...>> longer;
      for (const auto& row : partial) {
        for (const auto& value : std::get<k>(each)) {
          auto next = row;
          std::get<k>(next) = value;
          longer.push_back(std::move(next));
        }
      }
      partial = std::move(longer);
    };
    (extend(std::integral_constant<std::size_t, I>()), ...);
    made = std::move(partial);
    return ParamGenerator<std::tuple<T...>>(std::move(made));
  }

  std::tuple<Generators...> generators_;
};

}  // namespace internal

template <class... V>
internal::ValueList<V...> Values(V... values) {
  return internal::ValueList<V...>(std::move(values)...);
}

template <class Iterator>
ParamGenerator<typename std::iterator_traits<Iterator>::value_type> ValuesIn(Iterator begin,
                                                                             Iterator end) {
  return ParamGenerator<typename std::iterator_traits<Iterator>::value_type>(
      std::vector<typename std::iterator_traits<Iterator>::value_type>(begin, end));
}
template <class T, std::size_t N>
ParamGenerator<T> ValuesIn(const T (&values)[N]) {
  return ValuesIn(values, values + N);
}
template <class Container>
ParamGenerator<typename Container::value_type> ValuesIn(const Container& values) {
  return ValuesIn(values.begin(), values.end());
}

// begin, begin + step, ... while below end.
template <class T, class Step>
ParamGenerator<T> Range(T begin, T end, Step step) {
  std::vector<T> made;
  for (T value = begin; value < end; value = static_cast<T>(value + step)) made.push_back(value);
  return ParamGenerator<T>(std::move(made));
}
template <class T>
ParamGenerator<T> Range(T begin, T end) {
  return Range(begin, end, 1);
}

inline ParamGenerator<bool> Bool() { return ParamGenerator<bool>({false, true}); }

template <class... Generators>
internal::CartesianProduct<Generators...> Combine(const Generators&... generators) {
  return internal::CartesianProduct<Generators...>(generators...);
}

// The list of types of a typed suite.
template <class... T>
struct Types {};

namespace internal {

// One test of a table made when the program starts.
struct TestRow {
  std::string name;
  Test* (*make)();
  // The test's parameter (value-parameterised tests), kept by the table.
  const void* parameter = nullptr;
  // The suite's set-up, null for none.
  const ::kalu_test::SharedState* suite = nullptr;
  bool disabled = false;
};

struct TestRows {
  std::vector<TestRow> rows;
  // The parameters the rows point at.
  std::shared_ptr<const void> parameters;

  std::size_t size() const noexcept { return rows.size(); }
  const TestRow& operator[](std::size_t i) const noexcept { return rows[i]; }
};

// Runs one test: constructor, SetUp, the body unless SetUp failed fatally
// or skipped, TearDown, destructor; then a GTEST_SKIP takes effect.
//
// The calls are kept from the undefined-behaviour sanitizer's check of
// dynamic types: a test built without RTTI has a virtual table without type
// information, which that check takes for a wrong type.
#define GTEST_KALU_NO_VPTR_CHECK_ __attribute__((no_sanitize("vptr")))
class TestRunner {
 public:
  GTEST_KALU_NO_VPTR_CHECK_ static void run(Test* (*make)(), const void* parameter);
  GTEST_KALU_NO_VPTR_CHECK_ static void call_set_up(Test& test) { test.SetUp(); }
  GTEST_KALU_NO_VPTR_CHECK_ static void call_body(Test& test) { test.TestBody(); }
  GTEST_KALU_NO_VPTR_CHECK_ static void call_tear_down(Test& test) { test.TearDown(); }
  GTEST_KALU_NO_VPTR_CHECK_ static void destroy(Test* test) { delete test; }
};

template <class T>
Test* make_test() {
  return new T();
}

template <class T>
void run_test() {
  TestRunner::run(&make_test<T>, nullptr);
}

// Calls a set-up of a suite and turns a GTEST_SKIP in it into a skip of the
// suite's tests.
void run_suite_set_up(void (*set_up)());

// Reaches the fixture's static set-up and tear-down, which may be protected.
template <class Fixture>
struct SuiteHooks : Fixture {
  static void set_up() {
    Fixture::SetUpTestSuite();
    Fixture::SetUpTestCase();
  }
  static void tear_down() {
    Fixture::TearDownTestCase();
    Fixture::TearDownTestSuite();
  }
};

struct SuiteMarker {};

template <class Fixture>
void* create_suite() {
  run_suite_set_up(&SuiteHooks<Fixture>::set_up);
  static SuiteMarker marker;
  return &marker;
}

template <class Fixture>
void destroy_suite(void*) {
  SuiteHooks<Fixture>::tear_down();
}

template <class Fixture>
inline constexpr ::kalu_test::SharedState suite_state{::kalu_test::type_name<Fixture>(),
                                                      &create_suite<Fixture>,
                                                      &destroy_suite<Fixture>};

// The suite's shared set-up; none for a plain TEST.
template <class Fixture>
constexpr const ::kalu_test::SharedState* suite_state_of() {
  if constexpr (std::is_same_v<Fixture, Test>) {
    return nullptr;
  } else {
    return &suite_state<Fixture>;
  }
}

constexpr bool is_disabled_part(std::string_view part) {
  return part.starts_with("DISABLED_");
}

// "Suite.Name" whose suite or name is disabled.
constexpr bool is_disabled_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  return is_disabled_part(name) ||
         (dot != std::string_view::npos && is_disabled_part(name.substr(dot + 1)));
}

template <class Fixture>
constexpr ::kalu_test::TestDescriptor describe(::kalu_test::TestDescriptor descriptor) {
  if (is_disabled_name(descriptor.name)) descriptor = descriptor.ignored();
  descriptor.shared = suite_state_of<Fixture>();
  return descriptor;
}

// The rows of a table made at start-up by `Make`.
template <auto Make>
std::size_t count_rows() {
  return ::kalu_test::detail::made_rows<Make>().size();
}
template <auto Make>
void run_row(std::size_t index) {
  const TestRow& row = ::kalu_test::detail::made_rows<Make>()[index];
  TestRunner::run(row.make, row.parameter);
}
template <auto Make>
std::string_view row_name(std::size_t index) {
  return ::kalu_test::detail::made_rows<Make>()[index].name;
}
template <auto Make>
void adjust_row(std::size_t index, ::kalu_test::TestDescriptor& test) {
  const TestRow& row = ::kalu_test::detail::made_rows<Make>()[index];
  test.shared = row.suite;
  if (row.disabled) test = test.ignored();
}
template <auto Make>
inline constexpr ::kalu_test::detail::GeneratedRows generated_rows{&count_rows<Make>,
                                                                   &run_row<Make>};

template <auto Make>
constexpr ::kalu_test::detail::Registration rows_registration(
    const ::kalu_test::TestDescriptor& base) {
  ::kalu_test::detail::Registration node{base};
  node.generated = &generated_rows<Make>;
  node.has_generated_rows = true;
  node.row_name = &row_name<Make>;
  node.whole_row_names = true;
  node.adjust_row = &adjust_row<Make>;
  return node;
}

// A TEST_P, found by the instantiations of its suite when the program
// starts: in a section of its own, as registrations are.
struct ParamTestEntry {
  const char* suite;
  const char* name;
  Test* (*make)();
};
std::vector<const ParamTestEntry*> param_tests_of(std::string_view suite);

std::string join_name(std::string_view prefix, std::string_view suite, std::string_view name,
                      std::string_view parameter);

template <class T>
struct DefaultParamName {
  std::string operator()(const TestParamInfo<T>& info) const { return std::to_string(info.index); }
};

template <class Fixture, class Generator, class Namer = DefaultParamName<typename Fixture::ParamType>>
TestRows instantiate(std::string_view prefix, std::string_view suite, const Generator& generator,
                     const Namer& namer = Namer()) {
  using T = typename Fixture::ParamType;
  // A deque, not a vector: every value needs an address of its own (also
  // for bool).
  auto values = std::make_shared<const std::deque<T>>([&] {
    const ParamGenerator<T> made = generator;
    return std::deque<T>(made.begin(), made.end());
  }());
  TestRows rows;
  rows.parameters = values;
  for (const ParamTestEntry* test : param_tests_of(suite)) {
    for (std::size_t i = 0; i < values->size(); ++i) {
      const std::string parameter = namer(TestParamInfo<T>((*values)[i], i));
      rows.rows.push_back(TestRow{join_name(prefix, suite, test->name, parameter), test->make,
                                  &(*values)[i], suite_state_of<Fixture>(),
                                  is_disabled_part(prefix) || is_disabled_part(suite) ||
                                      is_disabled_part(test->name)});
    }
  }
  return rows;
}

// Typed suites: the types and how their tests are named.
struct DefaultTypeNames {
  template <class T>
  static std::string GetName(int index) {
    return std::to_string(index);
  }
};

template <class TypeList, class Namer = DefaultTypeNames>
struct TypedSuite;
template <class... T, class Namer>
struct TypedSuite<Types<T...>, Namer> {
  using Names = Namer;
  template <template <class> class Visit>
  static void each(std::vector<TestRow>& rows, std::string_view prefix, std::string_view suite,
                   std::string_view name) {
    int index = 0;
    (Visit<T>::add(rows, prefix, suite, name, Namer::template GetName<T>(index++)), ...);
  }
};
// A single type given without Types<...>.
template <class T, class Namer>
struct TypedSuite : TypedSuite<Types<T>, Namer> {};

std::string typed_name(std::string_view prefix, std::string_view suite, std::string_view type_name,
                       std::string_view name);

template <template <class> class TestOf, template <class> class Fixture>
struct TypedRow {
  template <class T>
  struct Of {
    static void add(std::vector<TestRow>& rows, std::string_view prefix, std::string_view suite,
                    std::string_view name, const std::string& type_name) {
      rows.push_back(TestRow{typed_name(prefix, suite, type_name, name), &make_test<TestOf<T>>,
                             nullptr, suite_state_of<Fixture<T>>(),
                             is_disabled_part(prefix) || is_disabled_part(suite) ||
                                 is_disabled_part(name)});
    }
  };
};

template <class Suite, template <class> class TestOf, template <class> class Fixture>
TestRows typed_rows(std::string_view prefix, std::string_view suite, std::string_view name) {
  TestRows rows;
  Suite::template each<TypedRow<TestOf, Fixture>::template Of>(rows.rows, prefix, suite, name);
  return rows;
}

// The tests of a TYPED_TEST_SUITE_P, as REGISTER_TYPED_TEST_SUITE_P lists
// them.
template <template <class> class... Tests>
struct Templates {};

template <class Suite, template <class> class Fixture, template <class> class... Tests>
TestRows typed_p_rows(std::string_view prefix, std::string_view suite, std::string_view names,
                      Templates<Tests...>) {
  TestRows rows;
  std::size_t index = 0;
  ((Suite::template each<TypedRow<Tests, Fixture>::template Of>(
       rows.rows, prefix, suite, ::kalu_test::detail::nth_type_name(names, index)),
    ++index),
   ...);
  return rows;
}

}  // namespace internal

}  // namespace testing

#define GTEST_KALU_CLASS_(suite, name) suite##_##name##_Test

#define TEST(suite, name) GTEST_KALU_TEST_(__COUNTER__, suite, name, ::testing::Test)
#define GTEST_TEST(suite, name) TEST(suite, name)
#define TEST_F(fixture, name) GTEST_KALU_TEST_(__COUNTER__, fixture, name, fixture)
#define GTEST_KALU_TEST_(id, suite, name, parent)                                          \
  class GTEST_KALU_CLASS_(suite, name) : public parent {                                   \
   public:                                                                                 \
    GTEST_KALU_CLASS_(suite, name)() = default;                                            \
                                                                                           \
   private:                                                                                \
    void TestBody() override;                                                              \
  };                                                                                       \
  KALU_TEST_NODE_(id, ::testing::internal::describe<parent>(KALU_TEST_DESCRIPTOR_(         \
                          #suite "." #name,                                                \
                          &::testing::internal::run_test<GTEST_KALU_CLASS_(suite, name)>))); \
  void GTEST_KALU_CLASS_(suite, name)::TestBody()

#define TEST_P(suite, name) GTEST_KALU_TEST_P_(__COUNTER__, suite, name)
#define GTEST_KALU_TEST_P_(id, suite, name)                                                \
  class GTEST_KALU_CLASS_(suite, name) : public suite {                                    \
   public:                                                                                 \
    GTEST_KALU_CLASS_(suite, name)() = default;                                            \
                                                                                           \
   private:                                                                                \
    void TestBody() override;                                                              \
  };                                                                                       \
  __attribute__((used, aligned(8), section("kalu_test_gtest_param_tests"))) KALU_TEST_RETAIN_ \
  static constexpr ::testing::internal::ParamTestEntry KALU_TEST_ID_(gtest_kalu_param_, id){ \
      #suite, #name, &::testing::internal::make_test<GTEST_KALU_CLASS_(suite, name)>};    \
  void GTEST_KALU_CLASS_(suite, name)::TestBody()

// INSTANTIATE_TEST_SUITE_P(Prefix, Suite, generator[, name generator])
#define INSTANTIATE_TEST_SUITE_P(prefix, suite, ...) \
  GTEST_KALU_INSTANTIATE_(__COUNTER__, prefix, suite, __VA_ARGS__)
#define GTEST_KALU_INSTANTIATE_(id, prefix, suite, ...)                                    \
  static ::testing::internal::TestRows KALU_TEST_ID_(gtest_kalu_rows_, id)() {             \
    return ::testing::internal::instantiate<suite>(#prefix, #suite, __VA_ARGS__);          \
  }                                                                                        \
  KALU_TEST_NODE_(id, ::testing::internal::rows_registration<&KALU_TEST_ID_(gtest_kalu_rows_, id)>( \
                          KALU_TEST_DESCRIPTOR_(#prefix "/" #suite,                         \
                                                &::kalu_test::detail::unused_body)))

// TYPED_TEST_SUITE(Suite, Types[, name generator])
#define TYPED_TEST_SUITE(suite, ...) \
  using gtest_kalu_types_##suite##_ = ::testing::internal::TypedSuite<__VA_ARGS__>
#define TYPED_TEST(suite, name) GTEST_KALU_TYPED_TEST_(__COUNTER__, suite, name)
#define GTEST_KALU_TYPED_TEST_(id, suite, name)                                            \
  template <class gtest_TypeParam_>                                                        \
  class GTEST_KALU_CLASS_(suite, name) : public suite<gtest_TypeParam_> {                  \
   public:                                                                                 \
    GTEST_KALU_CLASS_(suite, name)() = default;                                            \
                                                                                           \
   private:                                                                                \
    using TestFixture = suite<gtest_TypeParam_>;                                           \
    using TypeParam = gtest_TypeParam_;                                                    \
    void TestBody() override;                                                              \
  };                                                                                       \
  static ::testing::internal::TestRows KALU_TEST_ID_(gtest_kalu_rows_, id)() {             \
    return ::testing::internal::typed_rows<gtest_kalu_types_##suite##_,                    \
                                           GTEST_KALU_CLASS_(suite, name), suite>("", #suite, #name); \
  }                                                                                        \
  KALU_TEST_NODE_(id, ::testing::internal::rows_registration<&KALU_TEST_ID_(gtest_kalu_rows_, id)>( \
                          KALU_TEST_DESCRIPTOR_(#suite "." #name,                           \
                                                &::kalu_test::detail::unused_body)));       \
  template <class gtest_TypeParam_>                                                        \
  void GTEST_KALU_CLASS_(suite, name)<gtest_TypeParam_>::TestBody()

// Type-parameterised suites: the tests are written once, the types given
// by each instantiation.
#define TYPED_TEST_SUITE_P(suite) \
  namespace gtest_kalu_p_##suite##_ {}  \
  static_assert(true, "")
#define TYPED_TEST_P(suite, name)                                                          \
  namespace gtest_kalu_p_##suite##_ {                                                      \
  template <class gtest_TypeParam_>                                                        \
  class name : public suite<gtest_TypeParam_> {                                            \
   public:                                                                                 \
    name() = default;                                                                      \
                                                                                           \
   private:                                                                                \
    using TestFixture = suite<gtest_TypeParam_>;                                           \
    using TypeParam = gtest_TypeParam_;                                                    \
    void TestBody() override;                                                              \
  };                                                                                       \
  }                                                                                        \
  template <class gtest_TypeParam_>                                                        \
  void gtest_kalu_p_##suite##_::name<gtest_TypeParam_>::TestBody()
#define REGISTER_TYPED_TEST_SUITE_P(suite, ...)                                            \
  namespace gtest_kalu_p_##suite##_ {                                                      \
  using gtest_kalu_registered_ = ::testing::internal::Templates<__VA_ARGS__>;              \
  inline constexpr ::std::string_view gtest_kalu_names_ = #__VA_ARGS__;                    \
  }                                                                                        \
  static_assert(true, "")
// INSTANTIATE_TYPED_TEST_SUITE_P(Prefix, Suite, Types[, name generator])
#define INSTANTIATE_TYPED_TEST_SUITE_P(prefix, suite, ...) \
  GTEST_KALU_INSTANTIATE_TYPED_(__COUNTER__, prefix, suite, __VA_ARGS__)
#define GTEST_KALU_INSTANTIATE_TYPED_(id, prefix, suite, ...)                              \
  static ::testing::internal::TestRows KALU_TEST_ID_(gtest_kalu_rows_, id)() {             \
    return ::testing::internal::typed_p_rows<::testing::internal::TypedSuite<__VA_ARGS__>, suite>( \
        #prefix, #suite, gtest_kalu_p_##suite##_::gtest_kalu_names_,                       \
        gtest_kalu_p_##suite##_::gtest_kalu_registered_());                                \
  }                                                                                        \
  KALU_TEST_NODE_(id, ::testing::internal::rows_registration<&KALU_TEST_ID_(gtest_kalu_rows_, id)>( \
                          KALU_TEST_DESCRIPTOR_(#prefix "/" #suite,                         \
                                                &::kalu_test::detail::unused_body)))

// The older names.
#define INSTANTIATE_TEST_CASE_P INSTANTIATE_TEST_SUITE_P
#define TYPED_TEST_CASE TYPED_TEST_SUITE
#define TYPED_TEST_CASE_P TYPED_TEST_SUITE_P
#define REGISTER_TYPED_TEST_CASE_P REGISTER_TYPED_TEST_SUITE_P
#define INSTANTIATE_TYPED_TEST_CASE_P INSTANTIATE_TYPED_TEST_SUITE_P
