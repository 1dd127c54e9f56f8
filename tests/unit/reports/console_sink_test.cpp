#include "reports/console_sink.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "report_test_support.hpp"
#include "reports/console_output.hpp"

namespace kalu_test {
namespace {

using namespace report_testing;

std::string read_all(int fd) {
  std::string out;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) return out;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

TEST(FdSink, WritesEveryByteToItsDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    FdSink sink(fds[1]);
    // Larger than one pipe write on some systems, with a NUL inside.
    std::string bytes(3000, 'x');
    bytes[1500] = '\0';
    ASSERT_TRUE(sink.write(bytes).ok());
    ASSERT_TRUE(sink.flush().ok());
    ::close(fds[1]);
    EXPECT_EQ(read_all(fds[0]), bytes);
  }
  ::close(fds[0]);
}

TEST(FdSink, FailedWriteIsAnErrorWithItsErrno) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  FdSink sink(fds[1]);
  const IoStatus status = sink.write("x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, EBADF);
  ::close(fds[0]);
}

struct ColorCase {
  const char* name;
  std::uint32_t color_count;
  Color color;
  const char* written;
  bool wrote;
};

TEST(ConsoleSink, SetForegroundOnlyForColoursTheTerminalHas) {
  const ColorCase cases[] = {
      {"red of 8", 8, Color::Red, "<1>", true},
      {"green of 8", 8, Color::Green, "<2>", true},
      {"yellow of 8", 8, Color::Yellow, "<3>", true},
      {"cyan of 8", 8, Color::Cyan, "<6>", true},
      {"cyan of 7", 7, Color::Cyan, "<6>", true},
      {"cyan of 6 is out of range", 6, Color::Cyan, "", false},
      {"green of 2 is out of range", 2, Color::Green, "", false},
      {"no colours", 0, Color::Red, "", false},
  };
  for (const ColorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe = make_probe(marker_description(c.color_count));
    const auto wrote = probe.sink->set_foreground(c.color);
    ASSERT_TRUE(std::holds_alternative<bool>(wrote));
    EXPECT_EQ(std::get<bool>(wrote), c.wrote);
    EXPECT_EQ(probe.bytes->data, c.written);
  }
}

struct ResetCase {
  const char* name;
  std::map<std::string, std::string, std::less<>> strings;
  const char* written;
  bool wrote;
};

TEST(ConsoleSink, ResetUsesTheFirstOfSgr0SgrOp) {
  const ResetCase cases[] = {
      {"all three", {{"sgr0", "</>"}, {"sgr", "{sgr}"}, {"op", "{op}"}}, "</>", true},
      {"sgr without sgr0", {{"sgr", "{sgr}"}, {"op", "{op}"}}, "{sgr}", true},
      {"op alone", {{"op", "{op}"}}, "{op}", true},
      {"none", {{"setaf", "<%p1%d>"}}, "", false},
  };
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalDescription description;
    description.strings = c.strings;
    Probe probe = make_probe(description);
    const auto wrote = probe.sink->reset_attributes();
    ASSERT_TRUE(std::holds_alternative<bool>(wrote));
    EXPECT_EQ(std::get<bool>(wrote), c.wrote);
    EXPECT_EQ(probe.bytes->data, c.written);
  }
}

TEST(ConsoleSink, PlainSinkHasNoControlSequences) {
  Probe probe = plain_probe();
  const auto set = probe.sink->set_foreground(Color::Red);
  const auto reset = probe.sink->reset_attributes();
  ASSERT_TRUE(std::holds_alternative<bool>(set));
  ASSERT_TRUE(std::holds_alternative<bool>(reset));
  EXPECT_FALSE(std::get<bool>(set));
  EXPECT_FALSE(std::get<bool>(reset));
  EXPECT_EQ(probe.bytes->data, "");
}

struct WordCase {
  const char* name;
  std::optional<TerminalDescription> description;
  bool colored;
  const char* written;
};

TEST(WriteColored, FramesTheWordOnlyOnAColouredTerminalSink) {
  const WordCase cases[] = {
      {"terminal, colored", marker_description(), true, "<1>FAILED</>"},
      {"terminal, not colored", marker_description(), false, "FAILED"},
      {"plain sink, colored", std::nullopt, true, "FAILED"},
      {"plain sink, not colored", std::nullopt, false, "FAILED"},
      // The reset follows the word even when no colour was set.
      {"colour beyond the terminal's", marker_description(1), true, "FAILED</>"},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe = make_probe(c.description);
    ASSERT_TRUE(write_colored(*probe.sink, c.colored, "FAILED", Color::Red).ok());
    EXPECT_EQ(probe.bytes->data, c.written);
    EXPECT_EQ(probe.bytes->flushes, 1);
  }
}

TEST(WriteColored, UnexpandableCapabilityIsAnInvalidInputError) {
  TerminalDescription description = marker_description();
  description.strings["setaf"] = "%p1%d%";  // ends inside a % sequence
  Probe probe = make_probe(description);
  const IoStatus status = write_colored(*probe.sink, true, "ok", Color::Green);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().invalid_input);
  EXPECT_FALSE(status.error().message.empty());
  EXPECT_EQ(probe.bytes->data, "");
}

TEST(WriteColored, WriteErrorsAreReturned) {
  ConsoleSink sink(std::make_unique<BrokenSink>(), marker_description());
  const IoStatus colored = write_colored(sink, true, "ok", Color::Green);
  ASSERT_FALSE(colored.ok());
  EXPECT_EQ(colored.error().code, EPIPE);
  const IoStatus text = write_text(sink, "text");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().code, EPIPE);
}

TEST(WriteText, WritesAndFlushes) {
  Probe probe = marker_probe();
  ASSERT_TRUE(write_text(*probe.sink, "a").ok());
  ASSERT_TRUE(write_text(*probe.sink, "b\n").ok());
  EXPECT_EQ(probe.bytes->data, "ab\n");
  EXPECT_EQ(probe.bytes->flushes, 2);
}

}  // namespace
}  // namespace kalu_test
