// Colour of result words: the host's terminfo description judged by the
// independent `tput`, and the cases that must stay plain.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "cases.hpp"
#include "required_tool.hpp"

namespace kalu_e2e {
namespace {

// What `tput` prints for a capability of TERM=xterm.
std::string tput(const std::string& args) {
  // The shell that popen starts applies the TERM setting to this one command, so the TERM of the
  // test process has no influence. The arguments are pasted in unquoted, which lets "setaf 2"
  // arrive as two words.
  const std::string command = "TERM=xterm tput " + args;
  // The deleter closes the pipe and waits for the child on every return. The exit status is
  // dropped, so a failing tput shows only as empty output.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 256> buffer;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) {
    out.append(buffer.data(), n);
  }
  return out;
}

// tput prints nothing when it is missing or knows no xterm.
#define REQUIRE_XTERM_COLOURS(colour, reset)                                           \
  do {                                                                                \
    KALU_REQUIRE_TOOL("tput", "ncurses-bin");                                         \
    KALU_REQUIRE_INSTALLED(!(colour).empty() && !(reset).empty(),                     \
                           "an xterm entry with colours in the terminfo database",    \
                           "ncurses-base");                                           \
  } while (false)

const std::string permutation = "kalu21::fabric::tests::r880_mapping_is_a_permutation";
const std::string encoders =
    "kalu21::instruction::tests::scalar_instruction_encoders_preserve_operands_and_reject_overflow";

// The complete standard output of a passing run, with the colour pair around all three "ok" words.
// Two empty strings give the plain form. The <T> stands where normalised output has the run time,
// so compare it only with normalise(r.out).
std::string report(const std::string& green, const std::string& reset) {
  const std::string ok = green + "ok" + reset;
  return "\nrunning 2 tests\ntest " + permutation + " ... " + ok + "\ntest " + encoders + " ... " +
         ok + "\n\ntest result: " + ok +
         ". 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in <T>\n\n";
}

// Since base_env() sets no TERM, the program sees a terminal type only when `extra` supplies one.
ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> extra) {
  ProcessSpec request;
  request.program = bin_dir() + "/kalu-target";
  request.args = std::move(args);
  request.env = base_env();
  for (auto& [k, v] : extra) request.env[k] = v;
  return run_process(request);
}

TEST(Colour, AlwaysOnXtermWritesWhatTputWrites) {
  const std::string green = tput("setaf 2");
  const std::string reset = tput("sgr0");
  REQUIRE_XTERM_COLOURS(green, reset);
  const auto r = run({"--color", "always"}, {{"TERM", "xterm"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(normalise(r.out), report(green, reset));
}

TEST(Colour, FailedWordIsRed) {
  const std::string red = tput("setaf 1");
  const std::string reset = tput("sgr0");
  REQUIRE_XTERM_COLOURS(red, reset);
  // Built by hand because run() is tied to kalu-target.
  ProcessSpec request;
  request.program = bin_dir() + "/kalu-target-faulty-ld32";
  request.args = {"--color", "always", "--exact", encoders};
  request.env = base_env();
  request.env["TERM"] = "xterm";
  const auto r = run_process(request);
  EXPECT_EQ(r.exit_code, 101);
  // The raw output will do here, as neither fragment reaches as far as the run time.
  EXPECT_NE(r.out.find("test " + encoders + " ... " + red + "FAILED" + reset + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\ntest result: " + red + "FAILED" + reset + ". 0 passed; 1 failed;"),
            std::string::npos)
      << r.out;
}

// No terminfo entry is meant to match this TERM, so the expected sequences are literals and tput
// is not needed. The same TERM without MSYSCON must give plain text, as a PlainOutput case checks.
TEST(Colour, BuiltInDescriptionForMintty) {
  const auto r = run({"--color", "always"}, {{"TERM", "no-such-terminal"}, {"MSYSCON", "mintty.exe"}});
  EXPECT_EQ(normalise(r.out), report("\x1b[32m", "\x1b[0m"));
}

// Uses the option and TERM that do colour the text report, so a missing escape byte is down to the
// format.
TEST(Colour, MachineReadableFormatsNeverColour) {
  for (const char* format : {"json", "junit"}) {
    const auto r = run({"--color", "always", "-Zunstable-options", "--format", format},
                       {{"TERM", "xterm"}, {"KALU_TEST_EXPERIMENTAL", "1"}});
    EXPECT_EQ(r.exit_code, 0) << format;
    // Without this check, a run that printed nothing would pass the search for the escape byte.
    EXPECT_FALSE(r.out.empty()) << format;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << format << ": " << r.out;
  }
}

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores;
// `env` is laid over base_env() by run().
struct Plain {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

class PlainOutput : public ::testing::TestWithParam<Plain> {};

TEST_P(PlainOutput, HasNoControlSequence) {
  const auto r = run(GetParam().args, GetParam().env);
  EXPECT_EQ(r.exit_code, 0);
  // Comparing the whole report catches a stray reset as well as a colour.
  EXPECT_EQ(normalise(r.out), report("", ""));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainOutput,
    ::testing::Values(Plain{"always_without_term", {"--color", "always"}, {}},
                      Plain{"never_on_xterm", {"--color", "never"}, {{"TERM", "xterm"}}},
                      Plain{"auto_into_a_pipe", {"--color", "auto"}, {{"TERM", "xterm"}}},
                      Plain{"always_with_an_unknown_terminal",
                            {"--color", "always"},
                            {{"TERM", "no-such-terminal"}}},
                      Plain{"always_with_a_term_reaching_outside_the_database",
                            {"--color", "always"},
                            {{"TERM", "../x/xterm"}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kalu_e2e
