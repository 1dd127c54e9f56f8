// Registrations with one fault each, switched on by FAULT_<name>; without
// one the file compiles.
#include <array>
#include <string_view>

#include "kalu_test/bench.hpp"
#include "kalu_test/registration.hpp"

namespace {

KALU_TEST("fine::test") {}
KALU_BENCH("fine::bench", bencher) { bencher.iter([] {}); }
constexpr std::array<int, 2> rows{1, 2};
KALU_TEST_TABLE("fine::table", rows, row) { (void)row; }
KALU_TEST("fine::tagged", kalu_test::tags("slow,db-2.x_y")) {}
KALU_TEST_TYPED("fine::typed", T, (int, long)) { (void)sizeof(T); }

#if defined(FAULT_empty_name)
KALU_TEST("") {}
#elif defined(FAULT_empty_bench_name)
KALU_BENCH("", bencher) { (void)bencher; }
#elif defined(FAULT_empty_table_name)
KALU_TEST_TABLE("", rows, row) { (void)row; }
#elif defined(FAULT_line_feed_name)
KALU_TEST("two\nlines") {}
#elif defined(FAULT_empty_table)
constexpr std::array<int, 0> no_rows{};
KALU_TEST_TABLE("empty::table", no_rows, row) { (void)row; }
#elif defined(FAULT_block_scope)
[[maybe_unused]] void defines_a_test() {
  KALU_TEST("inside::a_function") {}
}
#elif defined(FAULT_class_scope)
struct Holder {
  KALU_TEST("inside::a_class") {}
};
#elif defined(FAULT_tag_with_space)
KALU_TEST("tags::space", kalu_test::tags("slow, db")) {}
#elif defined(FAULT_empty_tag)
KALU_TEST("tags::empty", kalu_test::tags("slow,,db")) {}
#elif defined(FAULT_typed_in_function)
[[maybe_unused]] void defines_typed_tests() {
  KALU_TEST_TYPED("inside::a_function", T, (int)) { (void)sizeof(T); }
}
#elif defined(FAULT_table_in_function)
[[maybe_unused]] void defines_a_table() {
  KALU_TEST_TABLE("inside::a_function", rows, row) { (void)row; }
}
#endif

}  // namespace
