#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reports/terminfo.hpp"
#include "required_tool.hpp"
#include "terminfo_tools.hpp"

namespace kalu_test {
namespace {

using terminfo_testing::compile_entries;
using terminfo_testing::run_tool;
using terminfo_testing::TempDir;

std::string text_of(const std::variant<std::string, IoError>& result) {
  if (const auto* error = std::get_if<IoError>(&result)) return "error: " + error->message;
  return std::get<std::string>(result);
}

std::string expand(std::string_view capability, const std::vector<TermParam>& params) {
  return text_of(expand_capability(capability, params));
}

TermParam S(const char* text) { return TermParam(std::string(text)); }

struct Case {
  const char* capability;
  std::vector<TermParam> params;
  std::string expected;
  // The host's tput gives the same bytes. Rows where it cannot are the
  // documented departures: %c of 0 (tput writes 0200 instead of a NUL) and
  // the '+' flag after ':' (tput reads %:+ as the operator).
  bool tput_agrees = true;
};

const std::vector<Case>& language_cases() {
  static const std::vector<Case> cases = {
      // Text, %% and parameters; missing parameters are 0.
      {"plain \x1b[m text", {1}, "plain \x1b[m text"},
      {"100%%;%p1%d%%", {7}, "100%;7%"},
      {"%p1%d|%p2%d|%p3%d", {5}, "5|0|0"},
      {"%p9%d%p8%d%p7%d%p6%d%p5%d%p4%d%p3%d%p2%d%p1%d", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "987654321"},
      {"%p1%p2%p3%d%d%d", {1, 2, 3}, "321"},
      {"%p10", {4}, "0"},  // %p1 and a literal 0; nothing prints the 4
      {"%p10%d", {4}, "04"},
      // Characters.
      {"[%p1%c%p2%c]", {65, 321}, "[AA]"},
      {"%p1%c", {0}, std::string(1, '\0'), false},
      {"%p1%{32}%+%c", {33}, "A"},
      // Strings and their lengths.
      {"<%p1%s>", {S("hello")}, "<hello>"},
      {"%p1%l%d", {S("hello")}, "5"},
      {"%p1%l%d", {S("")}, "0"},
      {"%p1%s|%p2%d", {S("abc"), 3}, "abc|3"},
      // Constants.
      {"%'A'%d", {0}, "65"},
      {"%'%'%d|%';'%c", {0}, "37|;"},
      {"%{0}%d %{2147483647}%d", {0}, "0 2147483647"},
      // Arithmetic: operands in the usual order, 32-bit wrapping, C division.
      {"%p1%p2%+%d %p1%p2%-%d %p1%p2%*%d", {12, 10}, "22 2 120"},
      {"%p1%{5}%-%d", {3}, "-2"},
      {"%{0}%p1%-%p2%/%d %{0}%p1%-%p2%m%d", {7, 2}, "-3 -1"},
      {"%p1%{0}%p2%-%/%d %p1%{0}%p2%-%m%d", {7, 2}, "-3 1"},
      {"%p1%p2%/%d|%p1%p2%m%d", {7, 0}, "0|0"},
      {"%{2147483647}%{1}%+%d", {0}, "-2147483648"},
      {"%{65536}%{65536}%*%d", {0}, "0"},
      {"%{0}%{2147483647}%-%{1}%-%{0}%{1}%-%/%d", {0}, "-2147483648", false},  // tput traps
      // Bits, logic and comparisons.
      {"%p1%p2%&%d|%p1%p2%|%d|%p1%p2%^%d", {12, 10}, "8|14|6"},
      {"%p1%~%d|%p1%!%d|%p2%!%d", {12, 0}, "-13|0|1"},
      {"%p1%p2%>%d%p1%p2%<%d%p1%p2%=%d", {3, 4}, "010"},
      {"%p1%p2%>%d%p1%p2%<%d%p1%p2%=%d", {4, 4}, "001"},
      {"%{0}%p1%-%p2%<%d", {1, 0}, "1"},
      {"%p1%p2%A%d%p1%p2%O%d", {5, 0}, "01"},
      {"%p1%p2%A%d%p1%p2%O%d", {5, 2}, "11"},
      {"%p1%p2%A%d%p1%p2%O%d", {0, 0}, "00"},
      // Variables: both sets start at 0.
      {"%ga%d%gZ%d", {1}, "00"},
      {"%p1%Pa%p2%PZ%gZ%d%ga%d", {3, 4}, "43"},
      {"%p1%Pb%gb%gb%+%d", {21}, "42"},
      // %i adds 1 to the first two parameters once; values already pushed
      // keep their value.
      {"\x1b[%i%p1%d;%p2%dH", {3, 4}, "\x1b[4;5H"},
      {"%p1%i%d;%p1%d;%p3%d", {3, 4, 5}, "3;4;5"},
      {"%i%i%p1%d;%p2%d", {3, 4}, "4;5"},
      {"%i%p1%d", {0}, "1"},
      // Conditionals.
      {"%?%p1%t<T>%e<E>%;", {5}, "<T>"},
      {"%?%p1%t<T>%e<E>%;", {0}, "<E>"},
      {"%?%p1%tyes%;!", {0}, "!"},
      {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%e%p1%{3}%=%tthree%eother%;", {1}, "one"},
      {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%e%p1%{3}%=%tthree%eother%;", {2}, "two"},
      {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%e%p1%{3}%=%tthree%eother%;", {3}, "three"},
      {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%e%p1%{3}%=%tthree%eother%;", {9}, "other"},
      {"%?%p1%t[%?%p2%ta%eb%;]%e{%?%p2%tc%ed%;}%;", {1, 1}, "[a]"},
      {"%?%p1%t[%?%p2%ta%eb%;]%e{%?%p2%tc%ed%;}%;", {1, 0}, "[b]"},
      {"%?%p1%t[%?%p2%ta%eb%;]%e{%?%p2%tc%ed%;}%;", {0, 1}, "{c}"},
      {"%?%p1%t[%?%p2%ta%eb%;]%e{%?%p2%tc%ed%;}%;", {0, 0}, "{d}"},
      {"%?%p1%t%';'%c%e%'%'%c%;", {0}, "%"},
      {"%?%p1%tA", {1}, "A"},
      {"%?%p1%tA", {0}, ""},
      {"%?%p1%t%;x%;y%ez", {0}, "xy"},
      {"%?%p1%p2%A%tboth%e%p1%p2%O%tone%enone%;", {0, 7}, "one"},
      // Formats.
      {"[%p1%5d|%p1%:-5d|%p1%05d|%p1%.3d|%p1% d]", {42}, "[   42|42   |00042|042| 42]"},
      {"[%p1%5d|%p1%:-5d|%p1%05d|%p1%.3d|%p1% d]", {-42}, "[  -42|-42  |-0042|-042|-42]"},
      {"[%p1%x|%p1%X|%p1%o|%p1%#x|%p1%#X|%p1%#o]", {255}, "[ff|FF|377|0xff|0XFF|0377]"},
      {"[%p1%#x|%p1%#o|%p1%.0d|%p1%#.0o|%p1%3.d]", {0}, "[0|0||0|   ]"},
      {"[%p1%x|%p1%o|%p1%d]", {-1}, "[ffffffff|37777777777|-1]"},
      {"[%p1%2.2X|%p1%: 8.4d|%p1%:-#8x|%p1%08.3d]", {10}, "[0A|    0010|0xa     |     010]"},
      {"[%p1%:+d|%p1%:+ d|%p1%:-+5d]", {7}, "[+7|+7|+7   ]", false},
      {"[%p1%5s|%p1%:-5s|%p1%.2s|%p1%5.1s|%p1%05s]", {S("abc")}, "[  abc|abc  |ab|    a|  abc]"},
      // Delays are never sent, wherever they stand and whatever their form.
      {"\x1b[m\x0f$<2>", {}, "\x1b[m\x0f"},
      {"$<5>a$<20*>b$<3/>c$<1.5*/>d$<.5>e$<7/*>f$<0>g$<100.25>", {}, "abcdefg"},
      {"\x1b[3%p1%dm$<2>", {1}, "\x1b[31m"},
      {"%p1%d$<%p1%d>!", {7}, "7!"},  // a delay made by the expansion
      // What is not a delay is text; a malformed one ends one byte after
      // its number and suffixes.
      {"a$<>b|a$<x>b|a$<*>b|a$< 5>b|a$<-5>b", {}, "a$<>b|a$<x>b|a$<*>b|a$< 5>b|a$<-5>b"},
      {"a$<5b", {}, "a$<5b"},
      {"a$", {}, "a$"},
      {"a$<", {}, "a$<"},
      {"a$$<5>b|$x", {}, "a$$<5>b|$x"},
      {"a$<$<5>>b", {}, "a$<>b"},
      {"a$<5x>b", {}, "a>b"},
      {"a$<5.5.5>b", {}, "a5>b"},
      {"a$<5>b$<5", {}, "ab$<5"},
      // Popping an empty stack gives 0 or the empty string.
      {"[%d|%s|%l%d|%+%d|%c]", {1}, std::string("[0||0|0|\0]", 10), false},
      {"[%d|%s|%l%d|%+%d]", {1}, "[0||0|0]"},
      // A value of the other type counts as 0 or the empty string.
      {"%p1%d", {S("12")}, "0", false},
      {"<%p1%s>", {12}, "<>", false},
  };
  return cases;
}

TEST(TerminfoExpand, Language) {
  for (const Case& c : language_cases()) {
    SCOPED_TRACE(c.capability);
    EXPECT_EQ(expand(c.capability, c.params), c.expected);
  }
}

TEST(TerminfoExpand, VariablesDoNotOutliveAnExpansion) {
  const std::vector<TermParam> five{5};
  EXPECT_EQ(expand("%gA%d%ga%d%p1%PA%p1%Pa%gA%d%ga%d", five), "0055");
  EXPECT_EQ(expand("%gA%d%ga%d", five), "00");
}

TEST(TerminfoExpand, InvalidStringsNameTheProblem) {
  struct Bad {
    const char* capability;
    const char* fragment;  // a part of the message that names the problem
  };
  const Bad cases[] = {
      {"abc%", "'%' at the end"},
      {"%z", "unknown code \"%z\" at byte 0"},
      {"x%p1%5c", "unknown code \"%5c\" at byte 4"},
      {"%p0%d", "%p needs a parameter 1 to 9: \"%p0\""},
      {"%p", "%p needs a parameter 1 to 9: \"%p\""},
      {"%P1", "variable name must be a letter in \"%P1\""},
      {"%g", "missing variable name in \"%g\""},
      {"%'a", "unterminated character constant \"%'a\""},
      {"%'ab'", "unterminated character constant"},
      {"%{12", "integer constant must be decimal digits closed by '}' in \"%{12\""},
      {"%{-5}", "integer constant must be decimal digits"},
      {"%{}", "integer constant must be decimal digits"},
      {"%{2147483648}", "integer constant out of range"},
      {"%:", "unterminated format \"%:\""},
      {"%5", "unterminated format"},
      {"%:;", "unknown code"},
      {"%1025d", "field width too large"},
      {"%.99999d", "precision too large"},
      // Branches that would not run are checked as well.
      {"%?%{0}%t%q%;", "unknown code \"%q\" at byte 8"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.capability);
    const auto result = expand_capability(c.capability, std::vector<TermParam>{1});
    const auto* error = std::get_if<IoError>(&result);
    ASSERT_NE(error, nullptr) << "expanded to " << text_of(result);
    EXPECT_TRUE(error->invalid_input);
    EXPECT_NE(error->message.find(c.fragment), std::string::npos) << error->message;
    EXPECT_TRUE(error->message.starts_with("invalid capability string: ")) << error->message;
  }
  // Limits that are allowed still work.
  EXPECT_EQ(expand("%p1%1024d", {1}).size(), 1024u);
}

TEST(TerminfoExpand, AtMostNineParameters) {
  const std::vector<TermParam> ten(10, TermParam(1));
  const auto result = expand_capability("%p1%d", ten);
  ASSERT_TRUE(std::holds_alternative<IoError>(result));
  EXPECT_TRUE(std::get<IoError>(result).invalid_input);
  EXPECT_EQ(expand("%p9%d", std::vector<TermParam>(9, TermParam(3))), "3");
}

// ---------------------------------------------------------------------------
// The host's tput as the judge.

// terminfo source text for the bytes of `value`.
std::string source_text(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1b) {
      out += "\\E";
    } else if (c == '\\' || c == '^' || c == ',') {
      out += '\\';
      out += c;
    } else if (byte <= ' ' || byte >= 0x7f) {
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                            static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7)), '\0'};
      out += octal;
    } else {
      out += c;
    }
  }
  return out;
}

struct Oracle {
  TempDir dir;
  std::string terminal = "kt-expand";

