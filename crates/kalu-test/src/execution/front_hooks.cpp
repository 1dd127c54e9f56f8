#include "execution/front_hooks.hpp"

namespace kalu_test {
namespace {

// Process-wide because the run's entry, its workers and the failure
// reporter all consult it, and none of them is handed anything a front
// could put its hooks in. Written before the run starts, read only after.
const FrontHooks* installed_hooks = nullptr;

}  // namespace

void install_front_hooks(const FrontHooks* hooks) noexcept { installed_hooks = hooks; }

const FrontHooks* front_hooks() noexcept { return installed_hooks; }

}  // namespace kalu_test
