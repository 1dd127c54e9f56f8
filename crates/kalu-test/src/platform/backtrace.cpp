#include "platform/backtrace.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

namespace kalu_test {
namespace {

constexpr int max_frames = 256;

// The return address of the innermost run_test_code on this thread: the
// frame below which a short backtrace stops. Per thread, as each thread runs
// its own test code.
thread_local const void* test_code_caller = nullptr;

void append_number(std::string& out, std::uintptr_t value, int base) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
  out.append(digits, result.ptr);
}

void append_frame(std::string& out, std::size_t index, const void* address) {
  char digits[24];
  const auto index_end = std::to_chars(digits, digits + sizeof digits, index).ptr;
  const auto index_width = static_cast<std::size_t>(index_end - digits);
  out.append(index_width < 4 ? 4 - index_width : 0, ' ');
  out.append(digits, index_end);
  out += ": ";

  // A return address points just past its call, which for a call that never
  // returns may already be the next function: look up the byte before it.
  const auto* call = static_cast<const char*>(address) - 1;
  Dl_info info{};
  if (dladdr(call, &info) != 0 && info.dli_sname != nullptr) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    out += status == 0 && demangled != nullptr ? demangled : info.dli_sname;
    std::free(demangled);
  } else if (info.dli_fname != nullptr && info.dli_fbase != nullptr) {
    out += info.dli_fname;
    out += "+0x";
    append_number(out,
                  reinterpret_cast<std::uintptr_t>(call) -
                      reinterpret_cast<std::uintptr_t>(info.dli_fbase),
                  16);
  } else {
    out += "0x";
    append_number(out, reinterpret_cast<std::uintptr_t>(call), 16);
  }
  out += '\n';
}

// Keeps the mark of one run_test_code call for as long as it runs. Its
// destructor also keeps the call to the test code from being a tail call,
// which would take the frame away.
class TestCodeMark {
 public:
  explicit TestCodeMark(const void* caller) noexcept : outer_(test_code_caller) {
    test_code_caller = caller;
  }
  ~TestCodeMark() { test_code_caller = outer_; }
  TestCodeMark(const TestCodeMark&) = delete;
  TestCodeMark& operator=(const TestCodeMark&) = delete;

 private:
  const void* outer_;
};

}  // namespace

void run_test_code(TestBody body) {
  const TestCodeMark mark(__builtin_return_address(0));
  body();
}

int run_test_code(StatusTestBody body) {
  const TestCodeMark mark(__builtin_return_address(0));
  return body();
}

void run_test_code(BenchBody body, Bencher& bencher) {
  const TestCodeMark mark(__builtin_return_address(0));
  body(bencher);
}

void run_test_code(RowBody body, std::size_t row) {
  const TestCodeMark mark(__builtin_return_address(0));
  body(row);
}

void run_test_code(const std::function<void()>& body) {
  const TestCodeMark mark(__builtin_return_address(0));
  body();
}

std::string render_backtrace(BacktraceMode mode, const void* failure_site) {
  if (mode == BacktraceMode::None) return {};
  void* frames[max_frames];
  const int count = ::backtrace(frames, max_frames);

  // Frame 0 is this function.
  int first = count > 1 ? 1 : count;
  int last = count;
  if (mode == BacktraceMode::Short) {
    for (int i = first; i < count; ++i) {
      if (frames[i] == failure_site) {
        first = i;
        break;
      }
    }
    // The frame returning to run_test_code's caller is run_test_code's
    // own; the test code ends just above it.
    for (int i = first; i < count && test_code_caller != nullptr; ++i) {
      if (frames[i] == test_code_caller) {
        last = i > first ? i - 1 : i;
        break;
      }
    }
  }

  std::string out = "stack backtrace:\n";
  for (int i = first; i < last; ++i) {
    append_frame(out, static_cast<std::size_t>(i - first), frames[i]);
  }
  return out;
}

int collect_frames(BacktraceMode mode, int skip, const void** frames, int room) noexcept {
  if (mode == BacktraceMode::None || room <= 0) return 0;
  void* all[max_frames];
  const int count = ::backtrace(all, max_frames);
  int first = std::min(count, skip + 1);  // frame 0 is this function
  int last = count;
  if (mode == BacktraceMode::Short && test_code_caller != nullptr) {
    for (int i = first; i < count; ++i) {
      if (all[i] == test_code_caller) {
        last = i > first ? i - 1 : i;
        break;
      }
    }
  }
  int stored = 0;
  for (int i = first; i < last && stored < room; ++i) frames[stored++] = all[i];
  return stored;
}

std::string render_frames(const std::vector<const void*>& frames) {
  std::string out = "stack backtrace:\n";
  for (std::size_t i = 0; i < frames.size(); ++i) append_frame(out, i, frames[i]);
  return out;
}

}  // namespace kalu_test
