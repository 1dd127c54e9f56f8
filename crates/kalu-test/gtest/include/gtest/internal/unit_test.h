// The program side of the front: InitGoogleTest and RUN_ALL_TESTS. A
// minimal version, for suites with a main of their own.
#pragma once

namespace testing {

// Takes the arguments of main (the runner reads the process's own).
void InitGoogleTest(int* argc, char** argv);
void InitGoogleTest();

namespace internal {
// Runs the registered tests; returns only when every test passed.
int run_all_tests();
}  // namespace internal

}  // namespace testing

#define RUN_ALL_TESTS() ::testing::internal::run_all_tests()
