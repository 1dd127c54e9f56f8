// Fixtures: tests whose body is a member function of a type of the user's,
// state made once for the tests that share it, and set-up for the whole
// program.
//
//   KALU_TEST_FIXTURE("module::name", Fixture, modifiers...) { body }
//     The body is a member function of a type derived from Fixture: the
//     fixture's constructor is the test's set-up, its destructor the
//     tear-down (which runs after a failure too).
//   Fixture::Shared
//     A fixture that declares a member type Shared gets one Shared object
//     per process, made before the first test that needs it runs and
//     destroyed after the last one has ended; a fixture constructible from
//     Shared& is given it. Fixtures that name the same Shared type share one.
//   KALU_TEST_PROGRAM_FIXTURE(Type);
//     One Type object, made before the first test runs and destroyed after
//     the last one has ended.
//
// A failure (or exception) in any of these set-ups fails every test that
// needed it, whatever the test expects, with a report that names the set-up;
// the run goes on. A skip in a set-up skips those tests with its reason.
// The objects are made on the thread of the test that needs them first, in
// the process that runs the tests.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>

#include "kalu_test/registration.hpp"

namespace kalu_test {

namespace detail {

// The name of T as the compiler writes it in a function's signature, so
// that it needs no RTTI. A leading anonymous namespace is left out: the two
// compilers spell it differently.
template <class T>
constexpr std::string_view type_name() {
  const std::string_view signature = __PRETTY_FUNCTION__;
  const std::size_t start = signature.find("T = ");
  if (start == std::string_view::npos) return "<type>";
  std::string_view name = signature.substr(start + 4);
  const std::size_t end = name.find(';');
  name = name.substr(0, end != std::string_view::npos ? end : name.rfind(']'));
  for (const std::string_view anonymous : {"{anonymous}::", "(anonymous namespace)::"}) {
    if (name.starts_with(anonymous)) name.remove_prefix(anonymous.size());
  }
  return name;
}

template <class T>
void* create_shared() {
  return new T();
}

template <class T>
void destroy_shared(void* object) {
  delete static_cast<T*>(object);
}

// One per type in the program.
template <class T>
inline constexpr SharedState shared_state_of{type_name<T>(), &create_shared<T>, &destroy_shared<T>};

template <class Fixture>
concept HasShared = requires { typename Fixture::Shared; };

// The object of `state`, made now if it was not yet. A failed set-up fails
// the calling test (see the header comment).
void* shared_instance(const SharedState& state);

// Calls make(context), the set-up named `what`; whatever it raises or throws
// fails the running test as a failed set-up.
void run_set_up(std::string_view what, void (*make)(void*), void* context);

template <class Test>
void make_fixture(void* context) {
  auto& test = *static_cast<std::unique_ptr<Test>*>(context);
  if constexpr (HasShared<Test>) {
    using Shared = typename Test::Shared;
    auto& shared = *static_cast<Shared*>(shared_instance(shared_state_of<Shared>));
    if constexpr (std::is_constructible_v<Test, Shared&>) {
      test = std::make_unique<Test>(shared);
    } else {
      test = std::make_unique<Test>();
    }
  } else {
    test = std::make_unique<Test>();
  }
}

// The body of a fixture test: set-up, body, tear-down when `test` goes.
template <class Test>
void run_fixture_test() {
  std::unique_ptr<Test> test;
  run_set_up(Test::kalu_test_fixture_name, &make_fixture<Test>, &test);
  test->kalu_test_body();
}

template <class Fixture>
constexpr TestDescriptor fixture_descriptor(TestDescriptor descriptor) {
  if constexpr (HasShared<Fixture>) descriptor.shared = &shared_state_of<typename Fixture::Shared>;
  return descriptor;
}

}  // namespace detail

}  // namespace kalu_test

// KALU_TEST_FIXTURE("module::name", Fixture, modifiers...) { body }
//
// The body sees the fixture's members as its own (protected ones too). A
// fixture written with a comma (a template with two arguments) needs an
// alias first.
#define KALU_TEST_FIXTURE(...) KALU_TEST_FIXTURE_DEFINE_(__COUNTER__, __VA_ARGS__)
#define KALU_TEST_FIXTURE_DEFINE_(id, name, fixture, ...)                          \
  KALU_TEST_AT_NAMESPACE_SCOPE_                                                   \
  KALU_TEST_CHECK_NAME_(name);                                                    \
  struct KALU_TEST_ID_(kalu_test_fixture_, id) final : fixture {                  \
    using fixture::fixture;                                                       \
    static constexpr ::std::string_view kalu_test_fixture_name = #fixture;        \
    void kalu_test_body();                                                        \
  };                                                                              \
  KALU_TEST_NODE_(id, ::kalu_test::detail::fixture_descriptor<fixture>(KALU_TEST_DESCRIPTOR_( \
                          name,                                                   \
                          &::kalu_test::detail::run_fixture_test<                 \
                              KALU_TEST_ID_(kalu_test_fixture_, id)>,             \
                          __VA_ARGS__)));                                         \
  void KALU_TEST_ID_(kalu_test_fixture_, id)::kalu_test_body()

// KALU_TEST_PROGRAM_FIXTURE(Type);
//
// Set-up and tear-down for the whole program: the constructor and the
// destructor of one Type object (default-constructible), made before the
// first test runs and destroyed after the last. Listed in a section of its
// own, as test registrations are.
#define KALU_TEST_PROGRAM_FIXTURE(type) KALU_TEST_PROGRAM_FIXTURE_DEFINE_(__COUNTER__, type)
#define KALU_TEST_PROGRAM_FIXTURE_DEFINE_(id, type)                                \
  KALU_TEST_AT_NAMESPACE_SCOPE_                                                   \
  __attribute__((used, aligned(8), section("kalu_test_program_fixtures"))) KALU_TEST_RETAIN_ \
  static constexpr const ::kalu_test::SharedState* KALU_TEST_ID_(kalu_test_program_fixture_, id) = \
      &::kalu_test::detail::shared_state_of<type>
