#include "reports/console_sink.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <string_view>

#include "report_test_support.hpp"
#include "reports/console_output.hpp"

namespace kalu_test {
namespace {

using namespace report_testing;

// A colour goes out only when its number is below color_count. Cyan is 6, so a terminal with 7
// colours can show it and one with 6 cannot.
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
    // std::get throws when the variant holds another alternative, so that is ruled out first.
    ASSERT_TRUE(std::holds_alternative<bool>(wrote));
    EXPECT_EQ(std::get<bool>(wrote), c.wrote);
    EXPECT_EQ(probe.bytes->data, c.written);
  }
}

// The order of preference is fixed, whatever else is present: without "sgr0", a description with
// both "sgr" and "op" sends "{sgr}" alone. Having "setaf" does not help a reset.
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

// The word is always written in red, which is colour 1. That is why marker_description(1), whose
// only colour is 0, gives no "<1>" before the word.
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
    // Colour, word and reset are ended by a single flush, and so is a word that goes out alone.
    EXPECT_EQ(probe.bytes->flushes, 1);
  }
}

struct UsabilityCase {
  const char* name;
  std::map<std::string, std::string, std::less<>> changes;  // applied to the marker description
  std::uint32_t color_count;
  const char* written;  // write_colored of "ok" in green
};

// A string the console would expand that cannot be expanded makes the
// whole description unusable, so the words go out plain and the run goes
// on; strings it never sends do not matter.
TEST(ConsoleSink, DescriptionWhoseStringsDoNotExpandIsPlain) {
  const UsabilityCase cases[] = {
      {"setaf ends inside a code", {{"setaf", "<%p1%d%"}}, 8, "ok"},
      {"setaf with an unknown code", {{"setaf", "%p1%z"}}, 8, "ok"},
      {"sgr0 absent, sgr broken", {{"sgr0", ""}, {"sgr", "%p1%"}}, 8, "ok"},
      // "sgr0" and "op" are expanded without parameters; one that does
      // not expand is sent as written (tvi9065's ends in ESC %).
      {"sgr0 ends in ESC %", {{"sgr0", "\x1bG0\x1b%"}}, 8, "<2>ok\x1bG0\x1b%"},
      {"sgr0 with codes (ctrm)", {{"sgr0", "\x1b&d@%{0}%PA%{0}%PB%{0}%PH"}}, 8, "<2>ok\x1b&d@"},
      {"op with codes", {{"sgr0", ""}, {"op", "\x1b[39m%{0}%PX$<2>"}}, 8, "<2>ok\x1b[39m"},
      // Not sent, so not checked.
      {"setaf broken without colours", {{"setaf", "%"}}, 0, "ok</>"},
      {"op broken behind sgr0", {{"op", "%"}}, 8, "<2>ok</>"},
      {"sgr broken behind sgr0", {{"sgr", "%"}}, 8, "<2>ok</>"},
  };
  for (const UsabilityCase& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalDescription description = marker_description(c.color_count);
    for (const auto& [name, value] : c.changes) {
      if (value.empty()) {
        description.strings.erase(name);
      } else {
        description.strings[name] = value;
      }
    }
    Probe probe = make_probe(description);
    const bool usable = std::string_view(c.written) != "ok";
    EXPECT_EQ(probe.sink->has_description(), usable);
    EXPECT_EQ(console_can_use(description), usable);
    ASSERT_TRUE(write_colored(*probe.sink, true, "ok", Color::Green).ok());
    EXPECT_EQ(probe.bytes->data, c.written);
  }
}

TEST(ConsoleSink, DelaysAreNeverSent) {
  TerminalDescription description = marker_description();
  // Delays are written $<...>, here one in front and one at the end with a fraction and the flags
  // * and /. With both taken out and green's 2 put in for %p1%d, "\x1b[32m" is left.
  description.strings["setaf"] = "$<5>\x1b[3%p1%dm$<1.5*/>";
  // Only the delay is dropped. The \x0f before it is part of the reset and must still arrive.
  description.strings["sgr0"] = "\x1b[m\x0f$<2>";
  Probe probe = make_probe(description);
  ASSERT_TRUE(write_colored(*probe.sink, true, "ok", Color::Green).ok());
  EXPECT_EQ(probe.bytes->data, "\x1b[32mok\x1b[m\x0f");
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
  // Each call flushes, even the first one, whose text does not end a line.
  EXPECT_EQ(probe.bytes->flushes, 2);
}

}  // namespace
}  // namespace kalu_test
