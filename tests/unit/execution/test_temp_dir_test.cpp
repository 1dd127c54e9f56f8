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
// A process per test: the parent names the directory, the child makes it
// and adopts it, and a pass removes it only once the child is told to.
TEST_F(TempDirTest, NamedByTheParentMadeAndAdoptedInAChildThatRunsOneTest) {
  const std::string path = name_test_temp_dir(root_.string(), "child::test");
  const std::string stem = root_.string() + "/kalu_test-child.test-";
  ASSERT_EQ(path.size(), stem.size() + 6) << path;
  EXPECT_EQ(path.substr(0, stem.size()), stem);
  EXPECT_NE(name_test_temp_dir(root_.string(), "child::test"), path);
  EXPECT_FALSE(std::filesystem::exists(path));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const TestScope unasked("child::test");
    if (test_temp_dir_to_settle(unasked).has_value()) ::_exit(2);
    if (adopt_test_temp_dir_in_child(path) != 0) ::_exit(3);
    if (!std::filesystem::is_directory(path)) ::_exit(4);
    const char* variable = std::getenv("TEST_TMPDIR");
    if (variable == nullptr || path != variable) ::_exit(5);
    if (test_temp_dir_to_settle(unasked) != path) ::_exit(6);
    {
      TestScopeGuard in_scope(std::make_shared<TestScope>("child::test"), ThreadRole::Worker);
      if (kalu_test::temp_dir() != path) ::_exit(7);
    }
    std::ofstream(path + "/left.txt") << "left behind\n";
    if (settle_test_temp_dir(path, true).has_value()) ::_exit(8);
    if (!std::filesystem::exists(path + "/left.txt")) ::_exit(9);  // not yet
    remove_passed_test_temp_dir();
    if (std::filesystem::exists(path)) ::_exit(10);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A path that exists already is not adopted: mkdir refuses it, also when it
// is a link somebody put there.
TEST_F(TempDirTest, ATakenPathIsNotAdopted) {
  const std::string path = name_test_temp_dir(root_.string(), "child::test");
  std::filesystem::create_directory_symlink(root_, path);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (adopt_test_temp_dir_in_child(path) != EEXIST) ::_exit(2);
    const TestScope unasked("child::test");
    if (test_temp_dir_to_settle(unasked).has_value()) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

}  // namespace
}  // namespace kalu_test
