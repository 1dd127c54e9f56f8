// Finding the compiled entry for TERM: the order of the databases, the two
// directory layouts, names that must not leave a database, and the fallback
// for mintty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "reports/terminfo.hpp"
#include "required_tool.hpp"
#include "terminfo_tools.hpp"

namespace kalu_test {
namespace {

namespace fs = std::filesystem;
using terminfo_testing::compile_entries;
using terminfo_testing::read_file;
using terminfo_testing::TempDir;
using terminfo_testing::write_file;

// Whole containers are compared, so adding, dropping or changing a capability of the built-in
// description fails here. The name it carries is "cygwin", which the tests below use to recognise
// the fallback.
TEST(TerminfoBuiltin, MinttyDescription) {
  const TerminalDescription d = builtin_mintty_description();
  EXPECT_EQ(d.terminal_names, std::vector<std::string>{"cygwin"});
  EXPECT_TRUE(d.booleans.empty());
  EXPECT_EQ(d.numbers, (std::map<std::string, std::uint32_t, std::less<>>{{"colors", 8}}));
  EXPECT_EQ(d.strings, (std::map<std::string, std::string, std::less<>>{
                           {"sgr0", "\x1b[0m"},
                           {"bold", "\x1b[1m"},
                           {"setaf", "\x1b[3%p1%dm"},
                           {"setab", "\x1b[4%p1%dm"},
                       }));
  // The count equals "colors" because setaf and setab are both present; without either of them it
  // would be 0.
  EXPECT_EQ(d.color_count, 8u);
}

// Several databases, each holding "kt-probe" with its own number of columns,
// so a loaded description tells which database it came from.
class TerminalSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // tic compiles the entries.
    KALU_REQUIRE_TOOL("tic", "ncurses-bin");
  }

  // Builds a path and creates nothing, so a label that is never installed serves as a missing
  // database.
  fs::path database(const std::string& label) { return root_.path() / label; }

  // Compiles kt-probe with `columns` into `dir`, then moves it below
  // `subdirectory` ("k" is where tic puts it).
  void install(const fs::path& dir, int columns, const std::string& subdirectory = "k") {
    fs::create_directories(dir);
    // A failed ASSERT leaves just this helper; the test that called it runs on and then fails on
    // its own expectations.
    ASSERT_TRUE(compile_entries(dir, "kt-probe|probe,\n\tcols#" + std::to_string(columns) +
                                         ", colors#8, setaf=A%p1%d, setab=B%p1%d,\n",
                                false));
    // The entry is moved, not copied, so "k" no longer holds it. Installing twice into one
    // database therefore needs the "k" variant last, because a later compile writes kt-probe to
    // "k" again and moves that one away.
    if (subdirectory != "k") {
      fs::create_directories(dir / subdirectory);
      fs::rename(dir / "k" / "kt-probe", dir / subdirectory / "kt-probe");
    }
  }

  // An absent description and one without "cols" both give nothing, so a test can compare the
  // result with either a number or std::nullopt in one expectation.
  static std::optional<std::uint32_t> columns(const std::optional<TerminalDescription>& d) {
    if (!d || !d->numbers.contains("cols")) return std::nullopt;
    return d->numbers.at("cols");
  }

  // GoogleTest builds a new fixture object for each test, so databases are not carried from one
  // test to the next through this member.
  TempDir root_;
};

