// The executable's two built-in tests, as constant registration data sorted
// by name. The bodies live in the *_tests.cpp files, which are compiled into
// the executable, never into the library.
#pragma once

#include <optional>

#include "kalu_test/descriptor.hpp"

namespace kalu_target {

namespace kalu21::fabric::tests {
// Declared here so the table can take its address; the definition must keep this namespace and
// signature, or the link fails.
void r880_mapping_is_a_permutation();
}
namespace kalu21::instruction::tests {
void scalar_instruction_encoders_preserve_operands_and_reject_overflow();
}

// A new test needs both a declaration above and an entry here, placed by name. Columns span the
// function's name with the end exclusive: 8 to 37 covers the 29 characters of
// r880_mapping_is_a_permutation.
inline constexpr kalu_test::TestDescriptor registrations[] = {
    {
        .name = "kalu21::fabric::tests::r880_mapping_is_a_permutation",
        .ignore = false,
        .ignore_message = std::nullopt,
        .source_path = "crates/kalu-target/src/kalu21/fabric",
        .start_line = 159,
        .start_col = 8,
        .end_line = 159,
        .end_col = 37,
        .expectation = {kalu_test::ExpectationKind::MustPass, {}},
        .expect_compile_failure = false,
        .compile_only = false,
        .test_kind = kalu_test::TestKind::Unit,
        .function = &kalu21::fabric::tests::r880_mapping_is_a_permutation,
    },
    {
        .name = "kalu21::instruction::tests::"
                "scalar_instruction_encoders_preserve_operands_and_reject_overflow",
        .ignore = false,
        .ignore_message = std::nullopt,
        .source_path = "crates/kalu-target/src/kalu21/instruction",
        .start_line = 168,
        .start_col = 8,
        .end_line = 168,
        .end_col = 73,
        .expectation = {kalu_test::ExpectationKind::MustPass, {}},
        .expect_compile_failure = false,
        .compile_only = false,
        .test_kind = kalu_test::TestKind::Unit,
        .function = &kalu21::instruction::tests::
            scalar_instruction_encoders_preserve_operands_and_reject_overflow,
    },
};

// Checked at compile time, and strictly, so equal names fail as well. Here "fabric" sorts before
// "instruction" at the first differing letter. Only entries 0 and 1 are compared, so a third entry
// needs its own comparison.
static_assert(registrations[0].name < registrations[1].name, "registrations must stay sorted");

}  // namespace kalu_target
