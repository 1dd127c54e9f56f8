// Micro-benchmarks of the target library: each encoder, the tile numbering,
// building the r880 topology and looking tiles up. Operands come from small
// arrays filled at run time, so the compiler cannot fold the calls away.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "kalu21/fabric.hpp"
#include "kalu21/instruction.hpp"
#include "r880.hpp"

namespace {

using namespace kalu_target;
using namespace kalu_target::kalu21;

constexpr std::size_t input_count = 256;  // a power of two: the index wraps with a mask

// Operands mostly valid, with about one in sixteen out of range, so both the
// word path and the error path are measured as a caller would meet them.
struct Operands {
  std::array<std::uint8_t, input_count> reg{};
  std::array<std::uint8_t, input_count> other_reg{};
  std::array<std::uint8_t, input_count> special{};
  std::array<std::uint16_t, input_count> field12{};
  std::array<std::uint32_t, input_count> field20{};
  std::array<std::int32_t, input_count> add_immediate{};
  std::array<std::uint32_t, input_count> target{};

  Operands() {
    std::uint32_t state = 0x9E3779B9u;
    auto next = [&state] {  // xorshift32: deterministic and cheap
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      return state;
    };
    for (std::size_t i = 0; i < input_count; ++i) {
      const bool bad = i % 16 == 15;
      reg[i] = static_cast<std::uint8_t>(bad ? 16 + next() % 240 : next() % 16);
      other_reg[i] = static_cast<std::uint8_t>(next() % 16);
      special[i] = static_cast<std::uint8_t>(next());
      field12[i] = static_cast<std::uint16_t>(next() % 4096);
      field20[i] = next() % 0x100000u;
      add_immediate[i] = static_cast<std::int32_t>(next() % 65536) - 32768;
      target[i] = (next() % 0x80000u) * 4;
    }
  }
};

const Operands operands;

// Consumes a result as a caller does, case first. Handing the whole result
// object to DoNotOptimize instead forces it through the stack, and with g++
// that times a store-forwarding stall (a 4-byte word stored, then reloaded
// as the 16-byte object) rather than the call: about 6 ns instead of 1-2.
template <class T, class E>
void consume(const Result<T, E>& result) {
  if (result.ok()) {
    auto value = result.value();
    benchmark::DoNotOptimize(value);
  } else {
    auto error = result.error();
    benchmark::DoNotOptimize(error);
  }
}

template <class Encode>
void run_encoder(benchmark::State& state, Encode encode) {
  std::size_t i = 0;
  for (auto _ : state) {
    consume(encode(i & (input_count - 1)));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_encode_br_m(benchmark::State& state) {
  run_encoder(state, [](std::size_t i) { return instruction::encode_br_m(operands.reg[i]); });
}
void BM_encode_setzi_m(benchmark::State& state) {
  run_encoder(state,
              [](std::size_t i) { return instruction::encode_setzi_m(operands.reg[i], operands.field20[i]); });
}
void BM_encode_put_special_m(benchmark::State& state) {
  run_encoder(state,
              [](std::size_t i) { return instruction::encode_put_special_m(operands.special[i], operands.reg[i]); });
}
void BM_encode_add_m_immediate(benchmark::State& state) {
  run_encoder(state, [](std::size_t i) {
    return instruction::encode_add_m_immediate(operands.other_reg[i], operands.reg[i], operands.add_immediate[i]);
  });
}
void BM_encode_and_m_immediate(benchmark::State& state) {
  run_encoder(state, [](std::size_t i) {
    return instruction::encode_and_m_immediate(operands.other_reg[i], operands.reg[i], operands.field12[i]);
  });
}
void BM_encode_shl_m_immediate(benchmark::State& state) {
  run_encoder(state, [](std::size_t i) {
    return instruction::encode_shl_m_immediate(operands.other_reg[i], operands.reg[i], operands.field12[i]);
  });
}
void BM_encode_brz_m_immediate(benchmark::State& state) {
  run_encoder(state,
              [](std::size_t i) { return instruction::encode_brz_m_immediate(operands.reg[i], operands.target[i]); });
}
void BM_encode_call_m_immediate(benchmark::State& state) {
  run_encoder(state,
              [](std::size_t i) { return instruction::encode_call_m_immediate(operands.reg[i], operands.target[i]); });
}
void BM_encode_ld32_m_immediate(benchmark::State& state) {
  run_encoder(state, [](std::size_t i) {
    return instruction::encode_ld32_m_immediate(operands.other_reg[i], operands.reg[i], operands.other_reg[i ^ 1],
                                                operands.field12[i]);
  });
}
void BM_encode_st32_m_immediate(benchmark::State& state) {
  run_encoder(state, [](std::size_t i) {
    return instruction::encode_st32_m_immediate(operands.other_reg[i], operands.reg[i], operands.other_reg[i ^ 1],
                                                operands.field12[i]);
  });
}

// One iteration maps every card tile once; items are single calls.
void BM_logical_to_physical(benchmark::State& state) {
  for (auto _ : state) {
    for (std::uint16_t logical = 0; logical < 1472; ++logical) {
      std::uint16_t logical_in = logical;
      benchmark::DoNotOptimize(logical_in);  // opaque input: no hoisting or folding
      auto physical = r880::logical_to_physical(logical_in);
      benchmark::DoNotOptimize(physical);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1472);
}

void BM_topology_r880(benchmark::State& state) {
  for (auto _ : state) {
    auto topology = fabric::Topology::r880();
    benchmark::DoNotOptimize(topology);
  }
}

// Lookups over all card tiles plus a few past the end (the error path).
void BM_topology_physical(benchmark::State& state) {
  const auto topology = fabric::Topology::r880();
  std::array<std::uint16_t, input_count> logical{};
  for (std::size_t i = 0; i < input_count; ++i) {
    logical[i] = static_cast<std::uint16_t>(i % 16 == 15 ? 1472 + i : (i * 37) % 1472);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    consume(topology.physical(logical[i & (input_count - 1)]));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_encode_br_m);
BENCHMARK(BM_encode_setzi_m);
BENCHMARK(BM_encode_put_special_m);
BENCHMARK(BM_encode_add_m_immediate);
BENCHMARK(BM_encode_and_m_immediate);
BENCHMARK(BM_encode_shl_m_immediate);
BENCHMARK(BM_encode_brz_m_immediate);
BENCHMARK(BM_encode_call_m_immediate);
BENCHMARK(BM_encode_ld32_m_immediate);
BENCHMARK(BM_encode_st32_m_immediate);
BENCHMARK(BM_logical_to_physical);
BENCHMARK(BM_topology_r880);
BENCHMARK(BM_topology_physical);

}  // namespace
