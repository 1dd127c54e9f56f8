// A benchmark: measured with --bench, run once as a test otherwise.
#include <string_view>

#include "kalu_test/bench.hpp"
#include "kalu_test/registration.hpp"
#include "settings.hpp"

namespace {

KALU_BENCH("settings::parse::speed", bencher) {
  std::string_view text = "name = kalu\nthreads = 4\n# comment\ncolor = never\n";
  bencher.bytes(text.size());
  bencher.iter([&] {
    kalu_test::black_box(text);
    return example::parse_settings(text).size();
  });
}

}  // namespace
