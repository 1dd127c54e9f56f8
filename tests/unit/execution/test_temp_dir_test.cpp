#include "execution/test_temp_dir.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "execution/test_scope.hpp"
#include "kalu_test/temp_dir.hpp"

namespace kalu_test {
namespace {

namespace fs = std::filesystem;

TEST(TempDirStem, KeepsAPortableReadablePartOfTheName) {
  const struct {
    const char* name;
    std::string_view test_name;
    std::string expected;
  } cases[] = {
      {"module path", "store::tests::saves", "store.tests.saves"},
      {"kept characters", "a-b_c.D9", "a-b_c.D9"},
      {"slashes and spaces", "src/x.cpp - f (line 3)", "src_x.cpp_-_f__line_3_"},
      {"single colon", "a:b", "a_b"},
      {"three colons", "a:::b", "a._b"},
      {"non-ASCII bytes", "caf\xC3\xA9", "caf__"},
      {"empty", "", ""},
      {"long names are cut", std::string_view("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
       std::string(100, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(temp_dir_stem(c.test_name), c.expected);
  }
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kalu-temp-dir-unit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_F(TempDirTest, EveryMakingGivesANewEmptyDirectoryNamedAfterTheTest) {
  const auto first = make_test_temp_dir(root_.string(), "a::b");
  const auto second = make_test_temp_dir(root_.string() + "/", "a::b");
  ASSERT_TRUE(std::holds_alternative<std::string>(first));
  ASSERT_TRUE(std::holds_alternative<std::string>(second));
  const fs::path one = std::get<std::string>(first);
  const fs::path two = std::get<std::string>(second);
  EXPECT_NE(one, two);
  EXPECT_EQ(one.parent_path(), root_);
  EXPECT_EQ(two.parent_path(), root_);
  EXPECT_TRUE(one.filename().string().starts_with("kalu_test-a.b-")) << one;
  EXPECT_TRUE(fs::is_directory(one) && fs::is_empty(one));
  const auto missing = make_test_temp_dir((root_ / "missing").string(), "a");
  ASSERT_TRUE(std::holds_alternative<int>(missing));
  EXPECT_EQ(std::get<int>(missing), ENOENT);
}

TEST_F(TempDirTest, RemovedWhenPassedKeptAndNamedWhenFailed) {
  const fs::path passed = std::get<std::string>(make_test_temp_dir(root_.string(), "p"));
  const fs::path failed = std::get<std::string>(make_test_temp_dir(root_.string(), "f"));
  fs::create_directory(passed / "inner");
  std::ofstream(passed / "inner" / "file") << "x";
  std::ofstream(failed / "file") << "x";
  EXPECT_EQ(settle_test_temp_dir(passed.string(), true), std::nullopt);
  EXPECT_FALSE(fs::exists(passed));
  EXPECT_EQ(settle_test_temp_dir(failed.string(), false),
            "note: the test's temporary directory is kept: " + failed.string() + "\n");
  EXPECT_TRUE(fs::exists(failed / "file"));
}

// One directory per scope, made on the first call; outside a scope the
// call fails the caller.
TEST_F(TempDirTest, OneDirectoryPerTestScope) {
  EXPECT_ANY_THROW((void)kalu_test::temp_dir());
  fs::path first;
  {
    TestScopeGuard in_scope(std::make_shared<TestScope>("scope::one"), ThreadRole::Worker);
    first = kalu_test::temp_dir();
    EXPECT_EQ(kalu_test::temp_dir(), first);
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_TRUE(first.filename().string().starts_with("kalu_test-scope.one-")) << first;
  }
  fs::path second;
  {
    TestScopeGuard in_scope(std::make_shared<TestScope>("scope::one"), ThreadRole::Worker);
    second = kalu_test::temp_dir();
    EXPECT_NE(second, first);
  }
  std::error_code ignored;
  fs::remove_all(first, ignored);
  fs::remove_all(second, ignored);
}

// In a child that runs one test: the parent made the directory; TEST_TMPDIR
// names it, temp_dir() hands it out, and the test's end settles it even
// when the test never asked for it.
// Runs `body` in a forked child, as the runner's child of one test does,
// and returns its exit status (0 when every step held).
template <class Body>
int in_a_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A process per test: the parent names the directories, the child makes
// the place's directory and adopts it. A pass empties it after the test,
// and the next child of that place adopts it again; a failure keeps it
// under the test's own name.
TEST_F(TempDirTest, APlaceDirectoryIsAdoptedEmptiedAfterAPassAndKeptUnderTheTestsName) {
  const std::string place = name_test_temp_dir(root_.string(), "process-0");
  const std::string stem = root_.string() + "/kalu_test-process-0-";
  ASSERT_EQ(place.size(), stem.size() + 6) << place;
  EXPECT_EQ(place.substr(0, stem.size()), stem);
  EXPECT_NE(name_test_temp_dir(root_.string(), "process-0"), place);
  EXPECT_FALSE(fs::exists(place));

  const std::string first_kept = name_test_temp_dir(root_.string(), "child::passes");
  EXPECT_EQ(in_a_child([&] {
              const TestScope unasked("child::passes");
              if (test_temp_dir_to_settle(unasked).has_value()) return 2;
              if (adopt_test_temp_dir_in_child(place, first_kept) != 0) return 3;
              if (!fs::is_directory(place)) return 4;
              const char* variable = std::getenv("TEST_TMPDIR");
              if (variable == nullptr || place != variable) return 5;
              if (test_temp_dir_to_settle(unasked) != place) return 6;
              {
                TestScopeGuard in_scope(std::make_shared<TestScope>("child::passes"),
                                        ThreadRole::Worker);
                if (kalu_test::temp_dir() != place) return 7;
              }
              std::ofstream(place + "/left.txt") << "left behind\n";
              fs::create_directories(place + "/deeper/still");
              if (settle_test_temp_dir(place, true).has_value()) return 8;
              if (!fs::exists(place + "/left.txt")) return 9;  // not yet
              empty_passed_test_temp_dir();
              return fs::is_directory(place) && fs::is_empty(place) ? 0 : 10;
            }),
            0);
  EXPECT_FALSE(fs::exists(first_kept));

  // A failure that never wrote into it leaves it for the next test, with
  // nothing to say.
  const std::string unused_kept = name_test_temp_dir(root_.string(), "child::fails_quietly");
  EXPECT_EQ(in_a_child([&] {
              if (adopt_test_temp_dir_in_child(place, unused_kept) != 0) return 2;
              return settle_test_temp_dir(place, false).has_value() ? 3 : 0;
            }),
            0);
  EXPECT_TRUE(fs::is_directory(place));
  EXPECT_FALSE(fs::exists(unused_kept));

  const std::string second_kept = name_test_temp_dir(root_.string(), "child::fails");
  EXPECT_EQ(in_a_child([&] {
              if (adopt_test_temp_dir_in_child(place, second_kept) != 0) return 2;
              std::ofstream(place + "/evidence.txt") << "why it failed\n";
              const auto note = settle_test_temp_dir(place, false);
              if (note != "note: the test's temporary directory is kept: " + second_kept + "\n") {
                return 3;
              }
              empty_passed_test_temp_dir();  // not a pass: nothing happens
              return 0;
            }),
            0);
  EXPECT_FALSE(fs::exists(place));
  EXPECT_TRUE(fs::exists(second_kept + "/evidence.txt"));
}

// A place's directory that something was left in is not handed to the next
// test: that test goes without, and what was left stays.
TEST_F(TempDirTest, ANonEmptyPlaceDirectoryIsNotAdopted) {
  const std::string place = name_test_temp_dir(root_.string(), "process-3");
  fs::create_directory(place);
  std::ofstream(place + "/left.txt") << "left behind\n";
  EXPECT_EQ(in_a_child([&] {
              if (adopt_test_temp_dir_in_child(place, place + "-kept") != ENOTEMPTY) return 2;
              const TestScope unasked("child::test");
              return test_temp_dir_to_settle(unasked).has_value() ? 3 : 0;
            }),
            0);
  EXPECT_TRUE(fs::exists(place + "/left.txt"));
}

// A path that exists and is not this user's own directory is not adopted:
// the test goes without, and TEST_TMPDIR stays as it was.
TEST_F(TempDirTest, ATakenPathIsNotAdopted) {
  const std::string link = name_test_temp_dir(root_.string(), "process-1");
  fs::create_directory_symlink(root_, link);
  const std::string file = name_test_temp_dir(root_.string(), "process-2");
  std::ofstream(file) << "a file\n";
  for (const std::string& path : {link, file}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(in_a_child([&] {
                if (adopt_test_temp_dir_in_child(path, path + "-kept") != EEXIST) return 2;
                const TestScope unasked("child::test");
                return test_temp_dir_to_settle(unasked).has_value() ? 3 : 0;
              }),
              0);
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
}  // namespace kalu_test
