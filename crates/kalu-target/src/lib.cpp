// The self-test executable: hands the built-in registrations to the runner.
#include "kalu_test/runner.hpp"
#include "registrations.hpp"

int main() { kalu_test::run_static_tests(kalu_target::registrations); }
