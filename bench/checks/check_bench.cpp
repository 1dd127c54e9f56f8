// A passing check must cost what its comparison costs. Each pair below
// times the same loop twice: once with the bare comparison and a branch to
// an out-of-line function (what a hand-written check would be), once with
// the check. Operands come from arrays filled at run time, so nothing folds
// away, and every comparison holds, so every check passes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kalu_test/check.hpp"
#include "kalu_test/matchers.hpp"

namespace {

constexpr std::size_t input_count = 256;  // a power of two: the index wraps with a mask

struct Inputs {
  std::array<std::uint32_t, input_count> words{};
  std::array<std::uint32_t, input_count> same_words{};
  std::array<double, input_count> values{};
  std::array<double, input_count> close_values{};
  std::array<std::string, input_count> texts{};
  std::array<std::string, input_count> same_texts{};

  Inputs() {
    std::uint32_t state = 0x9E3779B9u;
    for (std::size_t i = 0; i < input_count; ++i) {
      state ^= state << 13;  // xorshift32
      state ^= state >> 17;
      state ^= state << 5;
      words[i] = state;
      same_words[i] = state;
      values[i] = state / 7.0;
      close_values[i] = values[i] * (1 + 1e-12);
      texts[i] = "operand " + std::to_string(state);
      same_texts[i] = texts[i];
    }
  }
};

const Inputs inputs;

// Stands for a failure path: never taken, never inlined.
[[gnu::noinline]] void failed() { benchmark::DoNotOptimize(inputs.words[0]); }

template <class Body>
void run(benchmark::State& state, Body body) {
  std::size_t i = 0;
  for (auto _ : state) {
    body(i & (input_count - 1));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_equal_words_bare(benchmark::State& state) {
  run(state, [](std::size_t i) {
    if (!(inputs.words[i] == inputs.same_words[i])) [[unlikely]] failed();
  });
}
void BM_equal_words_check_eq(benchmark::State& state) {
  run(state, [](std::size_t i) { KALU_CHECK_EQ(inputs.words[i], inputs.same_words[i]); });
}

void BM_less_words_bare(benchmark::State& state) {
  run(state, [](std::size_t i) {
    if (!(inputs.words[i] <= inputs.same_words[i])) [[unlikely]] failed();
  });
}
void BM_less_words_check_le(benchmark::State& state) {
  run(state, [](std::size_t i) { KALU_CHECK_LE(inputs.words[i], inputs.same_words[i]); });
}

void BM_condition_bare(benchmark::State& state) {
  run(state, [](std::size_t i) {
    if (!(inputs.words[i] + 1 != inputs.same_words[i])) [[unlikely]] failed();
  });
}
void BM_condition_check(benchmark::State& state) {
  run(state, [](std::size_t i) { KALU_CHECK(inputs.words[i] + 1 != inputs.same_words[i]); });
}

void BM_equal_texts_bare(benchmark::State& state) {
  run(state, [](std::size_t i) {
    if (!(inputs.texts[i] == inputs.same_texts[i])) [[unlikely]] failed();
  });
}
void BM_equal_texts_check_eq(benchmark::State& state) {
  run(state, [](std::size_t i) { KALU_CHECK_EQ(inputs.texts[i], inputs.same_texts[i]); });
}

// The comparison of closeness is the check's own (a tolerance that is a
// number, equal values, infinities, the larger magnitude): only the
// check around it is left out.
void BM_near_bare(benchmark::State& state) {
  run(state, [](std::size_t i) {
    constexpr kalu_test::Tolerance tolerance{.relative = 1e-9};
    if (!kalu_test::detail::valid_tolerance(tolerance) ||
        !kalu_test::detail::near(inputs.values[i], inputs.close_values[i], tolerance)) [[unlikely]] {
      failed();
    }
  });
}
// The same comparison with a failing function that is handed both values,
// as one that reports them must be: the check's report needs them too, so
// they have to outlive the comparison (two register copies, since the
// comparison's absolute values overwrite its operands). Once with that
// function here, where g++ can see that it leaves the vector registers
// alone, and once opaque, as a reporting function in another library is:
// a call that returns may then clobber every vector register, and the
// loop's constants are loaded again.
[[gnu::noinline]] void failed_with(double left, double right) {
  benchmark::DoNotOptimize(left);
  benchmark::DoNotOptimize(right);
}
#if defined(__clang__)
// clang++ keeps no record of the registers a function uses (it has no
// inter-procedural register allocation unless asked), so not inlining is
// opaque enough there; it knows no noipa.
#define KALU_BENCH_OPAQUE_ gnu::noinline
#else
#define KALU_BENCH_OPAQUE_ gnu::noipa
#endif
[[KALU_BENCH_OPAQUE_]] void failed_opaque_with(double left, double right) {
  benchmark::DoNotOptimize(left);
  benchmark::DoNotOptimize(right);
}
template <void (*failing)(double, double)>
[[gnu::always_inline]] inline void near_bare_reporting(benchmark::State& state) {
  run(state, [](std::size_t i) {
    constexpr kalu_test::Tolerance tolerance{.relative = 1e-9};
    const double left = inputs.values[i];
    const double right = inputs.close_values[i];
    if (!kalu_test::detail::valid_tolerance(tolerance) ||
        !kalu_test::detail::near(left, right, tolerance)) [[unlikely]] {
      failing(left, right);
    }
  });
}
void BM_near_bare_reporting(benchmark::State& state) { near_bare_reporting<failed_with>(state); }
void BM_near_bare_reporting_opaque(benchmark::State& state) {
  near_bare_reporting<failed_opaque_with>(state);
}
void BM_near_check_near(benchmark::State& state) {
  run(state, [](std::size_t i) {
    KALU_CHECK_NEAR(inputs.values[i], inputs.close_values[i], {.relative = 1e-9});
  });
}

// The new kinds: non-fatal, with a message, inside a context, and the
// matchers. Each must be the same loop as its bare comparison above.
void BM_equal_words_expect_eq(benchmark::State& state) {
  run(state, [](std::size_t i) { KALU_EXPECT_EQ(inputs.words[i], inputs.same_words[i]); });
}
void BM_equal_words_check_eq_message(benchmark::State& state) {
  run(state, [](std::size_t i) {
    KALU_CHECK_EQ(inputs.words[i], inputs.same_words[i]) << "row " << i;
  });
}
void BM_equal_words_check_that(benchmark::State& state) {
  run(state, [](std::size_t i) {
    KALU_CHECK_THAT(inputs.words[i], kalu_test::match::eq(inputs.same_words[i]));
  });
}
void BM_less_words_expect_that(benchmark::State& state) {
  run(state, [](std::size_t i) {
    KALU_EXPECT_THAT(inputs.words[i], kalu_test::match::le(inputs.same_words[i]));
  });
}
void BM_condition_expect(benchmark::State& state) {
  run(state, [](std::size_t i) { KALU_EXPECT(inputs.words[i] + 1 != inputs.same_words[i]); });
}
void BM_near_expect_near(benchmark::State& state) {
  run(state, [](std::size_t i) {
    KALU_EXPECT_NEAR(inputs.values[i], inputs.close_values[i], {.relative = 1e-9});
  });
}

void BM_prefix_bare(benchmark::State& state) {
  run(state, [](std::size_t i) {
    if (!std::string_view(inputs.texts[i]).starts_with("operand ")) [[unlikely]] failed();
  });
}
void BM_prefix_check_that(benchmark::State& state) {
  run(state, [](std::size_t i) {
    KALU_CHECK_THAT(inputs.texts[i], kalu_test::match::starts_with("operand "));
  });
}

BENCHMARK(BM_equal_words_bare);
BENCHMARK(BM_equal_words_expect_eq);
BENCHMARK(BM_equal_words_check_eq_message);
BENCHMARK(BM_equal_words_check_that);
BENCHMARK(BM_less_words_expect_that);
BENCHMARK(BM_condition_expect);
BENCHMARK(BM_near_expect_near);
BENCHMARK(BM_prefix_bare);
BENCHMARK(BM_prefix_check_that);
BENCHMARK(BM_equal_words_check_eq);
BENCHMARK(BM_less_words_bare);
BENCHMARK(BM_less_words_check_le);
BENCHMARK(BM_condition_bare);
BENCHMARK(BM_condition_check);
BENCHMARK(BM_equal_texts_bare);
BENCHMARK(BM_equal_texts_check_eq);
BENCHMARK(BM_near_bare);
BENCHMARK(BM_near_bare_reporting);
BENCHMARK(BM_near_bare_reporting_opaque);
BENCHMARK(BM_near_check_near);

}  // namespace