// Each database holds a different column count (1 to 4), so the number in a row says which
// directory must win. The terminal name must not exist on the host, because rows without
// TERMINFO_DIRS go on to the system databases and one of them expects nothing.
TEST_F(TerminalSearch, DirectoriesAreTriedInOrder) {
  install(database("terminfo"), 1);
  install(database("dirs-a"), 2);
  install(database("dirs-b"), 3);
  install(database("home") / ".terminfo", 4);
  // "empty" exists but holds no entry, while "missing" does not exist at all; the search has to
  // pass over both in the same way.
  fs::create_directories(database("empty"));
  const std::string missing = database("missing").string();
  struct Case {
    const char* label;
    FakeEnvironment env;
    std::optional<std::uint32_t> columns;
  };
  const std::string a = database("dirs-a").string();
  const std::string b = database("dirs-b").string();
  const std::string home = database("home").string();
  const std::string empty = database("empty").string();
  const Case cases[] = {
      {"TERMINFO comes first",
       {{"TERM", "kt-probe"}, {"TERMINFO", database("terminfo").string()},
        {"TERMINFO_DIRS", a + ":" + b}, {"HOME", home}},
       1},
      {"then TERMINFO_DIRS in order",
       {{"TERM", "kt-probe"}, {"TERMINFO", empty}, {"TERMINFO_DIRS", b + ":" + a},
        {"HOME", home}},
       3},
      {"a missing directory is passed over",
       {{"TERM", "kt-probe"}, {"TERMINFO", missing}, {"TERMINFO_DIRS", missing + ":" + a}},
       2},
      {"TERMINFO_DIRS replaces the home directory",
       {{"TERM", "kt-probe"}, {"TERMINFO_DIRS", empty}, {"HOME", home}},
       std::nullopt},
      {"without TERMINFO_DIRS the home database is used",
       {{"TERM", "kt-probe"}, {"TERMINFO", empty}, {"HOME", home}},
       4},
      {"no HOME, no entry", {{"TERM", "kt-probe"}, {"TERMINFO", empty}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(columns(load_terminal_description(c.env)), c.columns);
  }
}

// 6b is the hexadecimal code of 'k', the first letter of kt-probe. In "both", the hex copy (6
// columns) has to be installed before the letter copy (7 columns), since installing the hex copy
// last would carry off the file in "k".
TEST_F(TerminalSearch, LetterDirectoryBeforeHexDirectory) {
  install(database("hex-only"), 5, "6b");
  install(database("both"), 6, "6b");
  install(database("both"), 7);
  EXPECT_EQ(columns(load_terminal_description(
                FakeEnvironment{{"TERM", "kt-probe"}, {"TERMINFO", database("hex-only")}})),
            5u);
  EXPECT_EQ(columns(load_terminal_description(
                FakeEnvironment{{"TERM", "kt-probe"}, {"TERMINFO", database("both")}})),
            7u);
}

// The first path that exists is the entry, even when it is unusable: the
// search does not go on to later databases.
TEST_F(TerminalSearch, UnusableEntryFallsBackToMintty) {
  const fs::path bad = database("bad");
  install(database("good"), 8);
  struct Case {
    const char* label;
    // Puts one kind of unusable entry at the path where kt-probe is looked up; it runs after the
    // whole "bad" database has been removed.
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"garbage", [&] { write_file(bad / "k" / "kt-probe", "not a terminfo entry"); }},
      {"truncated",
       [&] {
         const std::string good = read_file(database("good") / "k" / "kt-probe");
         // Half of a valid entry still starts with a good header, so it is the missing remainder
         // that makes it unusable.
         write_file(bad / "k" / "kt-probe", good.substr(0, good.size() / 2));
       }},
      {"a directory", [&] { fs::create_directories(bad / "k" / "kt-probe"); }},
      {"a FIFO, which must not block",
       [&] {
         // mkfifo does not create parent directories, so they have to exist first.
         fs::create_directories(bad / "k");
         ASSERT_EQ(mkfifo((bad / "k" / "kt-probe").c_str(), 0600), 0);
       }},
      {"larger than any entry",
       [&] {
         std::string huge = read_file(database("good") / "k" / "kt-probe");
         // One byte over the limit of the 32-bit format, the larger of the two limits, so neither
         // number format can accept the file.
         huge.resize(max_wide_entry_size + 1, '\0');
         write_file(bad / "k" / "kt-probe", huge);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this, a row would trip over what the previous one left: after "a directory", for
    // example, mkfifo would fail because the path already exists.
    fs::remove_all(bad);
    c.plant();
    // "bad" stands before "good", so a search that went on after the unusable entry would return a
    // description with 8 columns instead of nothing.
    const std::string dirs = bad.string() + ":" + database("good").string();
    EXPECT_FALSE(load_terminal_description(
                     FakeEnvironment{{"TERM", "kt-probe"}, {"TERMINFO_DIRS", dirs}})
                     .has_value());
    const auto fallback = load_terminal_description(FakeEnvironment{
        {"TERM", "kt-probe"}, {"TERMINFO_DIRS", dirs}, {"MSYSCON", "mintty.exe"}});
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->terminal_names, std::vector<std::string>{"cygwin"});
  }
}

// An entry the caller refuses (the console's check) counts as absent: the
// search does not go on to later databases, and the mintty fallback applies.
TEST_F(TerminalSearch, RefusedEntryCountsAsAbsent) {
  install(database("first"), 11);
  install(database("second"), 12);
  const std::string dirs = database("first").string() + ":" + database("second").string();
  // The second argument of load_terminal_description is a check on the description that was found;
  // returning false refuses it.
  const auto refuse_all = [](const TerminalDescription&) { return false; };
  const auto accept_all = [](const TerminalDescription&) { return true; };
  const FakeEnvironment env{{"TERM", "kt-probe"}, {"TERMINFO_DIRS", dirs}};
  // Accepting everything gives the first database (11). The next call refuses that entry, and an
  // answer of 12 would mean that the search had gone on.
  EXPECT_EQ(columns(load_terminal_description(env, accept_all)), 11u);
  EXPECT_FALSE(load_terminal_description(env, refuse_all).has_value());
  const auto fallback = load_terminal_description(
      FakeEnvironment{{"TERM", "kt-probe"}, {"TERMINFO_DIRS", dirs}, {"MSYSCON", "mintty.exe"}},
      [](const TerminalDescription& d) { return d.terminal_names.front() == "cygwin"; });
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->terminal_names, std::vector<std::string>{"cygwin"});
}

TEST_F(TerminalSearch, UnreadableEntryFallsBack) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser from reading";
  install(database("locked"), 9);
  const fs::path entry = database("locked") / "k" / "kt-probe";
  // The file still exists but cannot be opened, so this differs from a missing entry.
  fs::permissions(entry, fs::perms::none);
  const auto fallback = load_terminal_description(FakeEnvironment{
      {"TERM", "kt-probe"}, {"TERMINFO", database("locked")}, {"MSYSCON", "mintty.exe"}});
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->terminal_names, std::vector<std::string>{"cygwin"});
}

