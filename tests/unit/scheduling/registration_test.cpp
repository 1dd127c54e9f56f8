// The registration builders: a name written as a literal and one handed
// over as a std::string_view must give the same record.
#include <gtest/gtest.h>

#include <string_view>

#include "kalu_test/bench.hpp"
#include "kalu_test/descriptor.hpp"

namespace kalu_test {
namespace {

void body() {}
int status_body() { return 0; }
void bench_body(Bencher&) {}

// One list per line: the positions of the second are one line further on.
// clang-format off
constexpr TestDescriptor from_literal[] = {test("m::plain", body), test("m::status", status_body), bench("m::bench", bench_body)};
constexpr TestDescriptor from_view[] = {test(std::string_view("m::plain"), body), test(std::string_view("m::status"), status_body), bench(std::string_view("m::bench"), bench_body)};
// clang-format on

bool same_record(const TestDescriptor& a, const TestDescriptor& b) {
  return a.name == b.name && a.ignore == b.ignore && a.ignore_message == b.ignore_message &&
         a.source_path == b.source_path && a.start_line + 1 == b.start_line &&
         a.end_line + 1 == b.end_line && a.expectation == b.expectation &&
         a.test_kind == b.test_kind && a.function.kind() == b.function.kind() &&
         a.function.test_body() == b.function.test_body() &&
         a.function.status_body() == b.function.status_body() &&
         a.function.bench_body() == b.function.bench_body();
}

TEST(Registration, LiteralAndViewNamesGiveTheSameRecord) {
  for (std::size_t i = 0; i < std::size(from_literal); ++i) {
    SCOPED_TRACE(from_view[i].name);
    EXPECT_TRUE(same_record(from_literal[i], from_view[i]));
  }
  EXPECT_EQ(from_literal[0].name, "m::plain");
  EXPECT_EQ(from_literal[0].function.test_body(), &body);
  EXPECT_EQ(from_literal[1].function.status_body(), &status_body);
  EXPECT_EQ(from_literal[2].function.kind(), TestFunction::Kind::Benchmark);
  EXPECT_EQ(from_literal[0].test_kind, TestKind::Unit);
  EXPECT_FALSE(from_literal[0].ignore);
  EXPECT_EQ(from_literal[0].expectation, Expectation{});
  EXPECT_NE(from_literal[0].source_path.find("registration_test.cpp"), std::string_view::npos);
  EXPECT_EQ(from_literal[0].start_line, from_literal[0].end_line);
}

TEST(Registration, ACharacterArrayNameEndsAtItsFirstNul) {
  static constexpr char padded[16] = "m::short";
  static constexpr char cut[] = "m::cut\0rest";
  constexpr TestDescriptor records[] = {test(padded, body), test(cut, body)};
  EXPECT_EQ(records[0].name, "m::short");
  EXPECT_EQ(records[1].name, "m::cut");
}

}  // namespace
}  // namespace kalu_test
