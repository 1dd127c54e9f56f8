// The tests of port.hpp, and the program that runs them.
//
// Run it directly (./port_tests --help shows the options), or through ctest.
#include <algorithm>
#include <cstdint>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "kalu_test/bench.hpp"
#include "kalu_test/check.hpp"
#include "kalu_test/runner.hpp"
#include "port.hpp"

namespace {

using example::parse_port;
using example::PortError;

void parses_decimal_numbers() {
  kalu_test::check_eq(kalu_test::demand(parse_port("8080")), 8080);
  kalu_test::check_eq(kalu_test::demand(parse_port("1")), 1);
  kalu_test::check_eq(kalu_test::demand(parse_port("065535")), 65535);
}

void rejects_bad_text() {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  constexpr Case cases[] = {
      {"", "empty"},
      {"80a", "not a number"},
      {"-1", "not a number"},
      {" 80", "not a number"},
      {"0", "out of range"},
      {"65536", "out of range"},
      {"99999999999999999999", "out of range"},
  };
  for (const Case& c : cases) {
    example::PortResult result = parse_port(c.text);
    if (result.ok()) {
      kalu_test::fail("accepted \"" + std::string(c.text) + "\"");
    }
    kalu_test::check_eq(result.error(), PortError{c.reason});
  }
}

// Exhaustive, so it runs only with --ignored or --include-ignored.
void accepts_every_valid_port() {
  for (std::uint32_t port = 1; port <= 65535; ++port) {
    auto parsed = kalu_test::demand(parse_port(std::to_string(port)));
    kalu_test::check(parsed == port, "parsed == port");
  }
}

// Must fail: demanding the value of an error result ends the test.
void demand_on_error_fails() { (void)kalu_test::demand(parse_port("http")); }

// Must fail: the exception escapes the test.
void port_or_throw_rejects_zero() { (void)example::port_or_throw("0"); }

// Threads a test starts belong to it, however they are started: their
// output is captured with the test's, and a check that fails on one of them
// fails the test.
void parses_on_other_threads() {
  auto parsed = std::async(std::launch::async, [] {
    std::cout << "parsing on another thread\n";
    return parse_port("443");
  });
  std::jthread checker([] { kalu_test::check(!parse_port("0").ok(), "!parse_port(\"0\").ok()"); });
  kalu_test::check_eq(kalu_test::demand(parsed.get()), 443);
}

// Must fail: the check fails on a thread the test started.
void fails_on_another_thread() {
  std::thread([] { kalu_test::check_eq(kalu_test::demand(parse_port("80")), 8080); }).join();
}

void parse_speed(kalu_test::Bencher& bencher) {
  std::string_view text = "65535";
  bencher.bytes(text.size());
  bencher.iter([&] {
    kalu_test::black_box(text);
    return parse_port(text).ok();
  });
}

// The registrations, sorted by name: the runner looks names up by binary
// search. The static_assert below keeps the order honest.
constexpr kalu_test::TestDescriptor tests[] = {
    kalu_test::test("port::accepts_every_valid_port", accepts_every_valid_port)
        .ignored("exhaustive; run it with --include-ignored"),
    kalu_test::test("port::demand_on_error_fails", demand_on_error_fails)
        .should_fail("value demanded from an error result"),
    kalu_test::test("port::fails_on_another_thread", fails_on_another_thread)
        .should_fail("left == right"),
    kalu_test::bench("port::parse_speed", parse_speed),
    kalu_test::test("port::parses_decimal_numbers", parses_decimal_numbers),
    kalu_test::test("port::parses_on_other_threads", parses_on_other_threads),
    kalu_test::test("port::port_or_throw_rejects_zero", port_or_throw_rejects_zero).should_fail(),
    kalu_test::test("port::rejects_bad_text", rejects_bad_text),
};
static_assert(std::ranges::is_sorted(tests, {}, &kalu_test::TestDescriptor::name));

}  // namespace

int main() { kalu_test::run_static_tests(tests); }