TEST_F(TerminalSearch, TerminalNamesThatLeaveTheDatabaseAreRefused) {
  // A file that "a/b" would reach through the letter directory "a".
  install(database("db"), 10);
  fs::create_directories(database("db") / "a" / "a");
  // The planted copy is a valid entry. If "a/b" were simply joined to the letter directory, the
  // result would be db/a/a/b and it would load, so a refusal can come only from the name.
  fs::copy_file(database("db") / "k" / "kt-probe", database("db") / "a" / "a" / "b");
  for (const char* term : {"a/b", ".", "..", ""}) {
    SCOPED_TRACE(std::string("TERM=") + term);
    EXPECT_FALSE(load_terminal_description(
                     FakeEnvironment{{"TERM", term}, {"TERMINFO", database("db").string()}})
                     .has_value());
    // A refused name, the empty one included, still counts as a TERM that is set, so the mintty
    // fallback applies. An unset TERM does not get this far.
    const auto fallback = load_terminal_description(FakeEnvironment{
        {"TERM", term}, {"TERMINFO", database("db").string()}, {"MSYSCON", "mintty.exe"}});
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->terminal_names, std::vector<std::string>{"cygwin"});
  }
}

TEST_F(TerminalSearch, MinttyFallbackNeedsTermAndTheExactName) {
  struct Case {
    const char* label;
    FakeEnvironment env;
    bool builtin;
  };
  // This directory is never created. Naming it in TERMINFO_DIRS keeps the home and system
  // databases out of the search, so the rows depend on MSYSCON alone.
  const std::string empty = database("none").string();
  const Case cases[] = {
      {"no entry, MSYSCON=mintty.exe",
       {{"TERM", "kt-nowhere"}, {"TERMINFO_DIRS", empty}, {"MSYSCON", "mintty.exe"}}, true},
      {"no entry, other MSYSCON",
       {{"TERM", "kt-nowhere"}, {"TERMINFO_DIRS", empty}, {"MSYSCON", "mintty"}}, false},
      {"no entry, no MSYSCON", {{"TERM", "kt-nowhere"}, {"TERMINFO_DIRS", empty}}, false},
      {"TERM unset", {{"MSYSCON", "mintty.exe"}}, false},
      {"TERM not UTF-8", {{"TERM", "kt\xff"}, {"MSYSCON", "mintty.exe"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto description = load_terminal_description(c.env);
    EXPECT_EQ(description.has_value(), c.builtin);
    if (description) {
      EXPECT_EQ(description->terminal_names, std::vector<std::string>{"cygwin"});
    }
  }
  // Without a usable TERM the fallback is not even considered.
  const FakeEnvironment unset{{"MSYSCON", "mintty.exe"}};
  EXPECT_FALSE(load_terminal_description(unset).has_value());
  // The fake environment counts lookups per variable; zero shows that the missing TERM settles the
  // matter before MSYSCON is consulted.
  EXPECT_EQ(unset.reads("MSYSCON"), 0);
}

// The first usable entry of a system database, or nothing.
std::optional<std::string> usable_entry_in(const char* database) {
  std::error_code error;
  // With an error_code, a missing or unreadable database ends the loop instead of throwing.
  for (fs::recursive_directory_iterator it(database, error), end; !error && it != end;
       it.increment(error)) {
    // Depth 1 is a file directly below a letter or hex directory. is_regular_file() follows
    // symbolic links, so aliases count too. Directory order is unspecified, so the entry chosen
    // can differ between hosts.
    if (it.depth() == 1 && it->is_regular_file() &&
        parse_terminfo(read_file(it->path())).has_value()) {
      return it->path().filename().string();
    }
  }
  return std::nullopt;
}

// An empty TERMINFO_DIRS entry stands for /usr/share/terminfo.
TEST_F(TerminalSearch, EmptyTerminfoDirsEntryIsTheSharedDatabase) {
  const auto system_name = usable_entry_in("/usr/share/terminfo");
  KALU_REQUIRE_INSTALLED(system_name.has_value(), "a usable entry in /usr/share/terminfo",
                         "ncurses-base");
  // "own" exists but stays empty. In "own::own" the middle element is the empty one, and it is the
  // only place where the entry can come from.
  const std::string own = database("own").string();
  fs::create_directories(own);
  const auto found = load_terminal_description(
      FakeEnvironment{{"TERM", *system_name}, {"TERMINFO_DIRS", own + "::" + own}});
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(std::ranges::count(found->terminal_names, *system_name) == 1);
  // The counterpart: with "own" alone the same name is not found, so the success above is due to
  // the empty element.
  EXPECT_FALSE(load_terminal_description(
                   FakeEnvironment{{"TERM", *system_name}, {"TERMINFO_DIRS", own}})
                   .has_value());
}

// Without TERMINFO_DIRS the system databases are searched, after the home
// database.
TEST_F(TerminalSearch, HomeDatabaseComesBeforeTheSystemOnes) {
  std::optional<std::string> system_name;
  for (const char* database : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    if ((system_name = usable_entry_in(database))) break;
  }
  KALU_REQUIRE_INSTALLED(system_name.has_value(), "a usable entry in the system terminfo databases",
                         "ncurses-base");
  // HOME is left out, so this description comes from a system database and proves that the name is
  // found there before the home copy exists.
  const auto system = load_terminal_description(FakeEnvironment{{"TERM", *system_name}});
  ASSERT_TRUE(system.has_value());
  EXPECT_TRUE(std::ranges::count(system->terminal_names, *system_name) == 1);

  const fs::path home = database("home");
  // The home copy has the same name as the system entry but 4242 columns, a value that tells the
  // two apart.
  ASSERT_TRUE(
      compile_entries(home / ".terminfo", *system_name + "|shadow,\n\tcols#4242,\n", false));
  const auto shadow =
      load_terminal_description(FakeEnvironment{{"TERM", *system_name}, {"HOME", home.string()}});
  ASSERT_TRUE(shadow.has_value());
  EXPECT_EQ(columns(shadow), 4242u);
}

}  // namespace
}  // namespace kalu_test
