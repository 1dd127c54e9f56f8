// Scoped context (kalu_test::Context) as failure reports show it, and as
// threads started inside it inherit it.
//
// A thread's own contexts live on its stack and are rendered only when a
// check fails there. A thread started inside a context cannot point at its
// starter's stack, which may unwind first: it gets the lines as text, made
// once when it starts.
#pragma once

#include <memory>
#include <string>

namespace kalu_test {

// The calling thread's context, outermost first, each line as
// "\ncontext: LINE"; empty without context.
std::string context_lines();

// What a thread started now inherits; null when there is no context.
std::shared_ptr<const std::string> context_to_inherit();

// Installs inherited context lines on the calling thread for the guard's
// lifetime.
class InheritedContextGuard {
 public:
  explicit InheritedContextGuard(std::shared_ptr<const std::string> lines) noexcept;
  ~InheritedContextGuard();
  InheritedContextGuard(const InheritedContextGuard&) = delete;
  InheritedContextGuard& operator=(const InheritedContextGuard&) = delete;

 private:
  std::shared_ptr<const std::string> previous_;
};

}  // namespace kalu_test
