#include "execution/check_context.hpp"

#include <utility>
#include <vector>

#include "kalu_test/check.hpp"

namespace kalu_test {

namespace detail {
// Per thread by nature: each thread has its own stack of contexts.
thread_local constinit const ContextFrame* innermost_context = nullptr;
}  // namespace detail

namespace {

// Per thread: the lines a thread was started with, rendered by its starter.
thread_local std::shared_ptr<const std::string> inherited_lines;

}  // namespace

std::string context_lines() {
  std::string lines = inherited_lines ? *inherited_lines : std::string();
  std::vector<const detail::ContextFrame*> frames;
  for (const detail::ContextFrame* frame = detail::innermost_context; frame != nullptr;
       frame = frame->outer) {
    frames.push_back(frame);
  }
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    lines += "\ncontext: ";
    (*frame)->render(**frame, lines);
  }
  return lines;
}

std::shared_ptr<const std::string> context_to_inherit() {
  if (detail::innermost_context == nullptr) return inherited_lines;
  return std::make_shared<const std::string>(context_lines());
}

InheritedContextGuard::InheritedContextGuard(std::shared_ptr<const std::string> lines) noexcept
    : previous_(std::exchange(inherited_lines, std::move(lines))) {}

InheritedContextGuard::~InheritedContextGuard() { inherited_lines = std::move(previous_); }

}  // namespace kalu_test
