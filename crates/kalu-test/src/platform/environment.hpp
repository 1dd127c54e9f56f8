// Read access to the process environment, behind an interface so tests can
// supply their own settings (and count the reads).
//
// Names of the runner's own settings live here too. Nothing in the runner
// calls getenv directly.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kalu_test {

namespace settings {
inline constexpr std::string_view no_capture = "KALU_TEST_NOCAPTURE";
inline constexpr std::string_view shuffle = "KALU_TEST_SHUFFLE";
inline constexpr std::string_view shuffle_seed = "KALU_TEST_SHUFFLE_SEED";
inline constexpr std::string_view experimental = "KALU_TEST_EXPERIMENTAL";
inline constexpr std::string_view time_unit = "KALU_TEST_TIME_UNIT";
inline constexpr std::string_view time_integration = "KALU_TEST_TIME_INTEGRATION";
inline constexpr std::string_view time_doctest = "KALU_TEST_TIME_DOCTEST";
inline constexpr std::string_view threads = "KALU_TEST_THREADS";
inline constexpr std::string_view min_stack = "KALU_TEST_MIN_STACK";
inline constexpr std::string_view backtrace = "KALU_TEST_BACKTRACE";
inline constexpr std::string_view isolation = "KALU_TEST_ISOLATION";
inline constexpr std::string_view timeout = "KALU_TEST_TIMEOUT";
inline constexpr std::string_view tags = "KALU_TEST_TAGS";
inline constexpr std::string_view report = "KALU_TEST_REPORT";
// The sharding protocol that build systems and CI runners share; the names
// are theirs, not ours.
inline constexpr std::string_view total_shards = "TEST_TOTAL_SHARDS";
inline constexpr std::string_view shard_index = "TEST_SHARD_INDEX";
inline constexpr std::string_view shard_status_file = "TEST_SHARD_STATUS_FILE";
// Where Bazel wants the JUnit document of a test, and the root of the
// temporary directories of tests (Bazel's convention).
inline constexpr std::string_view xml_output_file = "XML_OUTPUT_FILE";
inline constexpr std::string_view test_tmpdir = "TEST_TMPDIR";
}  // namespace settings

class Environment {
 public:
  virtual ~Environment() = default;
  // The raw bytes of a variable, or nothing when it is unset.
  virtual std::optional<std::string> raw(std::string_view name) const = 0;
  // The variable as text: nothing when it is unset or not valid UTF-8.
  std::optional<std::string> text(std::string_view name) const;
};

// The real process environment.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> raw(std::string_view name) const override;
};

// A fixed set of variables, for tests.
class FakeEnvironment final : public Environment {
 public:
  FakeEnvironment() = default;
  FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars)
      : vars_(vars) {}
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  std::optional<std::string> raw(std::string_view name) const override;
  // How many times `name` was looked up.
  int reads(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
  mutable std::map<std::string, int, std::less<>> reads_;
};

}  // namespace kalu_test
