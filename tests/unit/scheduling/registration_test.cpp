// The registration builders: a name written as a literal and one handed
// over as a std::string_view must give the same record.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <string_view>

#include "kalu_test/bench.hpp"
#include "kalu_test/descriptor.hpp"
#include "kalu_test/runner.hpp"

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

// What a constant list is checked for while the program compiles: the run
// then reads nothing of the list it does not select.
constexpr TestDescriptor ascending[] = {test("a", body), test("a::b", body),
                                        bench("a::long_bench", bench_body), test("b", body),
                                        test("b\x7f", body), test("b\x80", body)};
constexpr TestDescriptor prefix_last[] = {test("a::b", body), test("a", body)};
constexpr TestDescriptor high_byte_first[] = {test("\x80", body), test("\x7f", body)};
constexpr TestDescriptor repeated[] = {test("same", body), test("same", body)};
constexpr TestDescriptor one[] = {bench("x", bench_body)};

static_assert(StaticRegistrations(ascending).sorted());
static_assert(StaticRegistrations(ascending).tests().size() == 6);
static_assert(StaticRegistrations(ascending).benchmark_name_width() == 13);
static_assert(!StaticRegistrations(prefix_last).sorted());
static_assert(!StaticRegistrations(high_byte_first).sorted());
static_assert(StaticRegistrations(repeated).sorted());
static_assert(StaticRegistrations(one).sorted());
static_assert(StaticRegistrations(one).benchmark_name_width() == 1);
static_assert(StaticRegistrations(from_view).benchmark_name_width() == 8);

TEST(Registration, ConstantListsAreJudgedInTheSameOrderAsTheRuntimeCheck) {
  // The runtime path orders by std::string_view; both must agree on every
  // list above, or a list would be searched in one order and sorted in
  // another.
  const auto runtime_sorted = [](std::span<const TestDescriptor> list) {
    return std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return a.name < b.name;
    });
  };
  EXPECT_TRUE(runtime_sorted(ascending));
  EXPECT_FALSE(runtime_sorted(prefix_last));
  EXPECT_FALSE(runtime_sorted(high_byte_first));
  EXPECT_TRUE(runtime_sorted(repeated));
  EXPECT_EQ(StaticRegistrations(ascending).tests().data(), ascending);
}

// Test programs are linked position-dependent, so that the loader has no
// registration to relocate at start-up (this program links the runner like
// any test program).
TEST(Registration, TestProgramsArePositionDependent) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  ASSERT_TRUE(self) << "cannot read /proc/self/exe";
  unsigned char header[18] = {};
  self.read(reinterpret_cast<char*>(header), sizeof header);
  ASSERT_EQ(self.gcount(), 18);
  ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(header) + 1, 3), "ELF");
  const unsigned type = header[16] | (header[17] << 8);  // e_type, little-endian
  EXPECT_EQ(type, 2u) << "ET_EXEC expected; 3 (ET_DYN) is a position-independent executable";
}

}  // namespace
}  // namespace kalu_test