  // Compiles `capabilities` as user-defined strings Q0, Q1, ... of one entry.
  bool compile(const std::vector<std::string>& capabilities) {
    std::string source = terminal + "|expansion judge,\n";
    for (std::size_t i = 0; i < capabilities.size(); ++i) {
      source += "\tQ" + std::to_string(i) + "=" + source_text(capabilities[i]) + ",\n";
    }
    return compile_entries(dir.path(), source, true);
  }

  // What tput writes for the user capability `name` holding `text`. tput
  // takes words after the parameters it expects for further capability
  // names, so it gets only the parameters that `text` uses.
  std::optional<std::string> tput(const std::string& name, std::string_view text,
                                  const std::vector<TermParam>& params) const {
    // "--" keeps negative numbers from being read as options.
    std::vector<std::string> argv = {"tput", "--", name};
    std::size_t used = 0;
    for (std::size_t at = text.find("%p"); at != std::string_view::npos && at + 2 < text.size();
         at = text.find("%p", at + 2)) {
      if (text[at + 2] >= '1' && text[at + 2] <= '9') {
        used = std::max<std::size_t>(used, static_cast<std::size_t>(text[at + 2] - '0'));
      }
    }
    for (std::size_t i = 0; i < used && i < params.size(); ++i) {
      const TermParam& param = params[i];
      if (const auto* number = std::get_if<std::int32_t>(&param)) {
        argv.push_back(std::to_string(*number));
      } else {
        argv.push_back(std::get<std::string>(param));
      }
    }
    const auto run = run_tool(argv, {"TERMINFO=" + dir.str(), "TERM=" + terminal});
    if (run.exit_status != 0) return std::nullopt;
    return run.out;
  }
};

// tput judges the expansion of entries that tic compiles.
#define REQUIRE_TPUT()                      \
  do {                                      \
    KALU_REQUIRE_TOOL("tput", "ncurses-bin"); \
    KALU_REQUIRE_TOOL("tic", "ncurses-bin");  \
  } while (false)

TEST(TerminfoExpandJudgedByTput, LanguageCases) {
  REQUIRE_TPUT();
  std::vector<const Case*> judged;
  std::vector<std::string> capabilities;
  for (const Case& c : language_cases()) {
    if (!c.tput_agrees) continue;
    judged.push_back(&c);
    // tput pushes every parameter by itself when a string names none (a
    // termcap habit outside the language); a dummy %p turns that off.
    const std::string_view text = c.capability;
    const bool bare =
        text.find('%') != std::string_view::npos && text.find("%p") == std::string_view::npos;
    capabilities.push_back((bare ? "%p1%Pz" : "") + std::string(text));
  }
  Oracle oracle;
  ASSERT_TRUE(oracle.compile(capabilities));
  for (std::size_t i = 0; i < judged.size(); ++i) {
    const Case& c = *judged[i];
    SCOPED_TRACE(capabilities[i]);
    const auto expected = oracle.tput("Q" + std::to_string(i), capabilities[i], c.params);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(expand(capabilities[i], c.params), *expected);
  }
}

// The colour strings of a 256-colour xterm, and a 24-bit one, for every
// colour number the reports could ask for and some beyond.
TEST(TerminfoExpandJudgedByTput, ColourStrings) {
  REQUIRE_TPUT();
  const std::vector<std::string> capabilities = {
      "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m",
      "\x1b[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m",
      "\x1b[3%p1%dm",
      "\x1b[38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm",
      "\x1b]4;%p1%d;rgb:%p2%{255}%*%{1000}%/%2.2X/%p3%{255}%*%{1000}%/%2.2X/"
      "%p4%{255}%*%{1000}%/%2.2X\x1b\\",
      "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m"
      "%?%p2%t\x1b[1m%;%?%p3%{1}%>%t\x1b[4m%;",
  };
  Oracle oracle;
  ASSERT_TRUE(oracle.compile(capabilities));
  for (std::size_t cap = 0; cap < capabilities.size(); ++cap) {
    SCOPED_TRACE(capabilities[cap]);
    const std::string name = "Q" + std::to_string(cap);
    for (std::int32_t colour : {0, 1, 2, 3, 6, 7, 8, 9, 15, 16, 100, 231, 232, 255, 256, 1000,
                                 0xabcdef, 0xffffff}) {
      SCOPED_TRACE(colour);
      const std::vector<TermParam> params = {colour, colour % 1001, (colour * 7) % 1001, 500};
      const auto expected = oracle.tput(name, capabilities[cap], params);
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(expand(capabilities[cap], params), *expected);
    }
  }
  // Every one of the 256 colours of setaf.
  for (std::int32_t colour = 0; colour < 256; ++colour) {
    SCOPED_TRACE(colour);
    const std::vector<TermParam> params = {colour};
    const auto expected = oracle.tput("Q0", capabilities[0], params);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(expand(capabilities[0], params), *expected);
  }
}

}  // namespace
}  // namespace kalu_test
